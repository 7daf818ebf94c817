// The sync engine: one cycle pushes the outbox to the service, then brings the
// mirror up to date page by page. Each results batch and each page is one
// transaction, and the cursor moves only after its page has committed.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/app/clock.h"
#include "core/net/api.h"
#include "core/store/database.h"
#include "core/sync/page_reader.h"

namespace kovo {

inline constexpr int BATCH = 50;
inline constexpr int MAX_ATTEMPTS = 5;
inline constexpr int MAX_PAGES = 60;

struct SyncOutcome {
  std::int64_t pushed = 0;
  std::int64_t pushFailed = 0;
  std::int64_t pulled = 0;
  bool reset = false;
  std::optional<std::string> error;
};

void to_json(nlohmann::json& j, const SyncOutcome& o);

class SyncEngine {
 public:
  SyncEngine(Database& database, ApiClient& api, Clock& clock) : database_{database}, api_{api}, clock_{clock} {}

  // One cycle for a registered device. Never throws: failures land in `error`.
  asio::awaitable<SyncOutcome> runSync(std::string deviceId);

 private:
  struct PushCounts {
    std::int64_t pushed = 0;
    std::int64_t failed = 0;
  };
  struct PullCounts {
    std::int64_t rows = 0;
    bool reset = false;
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
  };
  Batch readBatch();
  // One transaction over a push answer; gives the ops applied, adds refusals to `refused`.
  std::int64_t recordResults(Batch& batch, const nlohmann::json& answer, std::int64_t& refused);
  asio::awaitable<PushCounts> drainOutbox(std::string deviceId);
  struct PageFetch;
  asio::awaitable<std::shared_ptr<PageFetch>> startFetch(std::string path);
  asio::awaitable<PullCounts> pullChanges(std::string deviceId);
  // Writes one page and its cursor in one transaction.
  void writePage(const PulledPage& page, bool wipeFirst);

  Database& database_;
  ApiClient& api_;
  Clock& clock_;
};

}  // namespace kovo
