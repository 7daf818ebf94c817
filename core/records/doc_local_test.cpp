#include "core/records/doc_local.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/store/database.h"
#include "core/sync/outbox.h"
#include "tests/fakes/temp_dir.h"
#include "tests/fakes/virtual_clock.h"

namespace kovo {
namespace {

using nlohmann::json;
using namespace std::chrono;

// GoogleTest builds a new fixture for each test, so rows, meta values and clock changes do not
// carry over from one test to the next.
class DocLocalTest : public ::testing::Test {
 protected:
  DocLocalTest() { database.configureDb(openSqlite(dir.path())); }

  SqliteConnection& db() { return database.getDb(); }
  // Queues an operation whose payload is exactly the given text. enqueue takes a JSON value and so
  // cannot be handed broken text; an empty object is queued first and its payload column is then
  // overwritten by request id. The id is returned so that a test can change the row afterwards.
  std::string queue(const std::string& op, const std::string& payload) {
    const std::string id = enqueue(db(), clock, op, json::object());
    db().run("UPDATE outbox SET payload = ? WHERE request_id = ?;", {payload, id});
    return id;
  }

  // Declaration order matters: members are destroyed in reverse, so the database goes before the
  // directory holding its file, and the clock goes before the io_context it was built on.
  testing::TempDir dir;
  Database database;
  asio::io_context io;
  testing::VirtualClock clock{io};
};

TEST_F(DocLocalTest, DocSyncStateFollowsTheQueueAndTheSyncedRefs) {
  db().exec(
      "INSERT INTO outbox (request_id, op, payload, created_at, attempts, status) VALUES "
      "('fresh', 'invoice.create', '{}', 't', 0, 'pending'), "
      "('retrying', 'invoice.create', '{}', 't', 2, 'pending'), "
      "('parked', 'invoice.create', '{}', 't', 5, 'failed');"
      "UPDATE outbox SET last_error = 'Number already used' WHERE request_id = 'parked';"
      "UPDATE outbox SET last_error = 'Stock is being counted' WHERE request_id = 'retrying';"
      "INSERT INTO synced_refs (request_id, op, record_id, number, synced_at) VALUES "
      "('done', 'invoice.create', 'inv_1', 'INV-2026-A-0007', '2026-12-15T06:30:00.000Z'), "
      "('bare', 'customer.create', NULL, NULL, '2026-12-15T06:31:00.000Z');");
  const std::vector<std::pair<std::string, json>> cases = {
      {"unknown", {{"state", "local"}}},
      {"fresh", {{"state", "local"}}},
      {"retrying", {{"state", "pending"}, {"attempts", 2}, {"error", "Stock is being counted"}}},
      {"parked", {{"state", "stuck"}, {"error", "Number already used"}}},
      {"done",
       {{"state", "synced"},
        {"recordId", "inv_1"},
        {"number", "INV-2026-A-0007"},
        {"syncedAt", "2026-12-15T06:30:00.000Z"}}},
      {"bare",
       {{"state", "synced"}, {"recordId", nullptr}, {"number", nullptr}, {"syncedAt", "2026-12-15T06:31:00.000Z"}}},
  };
  for (const auto& [requestId, expected] : cases) EXPECT_EQ(json(docSyncState(db(), requestId)), expected) << requestId;
}

TEST_F(DocLocalTest, QueuedFilesAreKeptAsBase64AndListedBySize) {
  queueAttachment(db(), clock, "req-1", "SALE_ORDER", {"order.pdf", "application/pdf", "0123456789"});
  // Puts the first file 5 ms before the next two, which then share one timestamp. Their order in
  // the list therefore cannot come from the time alone.
  clock.advance(milliseconds{5});
  queueAttachment(db(), clock, "req-1", "SALE_ORDER", {"photo", std::nullopt, "abc"});
  // An empty MIME type must be treated like a missing one, and an empty file is accepted.
  queueAttachment(db(), clock, "req-1", "SALE_ORDER", {"scan", "", ""});
  queueAttachment(db(), clock, "req-2", "INVOICE", {"other.txt", "text/plain", "x"});

  // The column is read directly because the listing leaves the file data out. Ten bytes become 16
  // base64 characters, padding included, and the listing's estimate is 16 * 3 / 4 = 12, two more
  // than the real size.
  EXPECT_EQ(db().getFirst("SELECT data_b64 FROM pending_attachments WHERE file_name = 'order.pdf';")->text("data_b64"),
            "MDEyMzQ1Njc4OQ==");
  const auto listed = listPendingAttachments(db(), "req-1");
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(json(listed[0]), (json{{"id", listed[0].id},
                                   {"requestId", "req-1"},
                                   {"fileName", "order.pdf"},
                                   {"mimeType", "application/pdf"},
                                   {"bytes", 12},  // 16 characters of text
                                   {"lastError", nullptr}}));
  EXPECT_EQ(listed[1].fileName, "photo");  // queued in the same millisecond as the next: kept in order
  EXPECT_EQ(listed[1].mimeType, "application/octet-stream");
  EXPECT_EQ(listed[2].mimeType, "application/octet-stream");
  EXPECT_EQ(listed[2].bytes, 0);
  EXPECT_NE(listed[0].id, listed[1].id);
  EXPECT_TRUE(listPendingAttachments(db(), "req-none").empty());
}

TEST_F(DocLocalTest, AFileOverTheCapIsRefusedBeforeAnythingIsStored) {
  // Exactly 15 * 1024 * 1024 = 15728640 bytes is still accepted, so the limit is inclusive; the
  // next call goes one byte over. The limit applies to the raw bytes, not to the longer base64
  // text.
  queueAttachment(db(), clock, "req-1", "INVOICE",
                  {"at-cap.bin", std::nullopt, std::string(MAX_ATTACHMENT_BYTES, 'a')});
  try {
    queueAttachment(db(), clock, "req-1", "INVOICE",
                    {"too-big.bin", std::nullopt, std::string(MAX_ATTACHMENT_BYTES + 1, 'a')});
    FAIL() << "a file over the cap was queued";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "This file is larger than 15 MB and cannot be attached.");
  }
  // Only the first file may be listed: the refused one must leave no row behind.
  const auto listed = listPendingAttachments(db(), "req-1");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].fileName, "at-cap.bin");
}

TEST_F(DocLocalTest, EmptyIdListsMakeNoStatement) {
  // Without the tables any statement would fail.
  db().exec("DROP TABLE stock_balances; DROP TABLE products;");
  EXPECT_TRUE(stockByGodown(db(), {}).empty());
  EXPECT_TRUE(productsByIds(db(), {}).empty());
}

TEST_F(DocLocalTest, StockAndItemsByIds) {
  // Product 'c' has both stock and an item row but is never asked for, so it would show up in a
  // result if the id filter were lost.
  db().exec(
      "INSERT INTO stock_balances (id, product_id, godown_id, quantity) VALUES "
      "('a@main', 'a', 'main', 4), ('a@back', 'a', 'back', 2.5), ('b@main', 'b', 'main', NULL), "
      "('c@main', 'c', 'main', 9);"
      "INSERT INTO products (id, name, sku, unit, track_serial, is_service, stock_quantity, is_active, selling_price, "
      "tax_rate) VALUES "
      "('a', 'Phone', 'MOB-1', 'PCS', 1, 0, 6.5, 1, 12999.5, 18), ('b', NULL, NULL, NULL, 0, 1, NULL, 0, NULL, NULL), "
      "('c', 'Rice', 'R', 'KG', 0, 0, 9, 1, 60, 5);");
  // An id without stock rows gets no entry at all, while a row with a NULL quantity keeps its
  // godown and reads as 0. Callers can meet both forms of "nothing there".
  const auto stock = stockByGodown(db(), {"a", "b", "missing"});
  EXPECT_EQ(stock, (std::map<std::string, std::map<std::string, double>>{{"a", {{"main", 4}, {"back", 2.5}}},
                                                                         {"b", {{"main", 0}}}}));
  const auto items = productsByIds(db(), {"a", "b"});
  ASSERT_EQ(items.size(), 2u);
  // The JSON library compares numbers by value, so the integer 18 here matches a tax rate held as
  // the double 18.0.
  EXPECT_EQ(json(items.at("a")), (json{{"id", "a"},
                                       {"name", "Phone"},
                                       {"sku", "MOB-1"},
                                       {"unit", "PCS"},
                                       {"trackSerial", true},
                                       {"isService", false},
                                       {"stock", 6.5},
                                       {"sellingPrice", 12999.5},
                                       {"taxRate", 18}}));
  // Inactive items are still given; missing values read as empty, none or 0.
  EXPECT_EQ(json(items.at("b")), (json{{"id", "b"},
                                       {"name", ""},
                                       {"sku", nullptr},
                                       {"unit", nullptr},
                                       {"trackSerial", false},
                                       {"isService", true},
                                       {"stock", 0},
                                       {"sellingPrice", 0},
                                       {"taxRate", 0}}));
}

TEST_F(DocLocalTest, CustomerCreditJoinsTheBalance) {
  // The three ids cover a customer with a balance, one without, and a balance without a customer.
  // For 'c2' the outstanding amount must stay null, which keeps "not known" apart from a balance
  // of 0.
  db().exec(
      "INSERT INTO customers (id, customer_name, credit_limit, credit_days, email) VALUES "
      "('c1', 'Meera Traders', 50000, 30, 'accounts@meera.test'), ('c2', 'Walk-in', NULL, NULL, NULL);"
      "INSERT INTO customer_balances (id, outstanding) VALUES ('c1', 1250.5), ('ghost', 99);");
  const std::vector<std::pair<std::string, json>> cases = {
      {"c1", {{"creditLimit", 50000}, {"creditDays", 30}, {"outstanding", 1250.5}, {"email", "accounts@meera.test"}}},
      {"c2", {{"creditLimit", nullptr}, {"creditDays", nullptr}, {"outstanding", nullptr}, {"email", nullptr}}},
      // A balance without its customer in the mirror says nothing.
      {"ghost", {{"creditLimit", nullptr}, {"creditDays", nullptr}, {"outstanding", nullptr}, {"email", nullptr}}},
  };
  for (const auto& [id, expected] : cases) EXPECT_EQ(json(customerCredit(db(), id)), expected) << id;
}

TEST_F(DocLocalTest, SerialsOnHandPerGodown) {
  // Ids are deliberately out of step with serial numbers, so the expected lists also prove the
  // sort by serial. Unit 4 counts because RETURNED is on hand again; unit 5 is sold and unit 6
  // belongs to another product.
  db().exec(
      "INSERT INTO serial_units (id, product_id, godown_id, serial_number, imei, status) VALUES "
      "('1', 'p', 'main', 'SN3', '351111', 'IN_STOCK'), ('2', 'p', 'back', 'SN1', NULL, 'IN_STOCK'), "
      "('3', 'p', NULL, 'SN5', NULL, 'IN_STOCK'), ('4', 'p', 'main', 'SN2', NULL, 'RETURNED'), "
      "('5', 'p', 'main', 'SN4', NULL, 'SOLD'), ('6', 'other', 'main', 'SN0', NULL, 'IN_STOCK');");
  struct Case {
    std::optional<std::string> godown;
    std::vector<std::string> serials;
  };
  const std::vector<Case> cases = {
      {"main", {"SN2", "SN3", "SN5"}},  // a unit with no godown can leave from any
      {"back", {"SN1", "SN5"}},
      {std::nullopt, {"SN1", "SN2", "SN3", "SN5"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const SerialUnit& u : inStockSerials(db(), "p", c.godown)) got.push_back(u.serial);
    EXPECT_EQ(got, c.serials) << c.godown.value_or("(any)");
  }
  EXPECT_EQ(json(inStockSerials(db(), "p", "main")[1]), (json{{"serial", "SN3"}, {"imei", "351111"}}));

  // The cap of 500 counts only units that can leave from the godown asked for.
  db().exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
      "INSERT INTO serial_units (id, product_id, godown_id, serial_number, status) "
      "SELECT 'bulk' || i, 'p', 'back', printf('AA%04d', i), 'IN_STOCK' FROM n;");
  // The 600 added units are all in 'back', and their AA serials sort before the SN ones. If the
  // cap were applied before the godown filter, they would fill all 500 places and 'main' would get
  // nothing instead of its 3. For 'back' there are 602 candidates, the 600 plus SN1 and SN5, cut
  // to 500.
  EXPECT_EQ(inStockSerials(db(), "p", "main").size(), 3u);
  EXPECT_EQ(inStockSerials(db(), "p", "back").size(), 500u);
}

TEST_F(DocLocalTest, OutboxScansAddUpQueuedQuantitiesAndPayments) {
  // The line for p2 has no quantity: it must still give p2 an entry, with 0.
  queue("challan.create", R"({"saleOrderId":"A","items":[{"productId":"p1","quantity":3},{"productId":"p2"}]})");
  queue("challan.create", R"({"saleOrderId":"A","items":[{"productId":"p1","quantity":2}]})");
  const std::string parked =
      queue("challan.create", R"({"saleOrderId":"A","items":[{"productId":"p3","quantity":1}]})");
  db().run("UPDATE outbox SET status = 'failed' WHERE request_id = ?;", {parked});  // still counts
  queue("challan.create", R"({"saleOrderId":"B","items":[{"productId":"p1","quantity":7}]})");
  // Cut off in the middle of a key. One broken payload must not cost the totals of the readable
  // ones.
  queue("challan.create", R"({"saleOrderId":"A","items":[{"productId":"p1","quant)");  // unreadable: skipped
  queue("saleorder.create", R"({"saleOrderId":"A","items":[{"productId":"p1","quantity":9}]})");
  // p1 is 3 + 2 = 5. The 7 belongs to order B, and the 9 sits on another kind of operation
  // although it names order A, so neither is added. p3 comes from the row marked failed.
  EXPECT_EQ(queuedAgainstOrder(db(), "A"), (std::map<std::string, double>{{"p1", 5}, {"p2", 0}, {"p3", 1}}));
  EXPECT_EQ(queuedAgainstOrder(db(), "C"), (std::map<std::string, double>{}));

  // inv-1 adds up to 500 + 250 = 750 and inv-2, which has no amount, is listed with 0. The payment
  // of 40 names no invoice, so it must not create an entry under an empty id.
  queue("payment.create", R"({"invoiceId":"inv-1","amount":500})");
  queue("payment.create", R"({"invoiceId":"inv-1","amount":250})");
  queue("payment.create", R"({"invoiceId":"inv-2"})");
  queue("payment.create", R"({"amount":40})");
  queue("payment.create", "not json");
  EXPECT_EQ(queuedPaymentsByInvoice(db()), (std::map<std::string, double>{{"inv-1", 750}, {"inv-2", 0}}));
}

// Only a payment that will still reach the office is taken off the bill: one
// the office refused (an over-payment, say) leaves the bill owed, so the
// cashier can find it and mend the payment.
TEST_F(DocLocalTest, QueuedPaymentsCountOnlyWhatWillStillReachTheOffice) {
  queue("payment.create", R"({"invoiceId":"inv-1","amount":100})");  // waiting: counts
  const std::string refused = queue("payment.create", R"({"invoiceId":"inv-1","amount":54.26})");
  db().run("UPDATE outbox SET attempts = 1, last_error = 'Over-payment' WHERE request_id = ?;", {refused});
  const std::string parked = queue("payment.create", R"({"invoiceId":"inv-2","amount":80})");
  db().run("UPDATE outbox SET attempts = 5, last_error = 'Over-payment', status = 'failed' WHERE request_id = ?;",
           {parked});
  const std::string aside = queue("payment.create", R"({"invoiceId":"inv-3","amount":30})");
  db().run("UPDATE outbox SET attempts = 5, last_error = 'Over-payment', status = 'failed' WHERE request_id = ?;",
           {aside});
  setAsideOp(db(), clock, aside);
  EXPECT_EQ(queuedPaymentsByInvoice(db()), (std::map<std::string, double>{{"inv-1", 100}}));

  // Retried as it stands, the refusal is kept: still not counted.
  retryFailed(db());
  EXPECT_EQ(queuedPaymentsByInvoice(db()), (std::map<std::string, double>{{"inv-1", 100}}));

  // Mended, it is waiting again and counts.
  replaceRefusedOp(db(), refused, "payment.create", R"({"invoiceId":"inv-1","amount":50})");
  EXPECT_EQ(queuedPaymentsByInvoice(db()), (std::map<std::string, double>{{"inv-1", 150}}));
}

TEST_F(DocLocalTest, OpenOrdersForAChallan) {
  // The three orders to be left out have the latest dates, so any that slipped through would come
  // first in the list. 'deleted' has an open status and is excluded by deleted_at alone.
  // 'confirmed' points to a customer who is not in the table.
  db().exec(
      "INSERT INTO customers (id, customer_name, phone) VALUES ('c1', 'Sai Agencies', '9822000001');"
      "INSERT INTO sale_orders (id, customer_id, order_number, order_date, status, total_amount, deleted_at) VALUES "
      "('draft', 'c1', 'SO-1', '2026-12-01', 'DRAFT', 100, NULL), "
      "('confirmed', 'gone', 'SO-2', '2026-12-03', 'CONFIRMED', NULL, NULL), "
      "('partial', 'c1', 'SO-3', '2026-12-02', 'PARTIALLY_DELIVERED', 300, NULL), "
      "('delivered', 'c1', 'SO-4', '2026-12-04', 'DELIVERED', 1, NULL), "
      "('cancelled', 'c1', 'SO-5', '2026-12-05', 'CANCELLED', 1, NULL), "
      "('deleted', 'c1', 'SO-6', '2026-12-06', 'CONFIRMED', 1, '2026-12-07');");
  const auto orders = openOrdersForChallan(db());
  std::vector<std::string> ids;
  for (const OpenOrder& o : orders) ids.push_back(o.id);
  // Newest order date first, which differs from the order of insertion. An order whose customer is
  // unknown is still offered, with an empty name and no phone.
  EXPECT_EQ(ids, (std::vector<std::string>{"confirmed", "partial", "draft"}));
  EXPECT_EQ(json(orders[0]), (json{{"id", "confirmed"},
                                   {"orderNumber", "SO-2"},
                                   {"orderDate", "2026-12-03"},
                                   {"status", "CONFIRMED"},
                                   {"customerId", "gone"},
                                   {"customerName", ""},
                                   {"phone", nullptr},
                                   {"totalAmount", 0}}));
  EXPECT_EQ(orders[1].customerName, "Sai Agencies");
  EXPECT_EQ(orders[1].phone, "9822000001");
}

TEST_F(DocLocalTest, DraftsNewestFirstPerKind) {
  // d1 is saved at 0 s and again at 2 s, d2 at 1 s. Saving under an id already in use replaces the
  // draft, so two grn drafts remain and d1 moves ahead of d2.
  saveLocalDraft(db(), clock, "grn", "d1", "Metro Mobile", json{{"lines", 1}});
  clock.advance(seconds{1});
  saveLocalDraft(db(), clock, "grn", "d2", "Deccan Electricals", json{{"lines", 2}});
  saveLocalDraft(db(), clock, "bill", "b1", "Walk-in", json::object());
  clock.advance(seconds{1});
  saveLocalDraft(db(), clock, "grn", "d1", "Metro Mobile (2)", json{{"lines", 3}});  // saved again: newest now

  auto drafts = listLocalDrafts(db(), "grn");
  ASSERT_EQ(drafts.size(), 2u);
  EXPECT_EQ(json(drafts[0]), (json{{"id", "d1"},
                                   {"kind", "grn"},
                                   {"title", "Metro Mobile (2)"},
                                   {"updatedAt", clock.nowIso()},
                                   {"data", R"({"lines":3})"}}));
  EXPECT_EQ(drafts[1].id, "d2");
  // Deletion goes by id, and the drafts left over, of this kind and of the other, must survive it.
  deleteLocalDraft(db(), "d1");
  drafts = listLocalDrafts(db(), "grn");
  ASSERT_EQ(drafts.size(), 1u);
  EXPECT_EQ(drafts[0].id, "d2");
  EXPECT_EQ(listLocalDrafts(db(), "bill").size(), 1u);
}

TEST_F(DocLocalTest, FulfilmentCacheRoundTripsAndIgnoresUnreadableRows) {
  EXPECT_FALSE(cachedFulfilment(database, "so-1"));
  const OrderFulfilment saved{"2026-12-15T06:30:00.000Z", "Plot 4, MIDC, Pune", {{"p1", 3}, {"p2", 0.5}}};
  saveFulfilment(database, "so-1", saved);
  const auto read = cachedFulfilment(database, "so-1");
  ASSERT_TRUE(read);
  EXPECT_EQ(json(*read), json(saved));
  EXPECT_EQ(json(*read), (json{{"at", "2026-12-15T06:30:00.000Z"},
                               {"shippingAddress", "Plot 4, MIDC, Pune"},
                               {"delivered", {{"p1", 3}, {"p2", 0.5}}}}));
  EXPECT_FALSE(cachedFulfilment(database, "so-2"));

  // The first text does not parse; the other two are valid JSON but not objects. Each must read as
  // nothing stored instead of throwing into the form that asks.
  for (const char* unreadable : {"{not json", "[1,2]", "42"}) {
    // Writes the row behind the cache's back, which ties this test to the key: "so.fulfil."
    // followed by the order id.
    database.setMeta("so.fulfil.so-1", std::string{unreadable});
    EXPECT_FALSE(cachedFulfilment(database, "so-1")) << unreadable;
  }
  // An input from a form: a missing address and a non-number quantity are left out.
  const auto input = json::parse(R"({"at":"t","delivered":{"p1":2,"p2":"x"}})").get<OrderFulfilment>();
  EXPECT_FALSE(input.shippingAddress);
  EXPECT_EQ(input.delivered, (std::map<std::string, double>{{"p1", 2}}));
}

TEST_F(DocLocalTest, TransportersMostRecentFirstWithoutCaseDuplicates) {
  EXPECT_TRUE(recentTransporters(database).empty());
  // Blank names, with or without spaces, are not remembered. The later of the two real names comes
  // first.
  for (const char* name : {"red van", "Shree Logistics", "  ", ""}) rememberTransporter(database, name);
  EXPECT_EQ(recentTransporters(database), (std::vector<std::string>{"Shree Logistics", "red van"}));
  // Matches "red van" after trimming and ignoring case, so the entry moves to the front and takes
  // the newest spelling instead of being added a second time.
  rememberTransporter(database, "  Red Van ");
  EXPECT_EQ(recentTransporters(database), (std::vector<std::string>{"Red Van", "Shree Logistics"}));

  // With the two names already there this makes 31. Shree Logistics was used longest ago and drops
  // out, which leaves Red Van last.
  for (int i = 1; i <= 29; ++i) rememberTransporter(database, "Carrier " + std::to_string(i));
  auto names = recentTransporters(database);
  ASSERT_EQ(names.size(), 30u);  // the 31st distinct name pushed out the oldest
  EXPECT_EQ(names.front(), "Carrier 29");
  EXPECT_EQ(names.back(), "Red Van");

  database.setMeta("challan.transporters", std::string{"{broken"});
  EXPECT_TRUE(recentTransporters(database).empty());
  // Remembering a name over an unreadable row starts a new list, so a damaged row heals at the
  // next use.
  rememberTransporter(database, "VRL");
  EXPECT_EQ(recentTransporters(database), (std::vector<std::string>{"VRL"}));
}

}  // namespace
}  // namespace kovo
