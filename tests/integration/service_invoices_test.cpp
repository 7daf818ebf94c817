// The service's bills through the core, against the real stand-in: the
// unpaid bills, and one bill's PDF, detail, history, e-mail and WhatsApp.
#include "core/records/service_invoices.h"

#include <gtest/gtest.h>

#include "core/app/text.h"
#include "core/records/payloads.h"
#include "core/sync/outbox.h"
#include "tests/fakes/standin_suite.h"

namespace kovo {
namespace {

using nlohmann::json;

class ServiceInvoicesTest : public testing::StandinSuite {
 protected:
  std::vector<DueInvoice> due(const std::string& q) { return till.run(searchDueInvoices(*till.api, q)); }

  // Makes the service answer `path` (and the paths under it) with `body`.
  void answer(const std::string& path, const json& body) {
    // The body is handed over as text, so it may be of any JSON shape. A later answer for the same
    // path takes the place of the earlier one, which the loops over cases rely on.
    standin->admin("POST", "/__admin/status", {{"path", "/api/v1" + path}, {"status", 200}, {"body", body.dump()}});
  }

  // Issues a bill through the outbox as the bill form does, syncs, and gives its id on the service.
  std::string issueBill(const std::string& customerId, double quantity, double paidNow) {
    // Syncs just when no product has been chosen yet; customer() does the same, so the two helpers
    // can be called in either order.
    if (productId.empty()) pull();
    InvoiceInput bill;
    bill.customerId = customerId;
    bill.godownId = "gd-main";
    bill.paid = paidNow;
    bill.payMode = "UPI";
    // The fixed rate and tax make totals easy to work out: quantity 2 gives 200, plus 36 tax, 236
    // in all.
    bill.lines.push_back(
        json{{"productId", productId}, {"quantity", quantity}, {"rate", 100}, {"gstRate", 18}}.get<BillLineInput>());
    static int issued = 0;  // the suite's one service keeps every number
    const std::string number = "INV-2026-SI-" + std::to_string(++issued);
    const std::string requestId = enqueue(till.db(), till.clock, "invoice.create",
                                          json::parse(buildInvoicePayload(bill, number, till.clock).dump()));
    EXPECT_FALSE(till.sync(device).error);
    // The row appears once the sync has delivered the request. If it is missing, the failure is
    // recorded and an empty id returned, which callers check.
    const auto ref = till.db().getFirst("SELECT record_id FROM synced_refs WHERE request_id = ?;", {requestId});
    EXPECT_TRUE(ref) << "the bill did not reach the service";
    return ref ? ref->text("record_id").value_or("") : "";
  }
  void pull() {
    EXPECT_FALSE(till.sync(device).error);
    const auto product = till.db().getFirst(
        "SELECT id FROM products WHERE is_active = 1 AND is_service = 0 AND track_serial = 0 AND deleted_at IS NULL "
        "ORDER BY id LIMIT 1;");
    EXPECT_TRUE(product);
    // EXPECT does not stop the function, so the row is tested again before it is read.
    if (product) productId = *product->text("id");
  }
  // A customer of the demo shop with an e-mail address, or without one.
  std::string customer(bool withEmail) {
    if (productId.empty()) pull();
    // The condition is chosen from two fixed texts because IS NULL and IS NOT NULL cannot be
    // passed as a bound value.
    const std::string email = withEmail ? "email IS NOT NULL" : "email IS NULL";
    const auto row =
        till.db().getFirst("SELECT id FROM customers WHERE " + email + " AND deleted_at IS NULL ORDER BY id LIMIT 1;");
    EXPECT_TRUE(row);
    return row ? *row->text("id") : "";
  }

  // Empty until pull() has run. GoogleTest builds a new fixture for each test, so each one that
  // needs a product chooses it again.
  std::string productId;
};

TEST_F(ServiceInvoicesTest, UnpaidBillsArriveTypedAndTheSearchIsOneValue) {
  const std::vector<DueInvoice> patil = due("  PATIL ");  // trimmed; any case
  ASSERT_FALSE(patil.empty());
  for (const DueInvoice& d : patil) {
    EXPECT_NE(asciiLower(d.customerName).find("patil"), std::string::npos) << d.customerName;
    EXPECT_GT(d.amountDue, 0);
    // Paid and due must add up to the total, with a cent of tolerance for floating-point sums.
    EXPECT_NEAR(d.amountPaid + d.amountDue, d.totalAmount, 0.01);
    EXPECT_TRUE(d.customerPhone);
    // The length of a full UTC timestamp with milliseconds, such as 2026-12-01T06:30:00.000Z.
    EXPECT_EQ(d.invoiceDate.size(), 24u);
  }
  // Everything owed, 200 at most, newest first.
  const std::vector<DueInvoice> all = due("");
  // An empty search has no text filter, and the demo data holds enough unpaid bills to reach the
  // limit exactly.
  ASSERT_EQ(all.size(), static_cast<std::size_t>(DUE_SEARCH_LIMIT));
  // Dates of this fixed-width form sort as text in time order, so the strings can be compared
  // directly.
  EXPECT_GE(all.front().invoiceDate, all.back().invoiceDate);
  // Text that would add or replace a parameter is searched for as it is.
  for (const std::string& q : {std::string{"x&onlyDue=0&q="}, std::string{"patil&limit=1"}, std::string{"#patil"}})
    EXPECT_TRUE(due(q).empty()) << q;
  // A complete bill number matches that one bill, so the search covers numbers as well as customer
  // names.
  EXPECT_EQ(due(patil[0].invoiceNumber).size(), 1u);
}

TEST_F(ServiceInvoicesTest, AnAnswerNotShapedAsUnpaidBillsIsRefused) {
  // A row that is accepted as it stands. Each refused case changes one thing in it, so the field
  // named in the error can be traced to that change.
  const json good{{"id", "inv-1"},        {"invoiceNumber", "SI-1"}, {"customerName", "A"}, {"customerPhone", nullptr},
                  {"invoiceDate", "2026-12-01T06:30:00.000Z"},       {"dueDate", nullptr},  {"totalAmount", 10},
                  {"amountPaid", 0},      {"amountDue", 10}};
  const auto without = [&](const char* field) {
    json bill = good;
    bill.erase(field);
    return json::array({bill});
  };
  const auto with = [&](const char* field, const json& value) {
    json bill = good;
    bill[field] = value;
    return json::array({bill});
  };
  // The first value is the name expected in brackets in the error: "list" when the answer is not
  // an array, "bill" when an element is not an object, otherwise the field itself. Both a missing
  // field and one of the wrong type are covered.
  const std::vector<std::pair<std::string, json>> cases = {
      {"list", json{{"data", json::array({good})}}},
      {"bill", json::array({"inv-1"})},
      {"id", with("id", "")},
      {"invoiceNumber", with("invoiceNumber", nullptr)},
      {"customerName", without("customerName")},
      {"customerPhone", with("customerPhone", 9876500001)},
      {"invoiceDate", without("invoiceDate")},
      {"dueDate", with("dueDate", 20261201)},
      {"amountDue", with("amountDue", "10")},
      {"totalAmount", without("totalAmount")},
  };
  for (const auto& [field, body] : cases) {
    standin->admin("POST", "/__admin/status",
                   {{"path", "/api/v1/invoices/search"}, {"status", 200}, {"body", body.dump()}});
    try {
      due("a");
      // Reached when the answer was accepted. This records a failure without throwing, so the
      // remaining cases still run.
      ADD_FAILURE() << field << " was accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string{e.what()}.find("(" + field + ")"), std::string::npos) << e.what();
    }
  }
  // Absent phone and due date are none, as null ones are.
  json bare = good;
  bare.erase("customerPhone");
  bare.erase("dueDate");
  standin->admin("POST", "/__admin/status",
                 {{"path", "/api/v1/invoices/search"}, {"status", 200}, {"body", json::array({bare}).dump()}});
  const std::vector<DueInvoice> one = due("a");
  ASSERT_EQ(one.size(), 1u);
  EXPECT_FALSE(one[0].customerPhone);
  EXPECT_FALSE(one[0].dueDate);
  // Written back to JSON, the missing phone and due date appear as null, which is why the result
  // equals the full row. The amounts match whether held as whole or floating numbers, because the
  // JSON library compares them by value.
  EXPECT_EQ(json(one[0]), good);
}

TEST_F(ServiceInvoicesTest, APdfIsFetchedAsBytesWithItsIdKeptToOneSegment) {
  const FileBytes pdf = till.run(invoicePdf(*till.api, "inv-000460"));
  EXPECT_TRUE(pdf.bytes.starts_with("%PDF-"));
  // The bill's title is looked for in the raw bytes, which works as long as the page's text is
  // stored uncompressed.
  EXPECT_NE(pdf.bytes.find("(Tax Invoice SI-00460)"), std::string::npos);
  EXPECT_EQ(pdf.contentType, "application/pdf");
  // Ids that would reach this very bill, or another route, were they not one segment.
  for (const std::string& odd : {std::string{"../invoices/inv-000460"}, std::string{"inv-000460/pdf?x="},
                                 std::string{".."}, std::string{"x/../inv-000460"}, std::string{"inv-000460#"}}) {
    // The status appears twice because the message already contains it and failureOf() adds it
    // again after the text.
    EXPECT_EQ(till.failureOf(invoicePdf(*till.api, odd)), "ApiError: Request failed (404) (404)") << odd;
  }
  EXPECT_EQ(till.failureOf(invoicePdf(*till.api, "o-inv-000001")), "ApiError: Request failed (404) (404)");
  // An empty id is refused as a wrong argument, a different kind of error from the service's 404.
  EXPECT_THROW(till.run(invoicePdf(*till.api, "")), std::invalid_argument);
}

TEST_F(ServiceInvoicesTest, WithTheLineDownBothAreOffline) {
  // Both calls lie under this prefix, the search at /invoices/search and the PDF below the bill's
  // id, so one entry cuts off both.
  standin->admin("POST", "/__admin/drop", {{"path", "/api/v1/invoices/"}});
  EXPECT_EQ(till.failureOf(searchDueInvoices(*till.api, "patil")), "OfflineError: No connection.");
  EXPECT_EQ(till.failureOf(invoicePdf(*till.api, "inv-000460")), "OfflineError: No connection.");
}

TEST_F(ServiceInvoicesTest, AnIssuedBillReadsBackWithItsPaymentAndItsHistoryGrowsWithEachSend) {
  // Needs a customer with an address, because the first e-mail below is sent without naming one.
  const std::string id = issueBill(customer(true), 2, 50);
  ASSERT_FALSE(id.empty());
  const InvoiceDetail bill = till.run(invoiceDetail(*till.api, id));
  EXPECT_EQ(bill.id, id);
  EXPECT_TRUE(bill.invoiceNumber.starts_with("INV-2026-SI-")) << bill.invoiceNumber;
  // 50 of 236 has been paid, so the bill is neither open in full nor settled; 236 - 50 leaves the
  // 186 checked below.
  EXPECT_EQ(bill.status, "PARTIALLY_PAID");
  EXPECT_NEAR(bill.totalAmount, 236, 0.005);  // 2 x 100 and 18 %
  EXPECT_NEAR(bill.amountPaid, 50, 0.005);
  EXPECT_NEAR(bill.amountDue, 186, 0.005);
  EXPECT_FALSE(bill.saleOrderId);
  EXPECT_FALSE(bill.deliveryChallanId);
  ASSERT_TRUE(bill.customer);
  ASSERT_TRUE(bill.customer->email);
  ASSERT_EQ(bill.payments.size(), 1u);
  EXPECT_NEAR(bill.payments[0].amount, 50, 0.005);
  EXPECT_EQ(bill.payments[0].mode, "UPI");
  EXPECT_TRUE(bill.salesReturns.empty());
  EXPECT_TRUE(bill.syncConflicts.empty());

  // Counted before the sends, as issuing the bill may have left entries of its own; the test
  // checks the growth and not a fixed length.
  const std::size_t before = till.run(invoiceAudit(*till.api, id)).size();
  till.run(sendInvoiceEmail(*till.api, id, std::nullopt));             // the customer's own address
  till.run(sendInvoiceEmail(*till.api, id, "  billing@buyer.test \n"));  // the typed one, trimmed
  const json mails = standin->admin("GET", "/__admin/emails");
  ASSERT_TRUE(mails.is_array());
  // The service is shared by the suite and may hold mails of other tests, so the count is a
  // minimum and the last two entries are the ones examined.
  ASSERT_GE(mails.size(), 2u);
  // Second from the end is the first of the two sends, which must have gone to the address stored
  // with the customer.
  EXPECT_EQ(mails[mails.size() - 2].value("to", ""), *bill.customer->email);
  EXPECT_EQ(mails.back().value("to", ""), "billing@buyer.test");
  EXPECT_EQ(mails.back().value("id", ""), id);
  EXPECT_EQ(mails.back().value("type", ""), "invoice");

  const WhatsAppSend sent = till.run(sendInvoiceWhatsApp(*till.api, id));
  // The service did not send the message itself but returned a link with which it can be sent, so
  // "sent" is false and the link must be there.
  EXPECT_FALSE(sent.sent);
  ASSERT_TRUE(sent.waUrl);
  EXPECT_TRUE(sent.waUrl->starts_with("https://wa.me/")) << *sent.waUrl;

  const std::vector<AuditRow> history = till.run(invoiceAudit(*till.api, id));
  // Two e-mails and one WhatsApp send add three entries; asking for the link counts as a send in
  // the history.
  ASSERT_EQ(history.size(), before + 3);
  EXPECT_EQ(history[0].action, "WHATSAPP_SENT");  // newest first
  EXPECT_EQ(history[1].action, "EMAILED");
  EXPECT_TRUE(history[0].userName);
  EXPECT_FALSE(history[0].id.empty());
  EXPECT_FALSE(history[0].createdAt.empty());
}

TEST_F(ServiceInvoicesTest, WithNoAddressTypedTheCustomersOwnIsUsedAndItMayBeMissing) {
  const std::string id = issueBill(customer(false), 1, 0);
  ASSERT_FALSE(id.empty());
  // Blank text is trimmed to nothing and then treated like no address at all, so both calls get
  // the same refusal.
  EXPECT_EQ(till.failureOf(sendInvoiceEmail(*till.api, id, " \t ")),
            "ApiError: The customer has no e-mail address. (400)");
  EXPECT_EQ(till.failureOf(sendInvoiceEmail(*till.api, id, std::nullopt)),
            "ApiError: The customer has no e-mail address. (400)");
  // A typed address is enough, even for a customer who has none stored.
  till.run(sendInvoiceEmail(*till.api, id, "owner@buyer.test"));
  EXPECT_EQ(standin->admin("GET", "/__admin/emails").back().value("to", ""), "owner@buyer.test");
}

TEST_F(ServiceInvoicesTest, AShortfallRecordedWhenTheBillLandedIsInItsDetail) {
  // A quantity far above the shop's stock. The bill is still accepted and gets an id, and the
  // shortage is recorded on it as a conflict.
  const std::string id = issueBill(customer(true), 100000, 0);
  ASSERT_FALSE(id.empty());
  const InvoiceDetail bill = till.run(invoiceDetail(*till.api, id));
  ASSERT_FALSE(bill.syncConflicts.empty());
  EXPECT_FALSE(bill.syncConflicts[0].kind.empty());
  EXPECT_FALSE(bill.syncConflicts[0].detail.empty());
  EXPECT_TRUE(bill.payments.empty());
}

TEST_F(ServiceInvoicesTest, ABillsDetailIsReadFieldByField) {
  const json payment{{"id", "pay-1"}, {"paymentNumber", "RCPT-1"}, {"amount", 40}, {"paymentDate", "2026-12-01"},
                     {"mode", "CASH"}};
  const json credit{{"id", "sr-1"}, {"returnNumber", "SR-1"}, {"creditNoteNumber", nullptr}, {"totalAmount", 10},
                    {"status", "APPROVED"}};
  // A complete bill with one entry in each list, so that the cases below can break a field at any
  // depth.
  const json good{{"id", "inv-x"},
                  {"invoiceNumber", "SI-9"},
                  {"status", "PARTIALLY_PAID"},
                  {"invoiceDate", "2026-12-01T06:30:00.000Z"},
                  {"totalAmount", 100},
                  {"amountPaid", 40},
                  {"amountDue", 60},
                  {"dueDate", "2026-12-31T00:00:00.000Z"},
                  {"saleOrderId", "so-1"},
                  {"deliveryChallanId", nullptr},
                  {"customer", {{"id", "c-1"}, {"customerName", "Patil"}, {"email", nullptr}, {"phone", "98"}}},
                  {"payments", json::array({payment})},
                  {"salesReturns", json::array({credit})},
                  {"syncConflicts", json::array({{{"kind", "SHORTFALL"}, {"detail", "2 short"}}})}};
  // The JSON pointer reaches nested places too: "/payments/0" replaces the first payment and
  // leaves the rest of the bill as it was.
  const auto with = [&](const json::json_pointer& at, const json& value) {
    json bill = good;
    bill[at] = value;
    return bill;
  };
  const auto without = [&](const json::json_pointer& at) {
    json bill = good;
    // The key is erased from its parent object: for "/payments/0/amount" the parent is the first
    // payment, and for "/status" it is the bill itself.
    bill[at.parent_pointer()].erase(at.back());
    return bill;
  };
  // The expected names are dotted paths with list positions counted from 0, so "payments.0.amount"
  // is the amount of the first payment. Nullable fields such as dueDate are still refused when
  // they hold the wrong type.
  const std::vector<std::pair<std::string, json>> refused = {
      {"bill", json::array({good})},
      {"id", with("/id"_json_pointer, "")},
      {"status", without("/status"_json_pointer)},
      {"amountDue", with("/amountDue"_json_pointer, "60")},
      {"dueDate", with("/dueDate"_json_pointer, 20261231)},
      {"customer", with("/customer"_json_pointer, "Patil")},
      {"customer.customerName", without("/customer/customerName"_json_pointer)},
      {"customer.email", with("/customer/email"_json_pointer, false)},
      {"payments", with("/payments"_json_pointer, json::object())},
      {"payments.0", with("/payments/0"_json_pointer, "pay-1")},
      {"payments.0.amount", without("/payments/0/amount"_json_pointer)},
      {"salesReturns.0.status", with("/salesReturns/0/status"_json_pointer, nullptr)},
      {"syncConflicts.0.detail", with("/syncConflicts/0/detail"_json_pointer, 2)},
  };
  for (const auto& [field, body] : refused) {
    answer("/invoices/inv-x", body);
    try {
      till.run(invoiceDetail(*till.api, "inv-x"));
      ADD_FAILURE() << field << " was accepted";
    } catch (const std::runtime_error& e) {
      // The full sentence is compared, so the path must be exact and not merely contained in the
      // message.
      EXPECT_EQ(std::string{e.what()}, "The server's bill could not be read (" + field + ").");
    }
  }
  // The fields the view does not use are let go; the lists absent are none.
  answer("/invoices/inv-x", good);
  json read = till.run(invoiceDetail(*till.api, "inv-x"));
  json expected = good;
  // invoiceDate and the customer's id are not kept when the bill is read, so they are taken out of
  // the expected value before the comparison.
  expected.erase("invoiceDate");
  expected["customer"].erase("id");
  EXPECT_EQ(read, expected);
  // Leaves out each list and optional part but deliveryChallanId, which stays as null, to find the
  // least a bill may contain.
  json bare = good;
  for (const char* field : {"payments", "salesReturns", "syncConflicts", "customer", "dueDate", "saleOrderId"})
    bare.erase(field);
  answer("/invoices/inv-x", bare);
  const InvoiceDetail least = till.run(invoiceDetail(*till.api, "inv-x"));
  EXPECT_FALSE(least.customer);
  EXPECT_FALSE(least.dueDate);
  EXPECT_TRUE(least.payments.empty() && least.salesReturns.empty() && least.syncConflicts.empty());
  // Written back, a missing customer is a null under its key, so readers of the JSON find the key
  // in either case.
  EXPECT_EQ(json(least)["customer"], nullptr);
}

TEST_F(ServiceInvoicesTest, TheHistoryIsEmptyWhenTheAnswerIsNoListButAWrongRowIsAnError) {
  // An object where a list is expected counts as no history and raises no error, unlike the bill
  // detail, which refuses a wrong outer shape.
  answer("/invoices/inv-x/audit", json{{"data", json::array()}});
  EXPECT_TRUE(till.run(invoiceAudit(*till.api, "inv-x")).empty());
  const json row{{"id", "a-1"}, {"userName", nullptr}, {"action", "CREATED"}, {"createdAt", "2026-12-01T06:30:00Z"}};
  json noAction = row;
  noAction.erase("action");
  // The sound row comes first, so the error must give position 1, the second row. One bad row
  // fails the whole history; the good row is not returned alone.
  answer("/invoices/inv-x/audit", json::array({row, noAction}));
  try {
    till.run(invoiceAudit(*till.api, "inv-x"));
    ADD_FAILURE() << "a row without its action was accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "The server's bill's history could not be read (1.action).");
  }
  answer("/invoices/inv-x/audit", json::array({row}));
  // The null userName survives the round trip, so an entry without a user is valid.
  EXPECT_EQ(json(till.run(invoiceAudit(*till.api, "inv-x"))), json::array({row}));
}

TEST_F(ServiceInvoicesTest, WhatTheWhatsAppAnswerSays) {
  // Pairs of the service's answer and what the caller gets. A missing or null "sent" is read as
  // false and a missing link as null, so the result has both keys whatever came in.
  const std::vector<std::pair<json, json>> read = {
      {{{"sent", true}}, {{"sent", true}, {"waUrl", nullptr}}},
      {{{"sent", false}, {"waUrl", "https://wa.me/919800000001?text=Bill"}},
       {{"sent", false}, {"waUrl", "https://wa.me/919800000001?text=Bill"}}},
      // Passed on as given: what may be opened is the screen's to decide.
      {{{"waUrl", "javascript:alert(1)"}}, {{"sent", false}, {"waUrl", "javascript:alert(1)"}}},
      {json::object(), {{"sent", false}, {"waUrl", nullptr}}},
      {{{"sent", nullptr}, {"waUrl", nullptr}}, {{"sent", false}, {"waUrl", nullptr}}},
  };
  for (const auto& [body, expected] : read) {
    answer("/whatsapp/send-bill/inv-x", body);
    EXPECT_EQ(json(till.run(sendInvoiceWhatsApp(*till.api, "inv-x"))), expected) << body;
  }
  // A 204 has no body to parse; it is read like an empty object, as not sent and without a link.
  standin->admin("POST", "/__admin/status", {{"path", "/api/v1/whatsapp/send-bill/inv-x"}, {"status", 204}});
  EXPECT_EQ(json(till.run(sendInvoiceWhatsApp(*till.api, "inv-x"))), (json{{"sent", false}, {"waUrl", nullptr}}));
  // Leniency ends at wrong types: text for "sent", a number for the link, or an array in place of
  // the object is an error. "answer" is the name used when the outer shape is wrong.
  const std::vector<std::pair<std::string, json>> refused = {
      {"sent", {{"sent", "yes"}}}, {"waUrl", {{"waUrl", 7}}}, {"answer", json::array()}};
  for (const auto& [field, body] : refused) {
    answer("/whatsapp/send-bill/inv-x", body);
    try {
      till.run(sendInvoiceWhatsApp(*till.api, "inv-x"));
      ADD_FAILURE() << body << " was accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string{e.what()}, "The server's answer to the WhatsApp send could not be read (" + field + ").");
    }
  }
}

TEST_F(ServiceInvoicesTest, ABillsIdStaysOneSegmentOnEveryRoute) {
  // Decoded or joined as plain path text, several of these would lead to the existing bill
  // inv-000460, so a success here would mean the id had escaped its place.
  for (const std::string& odd : {std::string{"../invoices/inv-000460"}, std::string{"inv-000460/audit"},
                                 std::string{"inv-000460?x="}, std::string{".."}}) {
    // The four calls are checked with the same ids because each one builds its own request; the
    // reply must be the one for an unknown bill.
    EXPECT_EQ(till.failureOf(invoiceDetail(*till.api, odd)), "ApiError: There is no such bill. (404)") << odd;
    EXPECT_EQ(till.failureOf(invoiceAudit(*till.api, odd)), "ApiError: There is no such bill. (404)") << odd;
    EXPECT_EQ(till.failureOf(sendInvoiceWhatsApp(*till.api, odd)), "ApiError: There is no such bill. (404)") << odd;
    EXPECT_EQ(till.failureOf(sendInvoiceEmail(*till.api, odd, "a@b.test")), "ApiError: There is no such bill. (404)")
        << odd;
  }
  // An empty id is stopped with invalid_argument on each of the four calls, so it does not end in
  // a request for the bare route.
  EXPECT_THROW(till.run(invoiceDetail(*till.api, "")), std::invalid_argument);
  EXPECT_THROW(till.run(invoiceAudit(*till.api, "")), std::invalid_argument);
  EXPECT_THROW(till.run(sendInvoiceEmail(*till.api, "", "a@b.test")), std::invalid_argument);
  EXPECT_THROW(till.run(sendInvoiceWhatsApp(*till.api, "")), std::invalid_argument);
}

TEST_F(ServiceInvoicesTest, WithTheLineDownTheBillsCallsAreOffline) {
  // Three prefixes cover four calls, since a bill's detail and its history both lie under
  // /invoices/.
  for (const char* path : {"/api/v1/invoices/", "/api/v1/send-email", "/api/v1/whatsapp/"})
    standin->admin("POST", "/__admin/drop", {{"path", path}});
  EXPECT_EQ(till.failureOf(invoiceDetail(*till.api, "inv-000460")), "OfflineError: No connection.");
  EXPECT_EQ(till.failureOf(invoiceAudit(*till.api, "inv-000460")), "OfflineError: No connection.");
  // Being offline is reported ahead of any question about the address, although none is given
  // here.
  EXPECT_EQ(till.failureOf(sendInvoiceEmail(*till.api, "inv-000460", std::nullopt)), "OfflineError: No connection.");
  EXPECT_EQ(till.failureOf(sendInvoiceWhatsApp(*till.api, "inv-000460")), "OfflineError: No connection.");
}

}  // namespace
}  // namespace kovo
