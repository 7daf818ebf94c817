// Session: the one holder of the till's state (signed in, online, device,
// series, queue, sync) and the one place that starts work against the
// service. It lives on the app loop for the life of the process, so the
// probe and the sync timer run whatever the window shows.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/cancellation_signal.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/app/clock.h"
#include "core/app/signal.h"
#include "core/net/api.h"
#include "core/records/doc_local.h"
#include "core/store/database.h"
#include "core/sync/engine.h"
#include "core/sync/outbox.h"
#include "core/sync/save_policy.h"

namespace kovo {

inline constexpr Millis PROBE_MS{20000};
// While offline the probe runs every second, so the line coming back shows
// within about a second; each probe is still bounded by PROBE_TIMEOUT_MS, and
// no more than PROBE_TIMEOUT_MS / OFFLINE_PROBE_MS wait at once.
inline constexpr Millis OFFLINE_PROBE_MS{1000};
inline constexpr Millis SYNC_MS{120000};
// A push or pull that fails for the service's part is tried again after
// RETRY_FIRST_MS, the wait doubling up to RETRY_MAX_MS until a cycle goes
// through, so a short outage costs seconds, not the next periodic sync.
inline constexpr Millis RETRY_FIRST_MS{2000};
inline constexpr Millis RETRY_MAX_MS{60000};
// The service keys device registrations on these two.
inline constexpr const char* REGISTRATION_LABEL = "Windows till";
inline constexpr const char* REGISTRATION_PLATFORM = "windows";

// The record every screen reads.
struct SessionState {
  bool ready = false;
  std::optional<std::string> bootError;
  bool online = false;
  bool signedIn = false;
  std::optional<std::string> userName;
  std::optional<std::string> userRole;  // as stored at sign-in; the forms' role rules read it
  std::optional<std::string> companyName;
  std::optional<std::string> companyStateCode;
  std::optional<std::string> deviceId;
  std::optional<std::string> seriesCode;
  std::optional<std::string> lastSyncAt;
  QueueStatus queue;
  bool syncing = false;
  bool pushing = false;                      // a push request is waiting for its answer
  std::optional<std::string> nextRetryAt;    // when a failed sync is tried again, ISO 8601 UTC
  std::optional<SyncProgress> syncProgress;  // while a pull writes pages
  std::optional<std::string> syncError;

  bool operator==(const SessionState&) const = default;
};
void to_json(nlohmann::json& j, const SessionState& s);

// What sign-in sends as the identifier: trimmed, and lower-cased when it is
// an e-mail address; a phone number keeps its form.
std::string normaliseIdentifier(const std::string& typed);

// The message of a refused sign-out.
std::string unsyncedWorkMessage(std::int64_t n);

class Session {
 public:
  using Listener = std::function<void(const SessionState&)>;

  // The session installs `opener` and `transport` at boot; everything it
  // touches lives at least as long as it does.
  Session(asio::any_io_executor executor, Database& database, ApiClient& api, Clock& clock, SqliteOpener opener,
          std::shared_ptr<HttpTransport> transport);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Boots (synchronously: every step is local) and starts the probe. Loop thread only.
  void start();
  // Stops the probe and the timer; work already running ends on its own and
  // publishes nothing more.
  void stop();

  const SessionState& state() const { return state_; }
  // Listeners hear the record after every change, coalesced per loop turn:
  // several changes in one turn give one call carrying all of them.
  int subscribe(Listener listener);
  void unsubscribe(int id);

  asio::awaitable<void> signIn(std::string identifier, std::string password);
  // Throws std::runtime_error with the refusal while the outbox holds work.
  void signOut();
  // One sync cycle unless one is already running (then returns at once).
  asio::awaitable<void> sync();
  // With `replaces`, the payload takes the place of that refused op of the
  // same kind under its request id (refused as a ValidationError on
  // "replaces" when it was applied meanwhile, set aside, is of another kind,
  // was never refused or is being sent right now); then the policy runs as
  // for any save.
  asio::awaitable<SaveResult> save(std::string op, nlohmann::json payload,
                                   std::optional<std::string> replaces = std::nullopt);
  // The payload text in place of the refused op `requestId` (refused as for
  // `save` with `replaces`), with `alongside` run in the same transaction;
  // then the policy.
  asio::awaitable<SaveResult> replace(std::string requestId, std::string op, std::string payload,
                                      std::function<void()> alongside = {});
  // The same policy with the op stored by `queue` under the request id it is
  // handed (the bill: its number, the op, its files and its draft in one
  // transaction). When the commit fails for the disk, the file is read again
  // and the save is what it holds: there, or the failure. A `wait` of zero
  // answers as soon as the op is stored, the sync started behind it.
  asio::awaitable<SaveResult> saveWith(std::function<void(const std::string& requestId)> queue,
                                       Millis wait = SAVE_WAIT_MS);
  asio::awaitable<std::int64_t> retryQueue();
  // Takes the stuck entry `requestId` out of the queue into the entries set
  // aside, for a role that may delete; then the queue counts are read again.
  void setAside(const std::string& requestId);
  void refreshQueue();
  // Registers this machine (or re-asserts its registration); gives the device
  // id, the stored one when the service cannot be reached. Concurrent calls
  // share one request.
  asio::awaitable<std::optional<std::string>> ensureDevice();

  // The files waiting for their documents; the forms flush through it too.
  AttachmentSender& attachments() { return attachments_; }

 private:
  struct Registration;

  void boot();
  template <class F>
  void update(F change);
  void scheduleNotify();
  void afterChange(const SessionState& before);
  void startSyncTimer();
  void stopSyncTimer();
  void spawn(std::function<asio::awaitable<void>()> work);
  asio::awaitable<void> probeLoop(std::shared_ptr<bool> stopped);
  // Starts one probe now; `at` is when it counts as started.
  void startProbe(std::shared_ptr<bool> stopped, MonoTime at, bool urgent);
  asio::awaitable<void> probeTick(std::shared_ptr<bool> stopped, std::uint64_t seq, bool urgent);
  // A request found no connection, or the service failed a sync: probe now
  // rather than at the next tick.
  void probeNow();
  // After a cycle: a failure of the service's is tried again on the backoff;
  // anything else ends the backoff.
  void afterCycle(bool serviceFault);
  // Sets the next retry, each wait twice the last, from RETRY_FIRST_MS to RETRY_MAX_MS.
  void scheduleRetry();
  // Drops a retry not yet run; `reset` also starts the backoff afresh.
  void cancelRetry(bool reset);
  asio::awaitable<void> retryAfter(Millis delay, std::uint64_t generation);
  asio::awaitable<void> syncTimer(std::uint64_t generation);
  asio::awaitable<std::optional<std::string>> registerDevice(std::shared_ptr<Registration> registration);
  // The save policy over an op `store` has put in the outbox (giving its request id).
  asio::awaitable<SaveResult> saveStored(std::function<std::string()> store, Millis wait = SAVE_WAIT_MS);
  // A sync that covers everything done before the mark: the running one when
  // it started after the mark, else the next one (a save's op, a sign-in).
  asio::awaitable<void> syncStartedAfter(std::uint64_t startedBefore);

  asio::any_io_executor executor_;
  Database& database_;
  ApiClient& api_;
  Clock& clock_;
  SqliteOpener opener_;
  std::shared_ptr<HttpTransport> transport_;
  SyncEngine engine_;
  AttachmentSender attachments_;

  SessionState state_;
  std::map<int, Listener> listeners_;
  int nextListener_ = 0;
  bool notifyScheduled_ = false;
  // Cleared when the session goes away, so late completions publish nothing.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::shared_ptr<bool> probeStopped_;

  bool latestProbe_ = false;
  // Probes overlap; an answer older than the one published is dropped, so a
  // probe that timed out on the dead line never undoes a newer "up".
  std::uint64_t probesStarted_ = 0;
  std::uint64_t probePublished_ = 0;
  int probesWaiting_ = 0;
  bool urgentProbe_ = false;
  std::optional<MonoTime> lastProbeAt_;
  std::optional<std::string> latestDeviceId_;
  bool syncInFlight_ = false;
  std::uint64_t syncsStarted_ = 0;
  std::shared_ptr<Signal> syncEnded_;
  std::uint64_t timerGeneration_ = 0;
  bool timerRunning_ = false;
  std::shared_ptr<asio::cancellation_signal> timerCancel_;
  // The backoff's wait in force (zero: none) and the retry it has set.
  Millis retryDelay_{0};
  std::uint64_t retryGeneration_ = 0;
  std::shared_ptr<asio::cancellation_signal> retryCancel_;
  // Bumped when another company signs in: a registration begun before the
  // switch must not be stored or shared after it.
  std::uint64_t companyEpoch_ = 0;
  std::shared_ptr<Registration> registration_;
  // The pages of this sync's earlier cycles, when it runs several.
  SyncProgress pulledBefore_;
  std::chrono::steady_clock::time_point progressShownAt_;
};

}  // namespace kovo
