#include "core/session/issue.h"

#include <stdexcept>

#include "core/app/json_bounds.h"
#include "core/app/validation.h"
#include "core/records/bill_refs.h"
#include "core/records/numbering.h"
#include "core/records/roles.h"
#include "core/sync/ops.h"
#include "core/sync/outbox.h"

namespace kovo {

namespace {

struct Issued {
  std::string requestId;
  std::string invoiceNumber;
};

std::optional<Issued> issuedBefore(SqliteConnection& db, const std::string& clientKey) {
  const auto row =
      db.getFirst("SELECT request_id, invoice_number FROM issued_bills WHERE client_key = ?;", {clientKey});
  if (!row) return std::nullopt;
  return Issued{*row->text("request_id"), *row->text("invoice_number")};
}

// What became of a bill issued before: the outbox says, as a save would.
SaveResult outcomeOf(SqliteConnection& db, const std::string& requestId) {
  const OutboxOutcome outcome = outboxOutcome(db, requestId);
  SaveResult result;
  result.requestId = requestId;
  // Done, or queued and not yet tried, counts as accepted, the latter with queuedOnly set. An
  // unfinished request with one attempt behind it, or a parked one, reports its error instead.
  if (outcome.done || (!outcome.parked && outcome.attempts == 0)) {
    result.accepted = true;
    result.queuedOnly = !outcome.done;
  } else {
    result.error = outcome.error;
    result.parked = outcome.parked;
  }
  return result;
}

void requireWriter(Database& database) {
  if (!canWriteRole(database.getMeta(META.userRole)))
    throw std::runtime_error{"Your role can view bills but not raise them."};
}

// Kept while the bill is queued; a bill that has left the queue (applied, or
// set aside for good) can no longer be corrected, so its form goes.
void keepForm(SqliteConnection& db, const std::string& requestId, const std::optional<nlohmann::json>& form) {
  db.run("DELETE FROM issued_forms WHERE request_id NOT IN (SELECT request_id FROM outbox);");
  if (form) db.run("INSERT OR REPLACE INTO issued_forms (request_id, form) VALUES (?, ?);", {requestId, form->dump()});
}

const char* const UNREADABLE_BILL = "That bill cannot be read on this computer, so it cannot be corrected here.";

}  // namespace

void to_json(nlohmann::json& j, const IssuedBill& b) {
  j = {{"requestId", b.requestId}, {"invoiceNumber", b.invoiceNumber}, {"repeated", b.repeated}, {"save", b.save}};
}

asio::awaitable<IssuedBill> issueInvoice(Session& session, Database& database, Clock& clock, IssueRequest request) {
  SqliteConnection& db = database.getDb();
  if (request.clientKey.empty()) throw std::invalid_argument{"A bill is issued under its form's key."};
  if (const auto before = issuedBefore(db, request.clientKey)) {
    IssuedBill bill{before->requestId, before->invoiceNumber, true, outcomeOf(db, before->requestId)};
    co_return bill;
  }
  requireWriter(database);
  const std::optional<std::string> series = session.state().seriesCode;
  if (!canBillOffline(series))
    throw std::runtime_error{
        "This computer is not registered yet, so it cannot issue invoice numbers. Connect once and it clears."};
  checkBillForIssue(request.bill, clock);
  checkBillRefs(db, request.bill, clock);

  std::string number;
  auto queue = [&](const std::string& requestId) {
    db.withTransaction([&] {
      number = nextInvoiceNumber(database, clock, *series);
      const nlohmann::ordered_json payload = buildInvoicePayload(request.bill, number, clock);
      enqueueAs(db, clock, requestId, ops::invoiceCreate, payload.dump());
      db.run("INSERT INTO issued_bills (client_key, request_id, invoice_number, issued_at) VALUES (?, ?, ?, ?);",
             {request.clientKey, requestId, number, clock.nowIso()});
      for (const AttachmentFile& file : request.files) queueAttachment(db, clock, requestId, "INVOICE", file);
      deleteLocalDraft(db, request.clientKey);
      keepForm(db, requestId, request.form);
    });
  };
  // The cashier has the number once the bill is durable here; the office's
  // verdict reaches the issued view through the session's record.
  SaveResult save = co_await session.saveWith(std::move(queue), Millis{0});
  IssuedBill bill{save.requestId, number, false, std::move(save)};
  co_return bill;
}

asio::awaitable<IssuedBill> correctInvoice(Session& session, Database& database, Clock& clock,
                                           CorrectionRequest request) {
  SqliteConnection& db = database.getDb();
  requireWriter(database);
  checkRefusedOp(db, request.requestId, ops::invoiceCreate);
  // The number and the moment on the customer's copy stay as they were issued.
  const auto row = db.getFirst("SELECT payload FROM outbox WHERE request_id = ?;", {request.requestId});
  const nlohmann::json issued = parseBounded(row ? row->text("payload").value_or("") : "");
  const bool readable = issued.is_object() && issued.contains("invoiceNumber") && issued["invoiceNumber"].is_string() &&
                        issued.contains("issuedAt") && issued["issuedAt"].is_string();
  if (!readable) throw ValidationError{"replaces", UNREADABLE_BILL};
  const std::string invoiceNumber = issued["invoiceNumber"].get<std::string>();

  checkBillForIssue(request.bill, clock);
  checkBillRefs(db, request.bill, clock, request.requestId);
  nlohmann::ordered_json payload = buildInvoicePayload(request.bill, invoiceNumber, clock);
  payload["issuedAt"] = issued["issuedAt"].get<std::string>();

  SaveResult save = co_await session.replace(request.requestId, ops::invoiceCreate, payload.dump(),
                                             [&] { keepForm(db, request.requestId, request.form); });
  IssuedBill bill{request.requestId, invoiceNumber, false, std::move(save)};
  co_return bill;
}

std::optional<nlohmann::json> issuedForm(SqliteConnection& db, const std::string& requestId) {
  const auto row = db.getFirst("SELECT form FROM issued_forms WHERE request_id = ?;", {requestId});
  if (!row) return std::nullopt;
  nlohmann::json form = parseBounded(row->text("form").value_or(""));
  // A form that cannot be read is no form: the bill is then made again by hand.
  if (form.is_discarded()) return std::nullopt;
  return form;
}

}  // namespace kovo
