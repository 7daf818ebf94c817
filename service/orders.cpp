// Sale orders and delivery challans read online, for billing from either (and
// for a challan made against an order), and the mark a bill leaves on the
// challan it was made from.
#include <map>

#include "core/app/text.h"
#include "service/standin.h"

namespace kovo::standin {

namespace {

// Answers three GET routes with JSON built from SQLite, and gives the invoicing side two functions
// that write to a challan. Each handler checks its path or query first, then does its reading
// inside one store.run with the caller's company id, so another company's record answers 404 just
// like an unknown one. A challan keeps its items and its links to an order or a bill in the JSON
// text of documents.body; billChallan and unbillChallan change the bill link there, and the
// challan routes show it. An order's billed and delivered quantities are not stored here but
// summed afresh on each read.
constexpr std::int64_t CHALLAN_PAGE_MAX = 50;
constexpr std::int64_t CHALLAN_PAGE_DEFAULT = 10;

// `pageSize`: 1 to CHALLAN_PAGE_MAX, CHALLAN_PAGE_DEFAULT when absent.
std::int64_t pageSizeOf(const httplib::Request& req) {
  if (!req.has_param("pageSize")) return CHALLAN_PAGE_DEFAULT;
  const std::string text = req.get_param_value("pageSize");
  std::int64_t size = 0;
  for (const char c : text) {
    // The size test runs before the next digit is added, so a long run of digits is refused early
    // and cannot overflow: for "999", 9 becomes 99 and the third 9 throws. A sign, space or
    // decimal point is refused as well.
    if (c < '0' || c > '9' || size > CHALLAN_PAGE_MAX) throw ApiError{400, "The pageSize must be 1 to 50."};
    size = size * 10 + (c - '0');
  }
  // Catches what the loop lets through: "51" ends as 51, while "0" and a pageSize given without a
  // value both end as 0.
  if (size < 1 || size > CHALLAN_PAGE_MAX) throw ApiError{400, "The pageSize must be 1 to 50."};
  return size;
}

// Gives null for a field that is absent, empty or not a string, so callers have one test for "no
// text" and a client never sees an empty string from here.
json textField(const json& obj, const char* field) {
  auto it = obj.find(field);
  return it != obj.end() && it->is_string() && !it->get<std::string>().empty() ? *it : json(nullptr);
}

// Does no conversion: a number stored as the string "5" comes back as null.
json numberField(const json& obj, const char* field) {
  auto it = obj.find(field);
  return it != obj.end() && it->is_number() ? *it : json(nullptr);
}

json textOrNull(const Row& r, const char* column) {
  const auto v = r.text(column);
  return v && !v->empty() ? json(*v) : json(nullptr);
}

// With exceptions turned off, text that is not JSON parses to a discarded value, which like an
// array or a bare number becomes an empty object here. Callers depend on getting an object,
// because json's value() throws on anything else.
json parseObject(const std::optional<std::string>& text) {
  json out = json::parse(text.value_or("{}"), nullptr, false);
  return out.is_object() ? out : json::object();
}

// The items a challan body lists, each an object with a product id.
std::vector<json> challanItems(const json& body) {
  std::vector<json> out;
  auto items = body.find("items");
  if (items == body.end() || !items->is_array()) return out;
  for (const auto& item : *items)
    if (item.is_object() && item.value("productId", json(nullptr)).is_string()) out.push_back(item);
  return out;
}

// How much of each line a quantity per item covers: an item on two lines is
// used up against its first lines first, each taking up to its own quantity,
// and its last line takes whatever is left, so the lines add up to the item's
// quantity.
std::vector<double> spread(const std::vector<std::pair<std::string, double>>& lines,
                           std::map<std::string, double> done) {
  // Holds the index of each item's final line, the one that takes the remainder. For lines A 5, B
  // 2, A 3 and a done quantity of A 7, the result is 5, 0, 2; with A 10 it is 5, 0, 5, so a last
  // line can show more than it ordered.
  std::map<std::string, std::size_t> last;
  for (std::size_t i = 0; i < lines.size(); ++i) last[lines[i].first] = i;
  std::vector<double> out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // A reference into this function's own copy of the map, so the subtraction below carries over
    // to the item's next line and leaves the caller's totals alone. An item with nothing done gets
    // a fresh 0 here.
    double& left = done[lines[i].first];
    const double take = last[lines[i].first] == i ? left : std::min(left, lines[i].second);
    out.push_back(std::max(0.0, take));
    left -= take;
  }
  return out;
}

json saleOrder(SqliteConnection& db, const std::string& co, const std::string& id) {
  // A deleted order still has its row, so deletedAt is tested too and gives the same 404 as an id
  // that does not exist.
  auto order = getRow(db, "saleOrders", id, co);
  if (!order || !(*order)["deletedAt"].is_null()) throw ApiError{404, "There is no such sale order."};
  const json extra = getExtra(db, "saleOrders", id);
  // Billed: the lines of live bills made from this order (a discarded draft is gone, a cancelled one counts nothing).
  std::map<std::string, double> invoiced;
  // COALESCE keeps bills whose status is NULL: a plain comparison with NULL is not true in SQL and
  // would drop them from the sum. The total is per product, which is the form spread takes.
  for (const Row& r : db.getAll("SELECT l.product_id, SUM(l.quantity) AS quantity FROM invoice_items l "
                                "JOIN invoices i ON i.id = l.invoice_id AND i.company_id = l.company_id "
                                "WHERE i.company_id = ? AND i.deleted_at IS NULL AND COALESCE(i.status, '') <> "
                                "'CANCELLED' AND json_extract(i.extra, '$.saleOrderId') = ? GROUP BY l.product_id;",
                                {co, id}))
    invoiced[*r.text("product_id")] = r.real("quantity").value_or(0);
  // Delivered: the items of challans against this order that went out and were not cancelled.
  std::map<std::string, double> delivered;
  for (const Row& r :
       db.getAll("SELECT body FROM documents WHERE company_id = ? AND kind = 'challan' AND status NOT IN ('DRAFT', "
                 "'CANCELLED') AND json_extract(body, '$.saleOrderId') = ?;",
                 {co, id}))
    for (const json& item : challanItems(parseObject(r.text("body"))))
      delivered[item["productId"].get<std::string>()] +=
          numberField(item, "quantity").is_number() ? item["quantity"].get<double>() : 0;

  // The row order decides which of two lines for the same product is filled first in spread. The
  // LEFT JOIN keeps a line whose product row is gone; its name then goes out as an empty string.
  const std::vector<Row> rows = db.getAll(
      "SELECT l.id, l.product_id, l.quantity, l.rate, l.gst_rate, p.name FROM sale_order_items l LEFT JOIN products p "
      "ON p.id = l.product_id AND p.company_id = l.company_id WHERE l.sale_order_id = ? AND l.company_id = ? "
      "ORDER BY l.rowid;",
      {id, co});
  // Built in step with rows, so one index picks the same line in rows, lines, invoicedQty and
  // deliveredQty below.
  std::vector<std::pair<std::string, double>> lines;
  for (const Row& r : rows) lines.emplace_back(r.text("product_id").value_or(""), r.real("quantity").value_or(0));
  const auto invoicedQty = spread(lines, invoiced);
  const auto deliveredQty = spread(lines, delivered);
  json items = json::array();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    items.push_back({{"id", *r.text("id")},
                     {"productId", lines[i].first},
                     {"productName", r.text("name").value_or("")},
                     {"quantity", lines[i].second},
                     {"rate", r.real("rate").value_or(0)},
                     {"gstRate", r.real("gst_rate").value_or(0)},
                     {"invoicedQty", invoicedQty[i]},
                     {"deliveredQty", deliveredQty[i]}});
  }
  return json{{"id", id},
              {"orderNumber", (*order)["orderNumber"]},
              {"status", (*order)["status"]},
              {"customerId", (*order)["customerId"]},
              {"orderDate", (*order)["orderDate"]},
              {"billingAddress", textField(extra, "billingAddress")},
              {"shippingAddress", textField(extra, "shippingAddress")},
              {"items", items}};
}

// The needle must arrive already lower-cased, since only the column side is folded in the query;
// SQLite's lower() by default folds ASCII letters only, which is what asciiLower does for the
// needle. An empty needle matches every challan of the company. Number and id break ties between
// challans of the same date, so the limit cuts at a settled place.
json challanList(SqliteConnection& db, const std::string& co, const std::string& needle, std::int64_t limit) {
  json data = json::array();
  // instr on the lower-cased text: the needle's % or _ are plain characters.
  for (const Row& r :
       db.getAll("SELECT d.id, d.number, d.status, d.party_id, d.doc_date, json_extract(d.body, '$.invoiceNumber') AS "
                 "invoice_number, c.customer_name FROM documents d LEFT JOIN customers c ON c.id = d.party_id AND "
                 "c.company_id = d.company_id WHERE d.company_id = ?1 AND d.kind = 'challan' AND (?2 = '' OR "
                 "instr(lower(COALESCE(d.number, '')), ?2) > 0 OR instr(lower(COALESCE(c.customer_name, '')), ?2) > 0) "
                 "ORDER BY d.doc_date DESC, d.number DESC, d.id DESC LIMIT ?3;",
                 {co, needle, limit}))
    data.push_back({{"id", *r.text("id")},
                    {"challanNumber", r.text("number").value_or("")},
                    {"status", r.text("status").value_or("")},
                    {"customerId", r.text("party_id").value_or("")},
                    {"customerName", r.text("customer_name").value_or("")},
                    {"challanDate", r.text("doc_date").value_or("")},
                    {"invoiceNumber", textOrNull(r, "invoice_number")}});
  return json{{"data", data}};
}

// A serial as the service lists it: "SERIAL:IMEI" when the unit has an IMEI.
std::string listedSerial(SqliteConnection& db, const std::string& co, const std::string& productId,
                         const std::string& serial) {
  // The stored text may be either the serial number or the IMEI. For a unit with serial S1 and
  // IMEI 356, both "S1" and "356" are listed as "S1:356"; text that matches no unit is returned as
  // it stands.
  auto unit = db.getFirst(
      "SELECT serial_number, imei FROM serial_units WHERE company_id = ? AND product_id = ? AND (serial_number = ? OR "
      "imei = ?);",
      {co, productId, serial, serial});
  if (!unit) return serial;
  const std::string number = unit->text("serial_number").value_or(serial);
  const std::string imei = unit->text("imei").value_or("");
  return imei.empty() ? number : number + ":" + imei;
}

json challan(SqliteConnection& db, const std::string& co, const std::string& id) {
  auto r = db.getFirst(
      "SELECT number, status, party_id, body FROM documents WHERE id = ? AND company_id = ? AND kind = 'challan';",
      {id, co});
  if (!r) throw ApiError{404, "There is no such delivery challan."};
  // From here on, gaps in the data do not fail the request: an unreadable body gives no items, and
  // a missing customer or product row stands in as an empty object whose fields come out as null,
  // empty text or false.
  const json body = parseObject(r->text("body"));
  const std::string customerId = r->text("party_id").value_or("");
  const json customer = getRow(db, "customers", customerId, co).value_or(json::object());
  json items = json::array();
  for (const json& item : challanItems(body)) {
    // Converts without a check because challanItems lets through only items whose productId is a
    // string.
    const std::string productId = item["productId"];
    const json product = getRow(db, "products", productId, co).value_or(json::object());
    json serials = json::array();
    if (auto list = item.find("serialNumbers"); list != item.end() && list->is_array())
      for (const auto& s : *list)
        if (s.is_string()) serials.push_back(listedSerial(db, co, productId, s.get<std::string>()));
    // The code written on the challan's own item wins, and the product's code is used only when
    // the item has none. Quantity falls back to 0, but rate and gstRate stay null, so a reader can
    // tell a missing price from a price of zero.
    const json hsn = textField(item, "hsnCode");
    items.push_back({{"productId", productId},
                     {"productName", product.value("name", json(nullptr)).is_string() ? product["name"] : json("")},
                     {"sku", textField(product, "sku")},
                     {"unit", textField(product, "unit")},
                     {"quantity", numberField(item, "quantity").is_number() ? item["quantity"] : json(0)},
                     {"rate", numberField(item, "rate")},
                     {"gstRate", numberField(item, "gstRate")},
                     {"hsnCode", hsn.is_null() ? textField(product, "hsnCode") : hsn},
                     {"trackSerial",
                      product.value("trackSerial", json(nullptr)).is_boolean() && product["trackSerial"].get<bool>()},
                     {"serials", serials}});
  }
  return json{
      {"id", id},
      {"challanNumber", r->text("number").value_or("")},
      {"status", r->text("status").value_or("")},
      {"invoiceNumber", textField(body, "invoiceNumber")},
      {"saleOrderId", textField(body, "saleOrderId")},
      {"customerId", customerId},
      {"customer",
       {{"name", customer.value("customerName", json(nullptr)).is_string() ? customer["customerName"] : json("")},
        {"phone", textField(customer, "phone")},
        {"billingAddress", textField(customer, "billingAddress")},
        {"gstin", textField(customer, "gstin")}}},
      {"deliveryAddress", textField(body, "deliveryAddress")},
      {"godownId", textField(body, "godownId")},
      {"items", items}};
}

// The route's one segment after `prefix`, or 404 with `missing`.
std::string oneSegment(const httplib::Request& req, const std::string& prefix, const std::string& missing) {
  const auto parts = segmentsAfter(req, std::string{API} + prefix);
  // The route patterns accept any characters after the prefix, slashes included, so this is where
  // a longer path such as /sale-orders/a/b is turned away.
  if (parts.size() != 1 || parts[0].empty()) throw ApiError{404, missing};
  return parts[0];
}

}  // namespace

// Works on the connection it is given instead of calling store.run, so it joins whatever the
// caller is doing with the database. The caller also chooses the HTTP status its refusals carry.
// Every check comes before the write, so a refusal leaves the challan as it was.
void billChallan(SqliteConnection& db, const std::string& companyId, const std::string& challanId,
                 const std::string& invoiceId, const std::string& invoiceNumber, int status) {
  auto r =
      db.getFirst("SELECT number, status, body FROM documents WHERE id = ? AND company_id = ? AND kind = 'challan';",
                  {challanId, companyId});
  if (!r) throw ApiError{status, "Unknown delivery challan " + challanId + "."};
  const std::string number = r->text("number").value_or(challanId);
  if (r->text("status") == "CANCELLED") throw ApiError{status, number + " is cancelled."};
  json body = parseObject(r->text("body"));
  const json billedAs = textField(body, "invoiceNumber");
  // The same bill may mark its challan again, which lets it be saved twice or take a new number.
  // If invoice a marked the challan as INV-7, a call for a passes and a call for b is refused,
  // naming INV-7. A body without an invoice number counts as not billed.
  if (billedAs.is_string() && body.value("invoiceId", json(nullptr)) != json(invoiceId))
    throw ApiError{status, number + " is already billed as " + billedAs.get<std::string>() + "."};
  // The id is what later calls compare to find the owner of the mark; the number is what the list,
  // the detail and the refusal above show.
  body["invoiceId"] = invoiceId;
  body["invoiceNumber"] = invoiceNumber;
  db.run("UPDATE documents SET body = ? WHERE id = ? AND company_id = ?;", {body.dump(), challanId, companyId});
}

// Undoes billChallan and never refuses: an unknown challan is passed over, and a repeated call
// finds no mark and writes nothing.
void unbillChallan(SqliteConnection& db, const std::string& companyId, const std::string& challanId,
                   const std::string& invoiceId) {
  auto r = db.getFirst("SELECT body FROM documents WHERE id = ? AND company_id = ? AND kind = 'challan';",
                       {challanId, companyId});
  if (!r) return;
  json body = parseObject(r->text("body"));
  // Only the bill that owns the mark may remove it; without this test, undoing one bill would free
  // a challan that another has billed.
  if (body.value("invoiceId", json(nullptr)) != json(invoiceId)) return;
  body.erase("invoiceId");
  body.erase("invoiceNumber");
  db.run("UPDATE documents SET body = ? WHERE id = ? AND company_id = ?;", {body.dump(), challanId, companyId});
}

void registerOrders(Api& api) {
  // The handlers capture this by value because they run on later requests, after this function has
  // returned and its locals are gone.
  Ctx ctx = api.ctx();
  api.get(R"(/sale-orders/[\s\S]+)",
          [ctx](const httplib::Request& req, httplib::Response&, const Caller& caller, const json&) {
            const std::string id = oneSegment(req, "/sale-orders/", "There is no such sale order.");
            return ctx.store.run([&](SqliteConnection& db) { return saleOrder(db, caller.companyId, id); });
          });
  api.get(
      "/delivery-challans", [ctx](const httplib::Request& req, httplib::Response&, const Caller& caller, const json&) {
        // Read before store.run, so a bad pageSize is refused without touching the database.
        const std::int64_t limit = pageSizeOf(req);
        // A request without a search parameter gives an empty string here, and so lists the newest
        // challans unfiltered.
        const std::string needle = asciiLower(trim(req.get_param_value("search")));
        return ctx.store.run([&](SqliteConnection& db) { return challanList(db, caller.companyId, needle, limit); });
      });
  api.get(R"(/delivery-challans/[\s\S]+)",
          [ctx](const httplib::Request& req, httplib::Response&, const Caller& caller, const json&) {
            const std::string id = oneSegment(req, "/delivery-challans/", "There is no such delivery challan.");
            return ctx.store.run([&](SqliteConnection& db) { return challan(db, caller.companyId, id); });
          });
}

}  // namespace kovo::standin
