// Issuing a bill: the only way an invoice.create reaches the outbox. The
// checks, the number minted from this computer's own series, the queued op,
// its files and the end of its draft land in one transaction, so the number
// is spent exactly when the bill is queued. The form's key (its draft id)
// makes a repeated issue give back the bill already made, never a second one.
#pragma once

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/records/doc_local.h"
#include "core/records/payloads.h"
#include "core/session/session.h"
#include "core/sync/save_policy.h"

namespace kovo {

struct IssueRequest {
  InvoiceInput bill;
  std::string clientKey;
  std::vector<AttachmentFile> files;  // kept until the bill reaches the service
  // The form as the person left it, kept while the bill is queued so that a
  // refused bill reopens as it was issued (the payload names ids, not what was shown).
  std::optional<nlohmann::json> form;
};

// A refused bill, corrected: the queued op `requestId` takes the bill in
// place, under the number and issue time it already has.
struct CorrectionRequest {
  std::string requestId;
  InvoiceInput bill;
  std::optional<nlohmann::json> form;
};

struct IssuedBill {
  std::string requestId;
  std::string invoiceNumber;
  bool repeated = false;  // the key had issued this bill before
  SaveResult save;
};
void to_json(nlohmann::json& j, const IssuedBill& b);

// Refusals (ValidationError naming the field, or the sentence for the role
// and for a computer with no series) come before anything is stored.
asio::awaitable<IssuedBill> issueInvoice(Session& session, Database& database, Clock& clock, IssueRequest request);

// The same checks as an issue, and nothing is minted. Refuses, as a
// ValidationError on "replaces" in the replace's words, a bill that reached
// the office, was set aside, was never refused or is being sent.
asio::awaitable<IssuedBill> correctInvoice(Session& session, Database& database, Clock& clock,
                                           CorrectionRequest request);

// The form kept for a bill still queued, or nullopt.
std::optional<nlohmann::json> issuedForm(SqliteConnection& db, const std::string& requestId);

}  // namespace kovo
