/*
 * Talks to the service about bills and converts both ways: answers are read field by field into
 * structs through an AnswerReader, and the to_json functions turn those structs back into JSON for
 * the caller. Each request builds its path first, awaits the call, then shapes the answer, and
 * nothing is cached between calls. How strict the reading is differs: a malformed bill or search
 * row throws, while a history that is not a list counts as empty.
 */
#include "core/records/service_invoices.h"

#include <stdexcept>

#include "core/app/text.h"
#include "core/net/query.h"
#include "core/records/answer_reader.h"

namespace kovo {

namespace {

using nlohmann::json;

// Keeps the key in the output with a null value when there is nothing to show, so a consumer sees
// the same set of keys for every record.
json orNull(const std::optional<std::string>& v) { return v ? json(*v) : json(); }

// Takes the caller's reader as it is, with no place added, so an error names the field
// ("amountDue") but not which row of the list held it. Missing phone and due date are accepted;
// the three amounts are required.
DueInvoice dueOf(const AnswerReader& r, const json& j) {
  r.object(j, "bill");
  DueInvoice d;
  d.id = r.id(j, "id");
  d.invoiceNumber = r.text(j, "invoiceNumber");
  d.customerName = r.text(j, "customerName");
  d.customerPhone = r.textOrNone(j, "customerPhone");
  d.invoiceDate = r.text(j, "invoiceDate");
  d.dueDate = r.textOrNone(j, "dueDate");
  d.totalAmount = r.number(j, "totalAmount");
  d.amountPaid = r.number(j, "amountPaid");
  d.amountDue = r.number(j, "amountDue");
  return d;
}

// Reads each entry of the list under `field` with `read`, naming a bad entry's
// fields by their place ("payments.1.amount").
template <class T, class Read>
std::vector<T> entriesOf(const AnswerReader& r, const json& j, const char* field, Read read) {
  std::vector<T> out;
  // The last argument lets the list be absent, which gives an empty vector.
  const json& list = r.list(j, field, true);
  for (std::size_t i = 0; i < list.size(); ++i) {
    // For the second payment the place is "payments.1". An entry that is not an object is reported
    // under that name, and the reader passed on carries "payments.1." so that a bad amount is
    // reported as "payments.1.amount".
    const std::string place = std::string{field} + "." + std::to_string(i);
    out.push_back(read(r.inside(place + "."), r.object(list[i], place)));
  }
  return out;
}

// Reads the bill's own fields first, then the customer, then the three lists. Any failure throws
// before the struct is returned, so a caller never gets a half-filled bill.
InvoiceDetail detailOf(const json& j) {
  const AnswerReader r{"bill"};
  r.object(j, "bill");
  InvoiceDetail d;
  d.id = r.id(j, "id");
  d.invoiceNumber = r.text(j, "invoiceNumber");
  d.status = r.text(j, "status");
  d.totalAmount = r.number(j, "totalAmount");
  d.amountPaid = r.number(j, "amountPaid");
  d.amountDue = r.number(j, "amountDue");
  d.dueDate = r.textOrNone(j, "dueDate");
  d.saleOrderId = r.textOrNone(j, "saleOrderId");
  d.deliveryChallanId = r.textOrNone(j, "deliveryChallanId");
  // Without a customer object the optional stays empty. When there is one, its name is required
  // and its errors are prefixed "customer.".
  if (const json* c = r.objectOrNone(j, "customer")) {
    const AnswerReader rc = r.inside("customer.");
    d.customer = InvoiceCustomer{.customerName = rc.text(*c, "customerName"),
                                 .email = rc.textOrNone(*c, "email"),
                                 .phone = rc.textOrNone(*c, "phone")};
  }
  // The lambda receives the reader already placed at the entry, so it uses bare field names.
  // Designated initialisers run in order, so with several bad fields the first one listed is the
  // one reported.
  d.payments = entriesOf<InvoicePayment>(r, j, "payments", [](const AnswerReader& a, const json& p) {
    return InvoicePayment{.id = a.id(p, "id"),
                          .paymentNumber = a.textOrNone(p, "paymentNumber"),
                          .amount = a.number(p, "amount"),
                          .paymentDate = a.text(p, "paymentDate"),
                          .mode = a.textOrNone(p, "mode")};
  });
  d.salesReturns = entriesOf<SalesReturnRef>(r, j, "salesReturns", [](const AnswerReader& a, const json& s) {
    return SalesReturnRef{.id = a.id(s, "id"),
                          .returnNumber = a.textOrNone(s, "returnNumber"),
                          .creditNoteNumber = a.textOrNone(s, "creditNoteNumber"),
                          .totalAmount = a.number(s, "totalAmount"),
                          .status = a.text(s, "status")};
  });
  d.syncConflicts = entriesOf<SyncConflict>(r, j, "syncConflicts", [](const AnswerReader& a, const json& c) {
    return SyncConflict{.kind = a.text(c, "kind"), .detail = a.text(c, "detail")};
  });
  return d;
}

// A bill's own route: its id one encoded segment, whatever it holds.
std::string billPath(const std::string& id) {
  if (id.empty()) throw std::invalid_argument{"No bill named."};
  return "/invoices/" + pathSegment(id);
}

}  // namespace

void to_json(json& j, const DueInvoice& d) {
  j = json{{"id", d.id},
           {"invoiceNumber", d.invoiceNumber},
           {"customerName", d.customerName},
           {"customerPhone", orNull(d.customerPhone)},
           {"invoiceDate", d.invoiceDate},
           {"dueDate", orNull(d.dueDate)},
           {"totalAmount", d.totalAmount},
           {"amountPaid", d.amountPaid},
           {"amountDue", d.amountDue}};
}

void to_json(json& j, const InvoiceDetail& d) {
  json payments = json::array();
  for (const InvoicePayment& p : d.payments)
    payments.push_back({{"id", p.id},
                        {"paymentNumber", orNull(p.paymentNumber)},
                        {"amount", p.amount},
                        {"paymentDate", p.paymentDate},
                        {"mode", orNull(p.mode)}});
  json returns = json::array();
  for (const SalesReturnRef& s : d.salesReturns)
    returns.push_back({{"id", s.id},
                       {"returnNumber", orNull(s.returnNumber)},
                       {"creditNoteNumber", orNull(s.creditNoteNumber)},
                       {"totalAmount", s.totalAmount},
                       {"status", s.status}});
  json conflicts = json::array();
  for (const SyncConflict& c : d.syncConflicts) conflicts.push_back({{"kind", c.kind}, {"detail", c.detail}});
  // A default-constructed json is null, so a bill without a customer is written as "customer":
  // null rather than with an empty object.
  json customer;
  if (d.customer)
    customer = {{"customerName", d.customer->customerName},
                {"email", orNull(d.customer->email)},
                {"phone", orNull(d.customer->phone)}};
  j = json{{"id", d.id},
           {"invoiceNumber", d.invoiceNumber},
           {"status", d.status},
           {"totalAmount", d.totalAmount},
           {"amountPaid", d.amountPaid},
           {"amountDue", d.amountDue},
           {"dueDate", orNull(d.dueDate)},
           {"saleOrderId", orNull(d.saleOrderId)},
           {"deliveryChallanId", orNull(d.deliveryChallanId)},
           {"customer", std::move(customer)},
           {"payments", std::move(payments)},
           {"salesReturns", std::move(returns)},
           {"syncConflicts", std::move(conflicts)}};
}

void to_json(json& j, const AuditRow& a) {
  j = json{{"id", a.id}, {"userName", orNull(a.userName)}, {"action", a.action}, {"createdAt", a.createdAt}};
}

void to_json(json& j, const WhatsAppSend& w) { j = json{{"sent", w.sent}, {"waUrl", orNull(w.waUrl)}}; }

asio::awaitable<std::vector<DueInvoice>> searchDueInvoices(ApiClient& api, std::string q) {
  // The search text is user input and is encoded with the other parameters, so an "&" in it cannot
  // start a new parameter. An empty text is still sent, as an empty q. At most DUE_SEARCH_LIMIT
  // rows are asked for, and no further page is fetched.
  std::string path = "/invoices/search?" + formEncode({{"onlyDue", "1"},
                                                       {"limit", std::to_string(DUE_SEARCH_LIMIT)},
                                                       {"q", trim(q)}});
  const json answer = co_await api.get(std::move(path));
  const AnswerReader r{"list of unpaid bills"};
  if (!answer.is_array()) r.fail("list");
  std::vector<DueInvoice> out;
  out.reserve(answer.size());
  for (const auto& item : answer) out.push_back(dueOf(r, item));
  co_return out;
}

asio::awaitable<FileBytes> invoicePdf(ApiClient& api, std::string id) {
  std::string path = billPath(id) + "/pdf";
  co_return co_await api.fetchBytes(std::move(path));
}

asio::awaitable<InvoiceDetail> invoiceDetail(ApiClient& api, std::string id) {
  std::string path = billPath(id);
  // The answer is a temporary that lives until detailOf returns; this is enough because the struct
  // holds its own copies of the strings.
  co_return detailOf(co_await api.get(std::move(path)));
}

asio::awaitable<std::vector<AuditRow>> invoiceAudit(ApiClient& api, std::string id) {
  std::string path = billPath(id) + "/audit";
  const json answer = co_await api.get(std::move(path));
  std::vector<AuditRow> rows;
  // Only the outer shape is forgiven. Once the answer is a list, a bad row in it still throws and
  // no rows are returned.
  if (!answer.is_array()) co_return rows;
  const AnswerReader r{"bill's history"};
  for (std::size_t i = 0; i < answer.size(); ++i) {
    // Rows have no enclosing field name, so the place is the index alone: a bad action in the
    // third row is reported as "2.action".
    const AnswerReader at = r.inside(std::to_string(i) + ".");
    const json& row = r.object(answer[i], std::to_string(i));
    rows.push_back(AuditRow{.id = at.id(row, "id"),
                            .userName = at.textOrNone(row, "userName"),
                            .action = at.text(row, "action"),
                            .createdAt = at.text(row, "createdAt")});
  }
  co_return rows;
}

asio::awaitable<void> sendInvoiceEmail(ApiClient& api, std::string id, std::optional<std::string> to) {
  // The id travels in the body here, not in a path, so billPath and its check for an empty id are
  // not used and the check is repeated. It must come before the id is moved into the body.
  if (id.empty()) throw std::invalid_argument{"No bill named."};
  json body{{"type", "invoice"}, {"id", std::move(id)}};
  // An address of blanks only counts as not given, and the "to" key is then left out instead of
  // being sent empty.
  if (auto address = trimmedOrNone(to)) body["to"] = std::move(*address);
  co_await api.post("/send-email", std::move(body));
}

asio::awaitable<WhatsAppSend> sendInvoiceWhatsApp(ApiClient& api, std::string id) {
  if (id.empty()) throw std::invalid_argument{"No bill named."};
  // This route does not start with the bill's own path, so the id is checked and encoded here.
  std::string path = "/whatsapp/send-bill/" + pathSegment(id);
  const json answer = co_await api.post(std::move(path), json::object());
  // An empty answer says neither.
  if (answer.is_null()) co_return WhatsAppSend{};
  const AnswerReader r{"answer to the WhatsApp send"};
  r.object(answer, "answer");
  // Both fields may be missing: an answer of {} gives sent false and no address, the same as a
  // null answer.
  co_return WhatsAppSend{.sent = r.flagOrNone(answer, "sent").value_or(false), .waUrl = r.textOrNone(answer, "waUrl")};
}

}  // namespace kovo
