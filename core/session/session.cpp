#include "core/session/session.h"

#include <algorithm>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>

#include "core/app/text.h"
#include "core/app/validation.h"
#include "core/records/roles.h"

namespace kovo {

void to_json(nlohmann::json& j, const SessionState& s) {
  const auto text = [](const std::optional<std::string>& v) {
    return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
  };
  j = nlohmann::json{{"ready", s.ready},
                     {"bootError", text(s.bootError)},
                     {"online", s.online},
                     {"signedIn", s.signedIn},
                     {"userName", text(s.userName)},
                     {"userRole", text(s.userRole)},
                     {"companyName", text(s.companyName)},
                     {"companyStateCode", text(s.companyStateCode)},
                     {"deviceId", text(s.deviceId)},
                     {"seriesCode", text(s.seriesCode)},
                     {"lastSyncAt", text(s.lastSyncAt)},
                     {"queue", s.queue},
                     {"syncing", s.syncing},
                     {"pushing", s.pushing},
                     {"nextRetryAt", text(s.nextRetryAt)},
                     {"syncProgress", s.syncProgress ? nlohmann::json(*s.syncProgress) : nlohmann::json(nullptr)},
                     {"syncError", text(s.syncError)}};
}

std::string normaliseIdentifier(const std::string& typed) {
  std::string out = trim(typed);
  if (out.find('@') != std::string::npos) out = asciiLower(out);
  return out;
}

std::string unsyncedWorkMessage(std::int64_t n) {
  return std::to_string(n) + (n == 1 ? " unsynced entry would" : " unsynced entries would") +
         " be lost. Connect to the internet and let the queue empty first.";
}

// One registration request, shared by everyone who asks while it runs.
struct Session::Registration {
  explicit Registration(asio::any_io_executor ex, std::uint64_t epoch) : done{ex}, epoch{epoch} {}
  Signal done;
  std::uint64_t epoch;
  std::optional<std::string> deviceId;
  std::exception_ptr error;
};

namespace {

std::optional<std::string> nonEmpty(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  return it->get<std::string>();
}

// A commit failed for the disk, yet its pages may have reached it: the
// answer is what the file holds when read again (`landed`), never a guess
// either way. False for any other failure. When the file cannot be read
// again, a commit SQLite rolled back for want of room is still known not to
// have landed, and that failure is the answer; else the reopen's is.
bool landedAfterAll(Database& database, const SqliteError& failure, const std::function<bool()>& landed) {
  const int primary = failure.code() & 0xff;
  if (primary != SQLITE_IOERR && primary != SQLITE_FULL) return false;
  try {
    database.reopen();
  } catch (...) {
    if (primary == SQLITE_FULL) throw failure;
    throw;
  }
  return landed();
}

std::string messageOf(const std::exception_ptr& error, const char* fallback) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    if (const std::string words = describeDbError(e); !words.empty()) return words;
  } catch (...) {
  }
  return fallback;
}

}  // namespace

Session::Session(asio::any_io_executor executor, Database& database, ApiClient& api, Clock& clock, SqliteOpener opener,
                 std::shared_ptr<HttpTransport> transport)
    : executor_{std::move(executor)},
      database_{database},
      api_{api},
      clock_{clock},
      opener_{std::move(opener)},
      transport_{std::move(transport)},
      engine_{database, api, clock},
      attachments_{database, api} {
  engine_.onProgress([this](const SyncProgress& cycle) {
    // A few times a second is enough for a person to see it move.
    const auto now = std::chrono::steady_clock::now();
    if (state_.syncProgress && now - progressShownAt_ < std::chrono::milliseconds{250}) return;
    progressShownAt_ = now;
    update([&](SessionState& s) {
      s.syncProgress = SyncProgress{pulledBefore_.rows + cycle.rows, pulledBefore_.pages + cycle.pages, cycle.entity};
    });
  });
  engine_.onPushing([this](bool pushing) noexcept {
    try {
      // Each answer recorded moves the counts at once, so a screen following
      // an entry hears its verdict without waiting for the pull.
      if (!pushing) refreshQueue();
    } catch (...) {
      // The counts are read again when the sync ends.
    }
    update([&](SessionState& s) { s.pushing = pushing; });
  });
}

Session::~Session() {
  *alive_ = false;
  stop();
}

void Session::start() {
  boot();
  // The probe runs whether or not anyone is signed in: the sign-in screen
  // shows whether the service can be reached.
  probeStopped_ = std::make_shared<bool>(false);
  spawn([this, stopped = probeStopped_] { return probeLoop(stopped); });
}

void Session::stop() {
  if (probeStopped_) *probeStopped_ = true;
  stopSyncTimer();
  cancelRetry(true);
}

void Session::boot() {
  // Damage found at run time ends the till as a failed start does: the
  // boot-error screen, with nothing more written into the file.
  database_.setDamageHandler([this, alive = alive_](const std::string& reason) {
    asio::post(executor_, [this, alive, reason] {
      if (!*alive) return;
      update([&](SessionState& s) {
        s.bootError = "The local database was found damaged while the till was running: " + reason +
                      ". Nothing more has been written to it.";
      });
    });
  });
  try {
    database_.configureDb(opener_);
    api_.configureHttp(transport_);
    database_.getDb();
    api_.setAuthFailureHandler([this, alive = alive_] {
      if (*alive) update([](SessionState& s) { s.signedIn = false; });
    });
    api_.setConnectionLostHandler([this, alive = alive_] {
      if (*alive) probeNow();
    });
    const auto token = api_.getToken();
    const auto userName = database_.getMeta(META.userName);
    const auto userRole = database_.getMeta(META.userRole);
    const auto companyName = database_.getMeta(META.companyName);
    const auto deviceId = database_.getMeta(META.deviceId);
    const auto seriesCode = database_.getMeta(META.seriesCode);
    const auto lastSyncAt = database_.getMeta(META.lastSyncAt);
    const auto stateCode = database_.getMeta(META.companyStateCode);
    const QueueStatus queue = queueStatus(database_.getDb());
    latestDeviceId_ = deviceId;
    // A stored token counts as signed in until the service rejects it.
    update([&](SessionState& s) {
      s.signedIn = token.has_value();
      s.userName = userName;
      s.userRole = userRole;
      s.companyName = companyName;
      s.companyStateCode = stateCode;
      s.deviceId = deviceId;
      s.seriesCode = seriesCode;
      s.lastSyncAt = lastSyncAt;
      s.queue = queue;
      s.ready = true;
    });
  } catch (...) {
    std::string text = describeDbError(std::current_exception());
    if (text.empty()) text = "Could not open the local database.";
    update([&](SessionState& s) {
      s.bootError = text;
      s.ready = true;
    });
  }
}

int Session::subscribe(Listener listener) {
  listeners_.emplace(nextListener_, std::move(listener));
  return nextListener_++;
}

void Session::unsubscribe(int id) { listeners_.erase(id); }

template <class F>
void Session::update(F change) {
  const SessionState before = state_;
  change(state_);
  if (state_ == before) return;
  scheduleNotify();
  afterChange(before);
}

void Session::scheduleNotify() {
  if (notifyScheduled_) return;
  notifyScheduled_ = true;
  asio::post(executor_, [this, alive = alive_] {
    if (!*alive) return;
    notifyScheduled_ = false;
    const SessionState snapshot = state_;
    // Copied: a listener may unsubscribe while being told.
    const auto listeners = listeners_;
    for (const auto& [id, listener] : listeners) listener(snapshot);
  });
}

void Session::afterChange(const SessionState& before) {
  const SessionState& now = state_;
  if (!*alive_ || (probeStopped_ && *probeStopped_)) return;
  // The periodic sync lives while ready and signed in, with a fresh interval each time.
  const bool wantTimer = now.ready && now.signedIn;
  if (wantTimer && !timerRunning_) startSyncTimer();
  if (!wantTimer && timerRunning_) stopSyncTimer();
  if (!now.signedIn && before.signedIn) cancelRetry(true);
  // Series repair: a machine online without a series registers, once per change.
  const bool repairNow = now.ready && now.signedIn && now.online && !now.seriesCode;
  const bool moved = now.ready != before.ready || now.signedIn != before.signedIn || now.online != before.online ||
                     now.seriesCode != before.seriesCode;
  if (repairNow && moved) {
    spawn([this]() -> asio::awaitable<void> {
      try {
        co_await ensureDevice();
      } catch (...) {
        // Ignored: the next change of the four facts tries again.
      }
    });
  }
}

void Session::spawn(std::function<asio::awaitable<void>()> work) {
  asio::co_spawn(
      executor_,
      [work = std::move(work)]() -> asio::awaitable<void> {
        try {
          co_await work();
        } catch (...) {
          // Background work reports through the record, never by throwing.
        }
      },
      asio::detached);
}

asio::awaitable<void> Session::probeLoop(std::shared_ptr<bool> stopped) {
  // Steps of OFFLINE_PROBE_MS on a fixed grid: offline, every step probes;
  // online, a step probes once PROBE_MS have passed since the last probe.
  MonoTime next = clock_.monotonicNow();
  while (!*stopped) {
    const MonoTime now = clock_.monotonicNow();
    if (next > now) co_await clock_.sleepFor(std::chrono::duration_cast<Millis>(next - now));
    if (*stopped) break;
    const bool due = latestProbe_ ? !lastProbeAt_ || next - *lastProbeAt_ >= PROBE_MS
                                  : probesWaiting_ < PROBE_TIMEOUT_MS / OFFLINE_PROBE_MS;
    if (due) startProbe(stopped, next, false);
    next += OFFLINE_PROBE_MS;
    // Steps missed while the machine slept are skipped, not run in a burst.
    const MonoTime after = clock_.monotonicNow();
    if (next <= after) next += OFFLINE_PROBE_MS * ((after - next) / OFFLINE_PROBE_MS + 1);
  }
}

void Session::startProbe(std::shared_ptr<bool> stopped, MonoTime at, bool urgent) {
  lastProbeAt_ = at;
  ++probesWaiting_;
  if (urgent) urgentProbe_ = true;
  spawn([this, stopped, seq = ++probesStarted_, urgent] { return probeTick(stopped, seq, urgent); });
}

void Session::probeNow() {
  // Offline, the loop already probes every second; one urgent probe at a
  // time covers a burst of failures.
  if (!probeStopped_ || *probeStopped_ || !latestProbe_ || urgentProbe_) return;
  startProbe(probeStopped_, clock_.monotonicNow(), true);
}

asio::awaitable<void> Session::probeTick(std::shared_ptr<bool> stopped, std::uint64_t seq, bool urgent) {
  // Held by the frame: after the wait, the session may be gone.
  const std::shared_ptr<bool> alive = alive_;
  std::optional<std::string> base;
  try {
    base = api_.getBaseUrl();
  } catch (...) {
    // The store cannot say where the service is (a broken database): down.
  }
  const bool up = base ? co_await api_.probeServer(*base) : false;
  if (!*alive) co_return;
  --probesWaiting_;
  if (urgent) urgentProbe_ = false;
  if (*stopped || seq < probePublished_) co_return;
  probePublished_ = seq;
  const bool previous = latestProbe_;
  latestProbe_ = up;
  update([up](SessionState& s) { s.online = up; });
  // The moment the line returns is when a shop most wants its queue to go.
  if (!previous && up) spawn([this] { return sync(); });
}

void Session::startSyncTimer() {
  timerRunning_ = true;
  timerCancel_ = std::make_shared<asio::cancellation_signal>();
  // The timer holds its own signal: the slot is cleared when it ends, after
  // the session may have dropped the signal.
  asio::co_spawn(
      executor_, [this, generation = ++timerGeneration_, signal = timerCancel_]() { return syncTimer(generation); },
      asio::bind_cancellation_slot(timerCancel_->slot(), asio::detached));
}

void Session::stopSyncTimer() {
  timerRunning_ = false;
  ++timerGeneration_;
  if (timerCancel_) timerCancel_->emit(asio::cancellation_type::all);
  timerCancel_.reset();
}

asio::awaitable<void> Session::syncTimer(std::uint64_t generation) {
  try {
    for (;;) {
      co_await clock_.sleepFor(SYNC_MS);
      if (!*alive_ || generation != timerGeneration_) co_return;
      if (latestProbe_) spawn([this] { return sync(); });
    }
  } catch (...) {
    // Cancelled: signed out, or the session stopped.
  }
}

void Session::afterCycle(bool serviceFault) {
  if (!serviceFault) {
    cancelRetry(true);
    return;
  }
  // A 5xx with /health answering leaves the till online; a dead line shows
  // within the probe's time-out.
  probeNow();
  // Only a failed retry lengthens the wait: other syncs failing meanwhile (a
  // save's, the timer's) leave the retry already set as it is, so the wait
  // stays within the length of the outage.
  if (!retryCancel_) scheduleRetry();
}

void Session::scheduleRetry() {
  cancelRetry(false);
  retryDelay_ = retryDelay_ == Millis{0} ? RETRY_FIRST_MS : std::min(retryDelay_ * 2, RETRY_MAX_MS);
  const Millis delay = retryDelay_;
  const std::string at = toIsoUtc(clock_.wallNow() + delay);
  update([&](SessionState& s) { s.nextRetryAt = at; });
  retryCancel_ = std::make_shared<asio::cancellation_signal>();
  // The retry holds its own signal, as the sync timer does.
  asio::co_spawn(
      executor_,
      [this, delay, generation = ++retryGeneration_, signal = retryCancel_]() { return retryAfter(delay, generation); },
      asio::bind_cancellation_slot(retryCancel_->slot(), asio::detached));
}

void Session::cancelRetry(bool reset) {
  if (reset) retryDelay_ = Millis{0};
  ++retryGeneration_;
  if (retryCancel_) retryCancel_->emit(asio::cancellation_type::all);
  retryCancel_.reset();
  update([](SessionState& s) { s.nextRetryAt.reset(); });
}

asio::awaitable<void> Session::retryAfter(Millis delay, std::uint64_t generation) {
  // Held by the frame: after the wait, the session may be gone.
  const std::shared_ptr<bool> alive = alive_;
  try {
    co_await clock_.sleepFor(delay);
  } catch (...) {
    co_return;  // dropped: a cycle went through meanwhile, or signed out
  }
  if (!*alive || generation != retryGeneration_) co_return;
  retryCancel_.reset();
  update([](SessionState& s) { s.nextRetryAt.reset(); });
  // Offline, the probe's down-to-up flip runs the sync instead. Spawned on
  // its own, so nothing cancels the sync once it runs.
  if (latestProbe_ && state_.signedIn) spawn([this] { return sync(); });
}

asio::awaitable<std::optional<std::string>> Session::ensureDevice() {
  // Everyone who asks while a registration for this company runs shares it.
  std::shared_ptr<Registration> registration = registration_;
  if (registration && registration->epoch == companyEpoch_) {
    co_await registration->done.wait();
    if (registration->error) std::rethrow_exception(registration->error);
    co_return registration->deviceId;
  }
  registration = std::make_shared<Registration>(executor_, companyEpoch_);
  registration_ = registration;
  co_return co_await registerDevice(registration);
}

asio::awaitable<std::optional<std::string>> Session::registerDevice(std::shared_ptr<Registration> registration) {
  // Held by the frame: after the wait, the session may be gone.
  const std::shared_ptr<bool> alive = alive_;
  try {
    const auto stored = database_.getMeta(META.deviceId);
    registration->deviceId = stored;
    nlohmann::json body = nlohmann::json::object();
    if (stored) body["deviceId"] = *stored;
    body["label"] = REGISTRATION_LABEL;
    body["platform"] = REGISTRATION_PLATFORM;
    std::optional<nlohmann::json> answer;
    try {
      answer = co_await api_.post("/sync/devices", std::move(body));
    } catch (const OfflineError&) {
      // A machine holding an id from an earlier session goes on with it.
    }
    if (answer) {
      const auto deviceId = nonEmpty(*answer, "deviceId");
      const auto seriesCode = nonEmpty(*answer, "seriesCode");
      if (!deviceId) throw ApiError{502, "Device registration did not return a device id."};
      if (!*alive) {
        registration->deviceId = deviceId;
      } else if (registration->epoch == companyEpoch_) {
        database_.setMeta(META.deviceId, deviceId);
        database_.setMeta(META.seriesCode, seriesCode);
        latestDeviceId_ = deviceId;
        update([&](SessionState& s) {
          s.deviceId = deviceId;
          s.seriesCode = seriesCode;
        });
        registration->deviceId = deviceId;
      } else {
        // An answer for the company signed in before a switch is not this company's device.
        registration->deviceId = latestDeviceId_;
      }
    }
  } catch (...) {
    registration->error = std::current_exception();
  }
  if (*alive && registration_ == registration) registration_.reset();
  registration->done.fire();
  if (registration->error) std::rethrow_exception(registration->error);
  co_return registration->deviceId;
}

asio::awaitable<void> Session::sync() {
  if (syncInFlight_) co_return;
  if (!api_.getToken()) co_return;
  syncInFlight_ = true;
  ++syncsStarted_;
  auto ended = std::make_shared<Signal>(executor_);
  syncEnded_ = ended;
  const std::shared_ptr<bool> alive = alive_;
  // A cycle whose company was replaced while it ran reports nothing: its
  // error and time are not the new company's.
  const std::uint64_t epoch = companyEpoch_;
  update([](SessionState& s) { s.syncing = true; });
  std::optional<std::string> failure;
  try {
    std::optional<std::string> deviceId = latestDeviceId_;
    if (!deviceId) deviceId = co_await ensureDevice();
    if (deviceId && *alive) {
      // A cycle that stopped at its page limit is followed at once: a first
      // sync of a large account runs to its end, not a cycle per timer tick.
      pulledBefore_ = {};
      SyncOutcome outcome = co_await engine_.runSync(*deviceId);
      while (outcome.more && !outcome.error && *alive && epoch == companyEpoch_ && api_.getToken()) {
        pulledBefore_.rows += outcome.pulled;
        pulledBefore_.pages += MAX_PAGES;
        outcome = co_await engine_.runSync(*deviceId);
      }
      if (*alive && epoch == companyEpoch_) {
        try {
          co_await attachments_.flushPendingAttachments();
        } catch (...) {
          // Each file keeps its own reason and goes again next time.
        }
      }
      if (*alive && epoch == companyEpoch_) {
        const auto lastSyncAt = database_.getMeta(META.lastSyncAt);
        update([&](SessionState& s) {
          s.syncError = outcome.error;
          s.lastSyncAt = lastSyncAt;
        });
        afterCycle(outcome.serviceFault);
      }
      if (*alive) refreshQueue();
    }
  } catch (...) {
    failure = messageOf(std::current_exception(), "Sync failed.");
  }
  if (*alive) {
    syncInFlight_ = false;
    update([&](SessionState& s) {
      if (failure && epoch == companyEpoch_) s.syncError = failure;
      s.syncing = false;
      s.syncProgress.reset();
    });
  }
  ended->fire();
}

asio::awaitable<void> Session::syncStartedAfter(std::uint64_t startedBefore) {
  for (;;) {
    if (!syncInFlight_) {
      co_await sync();
      co_return;
    }
    // A sync that began after the mark covers what came before it; an older
    // one may have read its batch already (or belong to another company), so
    // wait for it and run the next.
    const bool covers = syncsStarted_ > startedBefore;
    const std::shared_ptr<Signal> ended = syncEnded_;
    const std::shared_ptr<bool> alive = alive_;
    co_await ended->wait();
    if (covers || !*alive) co_return;
  }
}

asio::awaitable<SaveResult> Session::save(std::string op, nlohmann::json payload, std::optional<std::string> replaces) {
  std::string text = payload.is_null() ? std::string{"{}"} : payload.dump();
  if (replaces) co_return co_await replace(std::move(*replaces), std::move(op), std::move(text));
  auto queue = [this, op = std::move(op), text = std::move(text)](const std::string& requestId) {
    enqueueAs(database_.getDb(), clock_, requestId, op, text);
  };
  co_return co_await saveWith(std::move(queue));
}

asio::awaitable<SaveResult> Session::replace(std::string requestId, std::string op, std::string payload,
                                             std::function<void()> alongside) {
  std::function<std::string()> store = [this, op = std::move(op), text = std::move(payload),
                                        requestId = std::move(requestId), alongside = std::move(alongside)]() {
    // A push holding the row would record its answer over the new payload.
    if (engine_.sending(requestId)) throw ValidationError{"replaces", REPLACE_SENDING};
    SqliteConnection& db = database_.getDb();
    try {
      db.withTransaction([&] {
        replaceRefusedOp(db, requestId, op, text);
        if (alongside) alongside();
      });
    } catch (const SqliteError& e) {
      if (!landedAfterAll(database_, e, [&] { return holdsReplacement(database_.getDb(), requestId, text); })) throw;
    }
    return requestId;
  };
  co_return co_await saveStored(std::move(store));
}

asio::awaitable<SaveResult> Session::saveWith(std::function<void(const std::string& requestId)> queue, Millis wait) {
  const std::string requestId = mintRequestId(clock_);
  auto queueOnce = [this, requestId, queue = std::move(queue)]() {
    try {
      queue(requestId);
    } catch (const SqliteError& e) {
      if (!landedAfterAll(database_, e, [&] { return !outboxOutcome(database_.getDb(), requestId).done; })) throw;
    }
    return requestId;
  };
  co_return co_await saveStored(std::move(queueOnce), wait);
}

asio::awaitable<SaveResult> Session::saveStored(std::function<std::string()> store, Millis wait) {
  SaveOptions options;
  options.online = latestProbe_;
  options.waitMs = wait;
  const std::uint64_t startedBefore = syncsStarted_;
  options.sync = [this, startedBefore] { return syncStartedAfter(startedBefore); };
  const std::shared_ptr<bool> alive = alive_;
  SaveResult result = co_await saveQueuedWith(database_.getDb(), clock_, std::move(store), std::move(options));
  if (*alive) refreshQueue();
  co_return result;
}

void Session::setAside(const std::string& requestId) {
  // The core decides, whatever a screen shows: an entry set aside is work
  // the office never receives.
  if (!canDeleteRole(database_.getMeta(META.userRole))) throw std::runtime_error{SET_ASIDE_ROLE};
  setAsideOp(database_.getDb(), clock_, requestId);
  refreshQueue();
}

asio::awaitable<std::int64_t> Session::retryQueue() {
  const std::int64_t count = retryFailed(database_.getDb());
  refreshQueue();
  if (latestProbe_) co_await sync();
  co_return count;
}

void Session::refreshQueue() {
  const QueueStatus queue = queueStatus(database_.getDb());
  update([&](SessionState& s) { s.queue = queue; });
}

asio::awaitable<void> Session::signIn(std::string identifier, std::string password) {
  nlohmann::json body{{"email", normaliseIdentifier(identifier)}, {"password", password}};
  // Sent without the session held: a wrong password while signed in leaves
  // that session (and the sign-out guard over its queue) exactly as it was.
  const nlohmann::json answer = co_await api_.postWithoutSession("/auth/login", std::move(body));
  const auto token = nonEmpty(answer, "token");
  if (!token) throw std::runtime_error{"Sign-in did not return a session."};
  api_.setToken(*token);

  const nlohmann::json user = answer.is_object() && answer.contains("user") ? answer["user"] : nlohmann::json{};
  const auto userName = nonEmpty(user, "name");
  const auto companyId = nonEmpty(user, "companyId");
  const auto role = nonEmpty(user, "role");
  const auto previousCompany = database_.getMeta(META.companyId);
  database_.adoptSession(userName, companyId, role);
  if (previousCompany && companyId && *previousCompany != *companyId) ++companyEpoch_;
  // A sync running now may have started before this sign-in (for another
  // company, even): the sign-in's own sync runs after it, never skipped.
  const std::uint64_t startedBefore = syncsStarted_;
  // After a company switch these are empty: nothing is billed or pushed under
  // the previous company's series before the new registration answers.
  const auto deviceId = database_.getMeta(META.deviceId);
  const auto seriesCode = database_.getMeta(META.seriesCode);
  const auto companyName = database_.getMeta(META.companyName);
  const auto stateCode = database_.getMeta(META.companyStateCode);
  const auto storedRole = database_.getMeta(META.userRole);
  latestDeviceId_ = deviceId;
  update([&](SessionState& s) {
    s.deviceId = deviceId;
    s.seriesCode = seriesCode;
    s.companyName = companyName;
    s.companyStateCode = stateCode;
    s.userName = userName;
    s.userRole = storedRole;
    s.signedIn = true;
  });

  // Best effort: a till that cannot say whose it is still bills.
  try {
    const nlohmann::json me = co_await api_.get("/auth/me");
    if (const auto name = nonEmpty(me, "companyName")) {
      database_.setMeta(META.companyName, name);
      update([&](SessionState& s) { s.companyName = name; });
    }
    const nlohmann::json company = co_await api_.get("/company");
    if (const auto code = nonEmpty(company, "stateCode")) {
      database_.setMeta(META.companyStateCode, code);
      update([&](SessionState& s) { s.companyStateCode = code; });
    }
  } catch (...) {
  }

  co_await ensureDevice();
  co_await syncStartedAfter(startedBefore);
}

void Session::signOut() {
  const QueueStatus queue = queueStatus(database_.getDb());
  const std::int64_t unsynced = queue.pending + queue.failed;
  if (unsynced > 0) throw std::runtime_error{unsyncedWorkMessage(unsynced)};
  api_.setToken(std::nullopt);
  update([](SessionState& s) {
    s.signedIn = false;
    s.userName.reset();
    s.userRole.reset();
    s.companyName.reset();
  });
}

}  // namespace kovo
