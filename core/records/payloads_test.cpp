#include "core/records/payloads.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <fstream>
#include <regex>

#include "core/app/validation.h"
#include "core/records/bill_refs.h"
#include "core/records/bounds.h"
#include "tests/fakes/virtual_clock.h"

namespace kovo {
namespace {

using namespace std::chrono;
using nlohmann::json;
using nlohmann::ordered_json;
using testing::VirtualClock;

// Inputs are written as the forms send them over the bridge, so the readers
// of every record are exercised along with the builders.
template <class T>
T input(const char* text) {
  // The parser throws on malformed text, which fails the test at once. The conversion
  // default-constructs T before calling its from_json, so a key left out of the text is how a test
  // exercises the record's default, such as CASH for a bill's type.
  return json::parse(text).get<T>();
}

// Compared as text: field order, omissions and number forms all count.
void expectPayload(const ordered_json& actual, const char* expected) {
  // Comparing the json values directly would treat 3 and 3.0 as equal; their text differs. An
  // expected 3 therefore demands that the builder emit a whole quantity as an integer, not as a
  // double. Parsing the expected text first strips the literal's line breaks and spaces while
  // ordered_json keeps its keys in the order written.
  EXPECT_EQ(actual.dump(), ordered_json::parse(expected).dump());
}

// Builds a line with only the money figures set; serials, HSN code and warehouse stay at their
// defaults. Discount comes before GST and all four figures are doubles, so swapped arguments
// compile silently. For example, 3 at 100 with 10 and 18 means 300 gross, 30 discount, 270
// taxable, 48.60 tax and 318.60 in total.
BillLineInput billLine(const char* productId, double quantity, double rate, double discountPercent, double gstRate) {
  BillLineInput line;
  line.productId = productId;
  line.quantity = quantity;
  line.rate = rate;
  line.discountPercent = discountPercent;
  line.gstRate = gstRate;
  return line;
}

// "field: sentence" of the ValidationError `build` throws, or "none".
template <class Build>
std::string refusalOf(Build build) {
  try {
    build();
  } catch (const ValidationError& e) {
    return e.field() + ": " + e.what();
  }
  return "none";
}

// The bounds table the forms' hints run too.
json figureBounds() {
  std::ifstream in{std::string{KOVO_VECTORS_DIR} + "/figure_bounds.json"};
  if (!in) throw std::runtime_error{"cannot read the figure bounds table"};
  return json::parse(in);
}

// A case's first refusal as refusalOf writes it.
std::string expectedRefusal(const json& c) {
  return c.at("field").is_null() ? "none"
                                 : c.at("field").get<std::string>() + ": " + c.at("message").get<std::string>();
}

// googletest constructs a new fixture for each TEST_F, so a test that moves the clock's offset
// leaves the others on the original zone.
class PayloadsTest : public ::testing::Test {
 protected:
  // 09:41:27.125 UTC is 15:11 in India: "now" reads differently from a day's noon.
  PayloadsTest() { clock.setWall(sys_days{2026y / December / 15} + hours{9} + minutes{41} + seconds{27} + 125ms); }

  // Must stay declared above the clock: members are constructed in declaration order and destroyed
  // in reverse, and the clock is constructed from this context.
  asio::io_context io;
  VirtualClock clock{io};  // UTC+5:30
};

// ---- dates ----

TEST_F(PayloadsTest, DayToIsoReadsOnlyRealCalendarDaysAtLocalNoon) {
  // The refused rows fail for two different reasons. Some have the right shape but name no real
  // day, such as 31 April; others break the ten-character shape with a missing zero, a leading
  // blank, slashes or a trailing time. The last group shows that the text is neither trimmed nor
  // read by its prefix.
  const std::vector<std::pair<const char*, std::optional<std::string>>> cases{
      {"2026-10-01", "2026-10-01T06:30:00.000Z"},
      {"2028-02-29", "2028-02-29T06:30:00.000Z"},
      {"2026-02-29", std::nullopt},  // not a leap year
      {"2026-13-01", std::nullopt},
      {"2026-04-31", std::nullopt},
      {"2026-10-00", std::nullopt},
      {"1/10/2026", std::nullopt},
      {"2026-10-1", std::nullopt},
      {" 2026-10-01", std::nullopt},
      {"2026-10-01T00:00", std::nullopt},
      {"2026/10/01", std::nullopt},
      {"", std::nullopt},
  };
  // Streaming the text names the row in a failure, since every row shares this one line.
  for (const auto& [text, expected] : cases) EXPECT_EQ(dayToIso(text, clock), expected) << text;
}

TEST_F(PayloadsTest, DayToIsoFollowsTheLocalZone) {
  // Noon at five hours behind UTC is 17:00Z. Without a second zone, a conversion with the Indian
  // offset built in would still pass the table of days.
  clock.setUtcOffset(-hours{5});
  EXPECT_EQ(dayToIso("2026-10-01", clock), "2026-10-01T17:00:00.000Z");
}

// ---- quotation, sale order, challan ----

TEST_F(PayloadsTest, QuotationSendsPricedLinesAndNothingOfOtherDocuments) {
  // The input deliberately fills warehouse, salesperson, status, transport and order fields that a
  // quotation does not declare, to show that the builder selects by op rather than forwarding
  // whatever is set. The second line's own warehouse is there for the same reason.
  const auto doc = input<DocInput>(R"({
    "customerId": "c1", "notes": "  Bulk order  ", "docDate": "2026-10-01", "untilDate": "2026-10-31",
    "placeOfSupply": "27", "taxInclusive": false, "termsAndConditions": "   ",
    "godownId": "g1", "salespersonId": "s1", "status": "CONFIRMED", "billingAddress": "12 MG Road",
    "transporterName": "Blue Dart", "vehicleNumber": "MH12AB1234", "saleOrderId": "so1", "applyRoundOff": true,
    "lines": [
      {"productId": "p1", "quantity": 3, "rate": 100, "discountPercent": 0, "gstRate": 18, "hsnCode": " 8471 ", "remarks": "  "},
      {"productId": "p2", "quantity": 1.5, "rate": 99.5, "discountPercent": 5, "gstRate": 12, "godownId": "g2"}
    ]})");
  // Zero and false are not treated alike. The first line's discount of 0 is left out, whereas
  // taxInclusive false is sent because the form stated it, and leaving it out would hand the
  // choice to the company's default. Blank terms and remarks disappear after trimming.
  expectPayload(buildDocPayload(DocOp::Quotation, doc, clock), R"({
    "customerId": "c1", "notes": "Bulk order", "quotationDate": "2026-10-01T06:30:00.000Z",
    "validUntil": "2026-10-31T06:30:00.000Z", "placeOfSupply": "27", "taxInclusive": false,
    "items": [
      {"productId": "p1", "quantity": 3, "rate": 100, "gstRate": 18, "hsnCode": "8471"},
      {"productId": "p2", "quantity": 1.5, "rate": 99.5, "discountPercent": 5, "gstRate": 12}
    ]})");
}

TEST_F(PayloadsTest, SaleOrderSendsEveryOrderFieldInOrder) {
  // Covers the values easily mistaken for absent: applyRoundOff false and a GST rate of 0 must
  // both reach the payload, while a discount of 0 must not. The transporter belongs to a challan,
  // so it is set here only to be dropped.
  const auto doc = input<DocInput>(R"({
    "customerId": "c1", "docDate": "2026-12-10", "untilDate": "12/20/2026", "salespersonId": "s1",
    "godownId": "g1", "status": "CONFIRMED", "billingAddress": " 12 MG Road ", "shippingAddress": "Plot 4",
    "billingGstin": " 27abcde1234f1z5 ", "deliveryInstructions": "Ring first", "applyRoundOff": false,
    "placeOfSupply": "29", "taxInclusive": true, "termsAndConditions": "Net 30", "transporterName": "Blue Dart",
    "lines": [
      {"productId": "p1", "quantity": 2, "rate": 50, "discountPercent": 0, "gstRate": 5, "godownId": "g1"},
      {"productId": "p2", "quantity": 1, "rate": 10, "discountPercent": 0, "gstRate": 0, "godownId": "g2", "remarks": " gift wrap "}
    ]})");
  // The unreadable expected date is left out rather than sent wrong; the line
  // in the order's own warehouse names none.
  expectPayload(buildDocPayload(DocOp::SaleOrder, doc, clock), R"({
    "customerId": "c1", "orderDate": "2026-12-10T06:30:00.000Z", "salespersonId": "s1", "godownId": "g1",
    "status": "CONFIRMED", "billingAddress": "12 MG Road", "shippingAddress": "Plot 4",
    "billingGstin": "27ABCDE1234F1Z5", "deliveryInstructions": "Ring first", "applyRoundOff": false,
    "placeOfSupply": "29", "taxInclusive": true, "termsAndConditions": "Net 30",
    "items": [
      {"productId": "p1", "quantity": 2, "rate": 50, "gstRate": 5},
      {"productId": "p2", "quantity": 1, "rate": 10, "gstRate": 0, "remarks": "gift wrap", "godownId": "g2"}
    ]})");
}

TEST_F(PayloadsTest, SaleOrderWithoutOptionalsLeavesThemOutAndDatesItNow) {
  // An empty docDate falls back to the clock's instant, milliseconds included. The line's
  // warehouse g3 is sent because the order names none of its own for it to match; a line is silent
  // about its warehouse only when the two agree.
  const auto doc = input<DocInput>(R"({"customerId": "c1", "docDate": "", "lines": [
      {"productId": "p1", "quantity": 1, "rate": 10, "discountPercent": 0, "gstRate": 18, "godownId": "g3"}]})");
  expectPayload(buildDocPayload(DocOp::SaleOrder, doc, clock), R"({
    "customerId": "c1", "orderDate": "2026-12-15T09:41:27.125Z",
    "items": [{"productId": "p1", "quantity": 1, "rate": 10, "gstRate": 18, "godownId": "g3"}]})");
}

TEST_F(PayloadsTest, DraftChallanSendsGoodsNotMoney) {
  // The date is written day first, so it is unreadable and the challan is dated now; a payment or
  // a receipt with such a date is refused instead. The CONFIRMED status is set to show that a
  // challan ignores it and takes its status from submit alone.
  const auto doc = input<DocInput>(R"({
    "customerId": "c1", "docDate": "1/10/2026", "notes": "Handle with care", "transporterName": " Blue Dart ",
    "vehicleNumber": " mh12ab1234 ", "deliveryAddress": " Gate 2, MIDC ", "lrNumber": "LR-9", "saleOrderId": "so1",
    "godownId": "g1", "placeOfSupply": "27", "taxInclusive": true, "termsAndConditions": "t", "status": "CONFIRMED",
    "lines": [
      {"productId": "p1", "quantity": 2, "rate": 0, "discountPercent": 0, "gstRate": 0, "remarks": " fragile ", "trackSerial": true, "serials": []},
      {"productId": "p2", "quantity": 1, "rate": 75, "discountPercent": 5, "gstRate": 18, "hsnCode": "8471", "serials": ["X9"]}
    ]})");
  // Neither line carries serialNumbers, for opposite reasons: p1 is tracked but has no serial
  // picked, and p2 has a serial but is not tracked. The second line's rate, discount, GST and HSN
  // code are dropped as well, leaving only the product and quantity.
  expectPayload(buildDocPayload(DocOp::Challan, doc, clock), R"({
    "customerId": "c1", "notes": "Handle with care", "challanDate": "2026-12-15T09:41:27.125Z",
    "items": [{"productId": "p1", "quantity": 2, "description": "fragile"}, {"productId": "p2", "quantity": 1}],
    "lrNumber": "LR-9", "godownId": "g1", "transporterName": "Blue Dart", "vehicleNumber": "MH12AB1234",
    "deliveryAddress": "Gate 2, MIDC", "saleOrderId": "so1"})");
}

TEST_F(PayloadsTest, SubmittedChallanCarriesSerialsAndIsDispatched) {
  // Serials go out when the line is tracked and some were picked, here two for a quantity of 2.
  // Submitting adds the status as the payload's last key, so the position of that field is checked
  // along with its value.
  const auto doc = input<DocInput>(R"({
    "customerId": "c1", "docDate": "2026-10-01", "submit": true,
    "lines": [
      {"productId": "p1", "quantity": 2, "trackSerial": true, "serials": ["IMEI-1", "IMEI-2"]},
      {"productId": "p2", "quantity": 4, "trackSerial": false}
    ]})");
  expectPayload(buildDocPayload(DocOp::Challan, doc, clock), R"({
    "customerId": "c1", "challanDate": "2026-10-01T06:30:00.000Z",
    "items": [{"productId": "p1", "quantity": 2, "serialNumbers": ["IMEI-1", "IMEI-2"]}, {"productId": "p2", "quantity": 4}],
    "status": "DISPATCHED"})");
}

// Figures outside their meaning, and a second date before the document's,
// are refused naming the field; the edges themselves are taken.
TEST_F(PayloadsTest, DocumentFiguresAndDatesAreHeldToTheirMeaning) {
  // One row of the table: a document as JSON and the outcome expected of it. A null field marks a
  // row that must build, in which case the message is unused.
  struct Case {
    const char* name;
    DocOp op;
    const char* doc;
    const char* field;  // nullptr: built
    const char* message;
  };
  // Each refused row holds a single fault, because figures it leaves out default to 0, which is
  // within range. Line numbers in field names count from zero, so a fault on the third line is
  // "lines.2.quantity". Several date rows have no lines at all: these builders accept an empty
  // document, and requiring a line is a check made for bills and stock counts.
  const Case cases[] = {
      {"negative quantity on the third line", DocOp::Quotation,
       R"({"customerId":"c","lines":[{"productId":"a","quantity":1},{"productId":"b","quantity":2},{"productId":"c","quantity":-1}]})",
       "lines.2.quantity", "Quantity cannot be negative."},
      {"negative rate", DocOp::SaleOrder, R"({"customerId":"c","lines":[{"productId":"a","quantity":1,"rate":-0.5}]})",
       "lines.0.rate", "Rate cannot be negative."},
      {"discount over 100", DocOp::Quotation,
       R"({"customerId":"c","lines":[{"productId":"a","quantity":1,"rate":10,"discountPercent":100.5}]})",
       "lines.0.discountPercent", "Discount must be between 0 and 100."},
      {"negative discount", DocOp::SaleOrder,
       R"({"customerId":"c","lines":[{"productId":"a","quantity":1,"discountPercent":-5}]})", "lines.0.discountPercent",
       "Discount must be between 0 and 100."},
      {"GST over 100", DocOp::Quotation, R"({"customerId":"c","lines":[{"productId":"a","quantity":1,"gstRate":118}]})",
       "lines.0.gstRate", "GST must be between 0 and 100."},
      {"negative GST", DocOp::SaleOrder, R"({"customerId":"c","lines":[{"productId":"a","quantity":1,"gstRate":-18}]})",
       "lines.0.gstRate", "GST must be between 0 and 100."},
      {"a challan's negative quantity", DocOp::Challan,
       R"({"customerId":"c","lines":[{"productId":"a","quantity":-2}]})", "lines.0.quantity",
       "Quantity cannot be negative."},
      {"valid until before the quotation date", DocOp::Quotation,
       R"({"customerId":"c","docDate":"2026-12-15","untilDate":"2026-12-14"})", "untilDate",
       "Valid until cannot be before the quotation date."},
      {"expected before the order date", DocOp::SaleOrder,
       R"({"customerId":"c","docDate":"2026-12-15","untilDate":"2025-12-31"})", "untilDate",
       "Expected delivery cannot be before the order date."},
      // Taken as they are:
      {"zero quantity, rate, discount and GST", DocOp::Quotation,
       R"({"customerId":"c","lines":[{"productId":"a","quantity":0,"rate":0,"discountPercent":0,"gstRate":0}]})",
       nullptr, nullptr},
      {"a full discount and GST of 100", DocOp::SaleOrder,
       R"({"customerId":"c","lines":[{"productId":"a","quantity":1,"rate":5,"discountPercent":100,"gstRate":100}]})",
       nullptr, nullptr},
      {"valid until the quotation's own day", DocOp::Quotation,
       R"({"customerId":"c","docDate":"2026-12-15","untilDate":"2026-12-15"})", nullptr, nullptr},
      {"an until date with no document date", DocOp::Quotation, R"({"customerId":"c","untilDate":"2020-01-01"})",
       nullptr, nullptr},
      {"an unreadable until date is left out, not refused", DocOp::SaleOrder,
       R"({"customerId":"c","docDate":"2026-12-15","untilDate":"1/1/2020"})", nullptr, nullptr},
      {"a challan's unsent figures are not looked at", DocOp::Challan,
       R"({"customerId":"c","lines":[{"productId":"a","quantity":1,"rate":-1,"discountPercent":500,"gstRate":-3}]})",
       nullptr, nullptr},
  };
  // The trace adds the row's name to any failure reported inside the loop body, including those
  // that quote only a field or a message.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto doc = input<DocInput>(c.doc);
    if (!c.field) {
      EXPECT_NO_THROW(buildDocPayload(c.op, doc, clock));
      continue;
    }
    // Written as try and catch because EXPECT_THROW would confirm the type but not give access to
    // the field and message. An exception of another type is not caught here; it fails the test
    // and ends the loop at that row.
    try {
      buildDocPayload(c.op, doc, clock);
      // Reached only when the builder returned normally. The failure is non-fatal, so the
      // remaining rows still run.
      ADD_FAILURE() << "built";
    } catch (const ValidationError& e) {
      EXPECT_EQ(e.field(), c.field);
      // Both sides are C strings, so the comparison must be by content; EXPECT_EQ would compare
      // their addresses.
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(DocOps, NamesReadBackAndUnknownNamesAreRefused) {
  // The round trip alone would still pass if a name were misspelled, since both directions could
  // agree on the wrong text. The literal check below pins the spelling for the sale order.
  for (DocOp op : {DocOp::Quotation, DocOp::SaleOrder, DocOp::Challan}) EXPECT_EQ(docOpFromName(docOpName(op)), op);
  EXPECT_EQ(docOpName(DocOp::SaleOrder), "saleorder.create");
  // A valid outbox op, but a bill is not one of the DocOp kinds, so the reader must refuse it
  // rather than fall back to some default.
  EXPECT_THROW(docOpFromName("invoice.create"), std::invalid_argument);
}

// ---- bill ----

TEST_F(PayloadsTest, CreditBillWithDueDateSendsNoCounterPayment) {
  // A credit bill with nothing typed as paid counts as unpaid, so the payment mode is left out
  // even though the form sent CASH. The due date goes as the plain day, not as an instant like the
  // issue date. The first line is in the bill's own warehouse g1 and names none; the second is in
  // g2 and says so. Unlike a discount of 0, a GST rate of 0 is sent.
  const auto bill = input<InvoiceInput>(R"({
    "invoiceType": "CREDIT", "invoiceDate": "2026-12-15", "dueDate": "2027-01-14", "customerId": "c1",
    "salespersonId": "", "placeOfSupply": "27", "ewayBillNo": " EWB123 ", "taxInclusive": false, "godownId": "g1",
    "billingAddress": "12 MG Road", "billingGstin": "27abcde1234f1z5", "sameShipping": false,
    "shippingAddress": " Warehouse 2 ", "notes": "   ", "terms": "Pay in 30 days", "payMode": "CASH", "paid": null,
    "lines": [
      {"productId": "p1", "quantity": 2, "rate": 500, "discountPercent": 10, "gstRate": 18, "hsnCode": "8471", "godownId": "g1"},
      {"productId": "p2", "quantity": 1, "rate": 250, "discountPercent": 0, "gstRate": 0, "hsnCode": "", "godownId": "g2"},
      {"productId": "p3", "quantity": 1, "rate": 1000, "discountPercent": 0, "gstRate": 18, "trackSerial": true, "serials": ["SN1"]}
    ]})");
  // Dated today: the moment of issue, not noon.
  expectPayload(buildInvoicePayload(bill, "INV-2026-A1-0042", clock), R"({
    "invoiceNumber": "INV-2026-A1-0042", "issuedAt": "2026-12-15T09:41:27.125Z", "customerId": "c1",
    "intent": "finalise", "godownId": "g1", "dueDate": "2027-01-14", "placeOfSupplyStateCode": "27",
    "ewayBillNo": "EWB123", "billingAddress": "12 MG Road", "shippingAddress": "Warehouse 2",
    "billingGstin": "27ABCDE1234F1Z5", "termsAndConditions": "Pay in 30 days", "taxInclusive": false,
    "items": [
      {"productId": "p1", "quantity": 2, "unitPrice": 500, "discountPercent": 10, "gstRate": 18, "hsnCode": "8471"},
      {"productId": "p2", "quantity": 1, "unitPrice": 250, "gstRate": 0, "godownId": "g2"},
      {"productId": "p3", "quantity": 1, "unitPrice": 1000, "gstRate": 18, "serialNumbers": ["SN1"]}
    ]})");
}

TEST_F(PayloadsTest, BackDatedPartPaidBillFromAnOrder) {
  // The bill is dated five days before the clock's day, so it is issued at that day's local noon
  // rather than now. The total is 3 x 100 = 300, less 10% = 270, plus 18% = 318.60, so 100.01 is a
  // part payment and its amount must be stated. The shipping address is dropped because
  // sameShipping is true, and of the source only its id is sent.
  const auto bill = input<InvoiceInput>(R"({
    "invoiceType": "CASH", "invoiceDate": "2026-12-10", "dueDate": "2027-01-14", "customerId": "c1",
    "source": {"kind": "order", "id": "so1", "number": "SO-2026-0007"}, "godownId": "g1", "taxInclusive": false,
    "sameShipping": true, "shippingAddress": "ignored while same as billing", "payMode": "UPI", "paid": 100.005,
    "lines": [{"productId": "p1", "quantity": 3, "rate": 100, "discountPercent": 10, "gstRate": 18}]})");
  // A cash bill carries no due date; 100.005 paid goes as 100.01 of 318.60.
  expectPayload(buildInvoicePayload(bill, "INV-2026-A1-0043", clock), R"({
    "invoiceNumber": "INV-2026-A1-0043", "issuedAt": "2026-12-10T06:30:00.000Z", "customerId": "c1",
    "intent": "finalise", "godownId": "g1", "taxInclusive": false, "counterPaymentMode": "UPI",
    "counterPaymentAmount": 100.01, "saleOrderId": "so1",
    "items": [{"productId": "p1", "quantity": 3, "unitPrice": 100, "discountPercent": 10, "gstRate": 18}]})");
}

TEST_F(PayloadsTest, BillFromAChallanNamesNoWarehouseAndKeepsTheChallansSerials) {
  // The warehouse is given on both the bill and its line, and both are dropped because the source
  // is a challan. Type, mode and paid are left to their defaults, which makes this a cash bill
  // paid in full by CASH.
  const auto bill = input<InvoiceInput>(R"({
    "invoiceDate": "", "customerId": "c1", "source": {"kind": "challan", "id": "dc1", "number": "DC-2026-0042"},
    "godownId": "g1", "taxInclusive": true,
    "lines": [{"productId": "p1", "quantity": 1, "rate": 1180, "discountPercent": 0, "gstRate": 18,
               "trackSerial": true, "serials": ["IMEI-7"], "godownId": "g2"}]})");
  // The unit price stays at 1180 with its tax inside, and taxInclusive true tells the service to
  // read it so: 1000 taxable plus 180 tax. The counter payment has a mode but no amount because it
  // covers the whole total.
  expectPayload(buildInvoicePayload(bill, "INV-2026-A1-0044", clock), R"({
    "invoiceNumber": "INV-2026-A1-0044", "issuedAt": "2026-12-15T09:41:27.125Z", "customerId": "c1",
    "intent": "finalise", "taxInclusive": true, "counterPaymentMode": "CASH", "deliveryChallanId": "dc1",
    "items": [{"productId": "p1", "quantity": 1, "unitPrice": 1180, "gstRate": 18, "serialNumbers": ["IMEI-7"]}]})");
}

// Three outcomes are checked: nothing paid sends neither payment field, full payment sends the
// mode alone, and a part payment sends mode and amount. The choice is made after the paid figure
// is rounded and held within the total.
TEST_F(PayloadsTest, CounterPaymentFollowsWhatIsPaidAgainstTheGrandTotal) {
  // One line of 318.60.
  struct Case {
    const char* type;
    std::optional<double> paid;
    const char* expectedTail;  // the payload from taxInclusive on, before items
  };
  // The rows sit around the boundaries of 0 and 318.60. A paid figure of 318.599 rounds up to
  // 318.60 and counts as full, while 318.59 is a paisa short and needs its amount. A missing
  // figure is not the same as 0: a cash bill without one is paid in full, but with 0 it is unpaid.
  const std::vector<Case> cases{
      {"CASH", std::nullopt, R"("taxInclusive":false,"counterPaymentMode":"CARD")"},
      {"CASH", 318.6, R"("taxInclusive":false,"counterPaymentMode":"CARD")"},
      {"CASH", 318.599, R"("taxInclusive":false,"counterPaymentMode":"CARD")"},  // rounds to the total
      {"CASH", 5000, R"("taxInclusive":false,"counterPaymentMode":"CARD")"},     // held at the total
      {"CASH", 318.59, R"("taxInclusive":false,"counterPaymentMode":"CARD","counterPaymentAmount":318.59)"},
      {"CASH", 0, R"("taxInclusive":false)"},
      {"CASH", -5, R"("taxInclusive":false)"},
      {"CASH", 0.004, R"("taxInclusive":false)"},  // rounds to nothing paid
      {"CREDIT", std::nullopt, R"("taxInclusive":false)"},
      {"CREDIT", 100, R"("taxInclusive":false,"counterPaymentMode":"CARD","counterPaymentAmount":100)"},
  };
  for (const Case& c : cases) {
    InvoiceInput bill;
    bill.invoiceType = c.type;
    bill.customerId = "c1";
    bill.payMode = "CARD";
    bill.paid = c.paid;
    bill.lines = {billLine("p1", 3, 100, 10, 18)};
    const std::string text = buildInvoicePayload(bill, "N", clock).dump();
    // Appending the items key pins what follows the tail. Without it, the rows that expect only
    // taxInclusive would also match a payload in which a counter payment came next.
    const std::string expected = std::string{c.expectedTail} + R"(,"items")";
    // The -1 standing in for a missing paid figure appears only in the failure text; the bill
    // itself was built with none.
    EXPECT_NE(text.find(expected), std::string::npos) << c.type << " paid " << c.paid.value_or(-1) << ": " << text;
  }
}

TEST_F(PayloadsTest, PaidTypedAsTextReadsAsANumberBox) {
  // Letters read as 0, which is a stated figure, so this cash bill counts as unpaid and sends no
  // counter payment. Blank text further down reads as no figure at all, which would make the same
  // kind of bill paid in full.
  const auto letters = input<InvoiceInput>(R"({"customerId": "c1", "paid": "abc",
      "lines": [{"productId": "p1", "quantity": 1, "rate": 10, "gstRate": 0}]})");
  EXPECT_EQ(letters.paid, 0.0);
  EXPECT_EQ(buildInvoicePayload(letters, "N", clock).count("counterPaymentMode"), 0u);
  const auto blank = input<InvoiceInput>(R"({"customerId": "c1", "paid": "  ", "lines": []})");
  EXPECT_EQ(blank.paid, std::nullopt);
}

TEST(BillTotals, SumsUnroundedAndRoundsOnlyTheGrandTotal) {
  // The first line holds its tax inside the price: 118 at 18% splits into 100 taxable and 18 tax.
  // The second is 2 x 33.335 = 66.67 at no tax, so it adds to both taxable and exempt. Together
  // they give 166.67 taxable and 184.67 in total.
  InvoiceInput bill;
  bill.taxInclusive = true;
  bill.lines = {billLine("a", 1, 118, 0, 18), billLine("b", 2, 33.335, 0, 0)};
  const BillTotals t = billTotals(bill);
  // Sums of doubles carry tiny binary errors, so they are compared within a tolerance. The rounded
  // figures after them are compared exactly, because rounding must land on the same double as the
  // written literal.
  EXPECT_NEAR(t.gross, 184.67, 1e-9);
  EXPECT_NEAR(t.taxable, 166.67, 1e-9);
  EXPECT_NEAR(t.tax, 18, 1e-9);
  EXPECT_NEAR(t.exempt, 66.67, 1e-9);
  EXPECT_NEAR(t.total, 184.67, 1e-9);
  EXPECT_EQ(t.grandTotal, 184.67);
  EXPECT_EQ(t.paidNow, 184.67);  // a cash bill is paid in full unless told otherwise
  EXPECT_EQ(t.balanceDue, 0);

  // The nearest double to 2.675 lies just below it, so rounding by its true binary value would
  // give 2.67. Expecting 2.68 holds the rounding to what a person does with the typed decimal.
  bill.invoiceType = "CREDIT";
  bill.lines = {billLine("a", 1, 2.675, 0, 0)};
  const BillTotals credit = billTotals(bill);
  EXPECT_EQ(credit.grandTotal, 2.68);
  EXPECT_EQ(credit.paidNow, 0);
  EXPECT_EQ(credit.balanceDue, 2.68);

  // The paid figure rounds to 1.01 before it is subtracted: 2.68 - 1.01 = 1.67. Multiplying 1.005
  // by 100 in binary gives slightly less than 100.5, so a plain rounding would pay 1.00 and leave
  // 1.68 due.
  bill.paid = 1.005;
  EXPECT_EQ(billTotals(bill).balanceDue, 1.67);
  // Searching backwards from position 0 is a test for a prefix. These figures are written as plain
  // doubles, so a zero discount prints as 0.0, unlike the payloads, where whole numbers print
  // without a fraction.
  EXPECT_EQ(ordered_json(billTotals(bill)).dump().rfind(R"({"gross":2.675,"discount":0.0,"taxable":2.675)", 0), 0u);
}

// The bill form computes the same figures live; both run this table.
TEST(BillTotals, FollowTheSharedCaseTable) {
  // The directory is a macro that must expand to a string literal at build time. The assertion
  // after the open stops the test with a clear message before the parser is given an unreadable
  // stream.
  std::ifstream in{std::string{KOVO_VECTORS_DIR} + "/arithmetic.json"};
  ASSERT_TRUE(in) << "cannot read the arithmetic case table";
  const nlohmann::json cases = nlohmann::json::parse(in).at("billTotals");
  // With an empty table the loop would run no checks and the test would pass, so emptiness is a
  // failure in itself.
  ASSERT_FALSE(cases.empty());
  for (const nlohmann::json& c : cases) {
    SCOPED_TRACE(c.at("name").get<std::string>());
    // Each bill passes through from_json, so a row can rely on a missing key taking its default,
    // just as a form's message can.
    const BillTotals t = billTotals(c.at("bill").get<InvoiceInput>());
    const nlohmann::json& e = c.at("expected");
    EXPECT_NEAR(t.gross, e.at("gross").get<double>(), 1e-9);
    EXPECT_NEAR(t.discount, e.at("discount").get<double>(), 1e-9);
    EXPECT_NEAR(t.taxable, e.at("taxable").get<double>(), 1e-9);
    EXPECT_NEAR(t.tax, e.at("tax").get<double>(), 1e-9);
    EXPECT_NEAR(t.exempt, e.at("exempt").get<double>(), 1e-9);
    EXPECT_NEAR(t.total, e.at("total").get<double>(), 1e-9);
    // Rounded figures are exact: they are what the payload and the screen print.
    EXPECT_EQ(t.grandTotal, e.at("grandTotal").get<double>());
    EXPECT_EQ(t.paidNow, e.at("paidNow").get<double>());
    EXPECT_EQ(t.balanceDue, e.at("balanceDue").get<double>());
  }
}

// The bill form hints the same bounds as they are typed; both run this table,
// and the table holds the bounds themselves, so the two sides cannot drift.
TEST_F(PayloadsTest, AbsurdFiguresAreRefusedNamingTheFieldAndTheBound) {
  const json table = figureBounds();
  const json& bounds = table.at("bounds");
  EXPECT_EQ(bounds.at("lineQuantity").get<double>(), MAX_LINE_QUANTITY);
  EXPECT_EQ(bounds.at("rate").get<double>(), MAX_RATE);
  EXPECT_EQ(bounds.at("grandTotal").get<double>(), MAX_GRAND_TOTAL);
  EXPECT_EQ(bounds.at("paid").get<double>(), MAX_PAID);
  ASSERT_FALSE(table.at("bills").empty());
  for (const json& c : table.at("bills")) {
    SCOPED_TRACE(c.at("name").get<std::string>());
    // Read as the bridge reads a request, so a number past 64 bits arrives as it would.
    json bill = c.at("bill");
    bill["customerId"] = "c1";
    for (json& line : bill.at("lines")) line["productId"] = "p1";
    EXPECT_EQ(refusalOf([&] { checkBillForIssue(bill.get<InvoiceInput>(), clock); }), expectedRefusal(c));
  }
}

// The payment, customer, item and count forms send figures of their own; the
// same table holds their bounds and cases.
TEST_F(PayloadsTest, EveryFormsFiguresAreHeldToTheSharedBounds) {
  const json table = figureBounds();
  const json& bounds = table.at("bounds");
  EXPECT_EQ(bounds.at("partyMoney").get<double>(), MAX_PARTY_MONEY);
  EXPECT_EQ(bounds.at("creditDays").get<double>(), MAX_CREDIT_DAYS);
  EXPECT_EQ(bounds.at("stockQuantity").get<double>(), MAX_STOCK_QUANTITY);
  EXPECT_EQ(bounds.at("percent").get<double>(), MAX_PERCENT);
  const auto run = [&](const char* section, auto build) {
    ASSERT_FALSE(table.at(section).empty()) << section;
    for (const json& c : table.at(section)) {
      SCOPED_TRACE(c.at("name").get<std::string>());
      EXPECT_EQ(refusalOf([&] { build(c); }), expectedRefusal(c));
    }
  };
  run("payments", [&](const json& c) {
    const json payment{{"invoiceId", "inv1"}, {"amount", c.at("amount")}, {"paymentDate", "2026-12-14"}};
    buildPaymentPayload(payment.get<PaymentInput>(), clock);
  });
  run("customers", [](const json& c) {
    json customer = c.at("customer");
    customer["customerName"] = "Asha Traders";
    buildCustomerPayload(customer.get<CustomerInput>());
  });
  run("items", [](const json& c) {
    json item = c.at("item");
    item["name"] = "Tea 250 g";
    buildItemPayload(item.get<ItemInput>());
  });
  run("counts", [&](const json& c) {
    json count{{"godownId", "g1"}, {"lines", json::array()}};
    for (const json& counted : c.at("counts"))
      count["lines"].push_back({{"productId", "p1"}, {"countedQty", counted}, {"countedAgainstQty", 4}});
    buildStockCountPayload(count.get<StockCountInput>(), clock);
  });
}

// Figures no form types but a request may carry: what a count was made
// against, and a goods receipt's lines (which have no form of their own here).
TEST_F(PayloadsTest, FiguresFromOutsideTheFormsAreBoundedToo) {
  const std::vector<std::pair<const char*, const char*>> counts{
      {R"({"productId": "p1", "countedQty": 4, "countedAgainstQty": -9999999})", "none"},
      {R"({"productId": "p1", "countedQty": 4, "countedAgainstQty": 1e308})",
       "lines.1.countedAgainstQty: The quantity counted against on line 2 must be at most 1,00,00,000."},
      {R"({"productId": "p1", "countedQty": 4, "countedAgainstQty": -18446744073709551616})",
       "lines.1.countedAgainstQty: The quantity counted against on line 2 must be at most 1,00,00,000."},
  };
  for (const auto& [line, expected] : counts) {
    SCOPED_TRACE(line);
    json count{{"godownId", "g1"}, {"lines", {{{"productId", "p0"}, {"countedQty", 1}, {"countedAgainstQty", 1}}}}};
    count["lines"].push_back(json::parse(line));
    EXPECT_EQ(refusalOf([&] { buildStockCountPayload(count.get<StockCountInput>(), clock); }), expected);
  }
  const std::vector<std::pair<const char*, const char*>> receipts{
      {R"({"productId": "p1", "received": 1000000, "rejected": 1000000, "rate": 100000000})", "none"},
      {R"({"productId": "p1", "received": 1e308, "rate": 1})",
       "lines.1.received: Received on line 2 must be at most 10,00,000."},
      {R"({"productId": "p1", "received": 5, "rejected": 18446744073709551616, "rate": 1})",
       "lines.1.rejected: Rejected on line 2 must be at most 10,00,000."},
      {R"({"productId": "p1", "received": 5, "rate": -1e300})",
       "lines.1.rate: Rate on line 2 must be at most \u20b910,00,00,000."},
  };
  for (const auto& [line, expected] : receipts) {
    SCOPED_TRACE(line);
    json receipt{
        {"supplierId", "s1"}, {"receiptDate", "2026-12-14"}, {"lines", {{{"productId", "p0"}, {"received", 1}}}}};
    receipt["lines"].push_back(json::parse(line));
    EXPECT_EQ(refusalOf([&] { buildReceiptPayload(receipt.get<ReceiptInput>(), clock); }), expected);
  }
}

// Quotations, sale orders and challans take their lines' figures from a form too.
TEST_F(PayloadsTest, DocumentLinesAreHeldToTheSameBounds) {
  const std::vector<std::tuple<DocOp, const char*, const char*>> cases{
      {DocOp::Quotation, R"({"productId": "p", "quantity": 1e308, "rate": 1})",
       "lines.1.quantity: Quantity on line 2 must be at most 10,00,000."},
      {DocOp::SaleOrder, R"({"productId": "p", "quantity": 1, "rate": 18446744073709551616})",
       "lines.1.rate: Rate on line 2 must be at most \u20b910,00,00,000."},
      {DocOp::Challan, R"({"productId": "p", "quantity": 1000001})",
       "lines.1.quantity: Quantity on line 2 must be at most 10,00,000."},
      // A challan sends no price, so its rate is not looked at.
      {DocOp::Challan, R"({"productId": "p", "quantity": 2, "rate": 1e300})", "none"},
  };
  for (const auto& [op, line, expected] : cases) {
    SCOPED_TRACE(line);
    nlohmann::json doc{{"customerId", "c1"}, {"lines", {{{"productId", "p"}, {"quantity", 1}, {"rate", 5}}}}};
    doc["lines"].push_back(nlohmann::json::parse(line));
    const DocOp kind = op;  // clang 14 cannot capture a structured binding
    EXPECT_EQ(refusalOf([&] { buildDocPayload(kind, doc.get<DocInput>(), clock); }), expected);
  }
}

// ---- payment ----

TEST_F(PayloadsTest, PaymentIsRoundedAndDatedByItsDay) {
  // The day is before the clock's, so the payment is stamped at its local noon. Half a paisa
  // rounds up, taking 166.665 to 166.67, and a reference made only of blanks is left out.
  const auto yesterday = input<PaymentInput>(R"({"invoiceId": "inv1", "amount": 166.665, "mode": "UPI",
      "paymentDate": "2026-12-14", "referenceNumber": "   ", "notes": " Half now "})");
  expectPayload(buildPaymentPayload(yesterday, clock), R"({"invoiceId": "inv1", "amount": 166.67, "mode": "UPI",
      "paymentDate": "2026-12-14T06:30:00.000Z", "notes": "Half now"})");

  // The payment day is the clock's own local day, so the exact moment is sent instead of noon. The
  // reference is kept as text, which preserves the leading zeros of 004512.
  const auto today = input<PaymentInput>(R"({"invoiceId": "inv1", "amount": 600, "mode": "CHEQUE",
      "paymentDate": "2026-12-15", "referenceNumber": " 004512 "})");
  expectPayload(buildPaymentPayload(today, clock), R"({"invoiceId": "inv1", "amount": 600, "mode": "CHEQUE",
      "paymentDate": "2026-12-15T09:41:27.125Z", "referenceNumber": "004512"})");
}

TEST_F(PayloadsTest, PaymentWithoutAReadableDateIsRefused) {
  // Covers no date, a date in another order and a well-formed date that does not exist. All three
  // must throw, even though the same texts on a quotation or order would simply date it now.
  for (const char* day : {"", "14/12/2026", "2026-02-30"}) {
    PaymentInput payment;
    payment.invoiceId = "inv1";
    payment.amount = 10;
    payment.paymentDate = day;
    EXPECT_THROW(buildPaymentPayload(payment, clock), std::invalid_argument) << day;
  }
}

// ---- customer ----

const std::regex UUID_V4{"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"};

TEST(CustomerPayload, PartiesFormSendsEveryFieldInOrder) {
  const auto customer = input<CustomerInput>(R"({
    "id": "cust-1", "customerName": " Asha Traders ", "contactPerson": "Asha", "phone": " 98200 11111 ",
    "email": "asha@example.in", "gstType": "REGISTERED", "gstin": "27abcde1234f1z0", "pan": "abcde1234f",
    "city": "Pune", "stateCode": "27", "pincode": "411001", "billingAddress": "12 MG Road",
    "shippingAddress": " Plot 4, Chakan ", "openingBalance": "-250.5", "creditLimit": "", "creditDays": "45.6",
    "addressCombos": [
      {"name": " HO ", "billTo": " 12 MG Road ", "billToGstin": "27abcde1234f1z0", "shipTo": "Plot 4", "shipToStateCode": "27"},
      {"name": "  ", "billTo": "dropped", "billToGstin": "", "shipTo": "", "shipToStateCode": ""},
      {"name": "Plant", "billTo": "", "billToGstin": "", "shipTo": "Hosur", "shipToStateCode": ""}
    ]})");
  expectPayload(buildCustomerPayload(customer), R"({
    "id": "cust-1", "customerName": "Asha Traders", "contactPerson": "Asha", "phone": "9820011111",
    "email": "asha@example.in", "gstin": "27ABCDE1234F1Z0", "pan": "ABCDE1234F", "city": "Pune",
    "stateCode": "27", "state": "Maharashtra", "pincode": "411001", "billingAddress": "12 MG Road",
    "shippingAddresses": [{"label": "Shipping", "address": "Plot 4, Chakan"}], "gstType": "REGISTERED",
    "openingBalance": -250.5, "creditDays": 46,
    "addressCombos": [
      {"name": "HO", "billTo": "12 MG Road", "billToGstin": "27ABCDE1234F1Z0", "shipTo": "Plot 4", "shipToStateCode": "27"},
      {"name": "Plant", "billTo": "", "billToGstin": "", "shipTo": "Hosur", "shipToStateCode": ""}
    ]})");
}

TEST(CustomerPayload, BareCustomerGetsAFreshIdAndOnlyWhatWasTyped) {
  const auto customer = input<CustomerInput>(R"({"customerName": "Walk-in", "phone": "  ", "creditDays": 30,
      "addressCombos": [{"name": "", "billTo": "x", "billToGstin": "", "shipTo": "", "shipToStateCode": ""}]})");
  // Building twice from the same input shows that a new id is minted on each call. A caller that
  // needs the id must therefore take it from the payload it queues, not from a second build.
  const ordered_json first = buildCustomerPayload(customer);
  const ordered_json second = buildCustomerPayload(customer);
  EXPECT_TRUE(std::regex_match(first.at("id").get<std::string>(), UUID_V4)) << first.dump();
  EXPECT_NE(first.at("id"), second.at("id"));
  // The id is random, so it is checked by pattern and then erased from a copy before the remaining
  // fields are compared as text.
  ordered_json rest = first;
  rest.erase("id");
  expectPayload(rest, R"({"customerName": "Walk-in", "gstType": "UNREGISTERED", "creditDays": 30})");
}

TEST(CustomerPayload, NumberBoxesAndStatesFollowTheFormsRules) {
  struct Case {
    const char* fields;
    const char* expectedTail;  // the payload after gstType
  };
  // Credit days are rounded to a whole number and held between 0 and 365, so 400 becomes 365, -3
  // becomes 0 and 7.5 becomes 8. The balance and the limit keep their decimals. A typed limit of 0
  // is sent, since only a blank box means none.
  const std::vector<Case> cases{
      {R"("creditDays": "")", R"(})"},
      {R"("creditDays": "400")", R"(,"creditDays":365})"},
      {R"("creditDays": "-3")", R"(,"creditDays":0})"},
      {R"("creditDays": "abc")", R"(,"creditDays":0})"},
      {R"("creditDays": 7.5)", R"(,"creditDays":8})"},
      {R"("openingBalance": "abc", "creditLimit": "0")", R"(,"openingBalance":0,"creditLimit":0})"},
      {R"("creditLimit": " 5000.75 ")", R"(,"creditLimit":5000.75})"},
  };
  for (const Case& c : cases) {
    const std::string text = std::string{R"({"id": "x", "customerName": "A", )"} + c.fields + "}";
    const std::string payload = buildCustomerPayload(json::parse(text).get<CustomerInput>()).dump();
    const std::string expected = std::string{R"("gstType":"UNREGISTERED")"} + c.expectedTail;
    // Comparing from gstType to the end, closing brace included, proves that nothing follows the
    // expected fields. If gstType were missing, substr would throw, which also fails the test.
    EXPECT_EQ(payload.substr(payload.find(R"("gstType")")), expected) << c.fields;
  }
  // A code the state list does not know goes without a name.
  expectPayload(buildCustomerPayload(input<CustomerInput>(R"({"id": "x", "customerName": "A", "stateCode": "99"})")),
                R"({"id": "x", "customerName": "A", "stateCode": "99", "gstType": "UNREGISTERED"})");
}

TEST(CustomerPayload, BlankNameIsRefusedByBothForms) {
  // The name is judged after trimming, so a name made of spaces is refused by the full form just
  // as an empty one is by the quick form.
  EXPECT_THROW(buildCustomerPayload(input<CustomerInput>(R"({"customerName": "   "})")), std::invalid_argument);
  EXPECT_THROW(buildQuickCustomerPayload(input<QuickCustomerInput>(R"({"customerName": ""})")), std::invalid_argument);
}

TEST(QuickCustomerPayload, GstinDecidesTheTypeAndSeedsTheState) {
  expectPayload(buildQuickCustomerPayload(input<QuickCustomerInput>(R"({
      "id": "q1", "customerName": " Ravi Stores ", "phone": " 98450 22222 ", "gstin": " 29abcde1234f1zw ",
      "city": " Bengaluru ", "billingAddress": " 4 Brigade Rd "})")),
                R"({"id": "q1", "customerName": "Ravi Stores", "phone": "9845022222", "gstin": "29ABCDE1234F1ZW",
      "gstType": "REGISTERED", "stateCode": "29", "state": "Karnataka", "city": "Bengaluru",
      "billingAddress": "4 Brigade Rd"})");
  // A chosen state stands over the GSTIN's; no GSTIN makes an unregistered party.
  expectPayload(buildQuickCustomerPayload(input<QuickCustomerInput>(
                    R"({"id": "q2", "customerName": "B", "gstin": "29ABCDE1234F1ZW", "stateCode": "27"})")),
                R"({"id": "q2", "customerName": "B", "gstin": "29ABCDE1234F1ZW", "gstType": "REGISTERED",
      "stateCode": "27", "state": "Maharashtra"})");
  expectPayload(buildQuickCustomerPayload(input<QuickCustomerInput>(
                    R"({"id": "q3", "customerName": "C", "gstin": "  ", "stateCode": "07", "phone": ""})")),
                R"({"id": "q3", "customerName": "C", "gstType": "UNREGISTERED", "stateCode": "07", "state": "Delhi"})");
  const ordered_json minted = buildQuickCustomerPayload(input<QuickCustomerInput>(R"({"customerName": "E"})"));
  EXPECT_TRUE(std::regex_match(minted.at("id").get<std::string>(), UUID_V4)) << minted.dump();
}

// ---- item ----

TEST(ItemPayload, FullItemInOrder) {
  // The boxes come as text and must leave as numbers: "50" goes as 50 and "42.5" as 42.5. The two
  // flags are sent only when true, so trackSerial appears and isService does not. A blank brand is
  // left out.
  const auto item = input<ItemInput>(R"({
    "id": "i1", "name": " USB cable ", "sku": " USB-1M ", "unit": "PCS", "hsnCode": "8544", "sellingPrice": "0",
    "costPrice": "42.5", "taxRate": "18", "category": "Cables", "brand": " ", "barcode": "8901234567890",
    "secondaryUnit": "BOX", "conversionRate": "50", "mrp": "199", "reorderLevel": "0", "description": " 1 m braided ",
    "openingStock": "0", "discountValue": "5", "discountType": "FLAT", "commissionType": "PERCENTAGE",
    "commissionRate": "2.5", "trackSerial": true, "isService": false})");
  // A price of 0 is sent; opening stock 0 is not (no movement to book).
  expectPayload(buildItemPayload(item), R"({
    "id": "i1", "name": "USB cable", "sku": "USB-1M", "unit": "PCS", "hsnCode": "8544", "sellingPrice": 0,
    "costPrice": 42.5, "taxRate": 18, "category": "Cables", "barcode": "8901234567890", "secondaryUnit": "BOX",
    "conversionRate": 50, "mrp": 199, "reorderLevel": 0, "description": "1 m braided", "discountValue": 5,
    "discountType": "FLAT", "commissionType": "PERCENTAGE", "commissionRate": 2.5, "trackSerial": true})");
}

TEST(ItemPayload, DiscountsCommissionsAndFlagsNeedTheirPartners) {
  // Some fields mean nothing alone. A commission needs both its type and its rate, and a discount
  // of 0 takes its FLAT type out with it. A discount without a type falls back to PERCENT. Opening
  // stock is sent under the name stockQuantity.
  const std::vector<std::pair<const char*, const char*>> cases{
      // commission rate without a type, a type without a rate, discount 0
      {R"("commissionRate": "3", "discountValue": "0", "discountType": "FLAT")", R"({"id":"i","name":"N"})"},
      {R"("commissionType": "FIXED", "commissionRate": "")", R"({"id":"i","name":"N"})"},
      {R"("commissionType": "", "commissionRate": "4")", R"({"id":"i","name":"N"})"},
      {R"("discountValue": "2.5")", R"({"id":"i","name":"N","discountValue":2.5,"discountType":"PERCENT"})"},
      {R"("openingStock": "12", "isService": true, "trackSerial": false)",
       R"({"id":"i","name":"N","stockQuantity":12,"isService":true})"},
  };
  for (const auto& [fields, expected] : cases) {
    const std::string text = std::string{R"({"id": "i", "name": "N", )"} + fields + "}";
    // The expected text is compared as written, without being parsed first, so these literals must
    // stay compact and in the payload's key order.
    EXPECT_EQ(buildItemPayload(json::parse(text).get<ItemInput>()).dump(), expected) << fields;
  }
  EXPECT_THROW(buildItemPayload(input<ItemInput>(R"({"name": " "})")), std::invalid_argument);
}

// ---- stock count ----

TEST_F(PayloadsTest, StockCountCarriesWhatEachLineWasCountedAgainst) {
  // The second figure of each line is what turns a count into a change: 12 counted against 10
  // means 2 more, however stock moves before the count is applied. A figure of 0 is still sent,
  // because it says the sheet showed none.
  const auto count = input<StockCountInput>(R"({"reason": "DAMAGE", "godownId": "g1", "notes": " Rain leak ",
      "lines": [{"productId": "p1", "countedQty": 12, "countedAgainstQty": 10},
                {"productId": "p2", "countedQty": 0.5, "countedAgainstQty": 0}]})");
  expectPayload(buildStockCountPayload(count, clock), R"({"reason": "DAMAGE", "godownId": "g1", "notes": "Rain leak",
      "countedAt": "2026-12-15T09:41:27.125Z",
      "lines": [{"productId": "p1", "countedQty": 12, "countedAgainstQty": 10},
                {"productId": "p2", "countedQty": 0.5, "countedAgainstQty": 0}]})");
  EXPECT_THROW(
      buildStockCountPayload(input<StockCountInput>(R"({"godownId": "g1", "notes": "  ", "lines": []})"), clock),
      std::invalid_argument);
}

// ---- goods receipt ----

TEST_F(PayloadsTest, ReceiptSendsAcceptedQuantitiesAndRejectionsApart) {
  // Each line tests one part of the acceptance rule: p1 takes 30 - 5 = 25, p2 has no rejection, p3
  // gives 0.1 - 0.0333 = 0.0667, rounded to 0.067, and p4 rejects more than was received, so it is
  // held at 0.
  const auto receipt = input<ReceiptInput>(R"({
    "supplierId": "s1", "receiptDate": "2026-03-01", "purchaseOrderId": "po1", "godownId": "",
    "partyInvoiceNo": " INV/77 ", "partyInvoiceDate": "2026-02-28", "vehicle": " rj14 ab 1234 ",
    "transporter": " VRL ", "lr": "  ", "notes": " Two cartons wet ",
    "lines": [
      {"productId": "p1", "received": 30, "rejected": 5, "rejectReason": " damaged ", "rate": 100,
       "discountPercent": 0, "gstRate": 18, "batch": " B1 ", "mfgDate": "2026-01-10", "expiryDate": "2027-01-10"},
      {"productId": "p2", "received": 3, "rejected": 0, "rejectReason": "", "rate": 50, "discountPercent": 2.5,
       "gstRate": 5, "batch": "", "mfgDate": "", "expiryDate": "", "trackSerial": true, "serials": ["A", "B", "C"]},
      {"productId": "p3", "received": 0.1, "rejected": 0.0333, "rejectReason": "short", "rate": 9, "gstRate": 0,
       "mfgDate": "10/01/2026"},
      {"productId": "p4", "received": 2, "rejected": 3, "rejectReason": "wrong item", "rate": 1, "gstRate": 0}
    ]})");
  // The receipt and party invoice dates go as instants at noon, while manufacture and expiry dates
  // stay plain days. The unreadable manufacture date on p3 is left out rather than refused. Its
  // rejected quantity keeps all four decimals, as only the accepted figure is rounded. The line
  // that accepted nothing is still sent, so its rejection is recorded.
  expectPayload(buildReceiptPayload(receipt, clock), R"({
    "supplierId": "s1", "receiptDate": "2026-03-01T06:30:00.000Z", "purchaseOrderId": "po1",
    "partyInvoiceNo": "INV/77", "partyInvoiceDate": "2026-02-28T06:30:00.000Z", "vehicleNumber": "RJ14 AB 1234",
    "transporterName": "VRL", "notes": "Two cartons wet",
    "items": [
      {"productId": "p1", "quantity": 25, "rate": 100, "gstRate": 18, "rejectedQty": 5, "rejectReason": "damaged",
       "batchNumber": "B1", "mfgDate": "2026-01-10", "expiryDate": "2027-01-10"},
      {"productId": "p2", "quantity": 3, "rate": 50, "gstRate": 5, "discountPercent": 2.5, "serialNumbers": ["A", "B", "C"]},
      {"productId": "p3", "quantity": 0.067, "rate": 9, "gstRate": 0, "rejectedQty": 0.0333, "rejectReason": "short"},
      {"productId": "p4", "quantity": 0, "rate": 1, "gstRate": 0, "rejectedQty": 3, "rejectReason": "wrong item"}
    ]})");
}

TEST_F(PayloadsTest, ReceiptWithoutAReadableDateIsRefused) {
  // The supplier is set so that the day is the fault under test. Unlike the optional dates on a
  // line, the receipt's own date has no fallback.
  for (const char* day : {"", "01/03/2026"}) {
    ReceiptInput receipt;
    receipt.supplierId = "s1";
    receipt.receiptDate = day;
    EXPECT_THROW(buildReceiptPayload(receipt, clock), std::invalid_argument) << day;
  }
}

// The modes a bill takes money by: the form offers the same list the core holds to.
TEST(BillPayModes, AreTheSharedTable) {
  std::ifstream in{std::string{KOVO_VECTORS_DIR} + "/bill_pay_modes.json"};
  ASSERT_TRUE(in) << "cannot read the pay mode table";
  const nlohmann::json table = nlohmann::json::parse(in);
  std::vector<std::string> shared;
  for (const nlohmann::json& mode : table.at("payModes")) shared.push_back(mode.at("value"));
  EXPECT_EQ(shared, std::vector<std::string>(BILL_PAY_MODES.begin(), BILL_PAY_MODES.end()));
}

}  // namespace
}  // namespace kovo
