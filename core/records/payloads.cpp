#include "core/records/payloads.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "core/app/ids.h"
#include "core/app/text.h"
#include "core/app/validation.h"
#include "core/records/arithmetic.h"
#include "core/records/bounds.h"
#include "core/records/party_checks.h"
#include "core/sync/ops.h"

namespace kovo {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// ---- reading input records ----

std::optional<std::string> optText(const json& j, const char* key) {
  // A missing key and a JSON null both read as no value, but an empty string is kept as a value;
  // dropping blanks is left to the put helpers. A value that is not a string throws.
  const auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<bool> optBool(const json& j, const char* key) {
  const auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  return it->get<bool>();
}

// Strict, unlike numberBox: text in place of a number throws here instead of being parsed. The
// fallback covers only a missing key or null.
double number(const json& j, const char* key, double fallback = 0) {
  const auto it = j.find(key);
  if (it == j.end() || it->is_null()) return fallback;
  return it->get<double>();
}

// The fallback stands in for a missing key or null, not for an empty string, so a mode sent as ""
// stays "" and does not become the default.
std::string text(const json& j, const char* key, const std::string& fallback = "") {
  return optText(j, key).value_or(fallback);
}

std::vector<std::string> textList(const json& j, const char* key) {
  const auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  return it->get<std::vector<std::string>>();
}

// Each element goes through the from_json overload for T, so one bad element throws and no partial
// list comes back. A missing list is an empty one, and the callers decide whether that is allowed.
template <class T>
std::vector<T> list(const json& j, const char* key) {
  const auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  return it->get<std::vector<T>>();
}

// A form's number box: a number, or the text typed. Blank text is no value;
// text that does not read as a number counts as 0.
std::optional<double> numberBox(const json& j, const char* key) {
  const auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  if (it->is_number()) return it->get<double>();
  const std::string typed = trim(it->get<std::string>());
  if (typed.empty()) return std::nullopt;
  double value = 0;
  const char* first = typed.data();
  const char* last = first + typed.size();
  // std::from_chars does not accept a leading plus sign, so it has to be stepped over first.
  if (*first == '+') ++first;  // "+5" reads as 5, as a number box would take it
  const auto [ptr, ec] = std::from_chars(first, last, value);
  // The whole text must be consumed: "12abc" stops at the a and counts as 0, and so does "1,200",
  // which stops at the comma. The finite test is needed because from_chars also reads "inf" and
  // "nan".
  if (ec != std::errc{} || ptr != last || !std::isfinite(value)) return 0.0;
  return value;
}

// ---- writing payloads ----

// Whole numbers go as integers ("quantity":3, not 3.0), as the service's own
// clients write them; anything else as the shortest decimal that reads back.
ordered_json num(double value) {
  // Below this bound a double holds every whole number exactly and the cast to a 64-bit integer
  // cannot overflow. 3.0 goes out as 3 and 2.5 stays 2.5; NaN fails the equality and infinity
  // fails the bound, so neither reaches the cast.
  constexpr double SAFE = 9007199254740992.0;  // 2^53
  if (value == std::trunc(value) && std::fabs(value) < SAFE) return static_cast<std::int64_t>(value);
  return value;
}

// Ids are sent when not empty; they are never trimmed (an id is not typed).
bool hasId(const std::optional<std::string>& id) { return id && !id->empty(); }

// The key is written only when something is left after trimming, so a box holding just spaces is
// treated like one never filled in.
void putText(ordered_json& p, const char* key, const std::optional<std::string>& value) {
  if (auto t = trimmedOrNone(value)) p[key] = std::move(*t);
}

// Same rule as putText, with ASCII letters raised, for codes such as a GSTIN, PAN or vehicle
// number that are typed in either case.
void putUpper(ordered_json& p, const char* key, const std::optional<std::string>& value) {
  if (auto t = trimmedOrNone(value)) p[key] = asciiUpper(*t);
}

void putId(ordered_json& p, const char* key, const std::optional<std::string>& id) {
  if (hasId(id)) p[key] = *id;
}

// A day as the plain text the service takes for line dates; unreadable text is left out.
void putDay(ordered_json& p, const char* key, const std::optional<std::string>& day, const Clock& clock) {
  // dayToIso serves only as a test here and its instant is thrown away. It takes exactly ten
  // characters, so the day must arrive without surrounding spaces to be sent.
  if (day && dayToIso(*day, clock)) p[key] = *day;
}

// A given id is kept after trimming, so building the same record again yields the same id. Without
// one, each call mints a new id, and two builds of the same input then describe two records.
std::string mintedId(const std::optional<std::string>& given) {
  if (auto id = trimmedOrNone(given)) return *id;
  return newUuid();
}

std::string requiredName(const char* field, const std::string& name, const char* message) {
  auto t = trimmedOrNone(std::string_view{name});
  if (!t) throw ValidationError{field, message};
  if (const auto f = nameFault(*t)) throw ValidationError{field, f->text};
  return *t;
}

// A text field sent when set, refused (naming `field`) when it cannot be right.
void refuseFault(const std::string& field, const std::optional<std::string>& value,
                 std::optional<FieldFault> (*check)(std::string_view)) {
  const auto t = trimmedOrNone(value);
  if (!t) return;
  if (const auto f = check(*t)) throw ValidationError{field, f->text};
}

// The phone as its ten digits, when one is typed (refuseFault has passed it).
void putPhone(ordered_json& p, const std::optional<std::string>& phone) {
  if (trimmedOrNone(phone)) p["phone"] = phoneDigits(*phone);
}

// A figure sent when set, refused (naming `field`) past its bound.
void refuseFigure(const std::string& field, const std::optional<double>& value, const FigureBound& bound) {
  if (!value) return;
  if (auto words = figureFault(*value, bound)) throw ValidationError{field, *words};
}

// The local calendar date today, as YYYY-MM-DD.
std::string todayIso(const Clock& clock) {
  const auto today = clock.localToday();
  // Ten characters and the terminator fit with room to spare. The zero padding matters: isToday
  // and checkBillForIssue compare this result as text with a typed day.
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(today.year()), static_cast<unsigned>(today.month()),
                static_cast<unsigned>(today.day()));
  return buf;
}

bool isToday(const std::string& day, const Clock& clock) { return day == todayIso(clock); }

// A picked day as the instant a record carries: the moment itself when the
// day is today (the receipt or bill is being made now), else that day's noon.
std::optional<std::string> dayOrNow(const std::string& day, const Clock& clock) {
  // The result is empty only when the day is unreadable, and the callers treat that differently: a
  // payment is refused, while a bill falls back to the current moment.
  if (isToday(day, clock)) return clock.nowIso();
  return dayToIso(day, clock);
}

}  // namespace

// Accepts exactly YYYY-MM-DD and returns local noon of that day as a UTC instant, or nothing when
// the text is malformed or the day does not exist. Noon keeps the UTC date equal to the local one
// for offsets under twelve hours: at +05:30 it is 06:30 UTC on the same day, where local midnight
// would be 18:30 on the day before.
std::optional<std::string> dayToIso(std::string_view text, const Clock& clock) {
  using namespace std::chrono;
  // The length is tested first, which keeps the fixed positions used below inside the text.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  // Every other position must be a digit, so the from_chars calls below cannot fail and their
  // result needs no check. It also keeps out a minus sign, which from_chars would accept.
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  const auto field = [&](std::size_t at, std::size_t len) {
    int v = 0;
    std::from_chars(text.data() + at, text.data() + at + len, v);
    return v;
  };
  const year_month_day day{year{field(0, 4)}, month{static_cast<unsigned>(field(5, 2))},
                           std::chrono::day{static_cast<unsigned>(field(8, 2))}};
  // Digits alone do not make a day: this turns away month 13, or 30 February, and applies the leap
  // year rule.
  if (!day.ok()) return std::nullopt;
  return toIsoUtc(clock.localDateTimeToWall(day, hours{12}));
}

// ---- quotation, sale order, challan ----

std::string_view docOpName(DocOp op) {
  switch (op) {
    case DocOp::Quotation:
      return ops::quotationCreate;
    case DocOp::SaleOrder:
      return ops::saleOrderCreate;
    case DocOp::Challan:
      return ops::challanCreate;
  }
  // Reached only by a value that has no case above, for example an integer cast to DocOp.
  throw std::invalid_argument{"unknown document op"};
}

// Searches through docOpName, so each name is written in one place. A new kind of document needs
// both a case in that switch and an entry in this list, or its name will not be recognised here.
DocOp docOpFromName(std::string_view name) {
  for (DocOp op : {DocOp::Quotation, DocOp::SaleOrder, DocOp::Challan})
    if (docOpName(op) == name) return op;
  throw std::invalid_argument{"Not a document op: " + std::string{name}};
}

// Only the product and the quantity must be present. A missing rate, discount or GST reads as 0,
// which checkDocLines accepts.
void from_json(const json& j, DocLineInput& line) {
  line.productId = j.at("productId").get<std::string>();
  line.quantity = j.at("quantity").get<double>();
  line.rate = number(j, "rate");
  line.discountPercent = number(j, "discountPercent");
  line.gstRate = number(j, "gstRate");
  line.hsnCode = optText(j, "hsnCode");
  line.remarks = optText(j, "remarks");
  line.godownId = optText(j, "godownId");
  line.trackSerial = optBool(j, "trackSerial").value_or(false);
  line.serials = textList(j, "serials");
}

void from_json(const json& j, DocInput& doc) {
  doc.customerId = j.at("customerId").get<std::string>();
  doc.lines = list<DocLineInput>(j, "lines");
  doc.notes = optText(j, "notes");
  doc.docDate = optText(j, "docDate");
  doc.untilDate = optText(j, "untilDate");
  doc.transporterName = optText(j, "transporterName");
  doc.vehicleNumber = optText(j, "vehicleNumber");
  doc.deliveryAddress = optText(j, "deliveryAddress");
  doc.lrNumber = optText(j, "lrNumber");
  doc.saleOrderId = optText(j, "saleOrderId");
  doc.godownId = optText(j, "godownId");
  doc.salespersonId = optText(j, "salespersonId");
  doc.placeOfSupply = optText(j, "placeOfSupply");
  // Left optional, like applyRoundOff below, because absent and false are sent differently; submit
  // can default to false since only true has an effect.
  doc.taxInclusive = optBool(j, "taxInclusive");
  doc.termsAndConditions = optText(j, "termsAndConditions");
  doc.status = optText(j, "status");
  doc.billingAddress = optText(j, "billingAddress");
  doc.shippingAddress = optText(j, "shippingAddress");
  doc.billingGstin = optText(j, "billingGstin");
  doc.deliveryInstructions = optText(j, "deliveryInstructions");
  doc.applyRoundOff = optBool(j, "applyRoundOff");
  doc.submit = optBool(j, "submit").value_or(false);
}

namespace {

// A null orderGodown means the document is not a sale order, and the line's warehouse is then not
// sent. A pointer to an empty value means an order without a warehouse, so a line's own is sent.
// With the order on W1, a line on W1 omits the key and a line on W2 carries it.
ordered_json pricedLine(const DocLineInput& line, const std::optional<std::string>* orderGodown) {
  ordered_json item;
  item["productId"] = line.productId;
  item["quantity"] = num(line.quantity);
  item["rate"] = num(line.rate);
  // Absent and zero mean the same to the service; sending only what was
  // entered keeps the sync log readable.
  if (line.discountPercent != 0) item["discountPercent"] = num(line.discountPercent);
  item["gstRate"] = num(line.gstRate);
  putText(item, "hsnCode", line.hsnCode);
  putText(item, "remarks", line.remarks);
  // A sale order line names its warehouse only when it is not the order's.
  if (orderGodown && hasId(line.godownId) && !(hasId(*orderGodown) && **orderGodown == *line.godownId))
    item["godownId"] = *line.godownId;
  return item;
}

// Carries no price or tax. The line's remarks go under "description" here, whereas pricedLine
// sends them as "remarks". Serials are sent only for a tracked item, so a list left over on an
// untracked line is ignored.
ordered_json challanLine(const DocLineInput& line) {
  ordered_json item;
  item["productId"] = line.productId;
  item["quantity"] = num(line.quantity);
  putText(item, "description", line.remarks);
  if (line.trackSerial && !line.serials.empty()) item["serialNumbers"] = line.serials;
  return item;
}

}  // namespace

namespace {

// A figure of a line past its bound, either way: "{what} on line N must be
// at most …", naming the field under the line's prefix `at`.
void checkLineFigure(const std::string& at, const char* field, const char* what, std::size_t index, double value,
                     double max, bool rupees) {
  if (!withinBound(std::fabs(value), max))
    throw ValidationError{at + field, atMost(std::string{what} + " on line " + std::to_string(index + 1), max, rupees)};
}
void checkLineQuantity(const std::string& at, std::size_t index, double quantity) {
  checkLineFigure(at, "quantity", "Quantity", index, quantity, MAX_LINE_QUANTITY, false);
}
void checkLineRate(const std::string& at, std::size_t index, double rate) {
  checkLineFigure(at, "rate", "Rate", index, rate, MAX_RATE, true);
}

// Figures typed into a line are sent as typed, so one outside its meaning
// would reach the service as a negative document or a tax it cannot file.
void checkDocLines(DocOp op, const std::vector<DocLineInput>& lines) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const DocLineInput& line = lines[i];
    const std::string at = "lines." + std::to_string(i) + ".";
    if (!(line.quantity >= 0)) throw ValidationError{at + "quantity", "Quantity cannot be negative."};
    checkLineQuantity(at, i, line.quantity);
    if (op == DocOp::Challan) continue;  // a challan sends no price
    if (!(line.rate >= 0)) throw ValidationError{at + "rate", "Rate cannot be negative."};
    checkLineRate(at, i, line.rate);
    if (!(line.discountPercent >= 0 && line.discountPercent <= 100))
      throw ValidationError{at + "discountPercent", "Discount must be between 0 and 100."};
    if (!(line.gstRate >= 0 && line.gstRate <= 100))
      throw ValidationError{at + "gstRate", "GST must be between 0 and 100."};
  }
}

// The second date is compared as a calendar day with the document's own.
void checkUntilDate(DocOp op, const DocInput& doc, const Clock& clock) {
  if (op == DocOp::Challan || !doc.docDate || !doc.untilDate) return;
  // An unreadable date is not an error at this point, since buildDocPayload replaces or omits it.
  // Passing this test also proves that both texts are zero-padded YYYY-MM-DD, which the next
  // comparison relies on.
  if (!dayToIso(*doc.docDate, clock) || !dayToIso(*doc.untilDate, clock)) return;
  // Padded year-month-day text sorts in calendar order, so comparing strings is enough. Equal days
  // are allowed.
  if (*doc.untilDate >= *doc.docDate) return;
  throw ValidationError{"untilDate", op == DocOp::Quotation ? "Valid until cannot be before the quotation date."
                                                            : "Expected delivery cannot be before the order date."};
}

}  // namespace

// Both checks run before anything is built, so a refused document throws and yields no partial
// payload. The three kinds share the customer, notes and date, and then branch.
ordered_json buildDocPayload(DocOp op, const DocInput& doc, const Clock& clock) {
  checkDocLines(op, doc.lines);
  checkUntilDate(op, doc, clock);
  // A missing or unreadable date becomes the current moment. A readable one becomes noon even when
  // it is today, unlike a bill or payment, which go through dayOrNow.
  const std::string instant = (doc.docDate ? dayToIso(*doc.docDate, clock) : std::nullopt).value_or(clock.nowIso());
  const std::optional<std::string> until = doc.untilDate ? dayToIso(*doc.untilDate, clock) : std::nullopt;
  ordered_json p = ordered_json::object();
  p["customerId"] = doc.customerId;
  putText(p, "notes", doc.notes);

  // A challan returns from inside this block, so the tax, terms and place of supply fields further
  // down are not sent for it, nor is a second date.
  if (op == DocOp::Challan) {
    p["challanDate"] = instant;
    ordered_json items = ordered_json::array();
    for (const DocLineInput& line : doc.lines) items.push_back(challanLine(line));
    p["items"] = std::move(items);
    putText(p, "lrNumber", doc.lrNumber);
    putId(p, "godownId", doc.godownId);
    putText(p, "transporterName", doc.transporterName);
    putUpper(p, "vehicleNumber", doc.vehicleNumber);
    putText(p, "deliveryAddress", doc.deliveryAddress);
    // The link lets the service mark the order delivered and refuse over-dispatch.
    putId(p, "saleOrderId", doc.saleOrderId);
    // Without submit no status key is written at all, even if the input carries a status; that
    // field is read only for sale orders.
    if (doc.submit) p["status"] = "DISPATCHED";
    return p;
  }

  if (op == DocOp::Quotation) {
    p["quotationDate"] = instant;
    if (until) p["validUntil"] = *until;
  } else {
    p["orderDate"] = instant;
    if (until) p["expectedDate"] = *until;
    putId(p, "salespersonId", doc.salespersonId);
    putId(p, "godownId", doc.godownId);
    putId(p, "status", doc.status);
    putText(p, "billingAddress", doc.billingAddress);
    putText(p, "shippingAddress", doc.shippingAddress);
    putUpper(p, "billingGstin", doc.billingGstin);
    putText(p, "deliveryInstructions", doc.deliveryInstructions);
    // Sent whenever a choice was made, so an explicit false reaches the service instead of being
    // dropped like a blank.
    if (doc.applyRoundOff) p["applyRoundOff"] = *doc.applyRoundOff;
  }
  // Absent means the company's default, which is not the same as false or blank.
  putId(p, "placeOfSupply", doc.placeOfSupply);
  if (doc.taxInclusive) p["taxInclusive"] = *doc.taxInclusive;
  putText(p, "termsAndConditions", doc.termsAndConditions);
  // The pointer itself tells pricedLine which kind of document it is working for, so a quotation
  // passes null even when a warehouse was entered.
  const std::optional<std::string>* orderGodown = op == DocOp::SaleOrder ? &doc.godownId : nullptr;
  ordered_json items = ordered_json::array();
  for (const DocLineInput& line : doc.lines) items.push_back(pricedLine(line, orderGodown));
  p["items"] = std::move(items);
  return p;
}

// ---- bill ----

void from_json(const json& j, BillLineInput& line) {
  line.productId = j.at("productId").get<std::string>();
  line.quantity = j.at("quantity").get<double>();
  line.rate = number(j, "rate");
  line.discountPercent = number(j, "discountPercent");
  line.gstRate = number(j, "gstRate");
  line.hsnCode = optText(j, "hsnCode");
  line.trackSerial = optBool(j, "trackSerial").value_or(false);
  line.serials = textList(j, "serials");
  line.godownId = optText(j, "godownId");
  // A locked line skips the serial checks in checkBillForIssue; nothing else here depends on the
  // flag.
  line.locked = optBool(j, "locked").value_or(false);
}

void from_json(const json& j, InvoiceInput& bill) {
  bill.invoiceType = text(j, "invoiceType", "CASH");
  bill.invoiceDate = optText(j, "invoiceDate");
  bill.dueDate = optText(j, "dueDate");
  if (const auto it = j.find("source"); it != j.end() && !it->is_null())
    bill.source = BillSource{it->at("kind").get<std::string>(), it->at("id").get<std::string>(), optText(*it, "number"),
                             optText(*it, "date")};
  bill.customerId = j.at("customerId").get<std::string>();
  bill.salespersonId = optText(j, "salespersonId");
  bill.placeOfSupply = optText(j, "placeOfSupply");
  bill.ewayBillNo = optText(j, "ewayBillNo");
  bill.taxInclusive = optBool(j, "taxInclusive").value_or(false);
  bill.godownId = optText(j, "godownId");
  bill.billingAddress = optText(j, "billingAddress");
  bill.billingGstin = optText(j, "billingGstin");
  bill.sameShipping = optBool(j, "sameShipping").value_or(true);
  bill.shippingAddress = optText(j, "shippingAddress");
  bill.lines = list<BillLineInput>(j, "lines");
  bill.notes = optText(j, "notes");
  bill.terms = optText(j, "terms");
  bill.payMode = text(j, "payMode", "CASH");
  bill.paid = numberBox(j, "paid");
}

// Sums the lines, rounds the grand total, then splits it into what is paid now and what stays due.
// buildInvoicePayload calls it too, so a screen using these totals agrees with the payment that is
// sent. No lines give zero throughout.
BillTotals billTotals(const InvoiceInput& bill) {
  BillTotals t;
  for (const BillLineInput& line : bill.lines) {
    const LineAmounts a = lineMath({line.quantity, line.rate, line.discountPercent, line.gstRate}, bill.taxInclusive);
    t.gross += a.gross;
    t.discount += a.discAmt;
    t.taxable += a.net;
    t.tax += a.taxAmt;
    // Exempt is a part of the taxable sum, not an addition to it, so it must not be added again
    // when making the total.
    if (line.gstRate == 0) t.exempt += a.net;
  }
  t.total = t.taxable + t.tax;
  t.grandTotal = roundMoney(t.total);
  // A stated amount wins; otherwise a CREDIT bill pays nothing now and other types pay in full.
  // For a bill of 500, a blank box gives 0 on CREDIT and 500 on CASH, and a typed 700 is cut to
  // 500 by the next step.
  const double asked = bill.paid ? *bill.paid : bill.invoiceType == "CREDIT" ? 0.0 : t.grandTotal;
  // Never below 0 nor above the bill (a negative bill takes no payment).
  t.paidNow = roundMoney(std::max(0.0, std::min(asked, t.grandTotal)));
  t.balanceDue = roundMoney(t.grandTotal - t.paidNow);
  return t;
}

void checkBillForIssue(const InvoiceInput& bill, const Clock& clock) {
  if (!hasId(bill.customerId))
    throw ValidationError{"customerId", "Choose the customer \u2014 a GST invoice needs one."};
  if (bill.lines.empty()) throw ValidationError{"lines", "Add at least one item."};
  if (bill.invoiceType == "CREDIT" && bill.dueDate && !trim(*bill.dueDate).empty()) {
    const std::string invoiceDay =
        bill.invoiceDate && !trim(*bill.invoiceDate).empty() ? trim(*bill.invoiceDate) : todayIso(clock);
    if (trim(*bill.dueDate) < invoiceDay) throw ValidationError{"dueDate", "Due date is before the invoice date."};
  }
  for (std::size_t i = 0; i < bill.lines.size(); ++i) {
    const BillLineInput& line = bill.lines[i];
    const std::string at = "lines." + std::to_string(i) + ".";
    if (!hasId(line.productId)) throw ValidationError{at + "productId", "Choose the item."};
    if (!(line.quantity > 0)) throw ValidationError{at + "quantity", "Quantity above zero."};
    // Before the serial count, which reads the quantity as a whole number.
    checkLineQuantity(at, i, line.quantity);
    if (line.trackSerial && !line.locked) {
      if (line.quantity != std::floor(line.quantity))
        throw ValidationError{at + "quantity", "Whole units for a serial-tracked item."};
      const auto picked = line.serials.size();
      if (static_cast<double>(picked) != line.quantity) {
        const auto wanted = static_cast<long long>(line.quantity);
        throw ValidationError{at + "serials", "Pick " + std::to_string(wanted) + " serial/IMEI number" +
                                                  (wanted == 1 ? "" : "s") + " (" + std::to_string(picked) +
                                                  " picked)."};
      }
    }
    // Figures outside their meaning would reach the service as a negative
    // bill or a tax it cannot file.
    if (line.rate < 0) throw ValidationError{at + "rate", "The rate cannot be below zero."};
    checkLineRate(at, i, line.rate);
    if (!(line.discountPercent >= 0 && line.discountPercent <= 100))
      throw ValidationError{at + "discountPercent", "The discount is a percentage from 0 to 100."};
    if (!(line.gstRate >= 0 && line.gstRate <= 100))
      throw ValidationError{at + "gstRate", "GST is a percentage from 0 to 100."};
  }
  if (!withinBound(billTotals(bill).grandTotal, MAX_GRAND_TOTAL))
    throw ValidationError{"grandTotal", atMost("The bill's total", MAX_GRAND_TOTAL, true)};
  // Below zero is held at zero and above the bill at the bill; past any bill it was never meant.
  if (bill.paid && !withinBound(*bill.paid, MAX_PAID))
    throw ValidationError{"paid", atMost("Paid now", MAX_PAID, true)};
}

// Assumes a bill that has passed checkBillForIssue, as it repeats none of those checks. The
// invoice number is supplied by the caller and written unchanged.
ordered_json buildInvoicePayload(const InvoiceInput& bill, const std::string& invoiceNumber, const Clock& clock) {
  const bool fromChallan = bill.source && bill.source->kind == "challan";
  const bool fromOrder = bill.source && bill.source->kind == "order";
  // The totals are not sent. They serve only to decide the counter payment fields below.
  const BillTotals totals = billTotals(bill);
  const std::optional<std::string> date = trimmedOrNone(bill.invoiceDate);

  ordered_json p = ordered_json::object();
  p["invoiceNumber"] = invoiceNumber;
  // A back-dated bill carries its day at noon; one dated today the moment of issue.
  p["issuedAt"] = (date ? dayOrNow(*date, clock) : std::nullopt).value_or(clock.nowIso());
  p["customerId"] = bill.customerId;
  // Final when it lands: a bill never goes to the service as a draft from here.
  p["intent"] = "finalise";
  // Goods on a challan have already left a warehouse; the bill moves no stock.
  if (!fromChallan) putId(p, "godownId", bill.godownId);
  if (bill.invoiceType == "CREDIT") putText(p, "dueDate", bill.dueDate);
  putText(p, "notes", bill.notes);
  putId(p, "salespersonId", bill.salespersonId);
  putId(p, "placeOfSupplyStateCode", bill.placeOfSupply);
  putText(p, "ewayBillNo", bill.ewayBillNo);
  putText(p, "billingAddress", bill.billingAddress);
  if (!bill.sameShipping) putText(p, "shippingAddress", bill.shippingAddress);
  putUpper(p, "billingGstin", bill.billingGstin);
  putText(p, "termsAndConditions", bill.terms);
  p["taxInclusive"] = bill.taxInclusive;
  // A mode alone means paid in full; neither field means nothing paid now.
  if (totals.paidNow > 0) {
    p["counterPaymentMode"] = bill.payMode;
    // paidNow is capped at the grand total, so anything below it is a part payment. On a bill of
    // 500, paying 500 sends the mode alone, paying 200 sends the mode and 200, and paying 0 sends
    // neither.
    if (totals.paidNow < totals.grandTotal) p["counterPaymentAmount"] = num(totals.paidNow);
  }
  // The source id goes under a key that depends on its kind, so at most one of these two links is
  // written.
  if (fromOrder) putId(p, "saleOrderId", bill.source->id);
  if (fromChallan) putId(p, "deliveryChallanId", bill.source->id);

  ordered_json items = ordered_json::array();
  for (const BillLineInput& line : bill.lines) {
    ordered_json item;
    item["productId"] = line.productId;
    item["quantity"] = num(line.quantity);
    item["unitPrice"] = num(line.rate);
    if (line.discountPercent != 0) item["discountPercent"] = num(line.discountPercent);
    item["gstRate"] = num(line.gstRate);
    putText(item, "hsnCode", line.hsnCode);
    if (line.trackSerial && !line.serials.empty()) item["serialNumbers"] = line.serials;
    // Same rule as for sale orders: a line names its warehouse only when it differs from the
    // bill's. From a challan none is named, matching the header.
    if (!fromChallan && hasId(line.godownId) && !(hasId(bill.godownId) && *bill.godownId == *line.godownId))
      item["godownId"] = *line.godownId;
    items.push_back(std::move(item));
  }
  p["items"] = std::move(items);
  return p;
}

// ---- payment ----

void from_json(const json& j, PaymentInput& payment) {
  payment.invoiceId = j.at("invoiceId").get<std::string>();
  payment.amount = j.at("amount").get<double>();
  payment.mode = text(j, "mode", "CASH");
  // A missing date becomes an empty string, which buildPaymentPayload refuses; it is not taken to
  // mean today.
  payment.paymentDate = text(j, "paymentDate");
  payment.referenceNumber = optText(j, "referenceNumber");
  payment.notes = optText(j, "notes");
}

ordered_json buildPaymentPayload(const PaymentInput& payment, const Clock& clock) {
  const std::optional<std::string> when = dayOrNow(trim(payment.paymentDate), clock);
  if (!when) throw ValidationError{"paymentDate", "Enter the payment date as a calendar date."};
  // Bounded as sent: to the paisa, as the panel counts it.
  const double amount = roundMoney(payment.amount);
  refuseFigure("amount", amount, PAYMENT_AMOUNT);
  ordered_json p = ordered_json::object();
  p["invoiceId"] = payment.invoiceId;
  p["amount"] = num(amount);
  p["mode"] = payment.mode;
  p["paymentDate"] = *when;
  putText(p, "referenceNumber", payment.referenceNumber);
  putText(p, "notes", payment.notes);
  return p;
}

// ---- customer ----

void from_json(const json& j, AddressComboInput& combo) {
  combo.name = text(j, "name");
  combo.billTo = text(j, "billTo");
  combo.billToGstin = text(j, "billToGstin");
  combo.shipTo = text(j, "shipTo");
  combo.shipToStateCode = text(j, "shipToStateCode");
}

void from_json(const json& j, CustomerInput& customer) {
  customer.id = optText(j, "id");
  customer.customerName = text(j, "customerName");
  customer.contactPerson = optText(j, "contactPerson");
  customer.phone = optText(j, "phone");
  customer.email = optText(j, "email");
  customer.gstType = text(j, "gstType", "UNREGISTERED");
  customer.gstin = optText(j, "gstin");
  customer.pan = optText(j, "pan");
  customer.city = optText(j, "city");
  customer.stateCode = optText(j, "stateCode");
  customer.pincode = optText(j, "pincode");
  customer.billingAddress = optText(j, "billingAddress");
  customer.shippingAddress = optText(j, "shippingAddress");
  // These three are number boxes: left blank they stay unset and are omitted, while a typed 0 is
  // kept and sent.
  customer.openingBalance = numberBox(j, "openingBalance");
  customer.creditLimit = numberBox(j, "creditLimit");
  customer.creditDays = numberBox(j, "creditDays");
  customer.addressCombos = list<AddressComboInput>(j, "addressCombos");
}

void from_json(const json& j, QuickCustomerInput& customer) {
  customer.id = optText(j, "id");
  customer.customerName = text(j, "customerName");
  customer.phone = optText(j, "phone");
  customer.gstin = optText(j, "gstin");
  customer.stateCode = optText(j, "stateCode");
  customer.city = optText(j, "city");
  customer.billingAddress = optText(j, "billingAddress");
}

namespace {

// stateCode when one is chosen; the name only for a code the state list knows.
void putState(ordered_json& p, const std::optional<std::string>& stateCode) {
  const auto code = trimmedOrNone(stateCode);
  if (!code) return;
  p["stateCode"] = *code;
  // The code is already written by this point, so one that the list does not know still goes out,
  // only without a name.
  if (const auto name = stateName(*code)) p["state"] = std::string{*name};
}

}  // namespace

ordered_json buildCustomerPayload(const CustomerInput& c) {
  ordered_json p = ordered_json::object();
  p["id"] = mintedId(c.id);
  p["customerName"] = requiredName("customerName", c.customerName, "Enter the customer name.");
  refuseFault("phone", c.phone, phoneFault);
  refuseFault("gstin", c.gstin, gstinFault);
  refuseFault("pincode", c.pincode, pincodeFault);
  for (std::size_t i = 0; i < c.addressCombos.size(); ++i)
    if (trimmedOrNone(std::string_view{c.addressCombos[i].name}))
      refuseFault("addressCombos." + std::to_string(i) + ".billToGstin", c.addressCombos[i].billToGstin, gstinFault);
  refuseFigure("openingBalance", c.openingBalance, OPENING_BALANCE);
  refuseFigure("creditLimit", c.creditLimit, CREDIT_LIMIT);
  putText(p, "contactPerson", c.contactPerson);
  putPhone(p, c.phone);
  putText(p, "email", c.email);
  putUpper(p, "gstin", c.gstin);
  putUpper(p, "pan", c.pan);
  putText(p, "city", c.city);
  putState(p, c.stateCode);
  putText(p, "pincode", c.pincode);
  putText(p, "billingAddress", c.billingAddress);
  if (auto ship = trimmedOrNone(c.shippingAddress))
    p["shippingAddresses"] = ordered_json::array({ordered_json{{"label", "Shipping"}, {"address", *ship}}});
  p["gstType"] = c.gstType;
  if (c.openingBalance) p["openingBalance"] = num(*c.openingBalance);
  if (c.creditLimit) p["creditLimit"] = num(*c.creditLimit);
  // Held within the bound rather than refused: whatever arrives, the days sent can be meant.
  if (c.creditDays) p["creditDays"] = num(std::clamp(roundHalfUp(*c.creditDays, 0), 0.0, MAX_CREDIT_DAYS));
  ordered_json combos = ordered_json::array();
  for (const AddressComboInput& combo : c.addressCombos) {
    const auto name = trimmedOrNone(std::string_view{combo.name});
    if (!name) continue;
    ordered_json entry;
    entry["name"] = *name;
    entry["billTo"] = trim(combo.billTo);
    entry["billToGstin"] = asciiUpper(trim(combo.billToGstin));
    entry["shipTo"] = trim(combo.shipTo);
    entry["shipToStateCode"] = trim(combo.shipToStateCode);
    combos.push_back(std::move(entry));
  }
  if (!combos.empty()) p["addressCombos"] = std::move(combos);
  return p;
}

ordered_json buildQuickCustomerPayload(const QuickCustomerInput& c) {
  ordered_json p = ordered_json::object();
  p["id"] = mintedId(c.id);
  p["customerName"] = requiredName("customerName", c.customerName, "Enter the customer name.");
  refuseFault("phone", c.phone, phoneFault);
  refuseFault("gstin", c.gstin, gstinFault);
  putPhone(p, c.phone);
  const std::optional<std::string> gstin = trimmedOrNone(c.gstin);
  if (gstin) p["gstin"] = asciiUpper(*gstin);
  // The dialog cannot choose composition or consumer: a GSTIN makes a registered party.
  p["gstType"] = gstin ? "REGISTERED" : "UNREGISTERED";
  std::optional<std::string> stateCode = trimmedOrNone(c.stateCode);
  // A GSTIN begins with its state's code (gstinFault has made sure of it).
  if (!stateCode && gstin) stateCode = gstin->substr(0, 2);
  putState(p, stateCode);
  putText(p, "city", c.city);
  putText(p, "billingAddress", c.billingAddress);
  return p;
}

// ---- item ----

void from_json(const json& j, ItemInput& item) {
  item.id = optText(j, "id");
  item.name = text(j, "name");
  item.sku = optText(j, "sku");
  item.unit = optText(j, "unit");
  item.hsnCode = optText(j, "hsnCode");
  item.sellingPrice = numberBox(j, "sellingPrice");
  item.costPrice = numberBox(j, "costPrice");
  item.taxRate = numberBox(j, "taxRate");
  item.category = optText(j, "category");
  item.brand = optText(j, "brand");
  item.barcode = optText(j, "barcode");
  item.secondaryUnit = optText(j, "secondaryUnit");
  item.conversionRate = numberBox(j, "conversionRate");
  item.mrp = numberBox(j, "mrp");
  item.reorderLevel = numberBox(j, "reorderLevel");
  item.description = optText(j, "description");
  item.openingStock = numberBox(j, "openingStock");
  item.discountValue = numberBox(j, "discountValue");
  // The default matters only together with a discount, because buildItemPayload sends the type
  // only beside a nonzero value.
  item.discountType = text(j, "discountType", "PERCENT");
  item.commissionType = optText(j, "commissionType");
  item.commissionRate = numberBox(j, "commissionRate");
  item.trackSerial = optBool(j, "trackSerial").value_or(false);
  item.isService = optBool(j, "isService").value_or(false);
}

ordered_json buildItemPayload(const ItemInput& item) {
  const auto putNumber = [](ordered_json& p, const char* key, const std::optional<double>& value) {
    if (value) p[key] = num(*value);
  };
  ordered_json p = ordered_json::object();
  p["id"] = mintedId(item.id);
  p["name"] = requiredName("name", item.name, "Enter the item name.");
  refuseFigure("sellingPrice", item.sellingPrice, SELLING_PRICE);
  refuseFigure("costPrice", item.costPrice, COST_PRICE);
  if (item.taxRate && !withinBound(std::fabs(*item.taxRate), MAX_PERCENT))
    throw ValidationError{"taxRate", "GST % cannot be above 100."};
  refuseFigure("mrp", item.mrp, MRP);
  refuseFigure("openingStock", item.openingStock, OPENING_STOCK);
  refuseFigure("reorderLevel", item.reorderLevel, REORDER_LEVEL);
  refuseFigure("conversionRate", item.conversionRate, CONVERSION_RATE);
  refuseFigure("discountValue", item.discountValue, item.discountType == "FLAT" ? FLAT_DISCOUNT : PERCENT_DISCOUNT);
  // The rate goes only with its type, so it is bounded only then.
  if (hasId(item.commissionType))
    refuseFigure("commissionRate", item.commissionRate,
                 *item.commissionType == "FIXED" ? FIXED_COMMISSION : PERCENT_COMMISSION);
  putText(p, "sku", item.sku);
  putText(p, "unit", item.unit);
  putText(p, "hsnCode", item.hsnCode);
  putNumber(p, "sellingPrice", item.sellingPrice);
  putNumber(p, "costPrice", item.costPrice);
  putNumber(p, "taxRate", item.taxRate);
  putText(p, "category", item.category);
  putText(p, "brand", item.brand);
  putText(p, "barcode", item.barcode);
  putText(p, "secondaryUnit", item.secondaryUnit);
  putNumber(p, "conversionRate", item.conversionRate);
  putNumber(p, "mrp", item.mrp);
  putNumber(p, "reorderLevel", item.reorderLevel);
  putText(p, "description", item.description);
  // The service books opening stock as a movement; a zero movement is none.
  if (item.openingStock && *item.openingStock != 0) p["stockQuantity"] = num(*item.openingStock);
  if (item.discountValue && *item.discountValue != 0) {
    p["discountValue"] = num(*item.discountValue);
    p["discountType"] = item.discountType;
  }
  if (hasId(item.commissionType) && item.commissionRate) {
    p["commissionType"] = *item.commissionType;
    p["commissionRate"] = num(*item.commissionRate);
  }
  // The service defaults both to false, so false is never sent.
  if (item.trackSerial) p["trackSerial"] = true;
  if (item.isService) p["isService"] = true;
  return p;
}

// ---- stock count ----

void from_json(const json& j, StockCountLineInput& line) {
  line.productId = j.at("productId").get<std::string>();
  line.countedQty = j.at("countedQty").get<double>();
  // Required, not defaulted: a 0 filled in here could not be told apart from a real stock figure
  // of zero.
  line.countedAgainstQty = j.at("countedAgainstQty").get<double>();
}

void from_json(const json& j, StockCountInput& count) {
  count.reason = text(j, "reason", "STOCK_TAKE");
  count.godownId = j.at("godownId").get<std::string>();
  count.notes = optText(j, "notes");
  count.lines = list<StockCountLineInput>(j, "lines");
}

ordered_json buildStockCountPayload(const StockCountInput& count, const Clock& clock) {
  if (count.lines.empty()) throw ValidationError{"lines", "Type at least one count."};
  ordered_json p = ordered_json::object();
  p["reason"] = count.reason;
  p["godownId"] = count.godownId;
  putText(p, "notes", count.notes);
  p["countedAt"] = clock.nowIso();
  ordered_json lines = ordered_json::array();
  for (std::size_t i = 0; i < count.lines.size(); ++i) {
    const StockCountLineInput& line = count.lines[i];
    if (const auto f = countFault(line.countedQty))
      throw ValidationError{"lines." + std::to_string(i) + ".countedQty", f->text};
    // Not typed but sent: the difference the service applies is made of it.
    checkLineFigure("lines." + std::to_string(i) + ".", "countedAgainstQty", "The quantity counted against", i,
                    line.countedAgainstQty, MAX_STOCK_QUANTITY, false);
    ordered_json entry;
    entry["productId"] = line.productId;
    entry["countedQty"] = num(line.countedQty);
    // The figure the count was made against: a sale made elsewhere while this
    // waited in the queue is then not undone.
    entry["countedAgainstQty"] = num(line.countedAgainstQty);
    lines.push_back(std::move(entry));
  }
  p["lines"] = std::move(lines);
  return p;
}

// ---- goods receipt ----

void from_json(const json& j, ReceiptLineInput& line) {
  line.productId = j.at("productId").get<std::string>();
  // Missing quantities read as 0, so a line without them is sent with an accepted quantity of 0.
  line.received = number(j, "received");
  line.rejected = number(j, "rejected");
  line.rejectReason = optText(j, "rejectReason");
  line.rate = number(j, "rate");
  line.discountPercent = number(j, "discountPercent");
  line.gstRate = number(j, "gstRate");
  line.batch = optText(j, "batch");
  line.mfgDate = optText(j, "mfgDate");
  line.expiryDate = optText(j, "expiryDate");
  line.trackSerial = optBool(j, "trackSerial").value_or(false);
  line.serials = textList(j, "serials");
}

void from_json(const json& j, ReceiptInput& receipt) {
  receipt.supplierId = j.at("supplierId").get<std::string>();
  receipt.receiptDate = text(j, "receiptDate");
  receipt.purchaseOrderId = optText(j, "purchaseOrderId");
  receipt.godownId = optText(j, "godownId");
  receipt.partyInvoiceNo = optText(j, "partyInvoiceNo");
  receipt.partyInvoiceDate = optText(j, "partyInvoiceDate");
  receipt.vehicle = optText(j, "vehicle");
  receipt.transporter = optText(j, "transporter");
  receipt.lr = optText(j, "lr");
  receipt.notes = optText(j, "notes");
  receipt.lines = list<ReceiptLineInput>(j, "lines");
}

// Never below zero: 3 received with 5 rejected gives 0. Rounding to three decimals removes binary
// residue, as in 0.3 less 0.1, which comes out just under 0.2 before it is rounded.
double acceptedQuantity(double received, double rejected) { return roundHalfUp(std::max(0.0, received - rejected), 3); }

ordered_json buildReceiptPayload(const ReceiptInput& r, const Clock& clock) {
  const std::optional<std::string> receiptInstant = dayToIso(trim(r.receiptDate), clock);
  if (!receiptInstant) throw ValidationError{"receiptDate", "Enter the receipt date."};
  ordered_json p = ordered_json::object();
  p["supplierId"] = r.supplierId;
  // Noon, not midnight: midnight UTC is the previous evening in India.
  p["receiptDate"] = *receiptInstant;
  putId(p, "purchaseOrderId", r.purchaseOrderId);
  putId(p, "godownId", r.godownId);
  putText(p, "partyInvoiceNo", r.partyInvoiceNo);
  if (r.partyInvoiceDate)
    if (auto when = dayToIso(trim(*r.partyInvoiceDate), clock)) p["partyInvoiceDate"] = *when;
  putUpper(p, "vehicleNumber", r.vehicle);
  putText(p, "transporterName", r.transporter);
  putText(p, "lrNumber", r.lr);
  putText(p, "notes", r.notes);
  for (std::size_t i = 0; i < r.lines.size(); ++i) {
    const ReceiptLineInput& line = r.lines[i];
    const std::string at = "lines." + std::to_string(i) + ".";
    checkLineFigure(at, "received", "Received", i, line.received, MAX_LINE_QUANTITY, false);
    checkLineFigure(at, "rejected", "Rejected", i, line.rejected, MAX_LINE_QUANTITY, false);
    checkLineRate(at, i, line.rate);
  }
  ordered_json items = ordered_json::array();
  for (const ReceiptLineInput& line : r.lines) {
    ordered_json item;
    item["productId"] = line.productId;
    // Rejected units go back to the supplier and never touch stock.
    item["quantity"] = num(acceptedQuantity(line.received, line.rejected));
    item["rate"] = num(line.rate);
    item["gstRate"] = num(line.gstRate);
    if (line.discountPercent != 0) item["discountPercent"] = num(line.discountPercent);
    if (line.rejected > 0) {
      item["rejectedQty"] = num(line.rejected);
      putText(item, "rejectReason", line.rejectReason);
    }
    putText(item, "batchNumber", line.batch);
    putDay(item, "mfgDate", line.mfgDate, clock);
    putDay(item, "expiryDate", line.expiryDate, clock);
    if (line.trackSerial && !line.serials.empty()) item["serialNumbers"] = line.serials;
    items.push_back(std::move(item));
  }
  p["items"] = std::move(items);
  return p;
}

}  // namespace kovo
