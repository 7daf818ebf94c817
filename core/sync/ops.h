// The ops the outbox carries: the service's push knows these and no others.
// Declared once; everything that queues, scans or refuses an op names it here.
#pragma once

#include <algorithm>
#include <array>
#include <string_view>

namespace kovo::ops {

inline constexpr const char* invoiceCreate = "invoice.create";
inline constexpr const char* paymentCreate = "payment.create";
inline constexpr const char* customerCreate = "customer.create";
inline constexpr const char* itemCreate = "item.create";
inline constexpr const char* stockCount = "stock.count";
inline constexpr const char* quotationCreate = "quotation.create";
inline constexpr const char* saleOrderCreate = "saleorder.create";
inline constexpr const char* challanCreate = "challan.create";
inline constexpr const char* receiptCreate = "purchase.receipt.create";

inline constexpr std::array QUEUEABLE{invoiceCreate, paymentCreate,   customerCreate, itemCreate,   stockCount,
                                      quotationCreate, saleOrderCreate, challanCreate,  receiptCreate};

inline bool isQueueable(std::string_view op) {
  return std::any_of(QUEUEABLE.begin(), QUEUEABLE.end(), [&](std::string_view known) { return known == op; });
}

}  // namespace kovo::ops
