// Bills read online: the company's unpaid bills however old (the payments
// screen's list), one bill with its payments, conflicts and activity, the bill
// drawn as a PDF from what the service holds, and sending it by e-mail or
// WhatsApp.
#include <chrono>
#include <cmath>
#include <cstdio>

#include "core/app/text.h"
#include "core/net/query.h"
#include "core/records/arithmetic.h"
#include "service/pdf.h"
#include "service/standin.h"

namespace kovo::standin {

namespace {

constexpr int SEARCH_LIMIT_MAX = 200;

// `limit`: 1 to SEARCH_LIMIT_MAX, SEARCH_LIMIT_MAX when absent.
std::int64_t limitOf(const httplib::Request& req) {
  // Only an absent parameter gets the default. "limit=" with nothing after it leaves 0 and is
  // refused below.
  if (!req.has_param("limit")) return SEARCH_LIMIT_MAX;
  const std::string text = req.get_param_value("limit");
  std::int64_t limit = 0;
  for (const char c : text) {
    // The test comes before the next digit is added, which keeps a long run of digits from
    // overflowing: "20001" stops at its last digit, when limit is already 2000. "2000" gets
    // through the loop and is refused after it.
    if (c < '0' || c > '9' || limit > SEARCH_LIMIT_MAX) throw ApiError{400, "The limit must be 1 to 200."};
    limit = limit * 10 + (c - '0');
  }
  if (limit < 1 || limit > SEARCH_LIMIT_MAX) throw ApiError{400, "The limit must be 1 to 200."};
  return limit;
}

// A NULL column and an empty text both go out as null, so the reader has one case for "not known".
json textOrNull(const Row& r, const char* column) {
  const auto v = r.text(column);
  return v && !v->empty() ? json(*v) : json(nullptr);
}

json dueOf(const Row& r) {
  // Only the id must be present; other missing texts become "" or null, and missing amounts 0. The
  // search query has to select every column named here.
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
  // The gate for a bill's details, activity, e-mail and WhatsApp routes. The LEFT JOIN keeps a
  // bill that has no customer, whose customer columns are then NULL. Sale order, challan and
  // request ids have no columns of their own and come out of the JSON in extra.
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
  // The row has to come from requireBill, since sale_order_id, challan_id and request_id are
  // aliases made in its query.
  const std::string id = *bill.text("id");
  json customer = nullptr;
  // customer_id is the id from the joined customer row, not the bill's own column, so it is empty
  // when no such customer was found, and customer stays null.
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
  // Conflicts are filed under the request that pushed the bill, not under the bill's id. A bill
  // without a request id shows an empty list.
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
  // Newest first, with rowid settling entries of the same instant. An unknown bill would give an
  // empty list here, so the route calls requireBill beforehand.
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
  // Exactly one @ is allowed, and it may not come first.
  if (a.size() > 254 || at == std::string::npos || at == 0 || a.find('@', at + 1) != std::string::npos) return false;
  const auto dot = a.find('.', at + 2);
  if (dot == std::string::npos || dot + 1 >= a.size()) return false;
  // Read as unsigned, bytes from 0x80 up are not taken for control characters, so letters beyond
  // ASCII pass.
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
  // The length is tested along with the prefix, because a ten-digit number may itself begin with
  // 91 and must then keep those digits. "+91 98765-43210" leaves twelve digits, loses the first
  // two here and gets 91 back in the return.
  if (d.size() == 12 && d.starts_with("91"))
    d.erase(0, 2);
  else if (d.size() == 11 && d[0] == '0')
    d.erase(0, 1);
  return d.size() == 10 ? "91" + d : "";
}

std::string quantityText(double q) {
  char buf[32];
  // Three decimals at most, then the idle zeros go: 2.5 is "2.500" and ends as "2.5". The loop
  // stops at the point, so 100 goes from "100.000" to "100." to "100" and keeps its own zeros.
  std::snprintf(buf, sizeof buf, "%.3f", q);
  std::string s = buf;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

// A date as printed in India: "2026-12-20" → "20-12-2026"; an instant
// ("2026-12-13T20:00:00.000Z") on India's calendar (UTC+05:30), so a bill
// issued after 18:30 UTC carries the next day, as its customer saw it.
std::string indianDate(const std::string& iso) {
  int y = 0, m = 0, d = 0, hh = 0, mm = 0;
  // Text that does not start with a date is returned as it came; an empty due date therefore stays
  // empty.
  if (std::sscanf(iso.c_str(), "%4d-%2d-%2d", &y, &m, &d) != 3) return iso;
  std::chrono::sys_days day{std::chrono::year{y} / m / d};
  // Only the day is printed, so the 330 minutes matter just when they pass midnight: 18:30 is 1110
  // + 330 = 1440 and moves on a day, 18:29 gives 1439 and does not. The zone at the end is not
  // read; the time is taken as UTC.
  if (iso.size() > 16 && iso[10] == 'T' && std::sscanf(iso.c_str() + 11, "%2d:%2d", &hh, &mm) == 2 &&
      hh * 60 + mm + 330 >= 24 * 60)
    day += std::chrono::days{1};
  // The day was added to a count of days, so month and year carry over: "2026-12-31T20:00:00.000Z"
  // prints as 01-01-2027.
  const std::chrono::year_month_day ymd{day};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02u-%02u-%04d", static_cast<unsigned>(ymd.day()), static_cast<unsigned>(ymd.month()),
                static_cast<int>(ymd.year()));
  return buf;
}

std::string statusLabel(const std::string& status) {
  static const std::map<std::string, std::string> labels = {
      {"DRAFT", "Draft"}, {"SENT", "Unpaid"},     {"PARTIALLY_PAID", "Partly paid"},
      {"PAID", "Paid"},   {"OVERDUE", "Overdue"}, {"CANCELLED", "Cancelled"}};
  const auto it = labels.find(status);
  // A status without a label is printed as it is stored.
  return it == labels.end() ? status : it->second;
}

// "Maharashtra (27)", the code alone when it names no state, or empty.
std::string stateText(const std::string& code) {
  if (code.empty()) return "";
  const auto name = stateName(code);
  return name ? std::string{*name} + " (" + code + ")" : code;
}

std::string extraText(const json& extra, const char* field) {
  // A value of the wrong type is treated as absent, where optText would refuse it: an odd field in
  // a stored bill should not stop it from printing.
  auto it = extra.find(field);
  return it != extra.end() && it->is_string() ? it->get<std::string>() : "";
}

double extraNumber(const json& extra, const char* field, double otherwise) {
  auto it = extra.find(field);
  // A stored 0 counts as a value and is returned; the fallback is for a field that is absent or
  // not a number.
  return it != extra.end() && it->is_number() ? it->get<double>() : otherwise;
}

// Everything the invoice prints, from the caller's records; 404 for a bill it does not have.
InvoicePrint printOf(SqliteConnection& db, const std::string& companyId, const std::string& id) {
  // Collects everything into one InvoicePrint, so that drawing the PDF afterwards needs no
  // database.
  const auto bill = db.getFirst(
      "SELECT invoice_number, invoice_date, due_date, status, total_amount, amount_paid, amount_due, notes, "
      "customer_id, extra FROM invoices WHERE id = ? AND company_id = ? AND deleted_at IS NULL;",
      {id, companyId});
  if (!bill) throw ApiError{404, "There is no such bill."};
  // The false turns exceptions off: broken JSON gives a discarded value, which is not an object
  // and so becomes {} on the next line. The bill then prints without those extras.
  json extra = json::parse(bill->text("extra").value_or("{}"), nullptr, false);
  if (!extra.is_object()) extra = json::object();
  const Row company = *db.getFirst(
      "SELECT name, gstin, state_code, address, phone, email FROM companies WHERE id = ?;", {companyId});
  // When no customer is found this is an empty object, and every customerText below gives empty
  // text.
  const json customer =
      getRow(db, "customers", bill->text("customer_id").value_or(""), companyId).value_or(json::object());
  const auto customerText = [&](const char* field) {
    auto it = customer.find(field);
    return it != customer.end() && it->is_string() ? it->get<std::string>() : std::string{};
  };

  InvoicePrint out;
  const std::string companyState = company.text("state_code").value_or("");
  std::string contact = company.text("phone").value_or("");
  // The separator is put in only when there is a phone before it, so a company with just an e-mail
  // address does not start with a dot.
  if (const auto email = company.text("email"); email && !email->empty())
    contact += (contact.empty() ? "" : " · ") + *email;
  out.seller = {company.text("name").value_or(""), company.text("address").value_or(""),
                company.text("gstin").value_or(""), stateText(companyState), contact};
  // Address and GSTIN kept on the bill win over the customer's present ones, so a later change to
  // the customer does not alter a bill that has its own. Name, state and phone come from the
  // customer's record.
  const std::string address = extraText(extra, "billingAddress");
  const std::string gstin = extraText(extra, "billingGstin");
  out.buyer = {customerText("customerName"), address.empty() ? customerText("billingAddress") : address,
               gstin.empty() ? customerText("gstin") : gstin, stateText(customerText("stateCode")),
               customerText("phone").empty() ? "" : "Phone " + customerText("phone")};
  out.shipTo = extraText(extra, "shippingAddress");
  // A bill with no number yet prints its id instead. The PDF route also names the file after this
  // value.
  out.number = bill->text("invoice_number").value_or(id);
  out.date = indianDate(bill->text("invoice_date").value_or(""));
  out.dueDate = indianDate(bill->text("due_date").value_or(""));
  out.status = statusLabel(bill->text("status").value_or(""));
  // The place of supply the bill was taxed by; a bill that names none goes by its customer's state.
  std::string pos = extraText(extra, "placeOfSupplyStateCode");
  // The last fallback is the company's own state, so a bill without any state counts as within the
  // state. With the company in 27, a customer in 29 makes interState true; with no customer state
  // it is 27 against 27, so false.
  if (pos.empty()) pos = customerText("stateCode");
  if (pos.empty()) pos = companyState;
  out.placeOfSupply = stateText(pos);
  out.interState = pos != companyState;
  // The LEFT JOIN keeps lines whose product is not found; they print as "Item", without a unit.
  // The order is the one the lines were stored in.
  for (const Row& r : db.getAll(
           "SELECT l.quantity, l.unit_price, l.total_amount, l.extra, p.name, p.unit, p.hsn_code FROM invoice_items l "
           "LEFT JOIN products p ON p.id = l.product_id AND p.company_id = l.company_id "
           "WHERE l.invoice_id = ? AND l.company_id = ? ORDER BY l.rowid;",
           {id, companyId})) {
    json lineExtra = json::parse(r.text("extra").value_or("{}"), nullptr, false);
    if (!lineExtra.is_object()) lineExtra = json::object();
    InvoiceLine line;
    line.item = r.text("name").value_or("Item");
    // The code kept on the line goes first, so the bill shows what it was made with; the product's
    // present code only fills a gap.
    line.hsn = extraText(lineExtra, "hsnCode");
    if (line.hsn.empty()) line.hsn = r.text("hsn_code").value_or("");
    line.quantity = quantityText(r.real("quantity").value_or(0));
    if (const auto unit = r.text("unit"); unit && !unit->empty()) line.quantity += " " + *unit;
    line.rate = r.real("unit_price").value_or(0);
    // Rate and amount must both be set before the taxable value, whose fallback uses them. With
    // 118 at 18 % that gives 118 / 1.18 = 100; with no rate kept, the whole amount is taxable.
    line.gstRate = extraNumber(lineExtra, "gstRate", 0);
    line.amount = r.real("total_amount").value_or(0);
    // A line priced before its figures were kept holds GST on top of its taxable value.
    line.taxable = extraNumber(lineExtra, "taxableAmount", roundMoney(line.amount / (1 + line.gstRate / 100)));
    out.taxable += line.taxable;
    // For a line without a kept tax figure the tax is what remains of the amount, 118 - 100 = 18,
    // so the two parts add up to the line exactly.
    out.tax += extraNumber(lineExtra, "taxAmount", line.amount - line.taxable);
    out.lines.push_back(std::move(line));
  }
  // Rounded once after the loop, to clear the small errors that adding doubles leaves behind.
  out.taxable = roundMoney(out.taxable);
  out.tax = roundMoney(out.tax);
  // Total, paid and due are the bill's own stored figures, not sums over the lines, so a
  // difference from taxable plus tax is not evened out here.
  out.total = bill->real("total_amount").value_or(0);
  out.paid = bill->real("amount_paid").value_or(0);
  out.due = bill->real("amount_due").value_or(0);
  out.notes = bill->text("notes").value_or("");
  out.terms = extraText(extra, "termsAndConditions");
  return out;
}

}  // namespace

// The order of registration matters: httplib takes the first pattern that matches, and the general
// /invoices/ route also matches /invoices/search and the PDF path. Placed first, it would look for
// a bill with the id "search".
void registerInvoices(Api& api) {
  Ctx ctx = api.ctx();
  // Matched anywhere in the number, the customer's name or phone, in any case
  // (instr on the lower-cased text: the needle's % or _ are plain characters).
  api.get("/invoices/search", [ctx](const httplib::Request& req, httplib::Response&, const Caller& caller, const json&) {
    const bool onlyDue = req.get_param_value("onlyDue") == "1";
    const std::int64_t limit = limitOf(req);
    // Lower-cased for ASCII only, as SQLite's own lower() does by default, so both sides of the
    // comparison are folded alike. A blank q becomes empty text, which switches the text filter
    // off.
    const std::string needle = asciiLower(trim(req.get_param_value("q")));
    return ctx.store.run([&](SqliteConnection& db) {
      json out = json::array();
      // With onlyDue, drafts and bills with nothing left to pay are dropped. COALESCE is needed on
      // the status because NULL <> 'DRAFT' is not true in SQL and would lose the bill. The
      // numbered parameters let one needle serve all three searches.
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
  // httplib matches the decoded path, where a slash inside an id looks like a separator. The
  // pattern is therefore wide, and the real segments are taken from the raw target in the handler.
  api.getBytes(R"(/invoices/[\s\S]+/pdf)", [ctx](const httplib::Request& req, httplib::Response&,
                                                 const Caller& caller) {
    const auto parts = segmentsAfter(req, std::string{API} + "/invoices/");
    // /invoices/INV%2F7/pdf gives two segments and finds the bill INV/7; /invoices/a/b/pdf gives
    // three and is a 404.
    if (parts.size() != 2 || parts[0].empty() || parts[1] != "pdf") throw ApiError{404, "There is no such bill."};
    const std::string& id = parts[0];
    const InvoicePrint bill = ctx.store.run([&](SqliteConnection& db) { return printOf(db, caller.companyId, id); });
    // Drawn off the store's thread.
    return Bytes{drawInvoicePdf(bill), "application/pdf", bill.number + ".pdf"};
  });
  // One bill and its activity; the PDF route above takes /pdf.
  api.get(R"(/invoices/[\s\S]+)",
          [ctx](const httplib::Request& req, httplib::Response&, const Caller& caller, const json&) {
            const auto parts = segmentsAfter(req, std::string{API} + "/invoices/");
            const bool detail = parts.size() == 1;
            // Two forms are let through: the id alone, or the id followed by "audit". An empty id
            // or any other ending is a 404.
            if (parts.empty() || parts[0].empty() || !(detail || (parts.size() == 2 && parts[1] == "audit")))
              throw ApiError{404, "There is no such bill."};
            return ctx.store.run([&](SqliteConnection& db) {
              // Looked up for the activity too, though only the details use the row: it makes
              // another company's bill a 404 instead of an empty list.
              const Row bill = requireBill(db, caller.companyId, parts[0]);
              return detail ? detailOf(db, caller.companyId, bill) : auditOf(db, caller.companyId, parts[0]);
            });
          });
  // Nothing is mailed from here: the mail is recorded (GET /__admin/emails) and the bill's activity says so.
  api.post("/send-email", [ctx](const httplib::Request&, httplib::Response&, const Caller& caller, const json& body) {
    const std::string type = requireText(body, "type");
    if (type != "invoice") throw ApiError{400, "Only an invoice can be e-mailed, not " + type + "."};
    const std::string id = requireText(body, "id");
    // A blank "to" is the same as none and means the customer's own address, which is known only
    // after the bill has been read. A typed address is checked here, before the store is used.
    const std::string typed = trim(optText(body, "to").value_or(""));
    if (!typed.empty() && !isMailAddress(typed)) throw ApiError{400, typed + " is not an e-mail address."};
    return ctx.store.run([&](SqliteConnection& db) {
      return db.withTransaction([&] {
        // The bill and the address are settled before anything is written. The recorded mail and
        // its activity entry then share one transaction, so that one is not kept without the
        // other.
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
             // The id must be the only segment, so an id with a slash has to be sent with it
             // encoded as %2F.
             if (parts.size() != 1 || parts[0].empty()) throw ApiError{404, "There is no such bill."};
             return ctx.store.run([&](SqliteConnection& db) {
               return db.withTransaction([&] {
                 const Row bill = requireBill(db, caller.companyId, parts[0]);
                 const auto company = db.getFirst("SELECT name FROM companies WHERE id = ?;", {caller.companyId});
                 const std::string message =
                     "Bill " + bill.text("invoice_number").value_or("") + " from " +
                     (company ? company->text("name").value_or("") : "") + ": total " +
                     indianMoney(bill.real("total_amount").value_or(0)) + ", due " +
                     indianMoney(bill.real("amount_due").value_or(0)) + ".";
                 // Recorded when the link is handed out; the answer still says sent false, since
                 // the message goes only when someone sends it from the opened chat.
                 auditInvoice(db, caller.companyId, parts[0], caller.name, "WHATSAPP_SENT");
                 // The message must be encoded, or an & in the company's name would end the text
                 // parameter early. When the phone gives no usable number, the link simply carries
                 // none.
                 return json{{"sent", false},
                             {"waUrl", "https://wa.me/" + whatsappNumber(bill.text("phone")) +
                                           "?text=" + uriComponent(message)}};
               });
             });
           });
}

void auditInvoice(SqliteConnection& db, const std::string& companyId, const std::string& invoiceId,
                  const std::string& userName, const std::string& action) {
  // Neither looks the bill up nor opens a transaction: the callers here do both first, and the
  // entry joins theirs. An empty user name is stored as NULL, which auditOf answers as null.
  db.run(
      "INSERT INTO invoice_audit (id, company_id, invoice_id, user_name, action, created_at) VALUES (?, ?, ?, ?, ?, "
      "?);",
      {randomId("aud_"), companyId, invoiceId, userName.empty() ? SqlValue{nullptr} : SqlValue{userName}, action,
       nowIso()});
}

}  // namespace kovo::standin
