// What a bill is made from, read from the service (online only): how much of
// a sale order is billed already, and a delivery challan found by its number
// (challans are not kept on this computer).
#pragma once

#include <asio/awaitable.hpp>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/net/api.h"

namespace kovo {

// A sale order's addresses and, per item, the quantity billed so far (an item
// may sit on several lines of the order).
struct OrderInvoiced {
  std::optional<std::string> billingAddress;
  std::optional<std::string> shippingAddress;
  std::map<std::string, double> invoiced;
};
void to_json(nlohmann::json& j, const OrderInvoiced& o);

struct ChallanCustomer {
  std::string name;
  std::optional<std::string> phone;
  std::optional<std::string> billingAddress;
  std::optional<std::string> gstin;
};

struct ChallanItem {
  std::string productId;
  std::string productName;
  std::optional<std::string> sku;
  std::optional<std::string> unit;
  double quantity = 0;
  std::optional<double> rate;
  std::optional<double> gstRate;
  std::optional<std::string> hsnCode;
  bool trackSerial = false;
  std::vector<std::string> serials;
};

struct ChallanDetail {
  std::string id;
  std::string challanNumber;
  std::string status;
  std::optional<std::string> invoiceNumber;
  std::optional<std::string> saleOrderId;
  std::string customerId;
  ChallanCustomer customer;
  std::optional<std::string> deliveryAddress;
  std::optional<std::string> godownId;
  std::vector<ChallanItem> items;
};
void to_json(nlohmann::json& j, const ChallanDetail& c);

inline constexpr int CHALLAN_SEARCH_PAGE = 10;

// An empty id is std::invalid_argument before any request; an answer not
// shaped as read here is std::runtime_error naming the field.

// GET /sale-orders/{id}. An item entry without a numeric `invoicedQty` is an
// error, so a screen never offers an order's full quantities on a guess.
asio::awaitable<OrderInvoiced> orderInvoiced(ApiClient& api, std::string saleOrderId);

// GET /delivery-challans?search=&pageSize=10 with `number` trimmed, then the
// challan whose number is that text in any ASCII case: never another hit of
// the search (a longer number, a customer's name), so none is null. Then
// GET /delivery-challans/{id}. Blank text is null without a request.
asio::awaitable<std::optional<ChallanDetail>> findChallan(ApiClient& api, std::string number);

}  // namespace kovo
