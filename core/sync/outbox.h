// The outbox: every mutation is stored here first and only then sent. Rows
// leave only when the service applied (or replayed) them.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/app/clock.h"
#include "core/store/connection.h"

namespace kovo {

struct OutboxOutcome {
  bool done = false;                 // no row: applied and deleted
  std::optional<std::string> error;  // the row's last refusal
  bool parked = false;               // the row stands as failed
  std::int64_t attempts = 0;         // refusals recorded since it was (re)queued
};

struct QueueStatus {
  std::int64_t pending = 0;
  std::int64_t failed = 0;
  std::optional<std::string> oldest;

  bool operator==(const QueueStatus&) const = default;
};

// One queued op whose payload reads as JSON.
struct QueuedPayload {
  std::string requestId;
  nlohmann::json payload;
  std::string createdAt;
  std::string status;  // "pending" when the column is null
  std::int64_t attempts = 0;
  std::optional<std::string> lastError;
};

// The queued ops named `op`, newest first by created_at, whatever their
// status; at most `limit` rows are read (all when absent). A payload that is
// not valid JSON is skipped: the sync queue screen shows it, no scan trips on it.
std::vector<QueuedPayload> queuedPayloads(SqliteConnection& db, const std::string& op,
                                          std::optional<std::int64_t> limit = std::nullopt);

// Queues `op` with `payload` (null is stored as {}); gives the new request id.
std::string enqueue(SqliteConnection& db, const Clock& clock, const std::string& op, const nlohmann::json& payload);
// The same with the payload's JSON text as a builder wrote it, its fields in their order.
std::string enqueueText(SqliteConnection& db, const Clock& clock, const std::string& op, const std::string& payload);
// A request id minted now, for an op queued under it with enqueueAs: a save
// whose commit fails can then look for its own row.
std::string mintRequestId(const Clock& clock);
void enqueueAs(SqliteConnection& db, const Clock& clock, const std::string& requestId, const std::string& op,
               const std::string& payload);
OutboxOutcome outboxOutcome(SqliteConnection& db, const std::string& requestId);
QueueStatus queueStatus(SqliteConnection& db);
// Puts every failed row back to pending with attempts 0 (last errors kept); gives how many.
std::int64_t retryFailed(SqliteConnection& db);

template <class Json>
void to_json(Json& j, const QueueStatus& s) {
  j = Json{{"pending", s.pending}, {"failed", s.failed}, {"oldest", s.oldest ? Json(*s.oldest) : Json(nullptr)}};
}

}  // namespace kovo
