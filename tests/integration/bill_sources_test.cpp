// What a bill is made from, through the core against the real stand-in: a
// sale order's billed quantities and a delivery challan found by its number.
#include "core/records/bill_sources.h"

#include <gtest/gtest.h>

#include "core/app/text.h"
#include "core/net/query.h"
#include "core/records/payloads.h"
#include "core/sync/outbox.h"
#include "tests/fakes/standin_suite.h"

namespace kovo {
namespace {

using nlohmann::json;

// Each test queues documents in the till's outbox, syncs them to the service, and reads them back
// with orderInvoiced or findChallan. Where the shape of a reply is what matters, answer() puts a
// made-up body in its place, so the reader's checks can be met one field at a time.
class BillSourcesTest : public testing::StandinSuite {
 protected:
  void SetUp() override {
    StandinSuite::SetUp();
    // Has to come before the query below, which reads the till's own database. A fatal failure
    // here makes gtest skip the test body.
    ASSERT_FALSE(till.sync(device).error);
    // Products tracked by serial are left out so that lines can be made from a quantity alone. The
    // ordering makes the same two come back on each run with the same data.
    const auto items = till.db().getAll(
        "SELECT id FROM products WHERE is_active = 1 AND is_service = 0 AND track_serial = 0 AND deleted_at IS NULL "
        "ORDER BY id LIMIT 2;");
    ASSERT_EQ(items.size(), 2u);
    itemA = *items[0].text("id");
    itemB = *items[1].text("id");
  }

  // Queues `op` and syncs; gives the record's id and number on the service.
  std::pair<std::string, std::string> push(const std::string& op, const nlohmann::ordered_json& payload) {
    // The payload builders give ordered_json while the queue is handed plain json, so the payload
    // goes through its text form.
    const std::string requestId = enqueue(till.db(), till.clock, op, json::parse(payload.dump()));
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot be
    // used in a function that gives one back.
    EXPECT_FALSE(till.sync(device).error);
    const auto ref = till.db().getFirst("SELECT record_id, number FROM synced_refs WHERE request_id = ?;", {requestId});
    EXPECT_TRUE(ref) << op << " did not reach the service";
    // A failed push gives two empty strings, so callers check the id or the number before they use
    // it.
    if (!ref) return {};
    return {ref->text("record_id").value_or(""), ref->text("number").value_or("")};
  }
  std::pair<std::string, std::string> pushDoc(DocOp op, const DocInput& doc) {
    return push(std::string{docOpName(op)}, buildDocPayload(op, doc, till.clock));
  }
  std::pair<std::string, std::string> pushBill(const InvoiceInput& bill) {
    // Static because gtest builds a new fixture object for each test: a plain member would start
    // over and issue INV-2026-BS-1 twice.
    static int issued = 0;  // the suite's one service keeps every number
    return push("invoice.create", buildInvoicePayload(bill, "INV-2026-BS-" + std::to_string(++issued), till.clock));
  }
  DocInput challanOf(const std::string& customerId, double quantity) {
    DocInput doc;
    doc.customerId = customerId;
    doc.godownId = "gd-main";
    doc.submit = true;
    doc.lines.push_back(
        json{{"productId", itemA}, {"quantity", quantity}, {"rate", 100}, {"gstRate", 18}}.get<DocLineInput>());
    return doc;
  }
  // Makes the service answer `path` (and what starts with it) with `body`.
  void answer(const std::string& path, const json& body) {
    // Tests call this repeatedly for the same path and count on the latest body being the one
    // served.
    standin->admin("POST", "/__admin/status", {{"path", "/api/v1" + path}, {"status", 200}, {"body", body.dump()}});
  }
  // Gives the message of a refused read, or "accepted" so that a read which wrongly succeeds shows
  // up in the comparison. Only std::runtime_error is caught: a raw nlohmann::json exception is not
  // one, so it fails the test instead of passing for a worded refusal.
  template <class T>
  std::string refusalOf(asio::awaitable<T> call) {
    try {
      till.run(std::move(call));
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "accepted";
  }

  std::string itemA;
  std::string itemB;
};

TEST_F(BillSourcesTest, AnOrdersBilledQuantitiesAreSummedPerItemOverItsLines) {
  DocInput order;
  order.customerId = "cust-0004";
  order.status = "CONFIRMED";
  order.billingAddress = "12, Patil Nagar, Pune";
  order.shippingAddress = "Plot 7, MIDC, Pune";
  for (const auto& [item, quantity] : {std::pair{itemA, 3.0}, std::pair{itemA, 2.0}, std::pair{itemB, 4.0}})
    order.lines.push_back(
        json{{"productId", item}, {"quantity", quantity}, {"rate", 50}, {"gstRate", 5}}.get<DocLineInput>());
  const std::string orderId = pushDoc(DocOp::SaleOrder, order).first;
  ASSERT_FALSE(orderId.empty());

  const OrderInvoiced fresh = till.run(orderInvoiced(*till.api, orderId));
  EXPECT_EQ(fresh.billingAddress, "12, Patil Nagar, Pune");
  EXPECT_EQ(fresh.shippingAddress, "Plot 7, MIDC, Pune");
  EXPECT_EQ(fresh.invoiced, (std::map<std::string, double>{{itemA, 0}, {itemB, 0}}));

  InvoiceInput bill;
  bill.customerId = "cust-0004";
  bill.godownId = "gd-main";
  bill.source = BillSource{"order", orderId, std::nullopt, std::nullopt};
  bill.lines.push_back(json{{"productId", itemA}, {"quantity", 4}, {"rate", 50}, {"gstRate", 5}}.get<BillLineInput>());
  bill.lines.push_back(json{{"productId", itemB}, {"quantity", 1}, {"rate", 50}, {"gstRate", 5}}.get<BillLineInput>());
  ASSERT_FALSE(pushBill(bill).first.empty());
  // The service spreads the item's 4 over its two lines: only their sum says what was billed.
  const json raw = till.run(till.api->get("/sale-orders/" + orderId));
  ASSERT_EQ(raw.at("items").size(), 3u);
  EXPECT_EQ(raw["items"][0]["invoicedQty"], 3);
  EXPECT_EQ(raw["items"][1]["invoicedQty"], 1);
  EXPECT_EQ(json(till.run(orderInvoiced(*till.api, orderId))), (json{{"billingAddress", "12, Patil Nagar, Pune"},
                                                                     {"shippingAddress", "Plot 7, MIDC, Pune"},
                                                                     {"invoiced", {{itemA, 4}, {itemB, 1}}}}));

  EXPECT_EQ(till.failureOf(orderInvoiced(*till.api, "so-none")), "ApiError: There is no such sale order. (404)");
  EXPECT_EQ(till.failureOf(orderInvoiced(*till.api, orderId + "/x")), "ApiError: There is no such sale order. (404)");
  EXPECT_THROW(till.run(orderInvoiced(*till.api, "")), std::invalid_argument);
}

TEST_F(BillSourcesTest, AnOrderAnswerWithoutANumericBilledQuantityIsAnError) {
  const json item{{"id", "l-1"}, {"productId", "p-1"}, {"productName", "Rice"}, {"quantity", 5}, {"invoicedQty", 2}};
  const json good{{"id", "so-x"}, {"billingAddress", nullptr}, {"items", json::array({item, item})}};
  // Gives a copy of the good order with one field of its second line changed. A discarded value
  // means "erase the field", since null is itself one of the values under test.
  const auto withItem = [&](const char* field, const json& value) {
    json order = good;
    if (value.is_discarded())
      order["items"][1].erase(field);
    else
      order["items"][1][field] = value;
    return order;
  };
  const json gone = json(json::value_t::discarded);
  // Each pair is the path the message must name and the body that causes it, with lines counted
  // from 0. The first line stays good in the items.1 cases, so the reader has to check past it. A
  // missing, null or text quantity is refused, not taken as 0.
  const std::vector<std::pair<std::string, json>> refused = {
      {"items.1.invoicedQty", withItem("invoicedQty", gone)},
      {"items.1.invoicedQty", withItem("invoicedQty", nullptr)},
      {"items.1.invoicedQty", withItem("invoicedQty", "2")},
      {"items.1.productId", withItem("productId", gone)},
      {"items", json{{"id", "so-x"}}},
      {"items.0", json{{"items", json::array({"p-1"})}}},
      {"shippingAddress", json{{"shippingAddress", 1}, {"items", json::array()}}},
  };
  for (const auto& [field, body] : refused) {
    answer("/sale-orders/so-x", body);
    EXPECT_EQ(refusalOf(orderInvoiced(*till.api, "so-x")), "The server's sale order could not be read (" + field + ").")
        << body;
  }
  // A null billing address and an absent shipping address both read as null. The two lines of p-1
  // add up to 2 + 2 = 4.
  answer("/sale-orders/so-x", good);
  EXPECT_EQ(json(till.run(orderInvoiced(*till.api, "so-x"))),
            (json{{"billingAddress", nullptr}, {"shippingAddress", nullptr}, {"invoiced", {{"p-1", 4}}}}));
}

TEST_F(BillSourcesTest, AChallanIsReadWholeAndCarriesTheBillMadeFromIt) {
  // A phone goes out with its serial, listed back with its IMEI.
  const auto unit = till.db().getFirst(
      "SELECT product_id, serial_number, imei FROM serial_units WHERE status = 'IN_STOCK' AND godown_id = 'gd-main' "
      "AND imei IS NOT NULL ORDER BY serial_number LIMIT 1;");
  ASSERT_TRUE(unit);
  DocInput doc = challanOf("cust-0004", 2);
  doc.deliveryAddress = "Gate 2, Hadapsar";
  doc.lines.push_back(json{{"productId", *unit->text("product_id")},
                           {"quantity", 1},
                           {"trackSerial", true},
                           {"serials", json::array({*unit->text("serial_number")})}}
                          .get<DocLineInput>());
  const auto [id, number] = pushDoc(DocOp::Challan, doc);
  ASSERT_FALSE(number.empty());

  const auto found = till.run(findChallan(*till.api, "  " + number + " "));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id, id);
  EXPECT_EQ(found->challanNumber, number);
  EXPECT_EQ(found->status, "DISPATCHED");
  EXPECT_FALSE(found->invoiceNumber);
  EXPECT_EQ(found->customerId, "cust-0004");
  EXPECT_FALSE(found->customer.name.empty());
  EXPECT_EQ(found->deliveryAddress, "Gate 2, Hadapsar");
  EXPECT_EQ(found->godownId, "gd-main");
  ASSERT_EQ(found->items.size(), 2u);
  EXPECT_EQ(found->items[0].productId, itemA);
  EXPECT_EQ(found->items[0].quantity, 2);
  EXPECT_FALSE(found->items[0].trackSerial);
  EXPECT_TRUE(found->items[0].serials.empty());
  EXPECT_TRUE(found->items[1].trackSerial);
  EXPECT_EQ(found->items[1].serials,
            std::vector<std::string>{*unit->text("serial_number") + ":" + *unit->text("imei")});

  InvoiceInput bill;
  bill.customerId = "cust-0004";
  bill.source = BillSource{"challan", id, std::nullopt, std::nullopt};
  bill.lines.push_back(json{{"productId", itemA}, {"quantity", 2}, {"rate", 100}, {"gstRate", 18}, {"locked", true}}
                           .get<BillLineInput>());
  const auto [billId, billNumber] = pushBill(bill);
  ASSERT_FALSE(billNumber.empty());
  EXPECT_EQ(till.run(findChallan(*till.api, number))->invoiceNumber, billNumber);
}

TEST_F(BillSourcesTest, OnlyAChallanOfThatNumberIsTakenNeverAnotherHit) {
  const auto [id, number] = pushDoc(DocOp::Challan, challanOf("cust-0004", 1));
  ASSERT_FALSE(number.empty());
  const std::string customerName =
      *till.db().getFirst("SELECT customer_name FROM customers WHERE id = 'cust-0004';")->text("customer_name");
  // Each finds challans by their customer's name or a part of their number; none is numbered so.
  const json byName =
      till.run(till.api->get("/delivery-challans?search=" + uriComponent(customerName) + "&pageSize=10"));
  // Shows that the service's search does return hits for the name, so the empty results below come
  // from findChallan turning them down.
  ASSERT_FALSE(byName.at("data").empty());
  // The text with "&pageSize=1" must stay one search value; if it split the query, the real number
  // would be searched and found.
  for (const std::string& text : {customerName, number.substr(0, number.size() - 1), std::string{"DC-"},
                                  number + "&pageSize=1", std::string{"   "}})
    EXPECT_FALSE(till.run(findChallan(*till.api, text))) << text;
  // Any case of the number.
  const std::string lower = asciiLower(number);
  EXPECT_EQ(till.run(findChallan(*till.api, lower))->id, id);

  // The exact one further down the hits is the one read, and its own route is asked.
  answer("/delivery-challans?",
         json{{"data", json::array({{{"id", "dc-other"}, {"challanNumber", number + "1"}, {"customerName", "X"}},
                                    {{"id", id}, {"challanNumber", lower}}})}});
  // The list gave the number in lower case, so getting it back as issued shows that the challan
  // was read from its own route.
  EXPECT_EQ(till.run(findChallan(*till.api, number))->challanNumber, number);
  // A single hit with a real id is still refused when its number is longer than the one asked for.
  answer("/delivery-challans?", json{{"data", json::array({{{"id", id}, {"challanNumber", number + "1"}}})}});
  EXPECT_FALSE(till.run(findChallan(*till.api, number)));
}

TEST_F(BillSourcesTest, AChallanAnswerIsReadFieldByField) {
  // The search result leads to dc-x, so each read below goes on to that challan's own route.
  const json search{{"data", json::array({{{"id", "dc-x"}, {"challanNumber", "DC-9"}}})}};
  const json item{{"productId", "p-1"},   {"productName", "Rice"},
                  {"sku", "R-1"},         {"unit", "KG"},
                  {"quantity", 2},        {"rate", 60},
                  {"gstRate", 5},         {"hsnCode", "1006"},
                  {"trackSerial", false}, {"serials", json::array()}};
  const json good{{"id", "dc-x"},
                  {"challanNumber", "DC-9"},
                  {"status", "DISPATCHED"},
                  {"invoiceNumber", nullptr},
                  {"saleOrderId", "so-1"},
                  {"customerId", "c-1"},
                  {"customer", {{"name", "Patil"}, {"phone", nullptr}, {"billingAddress", "Pune"}, {"gstin", nullptr}}},
                  {"deliveryAddress", nullptr},
                  {"godownId", "gd-main"},
                  {"items", json::array({item})}};
  const auto with = [&](const json::json_pointer& at, const json& value) {
    json challan = good;
    challan[at] = value;
    return challan;
  };
  // Erases the last part of the pointer from its parent: "/items/0/trackSerial" removes
  // trackSerial from "/items/0". For a top-level field the parent is the whole challan.
  const auto without = [&](const json::json_pointer& at) {
    json challan = good;
    challan[at.parent_pointer()].erase(at.back());
    return challan;
  };
  // The question mark keeps this answer to the search; the detail route continues with a slash and
  // gets its own body.
  answer("/delivery-challans?", search);
  // A rate given as text is refused, while a null rate is accepted further down. In the serials
  // case the first entry is good, so the path names index 1.
  const std::vector<std::pair<std::string, json>> refused = {
      {"customerId", without("/customerId"_json_pointer)},
      {"customer", without("/customer"_json_pointer)},
      {"customer.name", with("/customer/name"_json_pointer, nullptr)},
      {"items", with("/items"_json_pointer, nullptr)},
      {"items.0.quantity", with("/items/0/quantity"_json_pointer, "2")},
      {"items.0.rate", with("/items/0/rate"_json_pointer, "60")},
      {"items.0.trackSerial", without("/items/0/trackSerial"_json_pointer)},
      {"items.0.serials.1", with("/items/0/serials"_json_pointer, json::array({"SN-1", 7}))},
  };
  for (const auto& [field, body] : refused) {
    answer("/delivery-challans/dc-x", body);
    EXPECT_EQ(refusalOf(findChallan(*till.api, "DC-9")), "The server's challan could not be read (" + field + ").")
        << body;
  }
  // Figures the challan did not carry are none; serials absent are none.
  json bare = with("/items/0/rate"_json_pointer, nullptr);
  bare["items"][0].erase("gstRate");
  bare["items"][0].erase("serials");
  bare["extra"] = "let go";
  answer("/delivery-challans/dc-x", bare);
  const auto read = till.run(findChallan(*till.api, "DC-9"));
  ASSERT_TRUE(read);
  // Built from the good challan: the erased serials must return as an empty array, an erased
  // gstRate as null, and the unknown "extra" field not at all.
  json expected = good;
  expected["items"][0]["rate"] = nullptr;
  expected["items"][0]["gstRate"] = nullptr;
  EXPECT_EQ(json(*read), expected);

  // Faults in the search result are worded apart from faults in the challan, so the message tells
  // which of the two requests failed.
  for (const auto& [field, body] : std::vector<std::pair<std::string, json>>{
           {"data", json{{"items", json::array()}}},
           {"data.0.challanNumber", json{{"data", json::array({{{"id", "x"}}})}}}}) {
    answer("/delivery-challans?", body);
    EXPECT_EQ(refusalOf(findChallan(*till.api, "DC-9")),
              "The server's list of challans could not be read (" + field + ").");
  }
}

TEST_F(BillSourcesTest, WithTheLineDownBothAreOffline) {
  standin->admin("POST", "/__admin/drop", {{"path", "/api/v1/sale-orders/"}});
  // No slash at the end here, because the search puts its question mark straight after the route
  // name.
  standin->admin("POST", "/__admin/drop", {{"path", "/api/v1/delivery-challans"}});
  EXPECT_EQ(till.failureOf(orderInvoiced(*till.api, "so-0001")), "OfflineError: No connection.");
  EXPECT_EQ(till.failureOf(findChallan(*till.api, "DC-00001")), "OfflineError: No connection.");
}

}  // namespace
}  // namespace kovo
