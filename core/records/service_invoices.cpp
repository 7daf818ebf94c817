#include "core/records/service_invoices.h"

#include <cmath>
#include <stdexcept>

#include "core/app/text.h"
#include "core/net/query.h"

namespace kovo {

namespace {

[[noreturn]] void unreadable(const char* field) {
  throw std::runtime_error{std::string{"The server's list of unpaid bills could not be read ("} + field + ")."};
}

std::string textOf(const nlohmann::json& j, const char* field) {
  const auto it = j.find(field);
  if (it == j.end() || !it->is_string()) unreadable(field);
  return it->get<std::string>();
}

// Absent and null are both "none".
std::optional<std::string> textOrNone(const nlohmann::json& j, const char* field) {
  const auto it = j.find(field);
  if (it == j.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) unreadable(field);
  return it->get<std::string>();
}

double numberOf(const nlohmann::json& j, const char* field) {
  const auto it = j.find(field);
  if (it == j.end() || !it->is_number() || !std::isfinite(it->get<double>())) unreadable(field);
  return it->get<double>();
}

DueInvoice dueOf(const nlohmann::json& j) {
  if (!j.is_object()) unreadable("bill");
  DueInvoice d;
  d.id = textOf(j, "id");
  if (d.id.empty()) unreadable("id");
  d.invoiceNumber = textOf(j, "invoiceNumber");
  d.customerName = textOf(j, "customerName");
  d.customerPhone = textOrNone(j, "customerPhone");
  d.invoiceDate = textOf(j, "invoiceDate");
  d.dueDate = textOrNone(j, "dueDate");
  d.totalAmount = numberOf(j, "totalAmount");
  d.amountPaid = numberOf(j, "amountPaid");
  d.amountDue = numberOf(j, "amountDue");
  return d;
}

}  // namespace

void to_json(nlohmann::json& j, const DueInvoice& d) {
  const auto orNull = [](const std::optional<std::string>& v) { return v ? nlohmann::json(*v) : nlohmann::json(); };
  j = nlohmann::json{{"id", d.id},
                     {"invoiceNumber", d.invoiceNumber},
                     {"customerName", d.customerName},
                     {"customerPhone", orNull(d.customerPhone)},
                     {"invoiceDate", d.invoiceDate},
                     {"dueDate", orNull(d.dueDate)},
                     {"totalAmount", d.totalAmount},
                     {"amountPaid", d.amountPaid},
                     {"amountDue", d.amountDue}};
}

asio::awaitable<std::vector<DueInvoice>> searchDueInvoices(ApiClient& api, std::string q) {
  std::string path = "/invoices/search?" + formEncode({{"onlyDue", "1"},
                                                       {"limit", std::to_string(DUE_SEARCH_LIMIT)},
                                                       {"q", trim(q)}});
  const nlohmann::json answer = co_await api.get(std::move(path));
  if (!answer.is_array()) unreadable("list");
  std::vector<DueInvoice> out;
  out.reserve(answer.size());
  for (const auto& item : answer) out.push_back(dueOf(item));
  co_return out;
}

asio::awaitable<FileBytes> invoicePdf(ApiClient& api, std::string id) {
  if (id.empty()) throw std::invalid_argument{"No bill named."};
  std::string path = "/invoices/" + pathSegment(id) + "/pdf";
  co_return co_await api.fetchBytes(std::move(path));
}

}  // namespace kovo
