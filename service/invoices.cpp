// Bills read online: the company's unpaid bills however old (the payments
// screen's list) and a bill drawn as a PDF from what the service holds.
#include <cmath>

#include "core/app/text.h"
#include "service/pdf.h"
#include "service/standin.h"

namespace kovo::standin {

namespace {

constexpr int SEARCH_LIMIT_MAX = 200;

// `limit`: 1 to SEARCH_LIMIT_MAX, SEARCH_LIMIT_MAX when absent.
std::int64_t limitOf(const httplib::Request& req) {
  if (!req.has_param("limit")) return SEARCH_LIMIT_MAX;
  const std::string text = req.get_param_value("limit");
  std::int64_t limit = 0;
  for (const char c : text) {
    if (c < '0' || c > '9' || limit > SEARCH_LIMIT_MAX) throw ApiError{400, "The limit must be 1 to 200."};
    limit = limit * 10 + (c - '0');
  }
  if (limit < 1 || limit > SEARCH_LIMIT_MAX) throw ApiError{400, "The limit must be 1 to 200."};
  return limit;
}

json textOrNull(const Row& r, const char* column) {
  const auto v = r.text(column);
  return v && !v->empty() ? json(*v) : json(nullptr);
}

json dueOf(const Row& r) {
  return json{{"id", *r.text("id")},
              {"invoiceNumber", r.text("invoice_number").value_or("")},
              {"customerName", r.text("customer_name").value_or("")},
              {"customerPhone", textOrNull(r, "phone")},
              {"invoiceDate", r.text("invoice_date").value_or("")},
              {"dueDate", textOrNull(r, "due_date")},
              {"totalAmount", r.real("total_amount").value_or(0)},
              {"amountPaid", r.real("amount_paid").value_or(0)},
              {"amountDue", r.real("amount_due").value_or(0)}};
}

// The segments of the path after `prefix` as the client sent them, each
// decoded on its own, so an id holding "/" (sent encoded) stays one segment.
std::vector<std::string> segmentsAfter(const httplib::Request& req, const std::string& prefix) {
  const std::string raw = req.target.substr(0, req.target.find('?'));
  std::vector<std::string> parts;
  if (raw.rfind(prefix, 0) != 0) return parts;
  std::size_t start = prefix.size();
  for (;;) {
    const auto slash = raw.find('/', start);
    parts.push_back(httplib::detail::decode_url(raw.substr(start, slash - start), false));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts;
}

struct Line {
  std::string name;
  double quantity;
  double unitPrice;
  double total;
};

std::string quantityText(double q) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", q);
  std::string s = buf;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

// One bill on A4: the seller, the bill's number and dates, the customer, the
// lines (continued on further pages), and the totals.
std::string drawBill(const Row& bill, const std::vector<Line>& lines, const std::string& seller) {
  constexpr double LEFT = 50, BOTTOM = 70, STEP = 16;
  constexpr double COLUMNS[] = {50, 75, 360, 420, 495};  // #, item, qty, rate, amount
  PdfWriter pdf;
  std::vector<PdfText> page;
  double y = PDF_PAGE_HEIGHT - 60;
  const auto put = [&](double x, const std::string& text, double size = 10, bool bold = false) {
    page.push_back(PdfText{x, y, size, bold, text});
  };
  const auto tableHead = [&] {
    const char* heads[] = {"#", "Item", "Qty", "Rate", "Amount"};
    for (int c = 0; c < 5; ++c) put(COLUMNS[c], heads[c], 10, true);
    y -= STEP;
  };
  const auto next = [&] {
    y -= STEP;
    if (y >= BOTTOM) return;
    pdf.addPage(std::move(page));
    page.clear();
    y = PDF_PAGE_HEIGHT - 60;
    tableHead();
  };
  const std::string number = bill.text("invoice_number").value_or("");
  put(LEFT, seller, 14, true);
  y -= 24;
  put(LEFT, "Tax Invoice " + number, 12, true);
  y -= STEP;
  put(LEFT, "Date: " + bill.text("invoice_date").value_or("").substr(0, 10));
  if (const auto due = bill.text("due_date"); due && !due->empty()) put(220, "Due: " + due->substr(0, 10));
  put(400, "Status: " + bill.text("status").value_or(""));
  y -= STEP;
  std::string customer = "Bill to: " + bill.text("customer_name").value_or("");
  if (const auto phone = bill.text("phone"); phone && !phone->empty()) customer += "  (" + *phone + ")";
  put(LEFT, customer);
  y -= 2 * STEP;
  tableHead();
  int n = 0;
  for (const Line& l : lines) {
    put(COLUMNS[0], std::to_string(++n));
    put(COLUMNS[1], l.name.size() > 48 ? l.name.substr(0, 47) + "..." : l.name);
    put(COLUMNS[2], quantityText(l.quantity));
    put(COLUMNS[3], money(l.unitPrice));
    put(COLUMNS[4], money(l.total));
    next();
  }
  next();
  for (const auto& [label, column] : {std::pair{"Total", "total_amount"}, std::pair{"Paid", "amount_paid"},
                                      std::pair{"Due", "amount_due"}}) {
    put(COLUMNS[3], label, 10, true);
    put(COLUMNS[4], money(bill.real(column).value_or(0)), 10, true);
    next();
  }
  pdf.addPage(std::move(page));
  return pdf.finish(number);
}

}  // namespace

void registerInvoices(Api& api) {
  Ctx ctx = api.ctx();
  // Matched anywhere in the number, the customer's name or phone, in any case
  // (instr on the lower-cased text: the needle's % or _ are plain characters).
  api.get("/invoices/search", [ctx](const httplib::Request& req, httplib::Response&, const Caller& caller, const json&) {
    const bool onlyDue = req.get_param_value("onlyDue") == "1";
    const std::int64_t limit = limitOf(req);
    const std::string needle = asciiLower(trim(req.get_param_value("q")));
    return ctx.store.run([&](SqliteConnection& db) {
      json out = json::array();
      for (const Row& r : db.getAll(
               "SELECT i.id, i.invoice_number, i.invoice_date, i.due_date, i.total_amount, i.amount_paid, "
               "i.amount_due, c.customer_name, c.phone FROM invoices i LEFT JOIN customers c ON c.id = i.customer_id "
               "AND c.company_id = i.company_id WHERE i.company_id = ?1 AND i.deleted_at IS NULL "
               "AND (?2 = 0 OR (i.amount_due > 0 AND COALESCE(i.status, '') <> 'DRAFT')) "
               "AND (?3 = '' OR instr(lower(COALESCE(i.invoice_number, '')), ?3) > 0 "
               "OR instr(lower(COALESCE(c.customer_name, '')), ?3) > 0 OR instr(lower(COALESCE(c.phone, '')), ?3) > 0) "
               "ORDER BY i.invoice_date DESC, i.invoice_number DESC, i.id DESC LIMIT ?4;",
               {caller.companyId, std::int64_t{onlyDue}, needle, limit}))
        out.push_back(dueOf(r));
      return out;
    });
  });
  api.getBytes(R"(/invoices/[\s\S]+/pdf)", [ctx](const httplib::Request& req, httplib::Response&, const Caller& caller) {
    const auto parts = segmentsAfter(req, std::string{API} + "/invoices/");
    if (parts.size() != 2 || parts[0].empty() || parts[1] != "pdf") throw ApiError{404, "There is no such bill."};
    const std::string& id = parts[0];
    return ctx.store.run([&](SqliteConnection& db) {
      const auto bill = db.getFirst(
          "SELECT i.invoice_number, i.invoice_date, i.due_date, i.status, i.total_amount, i.amount_paid, "
          "i.amount_due, c.customer_name, c.phone FROM invoices i LEFT JOIN customers c ON c.id = i.customer_id "
          "AND c.company_id = i.company_id WHERE i.id = ? AND i.company_id = ? AND i.deleted_at IS NULL;",
          {id, caller.companyId});
      if (!bill) throw ApiError{404, "There is no such bill."};
      std::vector<Line> lines;
      for (const Row& r : db.getAll(
               "SELECT COALESCE(p.name, 'Item') AS name, l.quantity, l.unit_price, l.total_amount FROM invoice_items l "
               "LEFT JOIN products p ON p.id = l.product_id AND p.company_id = l.company_id "
               "WHERE l.invoice_id = ? AND l.company_id = ? ORDER BY l.rowid;",
               {id, caller.companyId}))
        lines.push_back(Line{*r.text("name"), r.real("quantity").value_or(0), r.real("unit_price").value_or(0),
                             r.real("total_amount").value_or(0)});
      const auto company = db.getFirst("SELECT name FROM companies WHERE id = ?;", {caller.companyId});
      const std::string number = bill->text("invoice_number").value_or(id);
      return Bytes{drawBill(*bill, lines, company ? *company->text("name") : ""), "application/pdf", number + ".pdf"};
    });
  });
}

}  // namespace kovo::standin
