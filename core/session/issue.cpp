#include "core/session/issue.h"

#include <stdexcept>

#include "core/app/validation.h"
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
  const auto row = db.getFirst("SELECT request_id, invoice_number FROM issued_bills WHERE client_key = ?;", {clientKey});
  if (!row) return std::nullopt;
  return Issued{*row->text("request_id"), *row->text("invoice_number")};
}

// What became of a bill issued before: the outbox says, as a save would.
SaveResult outcomeOf(SqliteConnection& db, const std::string& requestId) {
  const OutboxOutcome outcome = outboxOutcome(db, requestId);
  SaveResult result;
  result.requestId = requestId;
  if (outcome.done || (!outcome.parked && outcome.attempts == 0)) {
    result.accepted = true;
    result.queuedOnly = !outcome.done;
  } else {
    result.error = outcome.error;
    result.parked = outcome.parked;
  }
  return result;
}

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
  if (!canWriteRole(database.getMeta(META.userRole)))
    throw std::runtime_error{"Your role can view bills but not raise them."};
  const std::optional<std::string> series = session.state().seriesCode;
  if (!canBillOffline(series))
    throw std::runtime_error{
        "This computer is not registered yet, so it cannot issue invoice numbers. Connect once and it clears."};
  checkBillForIssue(request.bill, clock);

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
    });
  };
  // The cashier has the number once the bill is durable here; the office's
  // verdict reaches the issued view through the session's record.
  SaveResult save = co_await session.saveWith(std::move(queue), Millis{0});
  IssuedBill bill{save.requestId, number, false, std::move(save)};
  co_return bill;
}

}  // namespace kovo
