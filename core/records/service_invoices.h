// Bills read from the service, online only: the company's unpaid bills
// however old (the payments screen's list; the mirror holds only 90 days)
// and a bill's PDF, which only the service draws.
#pragma once

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/net/api.h"

namespace kovo {

// One unpaid bill as the service lists it.
struct DueInvoice {
  std::string id;
  std::string invoiceNumber;
  std::string customerName;
  std::optional<std::string> customerPhone;
  std::string invoiceDate;
  std::optional<std::string> dueDate;
  double totalAmount = 0;
  double amountPaid = 0;
  double amountDue = 0;
};
void to_json(nlohmann::json& j, const DueInvoice& d);

inline constexpr int DUE_SEARCH_LIMIT = 200;

// GET /invoices/search?onlyDue=1&limit=200&q= with `q` trimmed and encoded.
// An answer that is not a list of such bills is std::runtime_error.
asio::awaitable<std::vector<DueInvoice>> searchDueInvoices(ApiClient& api, std::string q);
// GET /invoices/{id}/pdf as bytes (the file time-out), the id one path segment.
asio::awaitable<FileBytes> invoicePdf(ApiClient& api, std::string id);

}  // namespace kovo
