#include "core/records/queries.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <set>
#include <unordered_set>

#include "core/app/json_bounds.h"
#include "core/app/text.h"
#include "core/records/arithmetic.h"
#include "core/records/search_index.h"
#include "core/sync/ops.h"
#include "core/sync/outbox.h"

namespace kovo {

namespace {

using nlohmann::json;

// An absent value becomes an explicit null, so the key is still present in the JSON object. A
// stored 0 or empty string is a value and is written as it is.
template <class T>
json orNull(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

// The fallback applies only when the column yields no text at all; a stored empty string is
// returned empty.
std::string textOr(const Row& row, std::string_view col, std::string fallback = {}) {
  return row.text(col).value_or(std::move(fallback));
}
double numberOr0(const Row& row, std::string_view col) { return row.real(col).value_or(0); }
// Only exactly 1 reads as true. A column without a value, 0 and any other number, such as 2, read
// as false.
bool flag(const Row& row, std::string_view col) { return row.integer(col) == 1; }

// The text of `key` when the payload holds a string there.
std::optional<std::string> jsonText(const json& obj, const char* key) {
  const auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A missing key, a null and a number held as text all count as 0, so "quantity": "3" adds nothing
// to a total.
double jsonNumberOr0(const json& obj, const char* key) {
  const auto it = obj.find(key);
  return it != obj.end() && it->is_number() ? it->get<double>() : 0;
}

// --- Catalogue and parties ---------------------------------------------------

const std::string PRODUCT_COLUMNS =
    "p.id, p.name, p.sku, p.unit, p.selling_price, p.tax_rate, p.stock_quantity, p.track_serial, p.hsn_code, "
    "p.category, p.mrp, p.is_service, p.barcode";

// Parameters: ?1 contains pattern, ?2 needle, ?3 starts-with pattern, ?4 word pattern, ?5 limit.
const std::string PRODUCTS_PLAIN =
    "SELECT " + PRODUCT_COLUMNS +
    " FROM products p"
    " WHERE p.is_active = 1 AND (?1 = '%%' OR lower(p.name) LIKE ?1 OR lower(p.sku) LIKE ?1 OR p.barcode = ?2)"
    " ORDER BY CASE WHEN lower(p.name) LIKE ?3 OR lower(p.sku) LIKE ?3 OR p.barcode = ?2 THEN 0"
    " WHEN lower(p.name) LIKE ?4 THEN 1 ELSE 2 END, p.name COLLATE NOCASE, p.id"
    " LIMIT ?5;";

// outstanding comes from customer_balances, so a query using this list must supply alias b as well
// as c. With the left join, a customer without a balance row gets NULL there, which stays distinct
// from a balance of 0.
const std::string CUSTOMER_COLUMNS =
    "c.id, c.customer_name, c.phone, c.gstin, c.city, c.state_code, c.billing_address, c.address_combos, "
    "b.outstanding";

// Parameters: ?1 contains pattern, ?2 starts-with pattern, ?3 word pattern, ?4 limit.
const std::string CUSTOMERS_PLAIN =
    "SELECT " + CUSTOMER_COLUMNS +
    " FROM customers c LEFT JOIN customer_balances b ON b.id = c.id"
    " WHERE ?1 = '%%' OR lower(c.customer_name) LIKE ?1 OR c.phone LIKE ?1"
    " ORDER BY CASE WHEN lower(c.customer_name) LIKE ?2 OR c.phone LIKE ?2 THEN 0"
    " WHEN lower(c.customer_name) LIKE ?3 THEN 1 ELSE 2 END, c.customer_name COLLATE NOCASE, c.id"
    " LIMIT ?4;";

// Needs rows carrying the column names of PRODUCT_COLUMNS, whichever query produced them. Missing
// price, tax rate and stock become 0, while a missing MRP stays empty so that it cannot be
// mistaken for a price of zero.
ProductRow productOf(const Row& row) {
  return ProductRow{.id = textOr(row, "id"),
                    .name = textOr(row, "name"),
                    .sku = row.text("sku"),
                    .unit = row.text("unit"),
                    .sellingPrice = numberOr0(row, "selling_price"),
                    .taxRate = numberOr0(row, "tax_rate"),
                    .stockQuantity = numberOr0(row, "stock_quantity"),
                    .trackSerial = flag(row, "track_serial"),
                    .hsnCode = row.text("hsn_code"),
                    .category = row.text("category"),
                    .mrp = row.real("mrp"),
                    .isService = flag(row, "is_service"),
                    .barcode = row.text("barcode")};
}

// Serves rows read from the customers table, hence pending is false. The stored address list is
// JSON text and is parsed here, once per row.
CustomerRow customerOf(const Row& row) {
  return CustomerRow{.id = textOr(row, "id"),
                     .name = textOr(row, "customer_name"),
                     .phone = row.text("phone"),
                     .gstin = row.text("gstin"),
                     .city = row.text("city"),
                     .stateCode = row.text("state_code"),
                     .billingAddress = row.text("billing_address"),
                     .addressCombos = readAddressCombos(row.text("address_combos")),
                     .pending = false,
                     .outstanding = row.real("outstanding")};
}

// One bad entry does not spoil the list: an entry that is not an object, or has no text under
// "name", is dropped and the rest are kept. The other four fields are simply left empty when they
// do not hold text.
std::vector<AddressCombo> combosOf(const json& list) {
  std::vector<AddressCombo> out;
  if (!list.is_array()) return out;
  for (const json& e : list) {
    if (!e.is_object()) continue;
    auto name = jsonText(e, "name");
    if (!name) continue;
    out.push_back(AddressCombo{.name = std::move(*name),
                               .billTo = jsonText(e, "billTo"),
                               .billToGstin = jsonText(e, "billToGstin"),
                               .shipTo = jsonText(e, "shipTo"),
                               .shipToStateCode = jsonText(e, "shipToStateCode")});
  }
  return out;
}

// Whether a queued customer matches the needle. SQLite's own LIKE decides, so
// the queued rows and the mirrored rows follow one matching rule.
bool queuedCustomerMatches(SqliteConnection& db, const SearchNeedle& n, const json& payload) {
  const std::string name = jsonText(payload, "customerName").value_or("");
  const auto phone = jsonText(payload, "phone");
  // A missing phone is bound as NULL, and its LIKE then gives NULL. NULL OR true is true, so a
  // name match still counts; NULL OR false is NULL, which the test for 1 below reads as no match.
  const auto row = db.getFirst("SELECT (lower(?1) LIKE ?3 OR ?2 LIKE ?3) AS hit;",
                               {name, phone ? SqlValue{*phone} : SqlValue{nullptr}, n.contains});
  return row && row->integer("hit") == 1;
}

// Queued customers first (newest first, one row per id, none already among
// the mirrored rows), then the mirrored ones, cut to the limit.
std::vector<CustomerRow> withQueuedCustomers(SqliteConnection& db, const SearchNeedle& n,
                                             std::vector<CustomerRow> mirrored, std::int64_t limit) {
  std::unordered_set<std::string> seen;
  // Starting from the mirrored ids keeps a customer that already came back from the table from
  // being listed a second time as pending.
  for (const CustomerRow& r : mirrored) seen.insert(r.id);
  std::vector<CustomerRow> out;
  for (const QueuedPayload& q : queuedPayloads(db, ops::customerCreate)) {
    const json& p = q.payload;
    if (!p.is_object()) continue;
    auto id = jsonText(p, "id");
    if (!id || id->empty() || seen.contains(*id)) continue;
    // An empty needle accepts everyone, which also saves one SQL call per queued row.
    if (!n.empty() && !queuedCustomerMatches(db, n, p)) continue;
    // The id is marked only after the match. If two payloads share an id and the first does not
    // match the needle, the second still gets its chance. The set also takes its copy of the id
    // before the text is moved into the row below.
    seen.insert(*id);
    const auto combos = p.find("addressCombos");
    out.push_back(CustomerRow{.id = std::move(*id),
                              .name = jsonText(p, "customerName").value_or(""),
                              .phone = jsonText(p, "phone"),
                              .gstin = jsonText(p, "gstin"),
                              .city = jsonText(p, "city"),
                              .stateCode = jsonText(p, "stateCode"),
                              .billingAddress = jsonText(p, "billingAddress"),
                              .addressCombos = combos == p.end() ? std::vector<AddressCombo>{} : combosOf(*combos),
                              .pending = true,
                              .outstanding = std::nullopt});
  }
  for (CustomerRow& r : mirrored) out.push_back(std::move(r));
  // The cut falls on the mirrored rows first, since they come last: with limit 20, 3 queued and 20
  // mirrored rows leave all 3 queued and the first 17 mirrored. A negative limit cuts nothing,
  // which agrees with SQLite, where a negative LIMIT means no limit.
  if (limit >= 0 && std::ssize(out) > limit) out.resize(static_cast<std::size_t>(limit));
  return out;
}

// --- Invoices ----------------------------------------------------------------

const std::string INVOICE_SELECT =
    "SELECT i.id, i.invoice_number, i.invoice_date, i.due_date, i.status, i.total_amount, i.amount_paid, "
    "i.amount_due, i.customer_id, i.notes, COALESCE(c.customer_name, '') AS customer_name"
    " FROM invoices i LEFT JOIN customers c ON c.id = i.customer_id";
// The invoice statement is joined from fragments that share numbered parameters: ?1 here is the
// contains pattern, ?2 belongs to the status clause and ?3 is the limit in INVOICE_ORDER. A new
// parameter must not disturb these numbers. The pattern '%%' is what an empty needle produces, and
// it turns the text filter off.
const std::string INVOICE_SEARCH =
    "(?1 = '%%' OR lower(i.invoice_number) LIKE ?1 OR lower(COALESCE(c.customer_name, '')) LIKE ?1)";
// Invoice number and id settle ties within one date, so the order is repeatable and LIMIT cuts at
// the same place each time.
const std::string INVOICE_ORDER = " ORDER BY i.invoice_date DESC, i.invoice_number DESC, i.id DESC LIMIT ?3;";

// What "today" and "overdue" are read against: this computer's calendar. A
// due date stamped as an instant is read on the local day (its UTC day is the
// previous one before 05:30 in India); a plain date is a local day already.
struct LocalDays {
  std::string today;            // "YYYY-MM-DD", local
  std::chrono::seconds offset;  // local time's offset from UTC now
};

// The clock is read once and both fields come from that one instant, so the day and the offset
// cannot disagree when midnight or an offset change falls between two reads.
LocalDays localDays(const Clock& clock) {
  const auto now = clock.wallNow();
  const auto offset = clock.utcOffsetAt(now);
  const std::chrono::year_month_day day = localDateOf(now, offset);
  // The zero padding matters: the overdue clause compares days as text, and "2024-03-05" sorts
  // before "2024-03-12" only because each part has a fixed width.
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                static_cast<unsigned>(day.day()));
  return {text, offset};
}

// The status condition, chosen by the status kind; ?2 is the status (or the
// local today for OVERDUE). The offset is this computer's own figure, never
// outside input.
std::string invoiceStatusClause(const std::string& status, const LocalDays& days) {
  // Each branch mentions ?2, so the same three parameters can be bound whatever the filter.
  // Without a status the condition holds for every row, because statusParam binds that same empty
  // status.
  if (status.empty()) return "?2 = ''";
  // This filter does not look at the status column: an invoice with a positive amount due is
  // included whatever status it is stored with.
  if (status == STATUS_UNPAID) return "i.amount_due > 0 AND ?2 = 'UNPAID'";
  // Also independent of the stored status. A ten-character due date is compared as it stands; a
  // longer one is shifted by the offset and cut to its day first. With an offset of 19800 seconds,
  // "2024-03-04T20:00:00Z" becomes 2024-03-05 01:30, so on 2024-03-05 it is not overdue yet. Text
  // that date() cannot read gives NULL, and the row is left out.
  if (status == STATUS_OVERDUE)
    return "i.amount_due > 0 AND i.due_date IS NOT NULL AND i.due_date <> '' AND (CASE WHEN length(i.due_date) = 10"
           " THEN i.due_date ELSE date(i.due_date, '" +
           std::to_string(days.offset.count()) + " seconds') END) < ?2";
  return "i.status = ?2";
}

// Has to be called with the same status and days as invoiceStatusClause. The overdue clause
// compares ?2 with due dates, so binding the status word there would compare dates with a word.
SqlValue statusParam(const std::string& status, const LocalDays& days) {
  return status == STATUS_OVERDUE ? days.today : status;
}

// Looks at the first ten characters only. For a longer timestamp the result is therefore the day
// as written, before any zone is applied; localDayOf does that part.
std::optional<std::chrono::sys_days> dayOf(std::string_view text) {
  if (text.size() < 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  // Returns -1 at the first character that is not a digit. Digits alone cannot produce a negative
  // number, so the marker cannot be confused with a value.
  auto num = [&](std::size_t from, std::size_t len) {
    int v = 0;
    for (std::size_t k = from; k < from + len; ++k) {
      if (text[k] < '0' || text[k] > '9') return -1;
      v = v * 10 + (text[k] - '0');
    }
    return v;
  };
  const int y = num(0, 4), m = num(5, 2), d = num(8, 2);
  if (y < 0 || m < 0 || d < 0) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(m)},
                                        std::chrono::day{static_cast<unsigned>(d)}};
  // Digits can still spell a day that does not exist. "2023-02-29" gets this far, and converting
  // it unchecked would silently roll over to 1 March.
  if (!ymd.ok()) return std::nullopt;
  return std::chrono::sys_days{ymd};
}

// The local day of a stored date: a plain date as it is; an instant
// ("…THH:MM[:SS[.fff]]" with "Z", "±HH:MM" or no zone, read as UTC) on the
// local calendar.
std::optional<std::chrono::sys_days> localDayOf(std::string_view text, std::chrono::seconds offset) {
  const auto day = dayOf(text);
  // A plain date must not be shifted: treated as midnight UTC, it would land on the previous day
  // wherever the offset is negative.
  if (!day || text.size() <= 10) return day;
  // Sixteen characters is the shortest timestamp, "YYYY-MM-DDTHH:MM". Seconds are not read: with
  // zones and offsets in whole minutes, they cannot carry a time across midnight.
  if (text.size() < 16 || (text[10] != 'T' && text[10] != ' ') || text[13] != ':') return std::nullopt;
  // Gives -1 past the end of the text as well as for a non-digit, so a zone cut short to "+05" is
  // rejected rather than read out of bounds. The casts are needed because isdigit is undefined for
  // negative char values.
  const auto two = [&](std::size_t at) -> int {
    if (at + 1 >= text.size() || !std::isdigit(static_cast<unsigned char>(text[at])) ||
        !std::isdigit(static_cast<unsigned char>(text[at + 1])))
      return -1;
    return (text[at] - '0') * 10 + (text[at + 1] - '0');
  };
  const int hours = two(11), minutes = two(14);
  if (hours < 0 || minutes < 0) return std::nullopt;
  std::chrono::seconds zone{0};
  // The date's own hyphens stand at positions 4 and 7, so only a sign after position 10 can start
  // a zone. Without one, as with "Z" or no suffix, the zone stays zero and the time counts as UTC.
  if (const auto sign = text.find_last_of("+-"); sign != std::string_view::npos && sign > 10) {
    const int zh = two(sign + 1), zm = two(sign + 4);
    if (zh < 0 || zm < 0) return std::nullopt;
    zone = std::chrono::hours{zh} + std::chrono::minutes{zm};
    if (text[sign] == '-') zone = -zone;
  }
  // Subtracting the zone gives UTC, and adding the local offset gives local time.
  // "2024-03-05T01:30+05:30" becomes 2024-03-04 20:00 UTC; with a local offset of 19800 seconds it
  // is 01:30 on 5 March again, so the day is the 5th. Using floor also rounds instants before 1970
  // down to their own day.
  const auto instant = std::chrono::sys_seconds{*day} + std::chrono::hours{hours} + std::chrono::minutes{minutes} - zone;
  return std::chrono::floor<std::chrono::days>(instant + offset);
}

// The overdue fields are worked out here from the amount due and the due date, not from the stored
// status. The days argument should be the one the query was built with, so that filter and fields
// are measured against the same today.
InvoiceRow invoiceOf(const Row& row, const LocalDays& days) {
  InvoiceRow r{.id = textOr(row, "id"),
               .invoiceNumber = textOr(row, "invoice_number"),
               .invoiceDate = textOr(row, "invoice_date"),
               .dueDate = textOr(row, "due_date"),
               .customerName = textOr(row, "customer_name"),
               .status = textOr(row, "status"),
               .totalAmount = numberOr0(row, "total_amount"),
               .amountPaid = numberOr0(row, "amount_paid"),
               .amountDue = numberOr0(row, "amount_due"),
               .isOverdue = false,
               .overdueDays = 0,
               .customerId = row.text("customer_id"),
               .notes = row.text("notes")};
  // An invoice with nothing left to pay is not overdue however old its due date is, and one
  // without a due date cannot be.
  if (r.amountDue > 0 && !r.dueDate.empty()) {
    const auto dueDay = localDayOf(r.dueDate, days.offset);
    const auto todayDay = dayOf(days.today);
    // If the due date cannot be read, the row keeps its defaults: not overdue, 0 days.
    if (dueDay && todayDay) {
      // The comparison is strict, so an invoice due today is not overdue.
      r.isOverdue = *dueDay < *todayDay;
      // Counts calendar days: due 2024-02-28 and read on 2024-03-01 gives 2, as 2024 is a leap
      // year. A due date still to come gives a negative count, which is raised to 0.
      r.overdueDays = std::max<std::int64_t>(0, (*todayDay - *dueDay).count());
    }
  }
  return r;
}

}  // namespace

// --- Needles -------------------------------------------------------------------

SearchNeedle::SearchNeedle(std::string_view query)
    // asciiLower folds exactly as SQLite's lower() does (ASCII letters only),
    // so the needle and the lower-cased column fold alike.
    : needle{asciiLower(trim(query))}, contains{"%" + needle + "%"}, starts{needle + "%"}, word{"% " + needle + "%"} {}

// --- JSON ----------------------------------------------------------------------

void to_json(json& j, const ProductRow& r) {
  j = json{{"id", r.id},
           {"name", r.name},
           {"sku", orNull(r.sku)},
           {"unit", orNull(r.unit)},
           {"sellingPrice", r.sellingPrice},
           {"taxRate", r.taxRate},
           {"stockQuantity", r.stockQuantity},
           {"trackSerial", r.trackSerial},
           {"hsnCode", orNull(r.hsnCode)},
           {"category", orNull(r.category)},
           {"mrp", orNull(r.mrp)},
           {"isService", r.isService},
           {"barcode", orNull(r.barcode)}};
}

void to_json(json& j, const AddressCombo& c) {
  j = json{{"name", c.name},
           {"billTo", orNull(c.billTo)},
           {"billToGstin", orNull(c.billToGstin)},
           {"shipTo", orNull(c.shipTo)},
           {"shipToStateCode", orNull(c.shipToStateCode)}};
}

// The address list is converted entry by entry through the AddressCombo overload above. A queued
// customer goes out with pending true and a null outstanding, as no balance is known for it.
void to_json(json& j, const CustomerRow& r) {
  j = json{{"id", r.id},
           {"name", r.name},
           {"phone", orNull(r.phone)},
           {"gstin", orNull(r.gstin)},
           {"city", orNull(r.city)},
           {"stateCode", orNull(r.stateCode)},
           {"billingAddress", orNull(r.billingAddress)},
           {"addressCombos", r.addressCombos},
           {"pending", r.pending},
           {"outstanding", orNull(r.outstanding)}};
}

void to_json(json& j, const SalespersonRow& r) { j = json{{"id", r.id}, {"name", r.name}}; }

void to_json(json& j, const SupplierRow& r) {
  j = json{{"id", r.id},
           {"name", r.name},
           {"phone", orNull(r.phone)},
           {"gstin", orNull(r.gstin)},
           {"state", orNull(r.state)},
           {"stateCode", orNull(r.stateCode)},
           {"email", orNull(r.email)}};
}

void to_json(json& j, const UnitRow& r) { j = json{{"id", r.id}, {"name", r.name}, {"symbol", orNull(r.symbol)}}; }

void to_json(json& j, const HsnRow& r) {
  j = json{{"id", r.id},
           {"code", r.code},
           {"description", orNull(r.description)},
           {"gstRate", orNull(r.gstRate)},
           {"kind", r.kind}};
}

void to_json(json& j, const GodownRow& r) {
  j = json{{"id", r.id}, {"name", r.name}, {"isDefault", r.isDefault}, {"items", r.items}, {"quantity", r.quantity}};
}

void to_json(json& j, const StockRow& r) {
  j = json{{"productId", r.productId}, {"name", r.name},         {"sku", orNull(r.sku)},
           {"unit", orNull(r.unit)},   {"quantity", r.quantity}, {"trackSerial", r.trackSerial}};
}

void to_json(json& j, const StockSummaryRow& r) {
  // The shared keys are written first because this call replaces the whole object; anything added
  // before it would be lost. The cast selects the StockRow overload, without which the function
  // would call itself endlessly.
  to_json(j, static_cast<const StockRow&>(r));
  j["category"] = orNull(r.category);
  j["costPrice"] = r.costPrice;
  j["value"] = r.value;
  j["low"] = r.low;
}

void to_json(json& j, const InvoiceRow& r) {
  j = json{{"id", r.id},
           {"invoiceNumber", r.invoiceNumber},
           {"invoiceDate", r.invoiceDate},
           {"dueDate", r.dueDate},
           {"customerName", r.customerName},
           {"status", r.status},
           {"totalAmount", r.totalAmount},
           {"amountPaid", r.amountPaid},
           {"amountDue", r.amountDue},
           {"isOverdue", r.isOverdue},
           {"overdueDays", r.overdueDays},
           {"customerId", orNull(r.customerId)},
           {"notes", orNull(r.notes)}};
}

void from_json(const json& j, InvoiceListOpts& o) {
  o = InvoiceListOpts{};
  if (!j.is_object()) return;
  if (auto q = jsonText(j, "q")) o.q = std::move(*q);
  if (auto s = jsonText(j, "status")) o.status = std::move(*s);
  if (const auto it = j.find("limit"); it != j.end())
    if (const auto limit = wholeNumber<std::int64_t>(*it)) o.limit = *limit;
}

// Two of these keys are in snake_case, unlike the camelCase used by the other converters here. The
// spelling is part of the output, so tidying it would change what readers of the JSON receive.
void to_json(json& j, const InvoiceLine& l) {
  j = json{{"name", l.name},
           {"quantity", orNull(l.quantity)},
           {"unit_price", orNull(l.unitPrice)},
           {"total_amount", orNull(l.totalAmount)}};
}

void to_json(json& j, const InvoiceTotals& t) { j = json{{"count", t.count}, {"billed", t.billed}, {"due", t.due}}; }

void to_json(json& j, const QueuedDocRow& r) {
  j = json{{"requestId", r.requestId}, {"customerName", r.customerName}, {"lineCount", r.lineCount},
           {"total", orNull(r.total)}, {"createdAt", r.createdAt},       {"status", r.status},
           {"error", orNull(r.error)}};
}

void to_json(json& j, const OrderLineRow& r) {
  j = json{{"productId", r.productId},
           {"productName", r.productName},
           {"quantity", r.quantity},
           {"rate", r.rate},
           {"gstRate", r.gstRate}};
}

// --- Catalogue and parties -------------------------------------------------------

std::vector<AddressCombo> readAddressCombos(const std::optional<std::string>& text) {
  // Absent text, text that does not parse and JSON that is not an array all give an empty list
  // instead of an error, so a damaged address column does not keep its customer out of the
  // results.
  if (!text || text->empty()) return {};
  const json parsed = parseBounded(*text);
  if (parsed.is_discarded()) return {};
  return combosOf(parsed);
}

// Matches are ranked before they are sorted by name. For the needle "pen", "Pen Red" starts with
// it and ranks 0, "Red Pen" has it at the start of a later word and ranks 1, and "Open Box" only
// contains it and ranks 2. An exact barcode ranks 0 as well. LIMIT applies after the ranking, so
// the weakest matches are cut first.
std::vector<ProductRow> searchProductsPlain(SqliteConnection& db, std::string_view query, std::int64_t limit) {
  const SearchNeedle n{query};
  std::vector<ProductRow> out;
  for (const Row& row : db.getAll(PRODUCTS_PLAIN, {n.contains, n.needle, n.starts, n.word, limit}))
    out.push_back(productOf(row));
  return out;
}

std::vector<ProductRow> searchProducts(SqliteConnection& db, std::string_view query, std::int64_t limit) {
  const SearchNeedle n{query};
  std::vector<ProductRow> out;
  // A result that is present but empty is a real answer and is returned as such. Only the absence
  // of a result leads to the plain query below.
  if (const auto rows = indexedProductSearch(db, n, limit)) {
    for (const Row& row : *rows) out.push_back(productOf(row));
    return out;
  }
  return searchProductsPlain(db, query, limit);
}

// Looks for an exact code, not a pattern, and tries barcodes before SKUs: if one product has
// "1001" as its barcode and another as its SKU, the barcode wins. Barcodes must match in case,
// SKUs need not. Where several active products share the code, the first by name and then id is
// taken.
std::optional<ProductRow> productByCode(SqliteConnection& db, std::string_view code) {
  static const std::string BY_BARCODE = "SELECT " + PRODUCT_COLUMNS +
                                        " FROM products p WHERE p.barcode = ?1 AND p.is_active = 1"
                                        " ORDER BY p.name COLLATE NOCASE, p.id LIMIT 1;";
  static const std::string BY_SKU = "SELECT " + PRODUCT_COLUMNS +
                                    " FROM products p WHERE p.sku = ?1 COLLATE NOCASE AND p.is_active = 1"
                                    " ORDER BY p.name COLLATE NOCASE, p.id LIMIT 1;";
  const std::string trimmed{trim(code)};
  // Without this check a blank code would match a product whose barcode is stored as empty text.
  if (trimmed.empty()) return std::nullopt;
  for (const std::string* sql : {&BY_BARCODE, &BY_SKU})
    if (const auto row = db.getFirst(*sql, {trimmed})) return productOf(*row);
  return std::nullopt;
}

// The customer query has no parameter for the bare needle, so the starts and word patterns sit one
// place earlier than in the product query. The limit is used twice, once for the table rows and
// again after the queued customers are put in front.
std::vector<CustomerRow> searchCustomersPlain(SqliteConnection& db, std::string_view query, std::int64_t limit) {
  const SearchNeedle n{query};
  std::vector<CustomerRow> mirrored;
  for (const Row& row : db.getAll(CUSTOMERS_PLAIN, {n.contains, n.starts, n.word, limit}))
    mirrored.push_back(customerOf(row));
  return withQueuedCustomers(db, n, std::move(mirrored), limit);
}

std::vector<CustomerRow> searchCustomers(SqliteConnection& db, std::string_view query, std::int64_t limit) {
  const SearchNeedle n{query};
  const auto rows = indexedCustomerSearch(db, n, limit);
  // The plain search merges the queued customers itself, so its result is returned as it is.
  if (!rows) return searchCustomersPlain(db, query, limit);
  std::vector<CustomerRow> mirrored;
  for (const Row& row : *rows) mirrored.push_back(customerOf(row));
  return withQueuedCustomers(db, n, std::move(mirrored), limit);
}

std::vector<SalespersonRow> listSalespersons(SqliteConnection& db) {
  std::vector<SalespersonRow> out;
  for (const Row& row :
       db.getAll("SELECT id, name FROM salespersons WHERE is_active = 1 ORDER BY name COLLATE NOCASE, id;"))
    out.push_back({textOr(row, "id"), textOr(row, "name")});
  return out;
}

// Suppliers are removed by a deletion mark, so deleted_at is tested here rather than an active
// flag. There is no index lookup and no ranking: matches on name, phone or GSTIN are simply listed
// by name.
std::vector<SupplierRow> searchSuppliers(SqliteConnection& db, std::string_view query, std::int64_t limit) {
  const SearchNeedle n{query};
  std::vector<SupplierRow> out;
  for (const Row& row :
       db.getAll("SELECT id, supplier_name, phone, gstin, state, state_code, email FROM suppliers"
                 " WHERE deleted_at IS NULL AND (?1 = '%%' OR lower(supplier_name) LIKE ?1 OR phone LIKE ?1"
                 " OR lower(gstin) LIKE ?1)"
                 " ORDER BY supplier_name COLLATE NOCASE, id LIMIT ?2;",
                 {n.contains, limit}))
    out.push_back(SupplierRow{.id = textOr(row, "id"),
                              .name = textOr(row, "supplier_name"),
                              .phone = row.text("phone"),
                              .gstin = row.text("gstin"),
                              .state = row.text("state"),
                              .stateCode = row.text("state_code"),
                              .email = row.text("email")});
  return out;
}

std::vector<UnitRow> listUnits(SqliteConnection& db) {
  std::vector<UnitRow> out;
  // A unit with no active flag counts as active, whereas the product and salesperson queries
  // insist on 1.
  for (const Row& row : db.getAll("SELECT id, name, symbol FROM units_of_measure"
                                  " WHERE is_active IS NULL OR is_active = 1 ORDER BY name COLLATE NOCASE, id;"))
    out.push_back({textOr(row, "id"), textOr(row, "name"), row.text("symbol")});
  return out;
}

// A missing kind is reported as "HSN". A missing rate stays empty, because 0 would say that the
// code is taxed at nothing.
std::vector<HsnRow> listHsnCodes(SqliteConnection& db) {
  std::vector<HsnRow> out;
  for (const Row& row : db.getAll("SELECT id, code, description, gst_rate, kind FROM hsn_codes ORDER BY code, id;"))
    out.push_back(HsnRow{.id = textOr(row, "id"),
                         .code = textOr(row, "code"),
                         .description = row.text("description"),
                         .gstRate = row.real("gst_rate"),
                         .kind = textOr(row, "kind", "HSN")});
  return out;
}

// --- Stock ---------------------------------------------------------------------

std::vector<GodownRow> listGodowns(SqliteConnection& db) {
  std::vector<GodownRow> out;
  // The test for a positive quantity sits in the join, not in WHERE, so a godown with no stock is
  // still listed with 0 items. COUNT(b.id) skips the empty joined row that COUNT(*) would count as
  // 1. Balances of 5, 0 and -2 give 1 item and a quantity of 5, as the negative one is left out.
  for (const Row& row :
       db.getAll("SELECT g.id, g.name, g.is_default, COUNT(b.id) AS items, COALESCE(SUM(b.quantity), 0) AS quantity"
                 " FROM godowns g LEFT JOIN stock_balances b ON b.godown_id = g.id AND b.quantity > 0"
                 " WHERE g.is_active = 1 GROUP BY g.id"
                 " ORDER BY g.is_default DESC, g.name COLLATE NOCASE, g.id;"))
    out.push_back(GodownRow{.id = textOr(row, "id"),
                            .name = textOr(row, "name", "Unnamed"),
                            .isDefault = flag(row, "is_default"),
                            .items = row.integer("items").value_or(0),
                            .quantity = numberOr0(row, "quantity")});
  return out;
}

// With a godown id, the quantity, the value and the low mark all describe that godown alone;
// without one they cover the balances of all godowns together.
std::vector<StockSummaryRow> stockInGodown(SqliteConnection& db, const std::optional<std::string>& godownId,
                                           std::string_view query, std::int64_t limit) {
  const SearchNeedle n{query};
  // The quantity is the sum of the item's balance rows (in the godown when
  // one is given), not the company-wide stock_quantity column.
  static const std::string columns =
      "SELECT p.id, p.name, p.sku, p.unit, p.track_serial, p.category,"
      " COALESCE(p.cost_price, 0) AS cost_price, COALESCE(p.reorder_level, 0) AS reorder_level,";
  // Ends inside the WHERE clause so that the single-godown query can add its own condition before
  // the ordering is appended.
  static const std::string match =
      " FROM products p WHERE p.is_active = 1 AND (?1 = '%%' OR lower(p.name) LIKE ?1 OR lower(p.sku) LIKE ?1)";
  static const std::string order = " ORDER BY p.name COLLATE NOCASE, p.id LIMIT ?2;";
  // Items without any balance row appear here with quantity 0, so the overall list also shows what
  // has run out.
  static const std::string everyGodown =
      columns + " COALESCE((SELECT SUM(b.quantity) FROM stock_balances b WHERE b.product_id = p.id), 0) AS quantity" +
      match + order;
  // Under one godown an item with nothing there is noise; a negative balance stays.
  static const std::string oneGodown =
      columns +
      " COALESCE((SELECT SUM(b.quantity) FROM stock_balances b WHERE b.product_id = p.id AND b.godown_id = ?3), 0)"
      " AS quantity" +
      match + " AND quantity <> 0" + order;
  // Each statement gets exactly the parameters it names; ?3, the godown, exists only in the first.
  const std::vector<Row> rows =
      godownId ? db.getAll(oneGodown, {n.contains, limit, *godownId}) : db.getAll(everyGodown, {n.contains, limit});
  std::vector<StockSummaryRow> out;
  out.reserve(rows.size());
  for (const Row& row : rows) {
    StockSummaryRow r;
    r.productId = textOr(row, "id");
    r.name = textOr(row, "name");
    r.sku = row.text("sku");
    r.unit = row.text("unit");
    r.quantity = numberOr0(row, "quantity");
    r.trackSerial = flag(row, "track_serial");
    r.category = row.text("category");
    r.costPrice = numberOr0(row, "cost_price");
    // A negative balance gives a negative value: -2 at a cost of 50 is -100. A missing cost was
    // turned into 0 by the query, so such an item is worth 0.
    r.value = roundMoney(r.quantity * r.costPrice);
    const double reorder = numberOr0(row, "reorder_level");
    // Reaching the level already counts as low: with a level of 10, a quantity of 10 is low and 11
    // is not. A level of 0, which also stands for a missing one, means the item is not marked low
    // at all.
    r.low = reorder > 0 && r.quantity <= reorder;
    out.push_back(std::move(r));
  }
  return out;
}

// Differs from stockInGodown in keeping items whose balance in the godown is 0 or missing, so an
// item recorded as absent can still be found here.
std::vector<StockRow> countableInGodown(SqliteConnection& db, const std::string& godownId, std::string_view query,
                                        std::int64_t limit) {
  const SearchNeedle n{query};
  std::vector<StockRow> out;
  for (const Row& row : db.getAll(
           "SELECT p.id, p.name, p.sku, p.unit, p.track_serial,"
           " COALESCE((SELECT SUM(b.quantity) FROM stock_balances b WHERE b.product_id = p.id AND b.godown_id = ?3),"
           " 0) AS quantity"
           " FROM products p WHERE p.is_active = 1 AND (?1 = '%%' OR lower(p.name) LIKE ?1 OR lower(p.sku) LIKE ?1)"
           " ORDER BY p.name COLLATE NOCASE, p.id LIMIT ?2;",
           {n.contains, limit, godownId}))
    out.push_back(StockRow{.productId = textOr(row, "id"),
                           .name = textOr(row, "name"),
                           .sku = row.text("sku"),
                           .unit = row.text("unit"),
                           .quantity = numberOr0(row, "quantity"),
                           .trackSerial = flag(row, "track_serial")});
  return out;
}

// --- Invoices --------------------------------------------------------------------

std::vector<InvoiceRow> listInvoicesPlain(SqliteConnection& db, const Clock& clock, const InvoiceListOpts& opts) {
  const SearchNeedle n{opts.q};
  // The day is fixed once and handed to the clause, its parameter and the row mapper. Reading the
  // clock again for a row could split one list across two days around midnight.
  const LocalDays days = localDays(clock);
  const std::string sql =
      INVOICE_SELECT + " WHERE " + INVOICE_SEARCH + " AND " + invoiceStatusClause(opts.status, days) + INVOICE_ORDER;
  std::vector<InvoiceRow> out;
  for (const Row& row : db.getAll(sql, {n.contains, statusParam(opts.status, days), opts.limit}))
    out.push_back(invoiceOf(row, days));
  return out;
}

std::vector<InvoiceRow> listInvoices(SqliteConnection& db, const Clock& clock, const InvoiceListOpts& opts) {
  const SearchNeedle n{opts.q};
  const LocalDays days = localDays(clock);
  // The same clause and parameter as in the plain query are passed on, so both routes filter by
  // status alike. The last argument is true for the two filters whose clause asks for a positive
  // amount_due.
  const auto rows =
      indexedInvoiceSearch(db, n, invoiceStatusClause(opts.status, days), statusParam(opts.status, days), opts.limit,
                           opts.status == STATUS_UNPAID || opts.status == STATUS_OVERDUE);
  if (!rows) return listInvoicesPlain(db, clock, opts);
  std::vector<InvoiceRow> out;
  for (const Row& row : *rows) out.push_back(invoiceOf(row, days));
  return out;
}

// The left join keeps a line whose product is no longer in the table and shows it as "Item".
// Ordering by rowid keeps the lines in stored order, and missing figures stay empty rather than
// turning into 0.
std::vector<InvoiceLine> invoiceLines(SqliteConnection& db, const std::string& invoiceId) {
  std::vector<InvoiceLine> out;
  for (const Row& row : db.getAll("SELECT COALESCE(p.name, 'Item') AS name, l.quantity, l.unit_price, l.total_amount"
                                  " FROM invoice_items l LEFT JOIN products p ON p.id = l.product_id"
                                  " WHERE l.invoice_id = ? ORDER BY l.rowid;",
                                  {invoiceId}))
    out.push_back(InvoiceLine{.name = textOr(row, "name", "Item"),
                              .quantity = row.real("quantity"),
                              .unitPrice = row.real("unit_price"),
                              .totalAmount = row.real("total_amount")});
  return out;
}

// Covers the whole invoices table, whatever its rows' status, and takes no search or filter. An
// aggregate without GROUP BY returns one row even for an empty table, which is why the row is used
// directly; SUM over no rows is NULL, hence the COALESCE to 0.
InvoiceTotals invoiceTotals(SqliteConnection& db) {
  const auto row = db.getFirst(
      "SELECT COUNT(*) AS n, COALESCE(SUM(total_amount), 0) AS billed, COALESCE(SUM(amount_due), 0) AS due"
      " FROM invoices;");
  return InvoiceTotals{
      .count = row->integer("n").value_or(0), .billed = numberOr0(*row, "billed"), .due = numberOr0(*row, "due")};
}

// --- Documents still in the outbox, order lines -----------------------------------

std::vector<QueuedDocRow> listQueuedDocuments(SqliteConnection& db, const std::string& op, std::int64_t limit) {
  std::vector<QueuedDocRow> out;
  // A damaged row is still owed: listed, with nothing read from it.
  for (const QueuedPayload& q : queuedPayloads(db, op, limit, Unreadable::Include)) {
    // Gives the pointer something valid to refer to when the payload has no list of items. Such a
    // document then shows 0 lines and no total, and a real list is read in place without being
    // copied.
    static const json noItems = json::array();
    const json* items = &noItems;
    if (q.payload.is_object()) {
      const auto it = q.payload.find("items");
      if (it != q.payload.end() && it->is_array()) items = &*it;
    }
    // A document without a single price (a challan) has no total, not a total of zero.
    bool priced = false;
    double total = 0;
    for (const json& item : *items) {
      if (!item.is_object()) continue;
      const auto price = item.find("unitPrice");
      const auto rate = item.find("rate");
      const bool hasPrice = price != item.end() && !price->is_null();
      const bool hasRate = rate != item.end() && !rate->is_null();
      // A price of 0 still makes the document priced, so it shows a total of 0; a key that holds
      // null does not count as a price.
      priced = priced || hasPrice || hasRate;
      // unitPrice takes precedence over rate when an item has both. An item of 2 at unitPrice 50
      // and one of 3 at rate 10 give 100 + 30 = 130.
      const double each = hasPrice ? jsonNumberOr0(item, "unitPrice") : hasRate ? jsonNumberOr0(item, "rate") : 0;
      total += jsonNumberOr0(item, "quantity") * each;
    }
    // The dash stays when the payload names no customer, when the id is not in the customers
    // table, as for a customer who is still queued too, or when the stored name is empty.
    std::string customer = "\u2014";
    if (q.payload.is_object()) {
      if (const auto id = jsonText(q.payload, "customerId"); id && !id->empty()) {
        const auto row = db.getFirst("SELECT customer_name FROM customers WHERE id = ? LIMIT 1;", {*id});
        if (row) customer = textOr(*row, "customer_name");
        if (customer.empty()) customer = "\u2014";
      }
    }
    // lineCount takes in each entry of the list, including entries that are not objects and were
    // passed over in the total.
    out.push_back(QueuedDocRow{.requestId = q.requestId,
                               .customerName = std::move(customer),
                               .lineCount = std::ssize(*items),
                               .total = priced ? std::optional<double>{total} : std::nullopt,
                               .createdAt = q.createdAt,
                               .status = q.status,
                               .error = q.lastError});
  }
  return out;
}

// Lines come in stored order, and one whose product is gone keeps its product id with an empty
// name. Unlike invoiceLines, missing figures are returned as 0 here.
std::vector<OrderLineRow> listSaleOrderLines(SqliteConnection& db, const std::string& saleOrderId) {
  std::vector<OrderLineRow> out;
  for (const Row& row : db.getAll("SELECT i.product_id, COALESCE(p.name, '') AS product_name, i.quantity, i.rate,"
                                  " i.gst_rate FROM sale_order_items i LEFT JOIN products p ON p.id = i.product_id"
                                  " WHERE i.sale_order_id = ? ORDER BY i.rowid;",
                                  {saleOrderId}))
    out.push_back(OrderLineRow{.productId = textOr(row, "product_id"),
                               .productName = textOr(row, "product_name"),
                               .quantity = numberOr0(row, "quantity"),
                               .rate = numberOr0(row, "rate"),
                               .gstRate = numberOr0(row, "gst_rate")});
  return out;
}

}  // namespace kovo
