// POST /sync/push: each op applied at most once per request id.
//
// An op runs on the store's thread in one call that first looks up its request
// id and then applies it in one transaction together with the record of its
// application, so a repeat (even one racing the first) is answered "replayed"
// and a refusal leaves nothing behind.
#include <cmath>
#include <cstdio>

#include "core/records/arithmetic.h"
#include "core/sync/ops.h"
#include "service/standin.h"

namespace kovo::standin {

namespace {

// Turns a pushed list of ops into sales, stock and payment records, with one result per entry.
// pushOps checks the request and the device, then takes the entries in order and finds each one's
// function in the OPS table. That function reads its payload through the readers and lookups
// below, which throw ApiError to refuse, and writes through putRow, saveDocument, moveStock and
// addOutstanding. Those writes share the connection and transaction held in OpCtx, so an op may
// write first and still refuse later. The functions after the unnamed namespace do the stock,
// balance, status and numbering work the ops rely on.
constexpr std::size_t MAX_OPS = 500;
// Shared by counter payments on a bill and by paymentCreate. The match is exact, so "cash" in
// lower case is refused.
const std::vector<std::string> MODES = {"CASH", "UPI", "BANK_TRANSFER", "CARD", "CHEQUE", "NEFT", "RTGS", "IMPS"};


// A refusal of one op, in words the till shows as they are.
[[noreturn]] void refuse(const std::string& why) { throw ApiError{422, why}; }

// What an op gives back. Both values are stored in applied_ops, which lets a replay answer with
// the same id and number without running the op again.
struct Outcome {
  std::string recordId;
  // Empty for customers, items and stock counts, which take no number from a series; it is then
  // stored and answered as null.
  std::optional<std::string> number;
};

// What an op needs besides its payload. It holds references only, so it must not outlive the
// transaction body in pushOps that builds it.
struct OpCtx {
  SqliteConnection& db;
  const Caller& caller;
  // Written into conflicts and onto invoices, so both can be traced back to the push that caused
  // them.
  const std::string& requestId;
  const std::string& co() const { return caller.companyId; }
};

using OpFn = Outcome (*)(OpCtx&, const json&);

// --- Readers that refuse with the field's name -----------------------------

const json& requireList(const json& p, const std::string& field) {
  // The result is a reference into p, so p must outlive the loop over it. Because non-object
  // entries are refused here, callers can read fields from an entry without checking its type.
  auto it = p.find(field);
  if (it == p.end() || !it->is_array() || it->empty()) refuse("The field " + field + " needs at least one entry.");
  for (const auto& entry : *it)
    if (!entry.is_object()) refuse("Every entry of " + field + " must be an object.");
  return *it;
}

// Missing and null both give an empty result, so the caller picks the default. The text "true" or
// the number 1 is refused and not converted.
std::optional<bool> optBool(const json& p, const std::string& field) {
  auto it = p.find(field);
  if (it == p.end() || it->is_null()) return std::nullopt;
  if (!it->is_boolean()) refuse("The field " + field + " must be true or false.");
  return it->get<bool>();
}

double positive(const json& p, const std::string& field) {
  const double v = requireNumber(p, field);
  // Written as a negated test so that NaN, which compares false with everything, is refused along
  // with 0 and negative numbers.
  if (!(v > 0)) refuse("The field " + field + " must be above 0.");
  return v;
}

// With required set to false a missing field counts as 0, which suits discounts and rejected
// quantities. Prices, counts and GST rates are read as required, so leaving one out is refused and
// not taken as nothing.
double notNegative(const json& p, const std::string& field, bool required = true) {
  auto v = optNumber(p, field);
  if (!v) {
    if (required) refuse("The field " + field + " is required.");
    return 0;
  }
  if (*v < 0) refuse("The field " + field + " cannot be negative.");
  return *v;
}

// Accepts 0 to 100, both ends included. The upper limit matters to price(): a discount above 100
// would turn the line amount negative.
double percent(const json& p, const std::string& field, bool required) {
  const double v = notNegative(p, field, required);
  if (v > 100) refuse("The field " + field + " cannot be above 100.");
  return v;
}

// An ISO 8601 date or instant (YYYY-MM-DD…).
std::string requireDate(const json& p, const std::string& field) {
  const std::string v = requireText(p, field);
  // The length test comes first because the later tests index up to position 8. Only the two
  // dashes and the first digit of year, month and day are tested, and the text is returned
  // unchanged, with any time part. The casts are needed since isdigit is undefined for negative
  // char values.
  const bool shaped = v.size() >= 10 && v[4] == '-' && v[7] == '-' && std::isdigit(static_cast<unsigned char>(v[0])) &&
                      std::isdigit(static_cast<unsigned char>(v[5])) && std::isdigit(static_cast<unsigned char>(v[8]));
  if (!shaped) refuse("The field " + field + " must be a date (YYYY-MM-DD) or an ISO 8601 time.");
  return v;
}

// Unlike requireList, a missing, null or empty list is fine and gives no entries. Every entry is
// known to be text afterwards, so callers can call get<std::string>() on it directly.
json stringList(const json& p, const std::string& field) {
  auto it = p.find(field);
  if (it == p.end() || it->is_null()) return json::array();
  if (!it->is_array()) refuse("The field " + field + " must be a list of text.");
  for (const auto& v : *it)
    if (!v.is_string()) refuse("The field " + field + " must be a list of text.");
  return *it;
}

// --- Lookups ----------------------------------------------------------------

json requireRecord(OpCtx& c, const std::string& entity, const std::string& id, const std::string& what) {
  // The lookup carries the caller's company id. A record with a deletedAt is answered just like
  // one that was never there, so new documents cannot refer to deleted customers, items or
  // godowns.
  auto row = getRow(c.db, entity, id, c.co());
  if (!row || (row->contains("deletedAt") && !(*row)["deletedAt"].is_null())) refuse("Unknown " + what + " " + id + ".");
  return *row;
}

// The godown marked as default sorts first. With none marked, the first by name wins, ignoring
// case, so "annex" comes before "Main". A company without any godown gets a refusal.
std::string defaultGodown(OpCtx& c) {
  auto row = c.db.getFirst(
      "SELECT id FROM godowns WHERE company_id = ? ORDER BY is_default DESC, name COLLATE NOCASE LIMIT 1;", {c.co()});
  if (!row) refuse("The company has no godown to book stock in.");
  return *row->text("id");
}

// The order of choice is the payload's own godownId, then the fallback, then the company default.
// Invoice lines pass the bill's godown as fallback, so a line without one follows its bill.
std::string godownOf(OpCtx& c, const json& p, const std::optional<std::string>& fallback = std::nullopt) {
  if (auto id = optText(p, "godownId")) {
    requireRecord(c, "godowns", *id, "godown");
    return *id;
  }
  return fallback ? *fallback : defaultGodown(c);
}

bool recordExists(OpCtx& c, const std::string& table, const std::string& id) {
  // A placeholder cannot stand for a table name, so the name is joined into the SQL and must be a
  // fixed word from the code, never payload text. The test is by id alone, not by company.
  return c.db.getFirst("SELECT 1 FROM " + table + " WHERE id = ?;", {id}).has_value();
}

// A conflict is read by a person: items and godowns by name, quantities as written ("2", "0.5").
std::string nameOf(OpCtx& c, const std::string& entity, const std::string& id) {
  // For messages only: when the record or its name is missing, the id is shown instead, so a
  // conflict can still be written.
  const auto row = getRow(c.db, entity, id, c.co());
  return row && (*row)["name"].is_string() ? (*row)["name"].get<std::string>() : id;
}

// Formats to three decimals, then strips trailing zeros and a bare point: 2 goes from "2.000" to
// "2", and 0.5 from "0.500" to "0.5". A tiny negative value ends as "-0" and is shown as "0".
std::string quantity(double q) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", q);
  std::string s = buf;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s == "-0" ? "0" : s;
}

// Notes a problem without stopping the op. The row is written in the op's own transaction, so if
// the op is refused further on, the conflict disappears with it.
void conflict(OpCtx& c, const std::string& kind, const std::string& detail) {
  c.db.run(
      "INSERT INTO sync_conflicts (company_id, request_id, kind, detail, created_at) VALUES (?, ?, ?, ?, ?);",
      {c.co(), c.requestId, kind, detail, nowIso()});
}

double moveStock(OpCtx& c, const std::string& productId, const std::string& godownId, double delta) {
  // The prefix selects the version declared outside this unnamed namespace, which takes the
  // connection and company separately.
  return standin::moveStock(c.db, c.co(), productId, godownId, delta);
}

void addOutstanding(OpCtx& c, const std::string& customerId, double delta) {
  standin::addOutstanding(c.db, c.co(), customerId, delta);
}

std::string status(double total, double paid) { return invoiceStatus(total, paid); }

// Serial units leave stock: those not found or not in stock are recorded, not refused.
void takeSerials(OpCtx& c, const json& serials, const std::string& productId, const std::string& newStatus) {
  for (const auto& s : serials) {
    const std::string serial = s.get<std::string>();
    // One scanned text may be either the serial number or the IMEI, so both columns are tried,
    // limited to this item.
    auto unit = c.db.getFirst(
        "SELECT id, status FROM serial_units WHERE company_id = ? AND product_id = ? AND (serial_number = ? OR imei = "
        "?);",
        {c.co(), productId, serial, serial});
    // With no unit on record there is nothing to update, so the conflict is all that is kept and
    // the next serial is handled.
    if (!unit) {
      conflict(c, "serial", "Serial " + serial + " of item " + productId + " is not known.");
      continue;
    }
    // A returned unit may be sold again, so it counts as available. In any other state the
    // conflict is noted but the unit still gets the new status below, because the goods have
    // already gone out.
    if (unit->text("status").value_or("") != "IN_STOCK" && unit->text("status").value_or("") != "RETURNED")
      conflict(c, "serial", "Serial " + serial + " was not in stock (" + unit->text("status").value_or("") + ").");
    // The query above read only id and status, while putRow is given the whole row, so the unit is
    // loaded again in full.
    json row = *getRow(c.db, "serialUnits", *unit->text("id"), c.co());
    row["status"] = newStatus;
    putRow(c.db, "serialUnits", c.co(), row);
  }
}

// A priced line (quotation, sale order, receipt): its figures after discount and GST.
struct Priced {
  // The value before GST, whether or not the rate included it; adding tax gives the line total.
  double taxable;
  double tax;
};

// Discount comes off first, then GST is split out or added. For 2 at 118 with no discount and 18%
// GST, an inclusive rate gives 236 / 1.18 = 200 taxable and 36 tax; an exclusive rate gives 236
// taxable and 42.48 tax. Tax is worked out from the unrounded taxable value, and each figure is
// rounded once.
Priced price(double qty, double rate, double discount, double gst, bool inclusive) {
  const double amount = qty * rate * (1 - discount / 100.0);
  const double taxable = inclusive ? amount / (1 + gst / 100.0) : amount;
  return {roundMoney(taxable), roundMoney(taxable * gst / 100.0)};
}

// Stock counts, quotations, challans and receipts share this one table, told apart by kind. The
// partyId is the customer or supplier, but for a stock count it is the godown. The whole payload
// is kept as JSON text in body.
void saveDocument(OpCtx& c, const std::string& id, const std::string& kind, const std::optional<std::string>& number,
                  const std::string& partyId, const std::string& date, const std::string& status, double total,
                  const json& body) {
  c.db.run(
      "INSERT INTO documents (id, company_id, kind, number, party_id, doc_date, status, total_amount, body, "
      "created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?);",
      {id, c.co(), kind, number ? SqlValue{*number} : SqlValue{nullptr}, partyId, date, status, total, body.dump(),
       nowIso()});
}

// --- The nine ops -----------------------------------------------------------

Outcome invoiceCreate(OpCtx& c, const json& p) {
  const std::string number = requireText(p, "invoiceNumber");
  const std::string issuedAt = requireDate(p, "issuedAt");
  const std::string customerId = requireText(p, "customerId");
  const json customer = requireRecord(c, "customers", customerId, "customer");
  const std::string intent = optText(p, "intent").value_or("finalise");
  if (intent != "finalise" && intent != "draft") refuse("The intent must be finalise or draft.");
  // The bill number comes from the till, not from nextNumber, so it has to be checked for an
  // earlier use within the company.
  if (c.db.getFirst("SELECT 1 FROM invoices WHERE company_id = ? AND invoice_number = ?;", {c.co(), number}))
    refuse("Invoice number " + number + " is already used.");
  const std::string billGodown = godownOf(c, p);
  const bool inclusive = optBool(p, "taxInclusive").value_or(false);
  std::optional<std::string> dueDate = optText(p, "dueDate");
  if (dueDate) requireDate(p, "dueDate");
  if (auto so = optText(p, "saleOrderId")) requireRecord(c, "saleOrders", *so, "sale order");
  // Made before any row is written because the challan, the lines, the payment and the audit
  // entries all refer to it.
  const std::string id = randomId("inv_");
  // The challan's goods are billed once: a second bill from it is refused.
  const auto challanId = optText(p, "deliveryChallanId");
  if (challanId) billChallan(c.db, c.co(), *challanId, id, number, 422);
  auto company = c.db.getFirst("SELECT state_code FROM companies WHERE id = ?;", {c.co()});
  // The place of supply is the one sent, else the customer's state, else the company's own. A
  // customer without a state is therefore billed as a sale within the state.
  const std::string pos = optText(p, "placeOfSupplyStateCode")
                              .value_or(customer["stateCode"].is_string() ? customer["stateCode"].get<std::string>()
                                                                          : *company->text("state_code"));
  const bool interState = pos != *company->text("state_code");

  double total = 0;
  double taxTotal = 0;
  int n = 0;
  for (const auto& line : requireList(p, "items")) {
    const std::string productId = requireText(line, "productId");
    const json product = requireRecord(c, "products", productId, "item");
    const double qty = positive(line, "quantity");
    const double unitPrice = notNegative(line, "unitPrice");
    const double gst = percent(line, "gstRate", true);
    const double discount = percent(line, "discountPercent", false);
    const json serials = stringList(line, "serialNumbers");
    const Priced figures = price(qty, unitPrice, discount, gst, inclusive);
    // Each line is rounded before it is added, so the bill total agrees with the sum of the stored
    // line totals.
    const double lineTotal = roundMoney(figures.taxable + figures.tax);
    total += lineTotal;
    taxTotal += figures.tax;
    json extra = {{"gstRate", gst},
                  {"discountPercent", discount},
                  {"taxableAmount", figures.taxable},
                  {"taxAmount", figures.tax},
                  {"serialNumbers", serials}};
    // A sale to another state carries the whole tax as IGST, and one within the state splits it
    // into equal CGST and SGST: a tax of 36 is stored as igst 36, or as cgst 18 and sgst 18.
    if (interState)
      extra["igst"] = figures.tax;
    else
      extra["cgst"] = extra["sgst"] = roundMoney(figures.tax / 2);
    if (auto hsn = optText(line, "hsnCode")) extra["hsnCode"] = *hsn;
    const std::string lineGodown = godownOf(c, line, billGodown);
    extra["godownId"] = lineGodown;
    // Line ids are the bill's id with a running number, so the third line ends in "-3".
    putRow(c.db, "invoiceItems", c.co(),
           json{{"id", id + "-" + std::to_string(++n)},
                {"invoiceId", id},
                {"productId", productId},
                {"quantity", qty},
                {"unitPrice", unitPrice},
                {"totalAmount", lineTotal}},
           extra, issuedAt);
    // Goods on a bill from a challan left with the challan.
    const bool isService = product["isService"].is_boolean() && product["isService"].get<bool>();
    // Stock moves only for goods on a finalised bill made without a challan. Taking it for a
    // challan bill too would count the same goods out twice, and a draft has sold nothing yet.
    if (!challanId && !isService && intent == "finalise") {
      // moveStock returns the balance before the move. With 3 on hand and 5 billed it returns 3,
      // the balance becomes -2, and the conflict reads "had 3, billed 5".
      const double before = moveStock(c, productId, lineGodown, -qty);
      // A bill issued offline against stock that was not there is kept; the shortfall is for a person to sort out.
      if (before < qty)
        conflict(c, "stock", "Invoice " + number + ": " + nameOf(c, "products", productId) + " in " +
                                 nameOf(c, "godowns", lineGodown) + " had " + quantity(before) + ", billed " +
                                 quantity(qty) + ".");
      takeSerials(c, serials, productId, "SOLD");
    }
  }
  // Adding doubles can leave a tiny residue even when every line is rounded, so the sum is rounded
  // again before it is compared with the payment and stored.
  total = roundMoney(total);
  double paid = 0;
  if (auto mode = optText(p, "counterPaymentMode")) {
    if (std::find(MODES.begin(), MODES.end(), *mode) == MODES.end()) refuse("Unknown payment mode " + *mode + ".");
    // A mode without an amount means the whole bill was paid at the counter.
    paid = roundMoney(optNumber(p, "counterPaymentAmount").value_or(total));
    if (paid <= 0) refuse("The amount paid now must be above 0.");
    // The 0.005 margin keeps a floating-point residue from refusing an exact payment, yet is
    // smaller than one paisa.
    if (paid > total + 0.005) refuse("The amount paid now (" + money(paid) + ") is more than the bill (" + money(total) + ").");
    c.db.run(
        "INSERT INTO payments (id, company_id, invoice_id, number, amount, mode, payment_date, created_at) VALUES (?, ?, "
        "?, ?, ?, ?, ?, ?);",
        {randomId("pay_"), c.co(), id, nextNumber(c.db, c.co(), "payment", "RCPT"), paid, *mode, issuedAt, nowIso()});
  } else if (p.contains("counterPaymentAmount")) {
    // An amount alone would otherwise be dropped silently and the bill stored as unpaid.
    refuse("counterPaymentAmount needs a counterPaymentMode.");
  }
  const double due = roundMoney(total - paid);
  json extra = {{"taxTotal", roundMoney(taxTotal)}, {"placeOfSupplyStateCode", pos}, {"interState", interState},
                {"taxInclusive", inclusive}, {"requestId", c.requestId}};
  // These fields are copied as sent when present. Only saleOrderId and deliveryChallanId have been
  // looked up by this point.
  for (const char* field : {"salespersonId", "ewayBillNo", "billingAddress", "shippingAddress", "billingGstin",
                            "termsAndConditions", "saleOrderId", "deliveryChallanId"})
    if (auto v = optText(p, field)) extra[field] = *v;
  extra["godownId"] = billGodown;
  putRow(c.db, "invoices", c.co(),
         json{{"id", id},
              {"customerId", customerId},
              {"invoiceNumber", number},
              {"invoiceDate", issuedAt},
              {"dueDate", dueDate ? json(*dueDate) : json(nullptr)},
              {"status", intent == "draft" ? "DRAFT" : status(total, paid)},
              {"totalAmount", total},
              {"amountPaid", paid},
              {"amountDue", due},
              {"notes", optText(p, "notes") ? json(*optText(p, "notes")) : json(nullptr)}},
         extra, issuedAt);
  // Only the unpaid part becomes customer debt: a bill of 500 with 200 paid now adds 300. A draft
  // adds nothing.
  if (intent == "finalise" && due > 0) addOutstanding(c, customerId, due);
  auditInvoice(c.db, c.co(), id, c.caller.name, "CREATED");
  if (paid > 0) auditInvoice(c.db, c.co(), id, c.caller.name, "PAYMENT_RECORDED");
  return {id, number};
}

Outcome paymentCreate(OpCtx& c, const json& p) {
  const std::string invoiceId = requireText(p, "invoiceId");
  // Rounded before the comparison with the balance, so the amount checked is the amount stored.
  const double amount = roundMoney(positive(p, "amount"));
  const std::string mode = requireText(p, "mode");
  if (std::find(MODES.begin(), MODES.end(), mode) == MODES.end()) refuse("Unknown payment mode " + mode + ".");
  const std::string date = requireDate(p, "paymentDate");
  json invoice = requireRecord(c, "invoices", invoiceId, "invoice");
  const std::string number = invoice["invoiceNumber"].get<std::string>();
  const std::string st = invoice["status"].is_string() ? invoice["status"].get<std::string>() : "";
  // A draft never added its due to the customer's outstanding, so a payment on it would reduce a
  // debt that was never booked.
  if (st == "CANCELLED" || st == "DRAFT") refuse("Invoice " + number + " is " + (st == "DRAFT" ? "a draft" : "cancelled") + ".");
  const double total = invoice["totalAmount"].get<double>();
  const double paidBefore = invoice["amountPaid"].is_number() ? invoice["amountPaid"].get<double>() : 0;
  // Worked out from total and paid, not read from the stored amountDue. With 1000 billed and 400
  // paid, 600 is due: a payment of 600 makes the invoice PAID, while 600.01 is refused.
  const double due = roundMoney(total - paidBefore);
  if (due <= 0.005) refuse("Invoice " + number + " is already fully paid.");
  if (amount > due + 0.005)
    refuse("The payment of " + money(amount) + " is more than the balance of " + money(due) + " due on " + number + ".");
  const std::string id = randomId("pay_");
  // Drawn from the same "payment" counter as counter payments, so both kinds of receipt share one
  // RCPT series. It is taken after the checks.
  const std::string receipt = nextNumber(c.db, c.co(), "payment", "RCPT");
  c.db.run(
      "INSERT INTO payments (id, company_id, invoice_id, number, amount, mode, payment_date, reference_number, notes, "
      "created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?);",
      {id, c.co(), invoiceId, receipt, amount, mode, date,
       optText(p, "referenceNumber") ? SqlValue{*optText(p, "referenceNumber")} : SqlValue{nullptr},
       optText(p, "notes") ? SqlValue{*optText(p, "notes")} : SqlValue{nullptr}, nowIso()});
  // These three fields must change together, since the status follows from the paid amount and the
  // due is total less paid.
  invoice["amountPaid"] = roundMoney(paidBefore + amount);
  invoice["amountDue"] = roundMoney(due - amount);
  invoice["status"] = status(total, paidBefore + amount);
  // The extra fields are read back and passed along with the row, so that what invoiceCreate
  // stored there, such as taxTotal and the challan id, goes with the update.
  putRow(c.db, "invoices", c.co(), invoice, getExtra(c.db, "invoices", invoiceId),
         invoice["invoiceDate"].get<std::string>());
  // The reverse of what invoiceCreate added. The invoice and the customer's balance must move by
  // the same amount or they drift apart.
  addOutstanding(c, invoice["customerId"].get<std::string>(), -amount);
  auditInvoice(c.db, c.co(), invoiceId, c.caller.name, "PAYMENT_RECORDED");
  return {id, receipt};
}

Outcome customerCreate(OpCtx& c, const json& p) {
  // The till chooses the id, so a later op, even in the same push, can already bill this customer.
  // It also means a clash has to be refused here.
  const std::string id = requireText(p, "id");
  const std::string name = requireText(p, "customerName");
  if (recordExists(c, "customers", id)) refuse("A customer with the id " + id + " already exists.");
  auto gstin = optText(p, "gstin");
  if (gstin) {
    std::transform(gstin->begin(), gstin->end(), gstin->begin(), ::toupper);
    if (gstin->size() != 15) refuse("The GSTIN " + *gstin + " must be 15 characters.");
  }
  auto stateCode = optText(p, "stateCode");
  // The first two characters of a GSTIN are its state code, so one starting with "27" gives "27".
  // A stateCode that was sent takes precedence.
  if (!stateCode && gstin) stateCode = gstin->substr(0, 2);
  auto combos = p.find("addressCombos");
  if (combos != p.end() && !combos->is_array()) refuse("The field addressCombos must be a list.");
  json row = {{"id", id}, {"customerName", name}, {"addressCombos", combos != p.end() ? *combos : json::array()}};
  for (const char* field : {"phone", "email", "city", "state", "billingAddress", "pincode"})
    if (auto v = optText(p, field)) row[field] = *v;
  if (gstin) row["gstin"] = *gstin;
  if (stateCode) row["stateCode"] = *stateCode;
  if (auto pan = optText(p, "pan")) {
    std::transform(pan->begin(), pan->end(), pan->begin(), ::toupper);
    row["pan"] = *pan;
  }
  row["creditLimit"] = notNegative(p, "creditLimit", false);
  row["creditDays"] = optNumber(p, "creditDays").value_or(30);
  const double opening = optNumber(p, "openingBalance").value_or(0);
  json extra = {{"gstType", optText(p, "gstType").value_or(gstin ? "REGISTERED" : "UNREGISTERED")},
                {"openingBalance", opening}};
  if (auto v = optText(p, "contactPerson")) extra["contactPerson"] = *v;
  if (p.contains("shippingAddresses")) extra["shippingAddresses"] = p["shippingAddresses"];
  putRow(c.db, "customers", c.co(), row, extra);
  // Starts the customer's balance at the opening amount. addOutstanding later adds to this row, so
  // bills and payments build on it.
  putRow(c.db, "customerBalances", c.co(), json{{"id", id}, {"outstanding", roundMoney(opening)}});
  return {id, std::nullopt};
}

Outcome itemCreate(OpCtx& c, const json& p) {
  const std::string id = requireText(p, "id");
  const std::string name = requireText(p, "name");
  if (recordExists(c, "products", id)) refuse("An item with the id " + id + " already exists.");
  // Stock starts at 0 even when opening stock was sent. moveStock adds the opening below, and
  // setting it here as well would count it twice.
  json row = {{"id", id}, {"name", name}, {"isActive", true}, {"stockQuantity", 0.0}};
  for (const char* field : {"sku", "unit", "hsnCode", "category", "brand", "barcode"})
    if (auto v = optText(p, field)) row[field] = *v;
  for (const char* field : {"sellingPrice", "costPrice", "mrp", "reorderLevel"})
    if (p.contains(field)) row[field] = notNegative(p, field, false);
  if (p.contains("taxRate")) row["taxRate"] = percent(p, "taxRate", false);
  row["trackSerial"] = optBool(p, "trackSerial").value_or(false);
  row["isService"] = optBool(p, "isService").value_or(false);
  json extra = json::object();
  for (const char* field : {"secondaryUnit", "description", "discountType", "commissionType"})
    if (auto v = optText(p, field)) extra[field] = *v;
  for (const char* field : {"conversionRate", "discountValue", "commissionRate"})
    if (auto v = optNumber(p, field)) extra[field] = *v;
  // Must come before the opening stock is booked, because moveStock refuses an item it cannot
  // find.
  putRow(c.db, "products", c.co(), row, extra);
  if (const double opening = optNumber(p, "stockQuantity").value_or(0); opening != 0) {
    // The item row is already written at this point; the refusal undoes it with the transaction.
    if (row["isService"].get<bool>()) refuse("A service cannot hold opening stock.");
    moveStock(c, id, defaultGodown(c), opening);
  }
  return {id, std::nullopt};
}

Outcome stockCount(OpCtx& c, const json& p) {
  const std::string reason = requireText(p, "reason");
  const std::string godownId = requireText(p, "godownId");
  requireRecord(c, "godowns", godownId, "godown");
  const std::string countedAt = requireDate(p, "countedAt");
  json applied = json::array();
  for (const auto& line : requireList(p, "lines")) {
    const std::string productId = requireText(line, "productId");
    requireRecord(c, "products", productId, "item");
    const double counted = notNegative(line, "countedQty");
    const double against = requireNumber(line, "countedAgainstQty");
    // The difference the counter saw, so sales booked since the sheet was read are not undone.
    const double difference = counted - against;
    if (difference != 0) moveStock(c, productId, godownId, difference);
    // Lines with no difference are listed too, so the saved document shows everything that was
    // counted.
    applied.push_back({{"productId", productId}, {"difference", difference}});
  }
  const std::string id = randomId("cnt_");
  json body = p;
  body["applied"] = applied;
  // A count has no number or amount. Its godown goes in as the party and its reason as the status.
  saveDocument(c, id, "stockcount", std::nullopt, godownId, countedAt, reason, 0, body);
  return {id, std::nullopt};
}

// Lines of a quotation or sale order, written back with their figures; gives the document total.
double pricedLines(OpCtx& c, const json& p, json& lines, bool inclusive) {
  // Replaces whatever lines held with priced copies and returns their sum. It refuses on the first
  // bad line, so the callers run it before they draw a document number.
  double total = 0;
  lines = json::array();
  for (const auto& line : requireList(p, "items")) {
    const std::string productId = requireText(line, "productId");
    requireRecord(c, "products", productId, "item");
    const double qty = positive(line, "quantity");
    const double rate = notNegative(line, "rate");
    const double gst = percent(line, "gstRate", true);
    const double discount = percent(line, "discountPercent", false);
    const Priced f = price(qty, rate, discount, gst, inclusive);
    // Starts from the line as sent, so fields not read here, such as remarks or godownId, stay on
    // it. The three figures are set by the service and replace any the till sent.
    json out = line;
    out["taxableAmount"] = f.taxable;
    out["taxAmount"] = f.tax;
    out["totalAmount"] = roundMoney(f.taxable + f.tax);
    total += f.taxable + f.tax;
    lines.push_back(out);
  }
  return roundMoney(total);
}

Outcome quotationCreate(OpCtx& c, const json& p) {
  const std::string customerId = requireText(p, "customerId");
  requireRecord(c, "customers", customerId, "customer");
  const std::string date = requireDate(p, "quotationDate");
  if (p.contains("validUntil")) requireDate(p, "validUntil");
  json lines;
  const double total = pricedLines(c, p, lines, optBool(p, "taxInclusive").value_or(false));
  const std::string id = randomId("qt_");
  const std::string number = nextNumber(c.db, c.co(), "quotation", "QT");
  json body = p;
  // The priced lines take the place of the ones sent, so the stored total and the stored lines
  // agree. A quotation moves no stock and adds no debt.
  body["items"] = lines;
  saveDocument(c, id, "quotation", number, customerId, date, "DRAFT", total, body);
  return {id, number};
}

Outcome saleOrderCreate(OpCtx& c, const json& p) {
  const std::string customerId = requireText(p, "customerId");
  requireRecord(c, "customers", customerId, "customer");
  const std::string date = requireDate(p, "orderDate");
  if (p.contains("expectedDate")) requireDate(p, "expectedDate");
  const std::string st = optText(p, "status").value_or("CONFIRMED");
  if (st != "DRAFT" && st != "CONFIRMED") refuse("A new sale order is DRAFT or CONFIRMED, not " + st + ".");
  if (auto sp = optText(p, "salespersonId")) requireRecord(c, "salespersons", *sp, "salesperson");
  const std::string godownId = godownOf(c, p);
  // Godowns named on lines are checked before anything is written, since pricedLines does not look
  // at them.
  for (const auto& line : requireList(p, "items"))
    if (auto g = optText(line, "godownId")) requireRecord(c, "godowns", *g, "godown");
  json lines;
  const double total = pricedLines(c, p, lines, optBool(p, "taxInclusive").value_or(false));
  const std::string id = randomId("so_");
  const std::string number = nextNumber(c.db, c.co(), "saleorder", "SO");
  int n = 0;
  // Runs over the priced copies, not the payload. pricedLines has already made sure that
  // productId, quantity, rate and gstRate are there, which reading a key from a const json object
  // requires.
  for (const auto& line : lines) {
    putRow(c.db, "saleOrderItems", c.co(),
           json{{"id", id + "-" + std::to_string(++n)},
                {"saleOrderId", id},
                {"productId", line["productId"]},
                {"quantity", line["quantity"]},
                {"rate", line["rate"]},
                {"gstRate", line["gstRate"]},
                {"remarks", line.value("remarks", json(nullptr))}},
           json{{"godownId", line.value("godownId", godownId)}, {"totalAmount", line["totalAmount"]}}, date);
  }
  json extra = p;
  // The lines now have rows of their own; the rest of the payload stays with the order as extra
  // fields.
  extra.erase("items");
  putRow(c.db, "saleOrders", c.co(),
         json{{"id", id},
              {"customerId", customerId},
              {"orderNumber", number},
              {"orderDate", date},
              {"status", st},
              {"totalAmount", total}},
         extra, date);
  return {id, number};
}

Outcome challanCreate(OpCtx& c, const json& p) {
  const std::string customerId = requireText(p, "customerId");
  requireRecord(c, "customers", customerId, "customer");
  const std::string date = requireDate(p, "challanDate");
  const std::string st = optText(p, "status").value_or("DRAFT");
  if (st != "DRAFT" && st != "DISPATCHED") refuse("A new challan is a draft or DISPATCHED, not " + st + ".");
  if (auto so = optText(p, "saleOrderId")) requireRecord(c, "saleOrders", *so, "sale order");
  const std::string godownId = godownOf(c, p);
  const std::string id = randomId("dc_");
  const std::string number = nextNumber(c.db, c.co(), "challan", "DC");
  for (const auto& line : requireList(p, "items")) {
    const std::string productId = requireText(line, "productId");
    requireRecord(c, "products", productId, "item");
    const double qty = positive(line, "quantity");
    const json serials = stringList(line, "serialNumbers");
    // Goods leave stock only on dispatch. A draft challan still has its lines checked, but moves
    // nothing and leaves the serials alone.
    if (st == "DISPATCHED") {
      // The stock comes from the challan's godown for every line. As on a bill, a shortfall is
      // recorded and the balance may go below zero.
      const double before = moveStock(c, productId, godownId, -qty);
      if (before < qty)
        conflict(c, "stock", "Challan " + number + ": " + nameOf(c, "products", productId) + " in " +
                                 nameOf(c, "godowns", godownId) + " had " + quantity(before) + ", dispatched " +
                                 quantity(qty) + ".");
      takeSerials(c, serials, productId, "DISPATCHED");
    }
  }
  json body = p;
  // Stores the godown actually used, which may be the company default when the payload named none.
  body["godownId"] = godownId;
  saveDocument(c, id, "challan", number, customerId, date, st, 0, body);
  return {id, number};
}

Outcome receiptCreate(OpCtx& c, const json& p) {
  const std::string supplierId = requireText(p, "supplierId");
  requireRecord(c, "suppliers", supplierId, "supplier");
  const std::string date = requireDate(p, "receiptDate");
  if (p.contains("partyInvoiceDate")) requireDate(p, "partyInvoiceDate");
  const std::string godownId = godownOf(c, p);
  const std::string id = randomId("grn_");
  const std::string number = nextNumber(c.db, c.co(), "receipt", "GRN");
  double total = 0;
  // Item and quantity per line, collected for the purchase order update, which runs once after all
  // lines have passed.
  std::vector<std::pair<std::string, double>> accepted;
  for (const auto& line : requireList(p, "items")) {
    const std::string productId = requireText(line, "productId");
    requireRecord(c, "products", productId, "item");
    // The quantity counts accepted units only. It may be 0 when the whole delivery was rejected,
    // provided rejectedQty is above 0.
    const double qty = notNegative(line, "quantity");
    const double rate = notNegative(line, "rate");
    const double gst = percent(line, "gstRate", true);
    const double discount = percent(line, "discountPercent", false);
    if (notNegative(line, "rejectedQty", false) > 0 && !optText(line, "rejectReason"))
      refuse("A line with rejected units needs a rejectReason.");
    if (qty == 0 && notNegative(line, "rejectedQty", false) == 0) refuse("A receipt line needs a quantity above 0.");
    // Receipt rates are taken as excluding GST. Only accepted units are priced, so rejected ones
    // add nothing to the total.
    const Priced f = price(qty, rate, discount, gst, false);
    total += f.taxable + f.tax;
    if (qty > 0) moveStock(c, productId, godownId, qty);
    accepted.emplace_back(productId, qty);
    for (const auto& s : stringList(line, "serialNumbers")) {
      const std::string serial = s.get<std::string>();
      // The search covers the whole company, not just this item. Units from earlier lines are
      // already written, so a serial repeated within one receipt is refused too.
      if (c.db.getFirst("SELECT 1 FROM serial_units WHERE company_id = ? AND serial_number = ?;", {c.co(), serial}))
        refuse("Serial " + serial + " is already on record.");
      putRow(c.db, "serialUnits", c.co(),
             json{{"id", randomId("su_")},
                  {"productId", productId},
                  {"godownId", godownId},
                  {"serialNumber", serial},
                  {"status", "IN_STOCK"}});
    }
  }
  // Rejected units go back to the supplier and stay pending on the order.
  if (auto orderId = optText(p, "purchaseOrderId")) receiveAgainstOrder(c.db, c.co(), *orderId, accepted);
  json body = p;
  body["godownId"] = godownId;
  saveDocument(c, id, "receipt", number, supplierId, date, "RECEIVED", roundMoney(total), body);
  return {id, number};
}

// Ties the op names used on the wire to their functions. A new op must be added here, or pushOps
// answers it as unknown. The map is built once, on first use.
const std::map<std::string, OpFn>& OPS() {
  static const std::map<std::string, OpFn> ops = {
      {ops::invoiceCreate, invoiceCreate},     {ops::paymentCreate, paymentCreate},
      {ops::customerCreate, customerCreate},   {ops::itemCreate, itemCreate},
      {ops::stockCount, stockCount},           {ops::quotationCreate, quotationCreate},
      {ops::saleOrderCreate, saleOrderCreate}, {ops::challanCreate, challanCreate},
      {ops::receiptCreate, receiptCreate}};
  return ops;
}

// Takes the request id as json, not text, because an entry may come with none or with one of the
// wrong type, and it is echoed as it came.
json refused(const json& requestId, const std::string& error) {
  return json{{"requestId", requestId}, {"status", "refused"}, {"error", error}};
}

// Used for both "applied" and "replayed", so the two differ only in status.
json answer(const std::string& requestId, const std::string& status, const std::optional<std::string>& recordId,
            const std::optional<std::string>& number) {
  return json{{"requestId", requestId},
              {"status", status},
              {"recordId", recordId ? json(*recordId) : json(nullptr)},
              {"number", number ? json(*number) : json(nullptr)}};
}

}  // namespace

// Gives the rupee sign and two decimals without digit grouping, so 1250.5 becomes "₹1250.50". Used
// in refusals shown to people, not for stored amounts.
std::string money(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "\u20B9%.2f", v);
  return buf;
}

// Changes the godown's balance and the item's overall stock by the same delta, and returns the
// godown's balance before the change so the caller can spot a shortfall. It never refuses for lack
// of stock. Run it inside a transaction: the balance is written before the item is checked, and
// the two figures must not part.
double moveStock(SqliteConnection& db, const std::string& companyId, const std::string& productId,
                 const std::string& godownId, double delta) {
  const std::string balanceId = productId + "@" + godownId;
  auto balance = getRow(db, "stockBalances", balanceId, companyId);
  // No balance row yet means the item was never booked in this godown, which counts as 0; the
  // write below then creates the row.
  const double before = balance && balance->value("quantity", json{}).is_number() ? (*balance)["quantity"].get<double>() : 0;
  putRow(db, "stockBalances", companyId,
         json{{"id", balanceId}, {"productId", productId}, {"godownId", godownId}, {"quantity", before + delta}});
  auto product = getRow(db, "products", productId, companyId);
  if (!product || !(*product)["deletedAt"].is_null()) refuse("Unknown item " + productId + ".");
  const double total = (*product)["stockQuantity"].is_number() ? (*product)["stockQuantity"].get<double>() : 0;
  (*product)["stockQuantity"] = total + delta;
  putRow(db, "products", companyId, *product, getExtra(db, "products", productId));
  return before;
}

// A positive delta raises what the customer owes and a negative one lowers it. A customer without
// a balance row starts from 0, and the result may go below 0.
void addOutstanding(SqliteConnection& db, const std::string& companyId, const std::string& customerId, double delta) {
  auto row = getRow(db, "customerBalances", customerId, companyId);
  const double before = row && (*row)["outstanding"].is_number() ? (*row)["outstanding"].get<double>() : 0;
  putRow(db, "customerBalances", companyId, json{{"id", customerId}, {"outstanding", roundMoney(before + delta)}});
}

// Allows 0.005 either way for rounding: with a total of 100, 99.996 paid is PAID, 40 is
// PARTIALLY_PAID and 0 is SENT. A bill of 0 is PAID at once, because the first test already holds.
std::string invoiceStatus(double total, double paid) {
  if (paid >= total - 0.005) return "PAID";
  if (paid > 0.005) return "PARTIALLY_PAID";
  return "SENT";
}

// Each company and kind has its own series, starting at 1. Reading and advancing are two steps, so
// they must share a transaction; a refused op then also gives its number back.
std::string nextNumber(SqliteConnection& db, const std::string& companyId, const std::string& kind,
                       const std::string& prefix) {
  auto row = db.getFirst("SELECT next FROM counters WHERE company_id = ? AND kind = ?;", {companyId, kind});
  const std::int64_t next = row ? row->integer("next").value_or(1) : 1;
  db.run("INSERT OR REPLACE INTO counters (company_id, kind, next) VALUES (?, ?, ?);", {companyId, kind, next + 1});
  std::string digits = std::to_string(next);
  // Pads to five digits: 7 with prefix "QT" gives "QT-00007". Longer numbers are kept whole, so
  // 123456 gives "QT-123456".
  if (digits.size() < 5) digits.insert(0, 5 - digits.size(), '0');
  return prefix + "-" + digits;
}

// Faults in the request as a whole are thrown and end the push before any op runs. Faults in one
// entry become a "refused" result, and the entries after it still run.
json pushOps(Ctx ctx, const Caller& caller, const json& body) {
  ctx.faults.countPush();
  const std::string deviceId = requireText(body, "deviceId");
  auto ops = body.find("ops");
  if (ops == body.end() || !ops->is_array()) throw ApiError{400, "The field ops must be a list."};
  if (ops->size() > MAX_OPS) throw ApiError{413, "At most " + std::to_string(MAX_OPS) + " ops per push."};
  // Checked once, ahead of the loop, and together with the company, so a device registered
  // elsewhere counts as unknown.
  const bool known = ctx.store.run([&](SqliteConnection& db) {
    return db.getFirst("SELECT 1 FROM devices WHERE id = ? AND company_id = ?;", {deviceId, caller.companyId})
        .has_value();
  });
  if (!known) throw ApiError{404, "This device is not registered with your company. Register it again."};

  json results = json::array();
  // Each entry is finished before the next begins, so an op can use a record created earlier in
  // the same push. Every path adds exactly one result, which keeps results in the order of ops.
  for (const auto& entry : *ops) {
    if (!entry.is_object()) {
      results.push_back(refused(nullptr, "An op must be an object."));
      continue;
    }
    const json requestIdJson = entry.value("requestId", json(nullptr));
    if (!requestIdJson.is_string() || requestIdJson.get<std::string>().empty()) {
      results.push_back(refused(requestIdJson, "An op needs a requestId."));
      continue;
    }
    const std::string requestId = requestIdJson.get<std::string>();
    const json opJson = entry.value("op", json(nullptr));
    const std::string opName = opJson.is_string() ? opJson.get<std::string>() : "";
    auto fn = OPS().find(opName);
    if (fn == OPS().end()) {
      results.push_back(refused(requestId, opName.empty() ? "An op needs a name." : "Unknown op " + opName + "."));
      continue;
    }
    // Lets the faults object refuse an op by name before the store is touched. As with any refusal
    // here, nothing is recorded, so the same request id can be sent again.
    if (auto error = ctx.faults.refusalFor(opName)) {
      results.push_back(refused(requestId, *error));
      continue;
    }
    const json payload = entry.value("payload", json(nullptr));
    if (!payload.is_object()) {
      results.push_back(refused(requestId, "The payload of " + opName + " must be an object."));
      continue;
    }
    // Set only once the transaction has returned, so neither a replay nor a refusal is counted as
    // applied.
    bool applied = false;
    json result = ctx.store.run([&](SqliteConnection& db) -> json {
      // The key is company and request id, without the op name. An id already used gets the first
      // op's answer, whatever the new entry asks for.
      auto done = db.getFirst(
          "SELECT record_id, number FROM applied_ops WHERE company_id = ? AND request_id = ?;",
          {caller.companyId, requestId});
      if (done) return answer(requestId, "replayed", done->text("record_id"), done->text("number"));
      try {
        Outcome outcome = db.withTransaction([&] {
          OpCtx opCtx{db, caller, requestId};
          Outcome o = fn->second(opCtx, payload);
          // Comes after the op because it needs the new record's id and number. A failure here
          // undoes the op as well, so no change can exist without its record.
          db.run(
              "INSERT INTO applied_ops (company_id, request_id, op, record_id, number, applied_at) VALUES (?, ?, ?, "
              "?, ?, ?);",
              {caller.companyId, requestId, opName, o.recordId, o.number ? SqlValue{*o.number} : SqlValue{nullptr},
               nowIso()});
          return o;
        });
        applied = true;
        return answer(requestId, "applied", outcome.recordId, outcome.number);
      } catch (const ApiError& e) {
        // Refusals carry wording meant for the till, so the text is passed on as it is.
        return refused(requestId, e.what());
      } catch (const std::exception& e) {
        // Other errors may hold technical detail, which goes to the log with the op and request
        // id, while the till gets a general sentence. The push goes on with the next entry.
        std::fprintf(stderr, "kovo-standin: %s %s failed: %s\n", opName.c_str(), requestId.c_str(), e.what());
        return refused(requestId, "The service could not apply this " + opName + ".");
      }
    });
    if (applied) ctx.faults.countApplied(requestId);
    results.push_back(std::move(result));
  }
  return json{{"results", results}};
}

void registerPush(Api& api) {
  Ctx ctx = api.ctx();
  // The context is captured by value because the handler is called long after this function and
  // its local variable are gone.
  api.post("/sync/push", [ctx](const httplib::Request&, httplib::Response&, const Caller& caller, const json& body) {
    return pushOps(ctx, caller, body);
  });
}

}  // namespace kovo::standin
