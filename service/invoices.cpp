// Bills read online: the company's unpaid bills however old (the payments
// screen's list), one bill with its payments, conflicts and activity, the bill
// drawn as a PDF from what the service holds, and sending it by e-mail or
// WhatsApp.
#include <cmath>

#include "core/app/text.h"
#include "core/net/query.h"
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

// The caller's bill (not a deleted draft), with its customer; 404 otherwise.
Row requireBill(SqliteConnection& db, const std::string& companyId, const std::string& id) {
  auto bill = db.getFirst(
      "SELECT i.id, i.invoice_number, i.status, i.invoice_date, i.due_date, i.total_amount, i.amount_paid, "
      "i.amount_due, json_extract(i.extra, '$.saleOrderId') AS sale_order_id, "
      "json_extract(i.extra, '$.deliveryChallanId') AS challan_id, json_extract(i.extra, '$.requestId') AS request_id, "
      "c.id AS customer_id, c.customer_name, c.email, c.phone, c.gstin FROM invoices i LEFT JOIN customers c "
      "ON c.id = i.customer_id AND c.company_id = i.company_id WHERE i.id = ? AND i.company_id = ? "
      "AND i.deleted_at IS NULL;",
      {id, companyId});
  if (!bill) throw ApiError{404, "There is no such bill."};
  return *bill;
}

json detailOf(SqliteConnection& db, const std::string& companyId, const Row& bill) {
  const std::string id = *bill.text("id");
  json customer = nullptr;
  if (bill.text("customer_id"))
    customer = {{"id", *bill.text("customer_id")},
                {"customerName", bill.text("customer_name").value_or("")},
                {"email", textOrNull(bill, "email")},
                {"phone", textOrNull(bill, "phone")},
                {"gstin", textOrNull(bill, "gstin")}};
  // Payments still standing: a cancel reverses them and they stay on record only.
  json payments = json::array();
  for (const Row& p : db.getAll(
           "SELECT id, number, amount, payment_date, mode FROM payments WHERE company_id = ? AND invoice_id = ? "
           "AND reversed_at IS NULL ORDER BY payment_date, created_at, rowid;",
           {companyId, id}))
    payments.push_back({{"id", *p.text("id")},
                        {"paymentNumber", p.text("number").value_or("")},
                        {"amount", p.real("amount").value_or(0)},
                        {"paymentDate", p.text("payment_date").value_or("")},
                        {"mode", p.text("mode").value_or("")}});
  // What was kept for a person to sort out when the bill was pushed.
  json conflicts = json::array();
  if (const auto requestId = bill.text("request_id"))
    for (const Row& c : db.getAll(
             "SELECT kind, detail FROM sync_conflicts WHERE company_id = ? AND request_id = ? ORDER BY id;",
             {companyId, *requestId}))
      conflicts.push_back({{"kind", *c.text("kind")}, {"detail", *c.text("detail")}});
  return json{{"id", id},
              {"invoiceNumber", bill.text("invoice_number").value_or("")},
              {"status", bill.text("status").value_or("")},
              {"invoiceDate", bill.text("invoice_date").value_or("")},
              {"totalAmount", bill.real("total_amount").value_or(0)},
              {"amountPaid", bill.real("amount_paid").value_or(0)},
              {"amountDue", bill.real("amount_due").value_or(0)},
              {"dueDate", textOrNull(bill, "due_date")},
              {"saleOrderId", textOrNull(bill, "sale_order_id")},
              {"deliveryChallanId", textOrNull(bill, "challan_id")},
              {"customer", customer},
              {"payments", payments},
              {"salesReturns", json::array()},
              {"syncConflicts", conflicts}};
}

json auditOf(SqliteConnection& db, const std::string& companyId, const std::string& id) {
  json out = json::array();
  for (const Row& r : db.getAll(
           "SELECT id, user_name, action, created_at FROM invoice_audit WHERE company_id = ? AND invoice_id = ? "
           "ORDER BY created_at DESC, rowid DESC;",
           {companyId, id}))
    out.push_back({{"id", *r.text("id")},
                   {"userName", textOrNull(r, "user_name")},
                   {"action", *r.text("action")},
                   {"createdAt", *r.text("created_at")}});
  return out;
}

// One address, as a mail header could carry it: a local part and a dotted
// domain, nothing that would end the header or start another address.
bool isMailAddress(const std::string& a) {
  const auto at = a.find('@');
  if (a.size() > 254 || at == std::string::npos || at == 0 || a.find('@', at + 1) != std::string::npos) return false;
  const auto dot = a.find('.', at + 2);
  if (dot == std::string::npos || dot + 1 >= a.size()) return false;
  for (const unsigned char c : a)
    if (c <= 0x20 || c == 0x7f || c == ',' || c == ';' || c == '<' || c == '>' || c == '"') return false;
  return true;
}

// The number WhatsApp opens a chat with: India's 91 and the ten-digit mobile
// number, from "98765 43210", "+91 98765-43210" or "098765 43210"; empty when
// the phone is not such a number.
std::string whatsappNumber(const std::optional<std::string>& phone) {
  std::string d;
  for (const char c : phone.value_or(""))
    if (c >= '0' && c <= '9') d += c;
  if (d.size() == 12 && d.starts_with("91"))
    d.erase(0, 2);
  else if (d.size() == 11 && d[0] == '0')
    d.erase(0, 1);
  return d.size() == 10 ? "91" + d : "";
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
  // One bill and its activity; the PDF route above takes /pdf.
  api.get(R"(/invoices/[\s\S]+)", [ctx](const httplib::Request& req, httplib::Response&, const Caller& caller, const json&) {
    const auto parts = segmentsAfter(req, std::string{API} + "/invoices/");
    const bool detail = parts.size() == 1;
    if (parts.empty() || parts[0].empty() || !(detail || (parts.size() == 2 && parts[1] == "audit")))
      throw ApiError{404, "There is no such bill."};
    return ctx.store.run([&](SqliteConnection& db) {
      const Row bill = requireBill(db, caller.companyId, parts[0]);
      return detail ? detailOf(db, caller.companyId, bill) : auditOf(db, caller.companyId, parts[0]);
    });
  });
  // Nothing is mailed from here: the mail is recorded (GET /__admin/emails) and the bill's activity says so.
  api.post("/send-email", [ctx](const httplib::Request&, httplib::Response&, const Caller& caller, const json& body) {
    const std::string type = requireText(body, "type");
    if (type != "invoice") throw ApiError{400, "Only an invoice can be e-mailed, not " + type + "."};
    const std::string id = requireText(body, "id");
    const std::string typed = trim(optText(body, "to").value_or(""));
    if (!typed.empty() && !isMailAddress(typed)) throw ApiError{400, typed + " is not an e-mail address."};
    return ctx.store.run([&](SqliteConnection& db) {
      return db.withTransaction([&] {
        const Row bill = requireBill(db, caller.companyId, id);
        const std::string to = typed.empty() ? trim(bill.text("email").value_or("")) : typed;
        if (to.empty()) throw ApiError{400, "The customer has no e-mail address."};
        db.run("INSERT INTO sent_emails (company_id, type, doc_id, to_address, sent_at) VALUES (?, ?, ?, ?, ?);",
               {caller.companyId, type, id, to, nowIso()});
        auditInvoice(db, caller.companyId, id, caller.name, "EMAILED");
        return json{{"ok", true}};
      });
    });
  });
  // The service has no WhatsApp account of its own: it answers a wa.me link that opens the chat with the message.
  api.post(R"(/whatsapp/send-bill/[\s\S]+)",
           [ctx](const httplib::Request& req, httplib::Response&, const Caller& caller, const json&) {
             const auto parts = segmentsAfter(req, std::string{API} + "/whatsapp/send-bill/");
             if (parts.size() != 1 || parts[0].empty()) throw ApiError{404, "There is no such bill."};
             return ctx.store.run([&](SqliteConnection& db) {
               return db.withTransaction([&] {
                 const Row bill = requireBill(db, caller.companyId, parts[0]);
                 const auto company = db.getFirst("SELECT name FROM companies WHERE id = ?;", {caller.companyId});
                 const std::string message =
                     "Bill " + bill.text("invoice_number").value_or("") + " from " +
                     (company ? company->text("name").value_or("") : "") + ": total " +
                     money(bill.real("total_amount").value_or(0)) + ", due " +
                     money(bill.real("amount_due").value_or(0)) + ".";
                 auditInvoice(db, caller.companyId, parts[0], caller.name, "WHATSAPP_SENT");
                 return json{{"sent", false},
                             {"waUrl", "https://wa.me/" + whatsappNumber(bill.text("phone")) +
                                           "?text=" + uriComponent(message)}};
               });
             });
           });
}

void auditInvoice(SqliteConnection& db, const std::string& companyId, const std::string& invoiceId,
                  const std::string& userName, const std::string& action) {
  db.run(
      "INSERT INTO invoice_audit (id, company_id, invoice_id, user_name, action, created_at) VALUES (?, ?, ?, ?, ?, ?);",
      {randomId("aud_"), companyId, invoiceId, userName.empty() ? SqlValue{nullptr} : SqlValue{userName}, action,
       nowIso()});
}

}  // namespace kovo::standin
