#include "core/sync/outbox.h"

#include "core/app/ids.h"
#include "core/app/json_bounds.h"
#include "core/app/validation.h"

namespace kovo {

// A null payload is stored as an empty object, so the op goes out with {} and not with JSON null.
std::string enqueue(SqliteConnection& db, const Clock& clock, const std::string& op, const nlohmann::json& payload) {
  return enqueueText(db, clock, op, payload.is_null() ? "{}" : payload.dump());
}

std::string mintRequestId(const Clock& clock) {
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(clock.wallNow().time_since_epoch()).count();
  return newRequestId(millis);
}

// A clash of ids is thrown from here unhandled; only enqueueText retries, since a caller that
// brings its own id needs exactly that one. The time written decides the op's place in the push
// order.
void enqueueAs(SqliteConnection& db, const Clock& clock, const std::string& requestId, const std::string& op,
               const std::string& text) {
  db.run("INSERT INTO outbox (request_id, op, payload, created_at) VALUES (?, ?, ?, ?);",
         {requestId, op, text, clock.nowIso()});
}

std::string enqueueText(SqliteConnection& db, const Clock& clock, const std::string& op, const std::string& text) {
  // Ten random characters make a clash all but impossible; a clash is still
  // retried rather than trusted to chance.
  for (int attempt = 0;; ++attempt) {
    // Minted inside the loop: trying the same id again would only clash again.
    const std::string id = mintRequestId(clock);
    try {
      enqueueAs(db, clock, id, op, text);
      return id;
    } catch (const SqliteError& e) {
      // Attempts run from 0 to 3, so the fourth clash in a row is thrown. Any other database error
      // is thrown at once.
      if (e.code() != SQLITE_CONSTRAINT_PRIMARYKEY || attempt >= 3) throw;
    }
  }
}

// Success is read from absence: a row in neither table counts as done. The id must therefore be
// one that was really queued, as an unknown id reads as done too.
OutboxOutcome outboxOutcome(SqliteConnection& db, const std::string& requestId) {
  const auto row = db.getFirst("SELECT status, last_error, attempts FROM outbox WHERE request_id = ?;", {requestId});
  if (!row) {
    // Gone from the queue without reaching the office: set aside, for good.
    if (const auto aside =
            db.getFirst("SELECT last_error, attempts FROM outbox_set_aside WHERE request_id = ?;", {requestId}))
      return {.done = false,
              .error = aside->text("last_error"),
              .parked = true,
              .attempts = aside->integer("attempts").value_or(0)};
    return {.done = true, .error = std::nullopt, .parked = false, .attempts = 0};
  }
  return {.done = false,
          .error = row->text("last_error"),
          .parked = row->text("status") == "failed",
          .attempts = row->integer("attempts").value_or(0)};
}

QueueStatus queueStatus(SqliteConnection& db) {
  // SUM over an empty table is NULL, and COALESCE turns it into the 0 that the dereferences below
  // rely on. `oldest` spans failed rows as well as pending ones and stays empty for an empty
  // queue.
  const Row row = *db.getFirst(
      "SELECT COALESCE(SUM(status = 'pending'), 0) AS pending, COALESCE(SUM(status = 'failed'), 0) AS failed, "
      "MIN(created_at) AS oldest FROM outbox;");
  return {*row.integer("pending"), *row.integer("failed"), row.text("oldest")};
}

// Zeroed attempts give each op a full new run of MAX_ATTEMPTS. `last_error` stays, so a retried op
// still counts as refused in replaceRefusedOp.
std::int64_t retryFailed(SqliteConnection& db) {
  return db.run("UPDATE outbox SET status = 'pending', attempts = 0 WHERE status = 'failed';");
}

std::vector<QueuedPayload> queuedPayloads(SqliteConnection& db, const std::string& op,
                                          std::optional<std::int64_t> limit, Unreadable unreadable) {
  // Newest first; SQLite takes a limit of -1 as no limit. The limit counts rows before damaged
  // ones are skipped: with a limit of 10 and two damaged among them, Skip gives 8.
  const std::vector<Row> rows = db.getAll(
      "SELECT request_id, payload, created_at, status, attempts, last_error FROM outbox WHERE op = ? "
      "ORDER BY created_at DESC LIMIT ?;",
      {op, limit.value_or(-1)});
  std::vector<QueuedPayload> out;
  out.reserve(rows.size());
  for (const Row& row : rows) {
    nlohmann::json payload = parseBounded(row.text("payload").value_or(""));
    const bool damaged = payload.is_discarded();
    if (damaged && unreadable == Unreadable::Skip) continue;
    // The discarded parse result is swapped for plain null; `unreadable` tells it from a payload
    // that was stored as null.
    if (damaged) payload = nullptr;
    out.push_back({.requestId = row.text("request_id").value_or(""),
                   .payload = std::move(payload),
                   .createdAt = row.text("created_at").value_or(""),
                   .status = row.text("status").value_or("pending"),
                   .attempts = row.integer("attempts").value_or(0),
                   .lastError = row.text("last_error"),
                   .unreadable = damaged});
  }
  return out;
}

namespace {

nlohmann::json orNull(const std::optional<std::string>& v) { return v ? nlohmann::json(*v) : nlohmann::json(nullptr); }

// Shared by both listings and by the copy in setAsideOp, so each column named here must exist in
// both tables.
constexpr const char* STORED_OP_COLUMNS = "request_id, op, payload, created_at, attempts, last_error";

// The payload stays raw text, so a damaged one can still be listed.
void readStoredOp(const Row& row, StoredOp& into) {
  into.requestId = row.text("request_id").value_or("");
  into.op = row.text("op").value_or("");
  into.payload = row.text("payload").value_or("");
  into.createdAt = row.text("created_at").value_or("");
  into.attempts = row.integer("attempts").value_or(0);
  into.lastError = row.text("last_error");
}

nlohmann::json storedOpJson(const StoredOp& item) {
  return {{"requestId", item.requestId}, {"op", item.op},
          {"payload", item.payload},     {"createdAt", item.createdAt},
          {"attempts", item.attempts},   {"lastError", orNull(item.lastError)}};
}

}  // namespace

void to_json(nlohmann::json& j, const OutboxItem& item) {
  j = storedOpJson(item);
  j["status"] = item.status;
}

void to_json(nlohmann::json& j, const SetAsideItem& item) {
  j = storedOpJson(item);
  j["setAsideAt"] = item.setAsideAt;
}

// Same order as the engine's batches: by time, then by rowid for equal times.
std::vector<OutboxItem> listOutbox(SqliteConnection& db) {
  std::vector<OutboxItem> out;
  for (const Row& row : db.getAll(std::string{"SELECT "} + STORED_OP_COLUMNS +
                                  ", status FROM outbox ORDER BY created_at ASC, rowid ASC;")) {
    OutboxItem& item = out.emplace_back();
    readStoredOp(row, item);
    item.status = row.text("status").value_or("pending");
  }
  return out;
}

// Only a failed op may be set aside; a pending one could still be sent.
void setAsideOp(SqliteConnection& db, const Clock& clock, const std::string& requestId) {
  db.withTransaction([&] {
    const auto row = db.getFirst("SELECT status FROM outbox WHERE request_id = ?;", {requestId});
    if (!row) throw ValidationError{"requestId", SET_ASIDE_UNKNOWN};
    if (row->text("status") != "failed") throw ValidationError{"requestId", SET_ASIDE_NOT_STUCK};
    // The copy must precede the delete, as it reads the row from `outbox`. The first placeholder
    // sits in the SELECT list and takes the time, the second takes the id.
    db.run(std::string{"INSERT INTO outbox_set_aside ("} + STORED_OP_COLUMNS + ", set_aside_at) SELECT " +
               STORED_OP_COLUMNS + ", ? FROM outbox WHERE request_id = ?;",
           {clock.nowIso(), requestId});
    db.run("DELETE FROM outbox WHERE request_id = ?;", {requestId});
  });
}

std::vector<SetAsideItem> listSetAside(SqliteConnection& db) {
  std::vector<SetAsideItem> out;
  for (const Row& row : db.getAll(std::string{"SELECT "} + STORED_OP_COLUMNS +
                                  ", set_aside_at FROM outbox_set_aside ORDER BY set_aside_at DESC, rowid DESC;")) {
    SetAsideItem& item = out.emplace_back();
    readStoredOp(row, item);
    item.setAsideAt = row.text("set_aside_at").value_or("");
  }
  return out;
}

void checkRefusedOp(SqliteConnection& db, const std::string& requestId, const std::string& op) {
  const auto row = db.getFirst("SELECT op, status, last_error FROM outbox WHERE request_id = ?;", {requestId});
  if (!row) {
    if (db.getFirst("SELECT 1 AS x FROM outbox_set_aside WHERE request_id = ?;", {requestId}))
      throw ValidationError{"replaces", REPLACE_SET_ASIDE};
    // Applied (synced_refs holds it) or gone some other way: it left the
    // queue, so a second op would make a second record.
    throw ValidationError{"replaces", REPLACE_REACHED};
  }
  if (row->text("op") != op) throw ValidationError{"replaces", REPLACE_OTHER_OP};
  if (row->text("status") != "failed" && !row->text("last_error"))
    throw ValidationError{"replaces", REPLACE_NOT_REFUSED};
}

void replaceRefusedOp(SqliteConnection& db, const std::string& requestId, const std::string& op,
                      const std::string& payload) {
  db.withTransaction([&] {
    checkRefusedOp(db, requestId, op);
    db.run("UPDATE outbox SET payload = ?, attempts = 0, last_error = NULL, status = 'pending' WHERE request_id = ?;",
           {payload, requestId});
  });
}

// Matches the exact state replaceRefusedOp leaves behind, so a repeated request can be recognised.
// It turns false once the op is refused again or leaves the queue. Payloads are compared as text,
// so the same JSON with its keys in another order does not match.
bool holdsReplacement(SqliteConnection& db, const std::string& requestId, const std::string& payload) {
  const auto row = db.getFirst(
      "SELECT 1 AS x FROM outbox WHERE request_id = ? AND payload = ? AND attempts = 0 AND last_error IS NULL "
      "AND status = 'pending';",
      {requestId, payload});
  return row.has_value();
}

}  // namespace kovo
