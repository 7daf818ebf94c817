// An outbox row's payload as the file holds it, whatever bytes are there (a
// restored, edited or damaged file), read by everything that reads the queue:
// the queue list, the queued-document lists, the sums over queued payments
// and challans, the queued customers in the picker, the invoice series, and
// a sync cycle's push.
//
// Input: one byte choosing the op and whether the payload is stored as text
// or as a blob, then the payload's bytes.
//
// Invariants: no reader throws; the row is listed with its bytes as stored; a
// scan that skips unreadable rows skips it exactly when it is not JSON of a
// sane depth, and one that keeps them flags it so; the push sends a readable
// payload as the tree it parses to and parks an unreadable one as damaged
// without sending it.
#include <string>

#include "core/app/json_bounds.h"
#include "core/net/api.h"
#include "core/records/doc_local.h"
#include "core/records/numbering.h"
#include "core/records/queries.h"
#include "core/sync/engine.h"
#include "core/sync/ops.h"
#include "core/sync/outbox.h"
#include "tests/fuzz/sync_world.h"

namespace {

using namespace kovo;
using nlohmann::json;

// Every push is answered with nothing applied and every pull with nothing new.
struct World : fuzz::SyncWorld {
  World() {
    transport->answer = [](const HttpRequest& r) -> fuzz::Canned {
      if (r.url.find("/sync/push") != std::string::npos) return {200, R"({"results":[]})"};
      return {200, R"({"cursor":"c1","entities":{}})"};
    };
  }
};

// What the bridge does with a result: JSON text, bad UTF-8 replaced.
void asReply(const json& result) { (void)result.dump(-1, ' ', false, json::error_handler_t::replace); }

// A well-formed row of the same op beside the fuzzed one, so sums mix both.
const char* wellFormed(const std::string& op) {
  if (op == ops::paymentCreate) return R"({"invoiceId":"inv-1","amount":250})";
  if (op == ops::customerCreate) return R"({"id":"c-9","customerName":"Asha Stores","phone":"98450"})";
  if (op == ops::invoiceCreate) return R"({"invoiceNumber":"INV-2026-A1-0007","items":[]})";
  return R"({"saleOrderId":"so-1","customerId":"c-1","items":[{"productId":"p-1","quantity":2,"unitPrice":5}]})";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static World w;
  SqliteConnection& db = w.database.getDb();
  db.exec("DELETE FROM outbox; DELETE FROM synced_refs; DELETE FROM meta WHERE key LIKE 'device.invoiceSeq%';");

  const std::string op = ops::QUEUEABLE[(data[0] >> 1) % ops::QUEUEABLE.size()];
  const bool asBlob = data[0] & 1;
  const std::string payload{fuzz::bytesOf(data + 1, size - 1)};
  db.run("INSERT INTO outbox (request_id, op, payload, created_at) VALUES ('ok', ?, ?, '2026-12-15T06:30:00.000Z');",
         {op, std::string{wellFormed(op)}});
  const std::string insert = asBlob ? "INSERT INTO outbox (request_id, op, payload, created_at) VALUES "
                                      "('fz', ?, CAST(? AS BLOB), '2026-12-15T06:30:01.000Z');"
                                    : "INSERT INTO outbox (request_id, op, payload, created_at) VALUES "
                                      "('fz', ?, ?, '2026-12-15T06:30:01.000Z');";
  db.run(insert, {op, payload});
  const json parsed = parseBounded(payload);
  const bool readable = !parsed.is_discarded();

  // The queue screen: every row, its payload as stored.
  const std::vector<OutboxItem> listed = listOutbox(db);
  FUZZ_CHECK(listed.size() == 2);
  FUZZ_CHECK(listed[1].requestId == "fz" && listed[1].payload == payload);
  asReply(json(listed));

  const auto kept = queuedPayloads(db, op, std::nullopt, Unreadable::Include);
  const auto skipped = queuedPayloads(db, op);
  FUZZ_CHECK(kept.size() == 2);
  FUZZ_CHECK(skipped.size() == (readable ? 2u : 1u));
  for (const QueuedPayload& q : kept)
    if (q.requestId == "fz") FUZZ_CHECK(q.unreadable == !readable && (!readable || q.payload == parsed));

  // Everything a screen reads from the queue.
  for (const char* doc : {ops::quotationCreate, ops::saleOrderCreate, ops::challanCreate, ops::receiptCreate})
    asReply(json(listQueuedDocuments(db, doc, 20)));
  FUZZ_CHECK(listQueuedDocuments(db, op, 20).size() == 2);
  asReply(json(queuedPaymentsByInvoice(db)));
  asReply(json(queuedAgainstOrder(db, "so-1")));
  asReply(json(searchCustomers(db, "", 50)));
  asReply(json(searchCustomers(db, "as", 50)));
  asReply(json(docSyncState(db, "fz")));
  asReply(json(previewInvoiceNumber(w.database, w.clock, "A1")));

  // The push: sent as its tree, or parked as damaged and not sent.
  w.transport->sent.clear();
  SyncOutcome outcome;
  try {
    outcome = fuzz::runToEnd(w.io, w.engine->runSync("dev-1"));
  } catch (...) {
    FUZZ_CHECK(!"runSync threw");
  }
  FUZZ_CHECK(!outcome.error);
  bool sent = false;
  for (const HttpRequest& r : w.transport->sent) {
    if (r.url.find("/sync/push") == std::string::npos) continue;
    const json body = json::parse(*r.body);
    for (const json& entry : body.at("ops"))
      if (entry.at("requestId") == "fz") {
        sent = true;
        FUZZ_CHECK(entry.at("payload") == json::parse(parsed.dump()));  // as the tree serialises
      }
  }
  FUZZ_CHECK(sent == readable);
  const auto row = db.getFirst("SELECT status, last_error FROM outbox WHERE request_id = 'fz';");
  FUZZ_CHECK(row);
  if (!readable) {
    FUZZ_CHECK(row->text("status") == "failed");
    FUZZ_CHECK(row->text("last_error") == "This entry is damaged on this computer and cannot be sent.");
  }
  return 0;
}
