// Bills on the service, online only: the company's unpaid bills however old
// (the payments screen's list; the mirror holds only 90 days), and what the
// issued bill's view reads and asks of the service for one bill: its PDF,
// its detail and history, and sending it by e-mail or WhatsApp.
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

struct InvoiceCustomer {
  std::string customerName;
  std::optional<std::string> email;
  std::optional<std::string> phone;
};

struct InvoicePayment {
  std::string id;
  std::optional<std::string> paymentNumber;
  double amount = 0;
  std::string paymentDate;
  std::optional<std::string> mode;
};

struct SalesReturnRef {
  std::string id;
  std::optional<std::string> returnNumber;
  std::optional<std::string> creditNoteNumber;
  double totalAmount = 0;
  std::string status;
};

// What the service recorded when a bill made offline landed (a shortfall).
struct SyncConflict {
  std::string kind;
  std::string detail;
};

// One bill as the service holds it, with its payments and credit notes.
struct InvoiceDetail {
  std::string id;
  std::string invoiceNumber;
  std::string status;
  double totalAmount = 0;
  double amountPaid = 0;
  double amountDue = 0;
  std::optional<std::string> dueDate;
  std::optional<std::string> saleOrderId;
  std::optional<std::string> deliveryChallanId;
  std::optional<InvoiceCustomer> customer;
  std::vector<InvoicePayment> payments;
  std::vector<SalesReturnRef> salesReturns;
  std::vector<SyncConflict> syncConflicts;
};
void to_json(nlohmann::json& j, const InvoiceDetail& d);

// One change in a bill's history.
struct AuditRow {
  std::string id;
  std::optional<std::string> userName;
  std::string action;
  std::string createdAt;
};
void to_json(nlohmann::json& j, const AuditRow& a);

// The service either sent the bill from the company's linked WhatsApp, or
// gives an address that opens WhatsApp with the bill's link typed in.
struct WhatsAppSend {
  bool sent = false;
  std::optional<std::string> waUrl;
};
void to_json(nlohmann::json& j, const WhatsAppSend& w);

inline constexpr int DUE_SEARCH_LIMIT = 200;

// A bill's id always goes as one encoded path segment; an empty id is
// std::invalid_argument before any request. An answer not shaped as read
// here is std::runtime_error naming the field.

// GET /invoices/search?onlyDue=1&limit=200&q= with `q` trimmed and encoded.
asio::awaitable<std::vector<DueInvoice>> searchDueInvoices(ApiClient& api, std::string q);
// GET /invoices/{id}/pdf as bytes (the file time-out).
asio::awaitable<FileBytes> invoicePdf(ApiClient& api, std::string id);
// GET /invoices/{id}. Payments, credit notes and conflicts absent are none.
asio::awaitable<InvoiceDetail> invoiceDetail(ApiClient& api, std::string id);
// GET /invoices/{id}/audit. An answer that is not a list reads as no history.
asio::awaitable<std::vector<AuditRow>> invoiceAudit(ApiClient& api, std::string id);
// POST /send-email {type: "invoice", id, to}; `to` trimmed, left out when
// empty (the service then writes to the customer's own address).
asio::awaitable<void> sendInvoiceEmail(ApiClient& api, std::string id, std::optional<std::string> to);
// POST /whatsapp/send-bill/{id} with {}. Absent `sent` is false, absent
// `waUrl` none; the address is passed on as the service gave it.
asio::awaitable<WhatsAppSend> sendInvoiceWhatsApp(ApiClient& api, std::string id);

}  // namespace kovo
