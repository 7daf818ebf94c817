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

// One queued op, its payload read as JSON.
struct QueuedPayload {
  std::string requestId;
  nlohmann::json payload;  // null when the stored text is not JSON (only with Unreadable::Include)
  std::string createdAt;
  std::string status;  // "pending" when the column is null
  std::int64_t attempts = 0;
  std::optional<std::string> lastError;
  bool unreadable = false;

  // The office refused it (parked, or an error kept through a retry): it will
  // not be applied as it stands, so nothing it carries may be counted as done.
  // A replaced payload clears the error and counts again.
  bool refused() const { return status == "failed" || lastError.has_value(); }
};

// Whether a scan sees the rows whose payload is not JSON. Sums over payloads
// skip them (there is nothing to add up); a list of what is still owed keeps them.
enum class Unreadable { Skip, Include };

// The queued ops named `op`, newest first by created_at, whatever their
// status; at most `limit` rows are read (all when absent).
std::vector<QueuedPayload> queuedPayloads(SqliteConnection& db, const std::string& op,
                                          std::optional<std::int64_t> limit = std::nullopt,
                                          Unreadable unreadable = Unreadable::Skip);

// An op as stored, the payload as its text (read or not): the columns the
// outbox and the set-aside table share.
struct StoredOp {
  std::string requestId;
  std::string op;
  std::string payload;
  std::string createdAt;
  std::int64_t attempts = 0;
  std::optional<std::string> lastError;
};

// One outbox row as stored.
struct OutboxItem : StoredOp {
  std::string status;
};
void to_json(nlohmann::json& j, const OutboxItem& item);

// Every row of the outbox, oldest first (ties in the order they were queued).
std::vector<OutboxItem> listOutbox(SqliteConnection& db);

// A stuck row a person took out of the queue: kept, never sent, not owed.
struct SetAsideItem : StoredOp {
  std::string setAsideAt;
};
void to_json(nlohmann::json& j, const SetAsideItem& item);

// The words of the refusals below, shown to the person as they are.
inline constexpr const char* SET_ASIDE_ROLE = "Only an owner or admin can set an entry aside.";
inline constexpr const char* SET_ASIDE_NOT_STUCK = "Only a stuck entry can be set aside.";
inline constexpr const char* SET_ASIDE_UNKNOWN = "That entry is no longer in the queue.";
inline constexpr const char* REPLACE_REACHED = "That entry has already reached the office, so it was not saved again.";
inline constexpr const char* REPLACE_SET_ASIDE = "That entry was set aside, so it was not saved again.";
inline constexpr const char* REPLACE_OTHER_OP = "That entry is a different kind of record, so it was not saved again.";
inline constexpr const char* REPLACE_NOT_REFUSED =
    "That entry was not refused; it is still waiting to be sent as it was saved.";
inline constexpr const char* REPLACE_SENDING = "That entry is being sent right now; try again in a moment.";

// Moves the parked row `requestId` to outbox_set_aside in one transaction.
// Refuses (ValidationError on "requestId") a row that is not parked or not
// there. The caller checks who may.
void setAsideOp(SqliteConnection& db, const Clock& clock, const std::string& requestId);
// Newest first.
std::vector<SetAsideItem> listSetAside(SqliteConnection& db);

// Puts `payload` in place of the refused row `requestId` of the same `op`,
// in one transaction: the same request id (a refusal does not spend it),
// attempts 0, no error, pending. Refuses (ValidationError on "replaces") an
// op applied meanwhile, set aside, of another kind, or never refused; nothing
// is queued then. The caller makes sure no push holds the row.
void replaceRefusedOp(SqliteConnection& db, const std::string& requestId, const std::string& op,
                      const std::string& payload);
// The refusals of replaceRefusedOp alone, for a caller that must read the
// row before it builds what replaces it.
void checkRefusedOp(SqliteConnection& db, const std::string& requestId, const std::string& op);
// Whether the row holds exactly `payload`, pending and unrefused: how a
// replace whose commit was in doubt is read back.
bool holdsReplacement(SqliteConnection& db, const std::string& requestId, const std::string& payload);

// Queues `op` with `payload` (null is stored as {}); gives the new request id.
std::string enqueue(SqliteConnection& db, const Clock& clock, const std::string& op, const nlohmann::json& payload);
// The same with the payload's JSON text as a builder wrote it, its fields in their order.
std::string enqueueText(SqliteConnection& db, const Clock& clock, const std::string& op, const std::string& payload);
// A request id minted now, for an op queued under it with enqueueAs: a save
// whose commit fails can then look for its own row.
std::string mintRequestId(const Clock& clock);
void enqueueAs(SqliteConnection& db, const Clock& clock, const std::string& requestId, const std::string& op,
               const std::string& payload);
// A row set aside is not done: it stands as parked with its last refusal.
OutboxOutcome outboxOutcome(SqliteConnection& db, const std::string& requestId);
QueueStatus queueStatus(SqliteConnection& db);
// Puts every failed row back to pending with attempts 0 (last errors kept); gives how many.
std::int64_t retryFailed(SqliteConnection& db);

template <class Json>
void to_json(Json& j, const QueueStatus& s) {
  j = Json{{"pending", s.pending}, {"failed", s.failed}, {"oldest", s.oldest ? Json(*s.oldest) : Json(nullptr)}};
}

}  // namespace kovo
