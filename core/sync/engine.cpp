#include "core/sync/engine.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>

#include "core/app/json_bounds.h"
#include "core/app/signal.h"
#include "core/net/query.h"
#include "core/store/entities.h"
#include "core/store/index_builder.h"
#include "core/store/search_tables.h"
#include "core/sync/page_reader.h"

namespace kovo {

namespace {

// The oldest pending rows after the last one this cycle has read and up to
// the last one queued when it began: each op goes at most once a cycle, so
// one refusal cannot count twice against it, and work queued meanwhile waits
// for the next cycle, so a drain always ends.
const std::string SELECT_BATCH =
    "SELECT rowid AS seq, request_id, op, payload, attempts, created_at FROM outbox WHERE status = 'pending' "
    "AND (created_at > ?1 OR (created_at = ?1 AND rowid > ?2)) "
    "AND (created_at < ?3 OR (created_at = ?3 AND rowid <= ?4)) ORDER BY created_at ASC, rowid ASC LIMIT ?5;";
const std::string SELECT_LAST_PENDING =
    "SELECT rowid AS seq, created_at FROM outbox WHERE status = 'pending' "
    "ORDER BY created_at DESC, rowid DESC LIMIT 1;";
const std::string DELETE_OP = "DELETE FROM outbox WHERE request_id = ?;";
const std::string RECORD_REF =
    "INSERT OR REPLACE INTO synced_refs (request_id, op, record_id, number, synced_at) VALUES (?, ?, ?, ?, ?);";
const std::string REFUSE_OP = "UPDATE outbox SET attempts = ?, last_error = ?, status = ? WHERE request_id = ?;";
const std::string UNREADABLE = "This entry is damaged on this computer and cannot be sent.";

// How a value from the service is stored: null, 1/0, a number, or text
// (structured values as their JSON text).
SqlValue toSql(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      return nullptr;
    case nlohmann::json::value_t::boolean:
      return std::int64_t{v.get<bool>() ? 1 : 0};
    case nlohmann::json::value_t::number_integer:
      return v.get<std::int64_t>();
    case nlohmann::json::value_t::number_unsigned:
      // Past 64 signed bits: its digits, never a wrapped negative (nor a
      // double, which a text column would store with digits lost).
      if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return v.dump();
      return static_cast<std::int64_t>(v.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float:
      return v.get<double>();
    case nlohmann::json::value_t::string:
      return v.get<std::string>();
    default:
      return v.dump();
  }
}

SqlValue field(const nlohmann::json& obj, const char* name) {
  const auto it = obj.find(name);
  return it == obj.end() ? SqlValue{nullptr} : toSql(*it);
}

const std::string PULL_PATH = "/sync/pull";

std::string pullPath(const std::string& deviceId, const std::optional<std::string>& cursor) {
  std::vector<std::pair<std::string, std::string>> query{{"deviceId", deviceId}};
  if (cursor) query.emplace_back("since", *cursor);
  return PULL_PATH + "?" + formEncode(query);
}

// A page the disk had no room for is worded as a full disk, like any database failure.
std::string messageOf(const std::exception& e, const char* fallback) {
  const std::string m = describeDbError(e);
  return m.empty() ? fallback : m;
}

// Whether a failed push or pull was the service's part: no answer (the
// line, a time-out), a 5xx, or an answer the readers could not take. A
// request the service refused (4xx) or a failure on this computer is not,
// and asking again soon would not mend it.
bool serviceAtFault(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const OfflineError&) {
    return true;
  } catch (const ApiError& e) {
    return e.status() >= 500;
  } catch (const CompanyChangedError&) {
    return false;
  } catch (const SqliteError&) {
    return false;
  } catch (const LocalDbError&) {
    return false;
  } catch (const std::runtime_error&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

void to_json(nlohmann::json& j, const SyncOutcome& o) {
  j = {{"pushed", o.pushed}, {"pushFailed", o.pushFailed}, {"pulled", o.pulled}, {"reset", o.reset}, {"more", o.more}};
  if (o.error) j["error"] = *o.error;
}

void to_json(nlohmann::json& j, const SyncProgress& p) {
  j = {{"rows", p.rows}, {"pages", p.pages}, {"entity", p.entity}};
}

asio::awaitable<SyncOutcome> SyncEngine::runSync(std::string deviceId) {
  SyncOutcome outcome;
  // The cycle belongs to the company signed in when it started: a page or a
  // batch asked for under one company is never written under another.
  const std::optional<std::string> company = database_.getMeta(META.companyId);
  try {
    const PushCounts push = co_await drainOutbox(deviceId, company);
    outcome.pushed = push.pushed;
    outcome.pushFailed = push.failed;
  } catch (const std::exception& e) {
    outcome.error = messageOf(e, "Push failed.");
    outcome.serviceFault = serviceAtFault(std::current_exception());
  } catch (...) {
    outcome.error = "Push failed.";
  }
  try {
    const PullCounts pull = co_await pullChanges(deviceId, company);
    outcome.pulled = pull.rows;
    outcome.reset = pull.reset;
    outcome.more = pull.more;
    database_.setMeta(META.lastSyncAt, clock_.nowIso());
  } catch (const std::exception& e) {
    outcome.error = messageOf(e, "Pull failed.");
    outcome.serviceFault = outcome.serviceFault || serviceAtFault(std::current_exception());
  } catch (...) {
    outcome.error = "Pull failed.";
  }
  co_return outcome;
}

std::optional<SyncEngine::BatchStart> SyncEngine::lastPending() {
  const auto row = database_.getDb().getFirst(SELECT_LAST_PENDING);
  if (!row) return std::nullopt;
  return BatchStart{row->text("created_at").value_or(""), row->integer("seq").value_or(0)};
}

SyncEngine::Batch SyncEngine::readBatch(const BatchStart& after, const BatchStart& last) {
  SqliteConnection& db = database_.getDb();
  Batch batch;
  const std::vector<Row> rows =
      db.getAll(SELECT_BATCH, {after.createdAt, after.rowid, last.createdAt, last.rowid, std::int64_t{BATCH}});
  batch.size = std::ssize(rows);
  if (!rows.empty()) {
    batch.next.createdAt = rows.back().text("created_at").value_or("");
    batch.next.rowid = rows.back().integer("seq").value_or(0);
  }
  std::vector<std::string> unreadable;
  for (const Row& row : rows) {
    const std::string id = *row.text("request_id");
    auto payload = parseBounded(row.text("payload").value_or(""));
    if (payload.is_discarded()) {
      unreadable.push_back(id);
      continue;
    }
    batch.sent.emplace(id, Batch::Sent{*row.text("op"), row.integer("attempts").value_or(0)});
    batch.ops.push_back({{"requestId", id}, {"op", *row.text("op")}, {"payload", std::move(payload)}});
  }
  // A damaged row can never be sent; parking it keeps it visible without
  // letting it block the rows behind it.
  if (!unreadable.empty()) {
    db.withTransaction([&] {
      for (const auto& id : unreadable) db.run(REFUSE_OP, {std::int64_t{MAX_ATTEMPTS}, UNREADABLE, "failed", id});
    });
  }
  batch.unreadable = std::ssize(unreadable);
  return batch;
}

std::int64_t SyncEngine::recordResults(Batch& batch, const nlohmann::json& answer, std::int64_t& refused) {
  const auto results = answer.is_object() ? answer.find("results") : answer.end();
  // An answer with no list of results says nothing of any op: the service's
  // fault, reported as the cycle's error, counted against no op.
  if (!answer.is_object() || results == answer.end() || !results->is_array())
    throw UnreadableAnswerError{PUSH_ANSWER.unreadable};
  SqliteConnection& db = database_.getDb();
  const std::string now = clock_.nowIso();
  std::int64_t applied = 0;
  db.withTransaction([&] {
    for (const nlohmann::json& r : *results) {
      if (!r.is_object() || !r.contains("requestId") || !r["requestId"].is_string()) continue;
      const auto it = batch.sent.find(r["requestId"].get<std::string>());
      if (it == batch.sent.end() || it->second.answered) continue;  // not ours to change
      it->second.answered = true;
      // A status that is not text is no success; read as such, it cannot
      // throw and undo the batch's other results with it.
      const auto statusField = r.find("status");
      const std::string status =
          statusField != r.end() && statusField->is_string() ? statusField->get<std::string>() : "";
      if (status == "applied" || status == "replayed") {
        db.run(DELETE_OP, {it->first});
        db.run(RECORD_REF, {it->first, it->second.op, field(r, "recordId"), field(r, "number"), now});
        ++applied;
      } else {
        const std::int64_t attempts = it->second.attempts + 1;
        const auto error = r.find("error");
        const std::string text = error != r.end() && error->is_string() && !error->get<std::string>().empty()
                                     ? error->get<std::string>()
                                     : "Unknown error";
        db.run(REFUSE_OP, {attempts, text, attempts >= MAX_ATTEMPTS ? "failed" : "pending", it->first});
        ++refused;
      }
    }
  });
  return applied;
}

SyncEngine::InFlight::InFlight(SyncEngine& engine, const Batch& batch) : engine_{engine} {
  for (const auto& [id, sent] : batch.sent) engine_.sending_.insert(id);
  if (engine_.pushing_) engine_.pushing_(true);
}

SyncEngine::InFlight::~InFlight() {
  engine_.sending_.clear();
  if (engine_.pushing_) engine_.pushing_(false);
}

// Kept free of braced lists and locals with array members: GCC 12 miscompiles
// some of those inside coroutines, so the synchronous work lives in helpers.
asio::awaitable<SyncEngine::PushCounts> SyncEngine::drainOutbox(std::string deviceId,
                                                                std::optional<std::string> company) {
  PushCounts counts;
  BatchStart after;
  const std::optional<BatchStart> last = lastPending();
  if (!last) co_return counts;
  for (;;) {
    checkCompany(company);
    Batch batch = readBatch(after, *last);
    after = batch.next;
    counts.failed += batch.unreadable;
    if (batch.size == 0) break;
    if (batch.ops.empty()) {
      if (batch.size < BATCH) break;
      continue;
    }
    nlohmann::json body = nlohmann::json::object();
    body["deviceId"] = deviceId;
    body["ops"] = std::move(batch.ops);
    std::string path = "/sync/push";
    const std::int64_t refusedBefore = counts.failed;
    std::int64_t applied = 0;
    {
      const InFlight inFlight(*this, batch);
      const nlohmann::json answer = co_await api_.request("POST", std::move(path), std::move(body), PUSH_ANSWER);
      applied = recordResults(batch, answer, counts.failed);
    }
    counts.pushed += applied;
    // A refusal is the service answering: the drain goes on past it to the
    // rows behind. An answer that deals with none of the batch moves nothing.
    if (applied + (counts.failed - refusedBefore) == 0 || batch.size < BATCH) break;
  }
  co_return counts;
}

// A page request running on its own, so the next page can travel and be
// parsed while this one is written: the body is read on the engine's parser
// thread as soon as it is in, since the loop is busy writing until it is
// needed and the transport's thread has the next request to send.
struct SyncEngine::PageFetch {
  explicit PageFetch(asio::any_io_executor ex) : executor{ex}, done{ex}, parsed{std::move(ex)} {}
  asio::any_io_executor executor;
  Signal done;    // `page` is read, or `error` says why not
  Signal parsed;  // the parser thread has read the body handed to it
  PulledPage page;
  std::exception_ptr error;
  // The cursor the request was sent after. For one sent through a gate it
  // is set on the transport's thread, before the answer before it is
  // handed to the loop.
  std::optional<std::string> since;
  // The request for the page after this one, sent from the transport's
  // thread as soon as this page's cursor is known (see followOn).
  std::mutex mutex;
  bool bodyIn = false;
  std::shared_ptr<PageFetch> next;
  std::shared_ptr<HttpGate> nextGate;

  void read(std::string_view body) noexcept {
    try {
      page = readPulledPage(body);
    } catch (...) {
      error = std::current_exception();
    }
  }
};

namespace {

// The cursor of a pull answer that begins with it, as the service writes its
// pages: read from the first bytes, before the rest is parsed. Nullopt for
// any other shape; the parsed page has the last word.
std::optional<std::string> leadingCursor(std::string_view body) {
  std::size_t i = 0;
  const auto expect = [&](std::string_view what) {
    while (i < body.size() && (body[i] == ' ' || body[i] == '\t' || body[i] == '\n' || body[i] == '\r')) ++i;
    if (body.substr(i, what.size()) != what) return false;
    i += what.size();
    return true;
  };
  if (!expect("{") || !expect("\"cursor\"") || !expect(":") || !expect("\"")) return std::nullopt;
  std::size_t end = i;
  while (end < body.size() && body[end] != '"') end += body[end] == '\\' ? 2 : 1;
  if (end >= body.size()) return std::nullopt;
  const auto text = nlohmann::json::parse(body.substr(i - 1, end - i + 2), nullptr, false);
  if (!text.is_string()) return std::nullopt;
  return text.get<std::string>();
}

}  // namespace

void SyncEngine::send(std::shared_ptr<PageFetch> fetch, std::string deviceId, std::shared_ptr<HttpGate> gate) {
  // On the transport's thread with the whole body: the request for the next
  // page goes first when this page's cursor leads, then the body goes to the
  // parser thread (and the next request from there once it has the cursor).
  const auto sendAfter = [](PageFetch& next, HttpGate& gate, const std::string& deviceId, const std::string& cursor) {
    next.since = cursor;
    gate.open(pullPath(deviceId, cursor).substr(PULL_PATH.size()));
  };
  auto onBodyIn = [fetch, deviceId, parser = parser_, sendAfter](int status, const std::string& body) {
    std::shared_ptr<PageFetch> next;
    std::shared_ptr<HttpGate> nextGate;
    const bool ok = status >= 200 && status <= 299;
    {
      std::lock_guard lock{fetch->mutex};
      fetch->bodyIn = ok;
      next = std::move(fetch->next);
      nextGate = std::move(fetch->nextGate);
    }
    if (!ok) {
      if (nextGate) nextGate->close();
      return;
    }
    const std::optional<std::string> cursor = nextGate ? leadingCursor(body) : std::nullopt;
    if (cursor) sendAfter(*next, *nextGate, deviceId, *cursor);
    asio::post(*parser, [fetch, next = std::move(next), nextGate = std::move(nextGate), deviceId, sendAfter,
                         sent = cursor.has_value(), body = std::string{body}] {
      fetch->read(body);
      if (nextGate && !sent) {
        if (!fetch->error && fetch->page.more && fetch->page.rows() > 0)
          sendAfter(*next, *nextGate, deviceId, fetch->page.cursor);
        else
          nextGate->close();
      }
      asio::post(fetch->executor, [fetch] { fetch->parsed.fire(); });
    });
  };
  std::string path = gate ? PULL_PATH : pullPath(deviceId, fetch->since);
  asio::co_spawn(
      fetch->executor,
      [this, fetch, path = std::move(path), onBodyIn = std::move(onBodyIn),
       gate = std::move(gate)]() mutable -> asio::awaitable<void> {
        try {
          const std::string body = co_await api_.getText(std::move(path), std::move(onBodyIn), std::move(gate));
          bool handedOver = false;
          {
            std::lock_guard lock{fetch->mutex};
            handedOver = fetch->bodyIn;
          }
          // A transport that handed nothing over on the way: read here.
          if (handedOver)
            co_await fetch->parsed.wait();
          else
            fetch->read(body);
        } catch (...) {
          fetch->error = std::current_exception();
        }
        fetch->done.fire();
      },
      asio::detached);
}

std::shared_ptr<SyncEngine::PageFetch> SyncEngine::startFetch(asio::any_io_executor ex, const std::string& deviceId,
                                                              const std::optional<std::string>& since) {
  auto fetch = std::make_shared<PageFetch>(std::move(ex));
  fetch->since = since;
  send(fetch, deviceId, nullptr);
  return fetch;
}

std::shared_ptr<SyncEngine::PageFetch> SyncEngine::followOn(const std::shared_ptr<PageFetch>& fetch,
                                                            const std::string& deviceId,
                                                            std::shared_ptr<HttpGate>& gate) {
  std::shared_ptr<PageFetch> next;
  {
    std::lock_guard lock{fetch->mutex};
    // Its answer is in already: the loop soon asks for the next page itself.
    if (fetch->bodyIn) {
      gate.reset();
      return nullptr;
    }
    next = fetch->next = std::make_shared<PageFetch>(fetch->executor);
    gate = fetch->nextGate = std::make_shared<HttpGate>();
  }
  send(next, deviceId, gate);
  return next;
}

namespace {

// The request sent ahead through a gate is called off when the pull ends
// before it is taken: it leaves nothing behind, sent or not.
struct CallOff {
  std::shared_ptr<HttpGate>* gate;
  ~CallOff() {
    if (*gate) (*gate)->close();
  }
};

}  // namespace

asio::awaitable<SyncEngine::PullCounts> SyncEngine::pullChanges(std::string deviceId,
                                                                std::optional<std::string> company) {
  PullCounts counts;
  SyncProgress progress;
  std::optional<std::string> sent = database_.getMeta(META.syncCursor);
  // No cursor: the mirror is filled from nothing, without the search index's upkeep.
  bool fromNothing = !sent;
  auto ex = co_await asio::this_coro::executor;
  auto fetch = startFetch(ex, deviceId, sent);
  // The request after `fetch`'s page, sent from the transport's thread as
  // soon as that page's cursor is read; dropped when it was sent after any
  // other cursor than the page's own.
  std::shared_ptr<PageFetch> ahead;
  std::shared_ptr<HttpGate> aheadGate;
  const CallOff callOff{&aheadGate};
  for (int page = 0; page < MAX_PAGES; ++page) {
    co_await fetch->done.wait();
    if (fetch->error) std::rethrow_exception(fetch->error);
    PulledPage pulled = std::move(fetch->page);
    const std::int64_t rows = pulled.rows();

    // The answer names where it ends, so the next page is asked for before
    // this one is written; it is only used once this page has committed.
    const bool more = pulled.more && rows > 0;
    if (more && page + 1 < MAX_PAGES) {
      if (ahead && ahead->since == pulled.cursor) {
        fetch = std::move(ahead);
      } else {
        fetch = startFetch(ex, deviceId, pulled.cursor);
      }
      if (aheadGate) aheadGate->close();
      ahead = page + 2 < MAX_PAGES ? followOn(fetch, deviceId, aheadGate) : nullptr;
    }

    co_await letCheckpointCatchUp();
    const bool wipe = pulled.reset && sent && !counts.reset;
    writePage(pulled, wipe, fromNothing || wipe, company);
    fromNothing = false;
    counts.reset = counts.reset || pulled.reset;
    counts.rows += rows;
    sent = pulled.cursor;
    if (progress_) {
      progress.rows = counts.rows;
      progress.pages = page + 1;
      if (!pulled.entities.empty()) progress.entity = pulled.entities.back().table->table;
      progress_(progress);
    }
    // Its rows were made on the parser thread and go back there to be freed:
    // freed here, each would take the lock of the parser's memory arena.
    asio::post(*parser_, [spent = std::move(pulled.entities)] {});
    if (!more) {
      co_await buildSearchIndex(company);
      co_return counts;
    }
  }
  counts.more = true;
  co_return counts;
}

asio::awaitable<void> SyncEngine::letCheckpointCatchUp() {
  Checkpointer* checkpointer = database_.checkpointer();
  if (!checkpointer || !checkpointer->behind()) co_return;
  auto ex = co_await asio::this_coro::executor;
  auto caughtUp = std::make_shared<Signal>(ex);
  checkpointer->afterNextRun([ex, caughtUp] { asio::post(ex, [caughtUp] { caughtUp->fire(); }); });
  co_await caughtUp->wait();
}

SyncEngine::~SyncEngine() {
  builder_.reset();
  parser_->join();
}

asio::awaitable<void> SyncEngine::buildSearchIndex(std::optional<std::string> company) {
  struct Built {
    explicit Built(asio::any_io_executor ex) : done{std::move(ex)} {}
    Signal done;
    std::exception_ptr error;
  };
  SqliteConnection& db = database_.getDb();
  if (searchIndexReady(db)) co_return;
  auto ex = co_await asio::this_coro::executor;
  auto built = std::make_shared<Built>(ex);
  builder_ = std::make_unique<IndexBuilder>(db, SEARCH_BUILD_STEP, Checkpointer::BUSY_WAIT_MS,
                                            [built, ex](std::exception_ptr failure) mutable {
                                              built->error = failure;
                                              // Let go on the loop, where the signal lives.
                                              asio::post(ex, [built = std::move(built)] { built->done.fire(); });
                                            });
  co_await built->done.wait();
  builder_.reset();
  checkCompany(company);
  // The pull itself is whole; the searches read the plain statements until
  // a later pull's end or the next start builds the index.
  if (built->error) database_.warn("the search index was not built: " + describeDbError(built->error));
}

void SyncEngine::checkCompany(const std::optional<std::string>& company) {
  if (database_.getMeta(META.companyId) != company) throw CompanyChangedError{};
}

void SyncEngine::writePage(const PulledPage& page, bool wipeFirst, bool fromNothing,
                           const std::optional<std::string>& company) {
  SqliteConnection& db = database_.getDb();
  db.withTransaction([&] {
    checkCompany(company);
    // The wipe, the page and its cursor commit together: a crash leaves the
    // whole page with its cursor, or neither.
    if (wipeFirst) database_.resetLocalData();
    if (fromNothing) dropSearchIndex(db);
    for (const PulledEntity& entity : page.entities) {
      for (const PulledRow& row : entity.rows) {
        if (row.deleted)
          db.run(entity.table->deleteSql, {row.values.front()});
        else
          db.run(entity.table->upsertSql, row.values);
      }
    }
    database_.setMeta(META.syncCursor, page.cursor);
  });
}

}  // namespace kovo
