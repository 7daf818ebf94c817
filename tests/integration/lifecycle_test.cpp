// The lifecycle client against the real stand-in: a bill issued by this till,
// its state read, cancelled and amended, and what the next sync brings back.
#include "core/session/lifecycle.h"

#include <gtest/gtest.h>

#include "core/records/payloads.h"
#include "core/sync/outbox.h"
#include "tests/fakes/standin_suite.h"

namespace kovo {
namespace {

using nlohmann::json;

// Takes a bill through its life on the service and compares the service's answers with the till's
// local copy. SetUp() syncs once and prepares a sale line from a synced product; issueBill()
// queues a bill with that line, syncs it and returns the id the service gave it. The tests then
// make lifecycle calls directly through the API and sync again before reading the local tables,
// which change with a sync and not with the call itself. outcomeOf() turns a call's result into
// text, so that refusals can be compared with their kind, wording and status.
class LifecycleTest : public testing::StandinSuite {
 protected:
  void SetUp() override {
    StandinSuite::SetUp();
    // The product query below reads the local tables, so this first sync has to fill them. A fatal
    // failure in SetUp keeps the test body from running.
    ASSERT_FALSE(till.sync(device).error);
    // Services and serial-tracked goods are left out because the tests count stock and the line
    // names no serials. Ordering by id makes the choice repeatable.
    const auto product = till.db().getFirst(
        "SELECT id, selling_price, tax_rate FROM products WHERE is_active = 1 AND is_service = 0 AND track_serial = 0 "
        "AND deleted_at IS NULL ORDER BY id LIMIT 1;");
    ASSERT_TRUE(product);
    line.productId = *product->text("id");
    line.quantity = 2;
    // A product without a price is sold at 100, and one without a tax rate at 0, so the line is
    // complete either way.
    line.rate = product->real("selling_price").value_or(100);
    line.gstRate = product->real("tax_rate").value_or(0);
  }

  // Issues a bill through the outbox as the bill form does, syncs, and gives its id on the service.
  std::string issueBill(const std::string& number, double paidNow) {
    InvoiceInput bill;
    bill.customerId = "cust-0001";
    bill.godownId = "gd-main";
    bill.paid = paidNow;
    bill.lines.push_back(line);
    // The payload goes through text to become a plain json value. The request id returned here is
    // the link to the service's record: the bill's own id is not known until a sync has sent it.
    const std::string requestId = enqueue(till.db(), till.clock, "invoice.create",
                                          json::parse(buildInvoicePayload(bill, number, till.clock).dump()));
    const SyncOutcome outcome = till.sync(device);
    EXPECT_FALSE(outcome.error);
    // The sync notes which record each request became, so the id is looked up by the request id.
    const auto ref = till.db().getFirst("SELECT record_id FROM synced_refs WHERE request_id = ?;", {requestId});
    EXPECT_TRUE(ref) << "the bill did not reach the service";
    // ASSERT cannot be used in a function that returns a value, so a missing row is reported and
    // an empty id returned; callers must check for it before going on.
    return ref ? *ref->text("record_id") : "";
  }
  double mainShopStock() {
    const auto row = till.db().getFirst("SELECT quantity FROM stock_balances WHERE product_id = ? AND godown_id = ?;",
                                        {line.productId, std::string{"gd-main"}});
    // A missing balance row and a null quantity both count as zero stock.
    return row ? row->real("quantity").value_or(0) : 0;
  }
  std::optional<Row> mirroredBill(const std::string& id) {
    return till.db().getFirst("SELECT status, amount_paid, amount_due, invoice_number FROM invoices WHERE id = ?;",
                              {id});
  }
  // The failure of a lifecycle call by kind, so a call that reached the service shows as such.
  std::string outcomeOf(asio::awaitable<json> call) {
    // The specific kinds are caught ahead of runtime_error, which would also take exceptions
    // derived from it. An exception of a kind not listed here passes through and fails the test.
    try {
      till.run(std::move(call));
      return "answered";
    } catch (const ApiError& e) {
      return std::string{"ApiError: "} + e.what() + " (" + std::to_string(e.status()) + ")";
    } catch (const OfflineError& e) {
      return std::string{"OfflineError: "} + e.what();
    } catch (const std::invalid_argument& e) {
      return std::string{"invalid_argument: "} + e.what();
    } catch (const std::runtime_error& e) {
      return std::string{"runtime_error: "} + e.what();
    }
  }

  // Two units of the product chosen in SetUp(); issueBill() puts a copy of it on the bill.
  BillLineInput line;
};

TEST_F(LifecycleTest, AnIssuedBillIsCancelledWithAReasonAndAmended) {
  const double before = mainShopStock();
  const std::string number = "INV-2026-LC-1";
  // The 50 paid at issue gives the cancellation a payment to reverse, which the warning and the
  // required reason below depend on.
  const std::string id = issueBill(number, 50);
  ASSERT_FALSE(id.empty());
  // The sync within issueBill() both sends the bill and brings back the new balance, so the two
  // units are already gone from the local table.
  EXPECT_DOUBLE_EQ(mainShopStock(), before - 2);

  const json state = till.run(lifecycleState(*till.api, "sales-invoice", id));
  EXPECT_EQ(state["id"], id);
  EXPECT_EQ(state["name"], number);
  // In this test docstatus is 1 for the issued bill, 2 once it is cancelled and 0 for the amended
  // draft.
  EXPECT_EQ(state["docstatus"], 1);
  EXPECT_EQ(state["actions"], json({"cancel"}));
  EXPECT_EQ(state["reasonRequired"], true);
  ASSERT_FALSE(state["cancelWarnings"].empty());
  EXPECT_EQ(state["cancelWarnings"][0], "1 payment (\u20B950.00) will be reversed.");

  // Refused in the service's own words, and nothing changes.
  EXPECT_EQ(outcomeOf(lifecycleRun(*till.api, "sales-invoice", id, "cancel", std::nullopt)),
            "ApiError: Give a reason for cancelling " + number + "; its payments are reversed. (422)");
  // The bill is still issued at this point, so the refusal is about its state (409), unlike the
  // missing reason above (422).
  EXPECT_EQ(outcomeOf(lifecycleRun(*till.api, "sales-invoice", id, "amend", std::nullopt)),
            "ApiError: Only a cancelled document can be amended; cancel " + number + " first. (409)");

  const json cancelled =
      till.run(lifecycleRun(*till.api, "sales-invoice", id, "cancel", "Billed to the wrong customer"));
  EXPECT_EQ(cancelled["id"], id);
  EXPECT_EQ(cancelled["docstatus"], 2);
  EXPECT_EQ(cancelled["status"], "CANCELLED");
  // The till sees it after its next sync: the goods are back and nothing is due.
  ASSERT_FALSE(till.sync(device).error);
  const auto mirrored = mirroredBill(id);
  ASSERT_TRUE(mirrored);
  EXPECT_EQ(mirrored->text("status"), "CANCELLED");
  // The value is optional, so an empty column would fail here; the amount due has to be an actual
  // zero.
  EXPECT_EQ(mirrored->real("amount_due"), 0.0);
  // The two units sold are added back: before - 2 + 2.
  EXPECT_DOUBLE_EQ(mainShopStock(), before);
  // Cancelling swaps the one action on offer: cancel is gone and amend takes its place.
  EXPECT_EQ(till.run(lifecycleState(*till.api, "sales-invoice", id))["actions"], json({"amend"}));

  const json amended = till.run(lifecycleRun(*till.api, "sales-invoice", id, "amend", std::nullopt));
  const std::string copy = amended["id"];
  EXPECT_NE(copy, id);
  // The copy keeps the number with a counter added, so INV-2026-LC-1 becomes INV-2026-LC-1-1.
  EXPECT_EQ(amended["name"], number + "-1");
  EXPECT_EQ(amended["docstatus"], 0);
  EXPECT_EQ(till.run(lifecycleState(*till.api, "sales-invoice", copy))["amendedFrom"], id);
  ASSERT_FALSE(till.sync(device).error);
  const auto draft = mirroredBill(copy);
  ASSERT_TRUE(draft);
  EXPECT_EQ(draft->text("status"), "DRAFT");
  EXPECT_EQ(draft->text("invoice_number"), number + "-1");
  EXPECT_DOUBLE_EQ(mainShopStock(), before);  // a draft moves no stock
  // A reason is given this time, so the refusal can come from the bill's state alone; amending it
  // has not reopened the original.
  EXPECT_EQ(outcomeOf(lifecycleRun(*till.api, "sales-invoice", id, "cancel", "again")),
            "ApiError: " + number + " is already cancelled. (409)");
}

TEST_F(LifecycleTest, WrongCallsStopOnTheTillAndIdsStayOneSegment) {
  const std::string id = issueBill("INV-2026-LC-2", 0);
  ASSERT_FALSE(id.empty());
  // Anything that reaches the service now is answered with this.
  standin->admin("POST", "/__admin/status",
                 {{"path", "/api/v1/doc"}, {"status", 500}, {"body", json{{"error", "reached the service"}}.dump()}});
  // The call is kept as a function so that its awaitable is created when its case is run and not
  // when the table is built.
  struct Case {
    const char* name;
    std::function<asio::awaitable<json>()> call;
    std::string outcome;
  };
  // The last entry is the control: it shows that the planted 500 does answer a valid call. Any
  // other outcome in the table therefore means the call ended before reaching the service.
  const std::vector<Case> cases = {
      {"state without an id", [&] { return lifecycleState(*till.api, "sales-invoice", std::nullopt); },
       "runtime_error: Not on the server yet."},
      {"verb with an empty id", [&] { return lifecycleRun(*till.api, "sales-invoice", "", "submit", std::nullopt); },
       "runtime_error: Not on the server yet."},
      {"unknown doctype", [&] { return lifecycleState(*till.api, "journal-entry", id); },
       "invalid_argument: Unknown document type: journal-entry"},
      {"unknown verb", [&] { return lifecycleRun(*till.api, "sales-invoice", id, "approve", std::nullopt); },
       "invalid_argument: Unknown document action: approve"},
      {"a verb that climbs", [&] { return lifecycleRun(*till.api, "sales-invoice", id, "../cancel", std::nullopt); },
       "invalid_argument: Unknown document action: ../cancel"},
      {"a known call does go out", [&] { return lifecycleState(*till.api, "sales-invoice", id); },
       "ApiError: reached the service (500)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // c.call() is evaluated before outcomeOf() enters its try block, so a refusal must be thrown
    // while the awaitable runs; thrown earlier, it would escape the test.
    EXPECT_EQ(outcomeOf(c.call()), c.outcome);
  }
  // The planted answer has to go before the next part, which needs the service's real replies.
  standin->admin("POST", "/__admin/clear");

  // "/" and ".." in an id are sent encoded: the service looks up that id and finds no bill,
  // instead of reaching another document or another route.
  for (const std::string& odd : {id + "/../../sales-order/so-0001", std::string{".."}, std::string{"../so-0001"},
                                 id + "?x=1", std::string{"%2E%2E"}}) {
    SCOPED_TRACE(odd);
    // The wording matters as much as the 404: it is the reply of the sales invoice route about an
    // unknown id, so the odd text arrived there as a single id. "%2E%2E" checks that a percent
    // sign is encoded too.
    EXPECT_EQ(outcomeOf(lifecycleState(*till.api, "sales-invoice", odd)),
              "ApiError: There is no such sales invoice. (404)");
    // Repeated with a verb that changes data and on the type so-0001 belongs to, where
    // "../so-0001" could do harm if it were resolved as a path.
    EXPECT_EQ(outcomeOf(lifecycleRun(*till.api, "sales-order", odd, "cancel", std::nullopt)),
              "ApiError: There is no such sale order. (404)");
  }
  EXPECT_EQ(till.run(lifecycleState(*till.api, "sales-order", "so-0001"))["docstatus"], 1);  // untouched
}

}  // namespace
}  // namespace kovo
