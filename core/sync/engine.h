// The sync engine: one cycle pushes the outbox to the service, then brings the
// mirror up to date page by page. Each results batch and each page is one
// transaction, and the cursor moves only after its page has committed.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "core/app/clock.h"
#include "core/net/api.h"
#include "core/store/database.h"
#include "core/store/index_builder.h"
#include "core/sync/page_reader.h"

namespace kovo {

inline constexpr int BATCH = 50;
inline constexpr int MAX_ATTEMPTS = 5;
inline constexpr int MAX_PAGES = 60;

// The search index's bulk build at the end of a first sync runs off the
// loop (IndexBuilder), each fill step one transaction of about this long: a
// write on the loop meanwhile waits for at most one step.
inline constexpr std::chrono::milliseconds SEARCH_BUILD_STEP{50};

struct SyncOutcome {
  std::int64_t pushed = 0;
  std::int64_t pushFailed = 0;
  std::int64_t pulled = 0;
  bool reset = false;
  bool more = false;  // the pull stopped at MAX_PAGES with pages still to come
  std::optional<std::string> error;
  // The push or the pull failed for the service's part (no answer, a 5xx,
  // an answer that could not be read): worth trying again soon.
  bool serviceFault = false;
};

void to_json(nlohmann::json& j, const SyncOutcome& o);

// How far the running pull has come. The service sends no total.
struct SyncProgress {
  std::int64_t rows = 0;   // rows written so far
  std::int64_t pages = 0;  // pages committed so far
  std::string entity;      // the entity of the page's last rows
  bool operator==(const SyncProgress&) const = default;
};
void to_json(nlohmann::json& j, const SyncProgress& p);

// Another company signed in while a cycle ran: the cycle stops writing.
class CompanyChangedError : public std::runtime_error {
 public:
  CompanyChangedError() : std::runtime_error{"Another company signed in during this sync."} {}
};

class SyncEngine {
 public:
  SyncEngine(Database& database, ApiClient& api, Clock& clock) : database_{database}, api_{api}, clock_{clock} {}
  ~SyncEngine();
  SyncEngine(const SyncEngine&) = delete;
  SyncEngine& operator=(const SyncEngine&) = delete;

  // One cycle for a registered device. Never throws: failures land in `error`.
  asio::awaitable<SyncOutcome> runSync(std::string deviceId);

  // Whether a push request carrying this op is waiting for its answer.
  bool sending(const std::string& requestId) const { return sending_.contains(requestId); }

  // Called on the loop after each committed page of a cycle.
  void onProgress(std::function<void(const SyncProgress&)> report) { progress_ = std::move(report); }
  // Called on the loop with true as a push request leaves, and with false
  // once its answer is recorded (or the request failed).
  void onPushing(std::function<void(bool)> report) { pushing_ = std::move(report); }

 private:
  struct PushCounts {
    std::int64_t pushed = 0;
    std::int64_t failed = 0;
  };
  struct PullCounts {
    std::int64_t rows = 0;
    bool reset = false;
    bool more = false;
  };
  // Where the next batch of this cycle's drain starts.
  struct BatchStart {
    std::string createdAt;
    std::int64_t rowid = 0;
  };
  // The oldest pending rows, unreadable ones parked on the way.
  struct Batch {
    struct Sent {
      std::string op;
      std::int64_t attempts = 0;
      bool answered = false;
    };
    std::int64_t size = 0;
    std::int64_t unreadable = 0;
    nlohmann::json ops = nlohmann::json::array();
    std::map<std::string, Sent> sent;
    BatchStart next;
  };
  // The pending row a drain starting now ends at, if any.
  std::optional<BatchStart> lastPending();
  Batch readBatch(const BatchStart& after, const BatchStart& last);
  // A push request and the recording of its answer: the batch's ops are
  // held (`sending`) and the push is reported in flight until it ends.
  class InFlight {
   public:
    InFlight(SyncEngine& engine, const Batch& batch);
    ~InFlight();
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;

   private:
    SyncEngine& engine_;
  };
  // One transaction over a push answer; gives the ops applied, adds refusals
  // to `refused`. An answer without a list of results is UnreadableAnswerError.
  std::int64_t recordResults(Batch& batch, const nlohmann::json& answer, std::int64_t& refused);
  asio::awaitable<PushCounts> drainOutbox(std::string deviceId, std::optional<std::string> company);
  struct PageFetch;
  // The request for the page after `since`.
  std::shared_ptr<PageFetch> startFetch(asio::any_io_executor ex, const std::string& deviceId,
                                        const std::optional<std::string>& since);
  // The request for the page after `fetch`'s, held at `gate` until the
  // transport's thread has read that page's cursor and sends it from there;
  // null (and no gate) when `fetch`'s answer is in already.
  std::shared_ptr<PageFetch> followOn(const std::shared_ptr<PageFetch>& fetch, const std::string& deviceId,
                                      std::shared_ptr<HttpGate>& gate);
  void send(std::shared_ptr<PageFetch> fetch, std::string deviceId, std::shared_ptr<HttpGate> gate);
  asio::awaitable<PullCounts> pullChanges(std::string deviceId, std::optional<std::string> company);
  // Throws CompanyChangedError when `company` is no longer the one signed in.
  void checkCompany(const std::optional<std::string>& company);
  // Writes one page and its cursor in one transaction, for `company` only.
  // A page that starts filling the mirror from nothing drops the search
  // triggers and NOCASE indexes with it; the index is built in bulk when the
  // pull ends.
  void writePage(const PulledPage& page, bool wipeFirst, bool fromNothing, const std::optional<std::string>& company);
  // Lets the checkpointer empty the log when it has fallen behind, so the
  // commit never copies it inline while screens wait.
  asio::awaitable<void> letCheckpointCatchUp();
  // The search index, built off the loop; the loop reads on meanwhile.
  asio::awaitable<void> buildSearchIndex(std::optional<std::string> company);

  Database& database_;
  ApiClient& api_;
  Clock& clock_;
  std::function<void(const SyncProgress&)> progress_;
  std::function<void(bool)> pushing_;
  // The ops of the push request in flight: nothing may change them under it.
  std::set<std::string> sending_;
  std::unique_ptr<IndexBuilder> builder_;
  // Reads pulled pages; shared with the requests, which may outlive the engine.
  std::shared_ptr<asio::thread_pool> parser_ = std::make_shared<asio::thread_pool>(1);
};

}  // namespace kovo
