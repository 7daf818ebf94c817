// Purchase orders: the open list and one order's detail for goods receipts,
// what a receipt does to its order, and the demo company's orders.
#include <algorithm>
#include <cmath>

#include "core/records/arithmetic.h"
#include "service/standin.h"

namespace kovo::standin {

namespace {

// Used when the request has no pageSize at all; a pageSize that is present but empty is rejected
// instead.
constexpr int DEFAULT_PAGE = 50;
constexpr int MAX_PAGE = 200;


// Keeps a missing database value as an explicit JSON null, so the key is still in the answer.
json textOrNull(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

int pageSizeOf(const httplib::Request& req) {
  if (!req.has_param("pageSize")) return DEFAULT_PAGE;
  const std::string text = req.get_param_value("pageSize");
  // At most four digits are accepted, so std::stoi can neither throw nor overflow. The lambda
  // takes unsigned char because std::isdigit is undefined for negative values.
  const bool digits = !text.empty() && text.size() <= 4 &&
                      std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
  // Malformed text becomes 0 and fails the range check below, so "abc", "-5" and "500" all get the
  // same 400 answer, while "0050" counts as 50.
  const int size = digits ? std::stoi(text) : 0;
  if (size < 1 || size > MAX_PAGE)
    throw ApiError{400, "pageSize must be a whole number from 1 to " + std::to_string(MAX_PAGE) + "."};
  return size;
}

// Every line received in full: RECEIVED; some received: PARTIALLY_RECEIVED; none: as it was.
std::string statusAfterReceipt(SqliteConnection& db, const std::string& orderId, const std::string& current) {
  // Each comparison yields 0 or 1 in SQLite, so the sums count the lines still short and the lines
  // with anything received. The aggregate gives one row whatever the table holds, which is why the
  // result is dereferenced unchecked.
  const Row r = *db.getFirst(
      "SELECT COALESCE(SUM(received_qty < quantity), 0) AS open, COALESCE(SUM(received_qty > 0), 0) AS touched "
      "FROM purchase_order_items WHERE purchase_order_id = ?;",
      {orderId});
  // Tested before `touched`, since a fully received order has touched lines too. With 2 of 4 on
  // one line and 50 of 50 on another, open is 1 and touched is 2, so the order is partly received.
  if (r.integer("open").value_or(0) == 0) return "RECEIVED";
  if (r.integer("touched").value_or(0) > 0) return "PARTIALLY_RECEIVED";
  return current;
}

json detail(SqliteConnection& db, const Caller& caller, const std::string& id) {
  // The lookup is bound to the caller's company, so another company's order gives the same 404 as
  // an unknown id. The item query below filters by order id alone and relies on this check having
  // passed.
  const auto po = db.getFirst(
      "SELECT id, order_number, supplier_id, godown_id, order_date, expected_date, status, grand_total "
      "FROM purchase_orders WHERE id = ? AND company_id = ?;",
      {id, caller.companyId});
  if (!po) throw ApiError{404, "There is no such purchase order."};
  const std::string supplierId = po->text("supplier_id").value_or("");
  // Stays null when the supplier cannot be found for this company; the order is still returned,
  // with its supplierId.
  json supplier = nullptr;
  if (auto s = getRow(db, "suppliers", supplierId, caller.companyId))
    supplier = json{{"id", supplierId},
                    {"name", (*s)["supplierName"]},
                    {"stateCode", (*s)["stateCode"]},
                    {"gstin", (*s)["gstin"]},
                    {"phone", (*s)["phone"]}};
  json items = json::array();
  // The left join keeps a line whose product is no longer found; its name and sku are then null,
  // but the quantities still show.
  for (const Row& line : db.getAll(
           "SELECT i.id, i.product_id, i.unit, i.quantity, i.received_qty, i.rate, i.gst_rate, i.discount_percent, "
           "p.name, p.sku FROM purchase_order_items i LEFT JOIN products p ON p.id = i.product_id AND p.company_id = ? "
           "WHERE i.purchase_order_id = ? ORDER BY i.line_no;",
           {caller.companyId, id})) {
    // A receipt can push a line past what was ordered, so the pending figure is floored at zero: 5
    // ordered and 8 received leaves 0, not -3.
    const double quantity = line.real("quantity").value_or(0);
    const double received = line.real("received_qty").value_or(0);
    items.push_back({{"id", *line.text("id")},
                     {"productId", *line.text("product_id")},
                     {"productName", textOrNull(line.text("name"))},
                     {"product",
                      {{"id", *line.text("product_id")},
                       {"name", textOrNull(line.text("name"))},
                       {"sku", textOrNull(line.text("sku"))}}},
                     {"unit", textOrNull(line.text("unit"))},
                     {"quantity", quantity},
                     {"receivedQty", received},
                     {"pendingQty", std::max(0.0, quantity - received)},
                     {"rate", line.real("rate").value_or(0)},
                     {"gstRate", line.real("gst_rate").value_or(0)},
                     {"discountPercent", line.real("discount_percent").value_or(0)}});
  }
  const std::string status = po->text("status").value_or("");
  return json{{"id", id},
              {"orderNumber", *po->text("order_number")},
              {"supplierId", supplierId},
              {"supplier", supplier},
              {"status", status},
              {"storedStatus", status},
              {"godownId", textOrNull(po->text("godown_id"))},
              {"orderDate", *po->text("order_date")},
              {"expectedDate", textOrNull(po->text("expected_date"))},
              {"grandTotal", po->real("grand_total").value_or(0)},
              {"items", items}};
}

}  // namespace

// Books received quantities, given per product, onto the order's lines and then works out the
// order's status. An unknown or cancelled order is refused with 422 before anything is written.
void receiveAgainstOrder(SqliteConnection& db, const std::string& companyId, const std::string& purchaseOrderId,
                         const std::vector<std::pair<std::string, double>>& quantities) {
  const auto po =
      db.getFirst("SELECT status FROM purchase_orders WHERE id = ? AND company_id = ?;", {purchaseOrderId, companyId});
  if (!po) throw ApiError{422, "Unknown purchase order " + purchaseOrderId + "."};
  const std::string current = po->text("status").value_or("");
  if (current == "CANCELLED") throw ApiError{422, "Purchase order " + purchaseOrderId + " is cancelled."};
  // The lines are read afresh for each entry, so a product listed twice builds on what the first
  // entry stored. Zero and negative quantities are passed over.
  for (const auto& [productId, quantity] : quantities) {
    if (quantity <= 0) continue;
    // Fills the item's lines in order; anything beyond what was ordered lands on its last line.
    const std::vector<Row> lines = db.getAll(
        "SELECT id, quantity, received_qty FROM purchase_order_items WHERE purchase_order_id = ? AND product_id = ? "
        "ORDER BY line_no;",
        {purchaseOrderId, productId});
    double left = quantity;
    // With lines of 10 and 5 and a receipt of 18, the first line takes 10 and the last takes the
    // remaining 8, so its received quantity ends above the 5 ordered.
    for (std::size_t i = 0; i < lines.size() && left > 0; ++i) {
      const double open =
          std::max(0.0, lines[i].real("quantity").value_or(0) - lines[i].real("received_qty").value_or(0));
      const double take = i + 1 == lines.size() ? left : std::min(left, open);
      // A line that is already full takes nothing, and the quantity moves on to the next one.
      if (take <= 0) continue;
      db.run("UPDATE purchase_order_items SET received_qty = received_qty + ? WHERE id = ?;",
             {take, *lines[i].text("id")});
      left -= take;
    }
  }
  // Must follow the updates above, since the status is computed from the received quantities as
  // they now stand.
  db.run("UPDATE purchase_orders SET status = ? WHERE id = ?;",
         {statusAfterReceipt(db, purchaseOrderId, current), purchaseOrderId});
}

// Takes returned quantities back off the order's lines, the reverse of receiveAgainstOrder. An
// order that cannot be found is ignored here rather than refused.
void returnAgainstOrder(SqliteConnection& db, const std::string& companyId, const std::string& purchaseOrderId,
                        const std::vector<std::pair<std::string, double>>& quantities) {
  const auto po =
      db.getFirst("SELECT status FROM purchase_orders WHERE id = ? AND company_id = ?;", {purchaseOrderId, companyId});
  if (!po) return;
  for (const auto& [productId, quantity] : quantities) {
    // Read from the last line backwards, because a surplus was booked on the last line and should
    // come off first.
    const std::vector<Row> lines = db.getAll(
        "SELECT id, received_qty FROM purchase_order_items WHERE purchase_order_id = ? AND product_id = ? "
        "ORDER BY line_no DESC;",
        {purchaseOrderId, productId});
    double left = quantity;
    for (const Row& line : lines) {
      // Limited to what the line has received, so received_qty cannot fall below zero. With 10 and
      // 8 received, a return of 9 takes 8 from the last line and 1 from the first; anything beyond
      // the total received is dropped.
      const double take = std::min(left, line.real("received_qty").value_or(0));
      // Also ends the work once nothing is left to take, and skips a negative quantity.
      if (take <= 0) continue;
      db.run("UPDATE purchase_order_items SET received_qty = received_qty - ? WHERE id = ?;", {take, *line.text("id")});
      left -= take;
    }
  }
  // Checked only after the lines are updated: a cancelled order has its received quantities
  // lowered but keeps its status.
  const std::string current = po->text("status").value_or("");
  if (current == "CANCELLED") return;
  // Nothing received any more: the order is back to ORDERED.
  db.run("UPDATE purchase_orders SET status = ? WHERE id = ?;",
         {statusAfterReceipt(db, purchaseOrderId, "ORDERED"), purchaseOrderId});
}

// Inserts the demo orders with their lines and returns the number of rows added, orders and lines
// together: 15 when every product exists.
std::size_t seedPurchaseOrders(SqliteConnection& db, const std::string& companyId) {
  struct Line {
    std::string productId;
    double quantity;
    double received;
  };
  struct Order {
    std::string supplierId;
    std::string godownId;
    // Both offsets count from today, and a negative expectedIn lies in the past: 12 and -2 mean
    // ordered twelve days ago and due two days ago.
    double daysBack;
    double expectedIn;
    // Stored as given rather than computed, so it has to agree with the received quantities of the
    // lines.
    std::string status;
    std::vector<Line> lines;
  };
  // Phones and chargers, an air conditioner half delivered, groceries, and a closed stationery order.
  const std::vector<Order> orders = {
      {"sup-001", "gd-main", 6, 4, "ORDERED", {{"item-0001", 5, 0}, {"item-0021", 10, 0}}},
      {"sup-003", "gd-back", 12, -2, "PARTIALLY_RECEIVED", {{"item-0080", 4, 2}, {"item-0045", 50, 50}}},
      {"sup-002", "gd-bhiwandi", 3, 7, "ORDERED", {{"item-0098", 100, 0}, {"item-0102", 40, 0}, {"item-0103", 25, 0}}},
      {"sup-004", "gd-main", 30, -20, "RECEIVED", {{"item-0141", 30, 30}}},
      {"sup-005", "gd-main", 9, 1, "PARTIALLY_RECEIVED", {{"item-0132", 48, 12}, {"item-0133", 24, 0}}},
  };
  std::size_t rows = 0;
  int n = 0;
  for (const Order& order : orders) {
    const std::string seq = std::to_string(++n);
    // Pads to five digits, so the first order is po-00001 with number PO-00001.
    const std::string digits = std::string(5 - seq.size(), '0') + seq;
    const std::string id = "po-" + digits;
    const std::string number = "PO-" + digits;
    db.run(
        "INSERT INTO purchase_orders (id, company_id, order_number, supplier_id, godown_id, order_date, expected_date, "
        "status) VALUES (?, ?, ?, ?, ?, ?, ?, ?);",
        {id, companyId, number, order.supplierId, order.godownId, isoDaysFromNow(-order.daysBack),
         isoDaysFromNow(order.expectedIn), order.status});
    double total = 0;
    int lineNo = 0;
    for (const Line& line : order.lines) {
      const auto product = getRow(db, "products", line.productId, companyId);
      // A product missing from the company's records is skipped without using up a line number,
      // and it adds nothing to the total or the row count.
      if (!product) continue;
      const double rate = (*product)["costPrice"].is_number() ? (*product)["costPrice"].get<double>() : 0;
      const double gst = (*product)["taxRate"].is_number() ? (*product)["taxRate"].get<double>() : 0;
      // Tax is added per line, so 10 pieces at 100 with 18 percent come to 1180. Rounding waits
      // until the whole order is summed.
      total += line.quantity * rate * (1 + gst / 100.0);
      // Braced lists are evaluated left to right, so the ++lineNo in the id has run before lineNo
      // is stored: po-00001-1 gets line number 1.
      db.run(
          "INSERT INTO purchase_order_items (id, purchase_order_id, line_no, product_id, unit, quantity, received_qty, "
          "rate, gst_rate) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?);",
          {id + "-" + std::to_string(++lineNo), id, std::int64_t{lineNo}, line.productId,
           (*product)["unit"].is_string() ? SqlValue{(*product)["unit"].get<std::string>()} : SqlValue{nullptr},
           line.quantity, line.received, rate, gst});
      ++rows;
    }
    // The order row goes in before its lines, so the total is known only now and is written
    // afterwards.
    db.run("UPDATE purchase_orders SET grand_total = ? WHERE id = ?;", {roundMoney(total), id});
    ++rows;
  }
  return rows;
}

void registerPurchases(Api& api) {
  // Copied into both handlers, which run long after this function has returned.
  Ctx ctx = api.ctx();
  api.get(
      "/purchase-orders", [ctx](const httplib::Request& req, httplib::Response&, const Caller& caller, const json&) {
        // Empty when the parameter is absent, and the query then lets every status through. The
        // value is matched exactly, so an unknown status gives an empty list rather than an error.
        const std::string status = req.get_param_value("status");
        // Validated before the store is used, so a bad page size costs no database work.
        const int pageSize = pageSizeOf(req);
        return ctx.store.run([&](SqliteConnection& db) {
          json data = json::array();
          // Newest first, with the order number deciding between orders of the same date. The
          // limit is the only paging: there is no offset or cursor for older orders.
          for (const Row& r : db.getAll(
                   "SELECT po.id, po.order_number, po.supplier_id, s.supplier_name, po.order_date, po.expected_date, "
                   "po.status, po.grand_total FROM purchase_orders po "
                   "LEFT JOIN suppliers s ON s.id = po.supplier_id AND s.company_id = po.company_id "
                   "WHERE po.company_id = ? AND (? = '' OR po.status = ?) "
                   "ORDER BY po.order_date DESC, po.order_number DESC LIMIT ?;",
                   {caller.companyId, status, status, std::int64_t{pageSize}}))
            data.push_back({{"id", *r.text("id")},
                            {"orderNumber", *r.text("order_number")},
                            {"supplierId", *r.text("supplier_id")},
                            {"supplierName", textOrNull(r.text("supplier_name"))},
                            {"orderDate", *r.text("order_date")},
                            {"expectedDate", textOrNull(r.text("expected_date"))},
                            {"status", *r.text("status")},
                            {"grandTotal", r.real("grand_total").value_or(0)}});
          return json{{"data", data}};
        });
      });
  api.get(R"(/purchase-orders/([^/]+)/detail)",
          [ctx](const httplib::Request& req, httplib::Response&, const Caller& caller, const json&) {
            // The pattern's single group is the order id, which cannot contain a slash.
            const std::string id = req.matches[1];
            return ctx.store.run([&](SqliteConnection& db) { return detail(db, caller, id); });
          });
}

}  // namespace kovo::standin
