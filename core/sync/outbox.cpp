#include "core/sync/outbox.h"

#include "core/app/ids.h"
#include "core/app/json_bounds.h"

namespace kovo {

std::string enqueue(SqliteConnection& db, const Clock& clock, const std::string& op, const nlohmann::json& payload) {
  return enqueueText(db, clock, op, payload.is_null() ? "{}" : payload.dump());
}

std::string mintRequestId(const Clock& clock) {
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(clock.wallNow().time_since_epoch()).count();
  return newRequestId(millis);
}

void enqueueAs(SqliteConnection& db, const Clock& clock, const std::string& requestId, const std::string& op,
               const std::string& text) {
  db.run("INSERT INTO outbox (request_id, op, payload, created_at) VALUES (?, ?, ?, ?);",
         {requestId, op, text, clock.nowIso()});
}

std::string enqueueText(SqliteConnection& db, const Clock& clock, const std::string& op, const std::string& text) {
  // Ten random characters make a clash all but impossible; a clash is still
  // retried rather than trusted to chance.
  for (int attempt = 0;; ++attempt) {
    const std::string id = mintRequestId(clock);
    try {
      enqueueAs(db, clock, id, op, text);
      return id;
    } catch (const SqliteError& e) {
      if (e.code() != SQLITE_CONSTRAINT_PRIMARYKEY || attempt >= 3) throw;
    }
  }
}

OutboxOutcome outboxOutcome(SqliteConnection& db, const std::string& requestId) {
  const auto row = db.getFirst("SELECT status, last_error, attempts FROM outbox WHERE request_id = ?;", {requestId});
  if (!row) return {.done = true, .error = std::nullopt, .parked = false, .attempts = 0};
  return {.done = false,
          .error = row->text("last_error"),
          .parked = row->text("status") == "failed",
          .attempts = row->integer("attempts").value_or(0)};
}

QueueStatus queueStatus(SqliteConnection& db) {
  const Row row = *db.getFirst(
      "SELECT COALESCE(SUM(status = 'pending'), 0) AS pending, COALESCE(SUM(status = 'failed'), 0) AS failed, "
      "MIN(created_at) AS oldest FROM outbox;");
  return {*row.integer("pending"), *row.integer("failed"), row.text("oldest")};
}

std::int64_t retryFailed(SqliteConnection& db) {
  return db.run("UPDATE outbox SET status = 'pending', attempts = 0 WHERE status = 'failed';");
}

std::vector<QueuedPayload> queuedPayloads(SqliteConnection& db, const std::string& op,
                                          std::optional<std::int64_t> limit) {
  const std::vector<Row> rows = db.getAll(
      "SELECT request_id, payload, created_at, status, attempts, last_error FROM outbox WHERE op = ? "
      "ORDER BY created_at DESC LIMIT ?;",
      {op, limit.value_or(-1)});
  std::vector<QueuedPayload> out;
  out.reserve(rows.size());
  for (const Row& row : rows) {
    nlohmann::json payload = parseBounded(row.text("payload").value_or(""));
    if (payload.is_discarded()) continue;
    out.push_back({.requestId = row.text("request_id").value_or(""),
                   .payload = std::move(payload),
                   .createdAt = row.text("created_at").value_or(""),
                   .status = row.text("status").value_or("pending"),
                   .attempts = row.integer("attempts").value_or(0),
                   .lastError = row.text("last_error")});
  }
  return out;
}

}  // namespace kovo
