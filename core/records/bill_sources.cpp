/*
 * Fetches a sale order's invoiced quantities, or a delivery challan by its number, and turns the
 * answers into typed records and those records back into JSON. Each coroutine builds a path,
 * awaits the ApiClient and passes the answer to a reader in the unnamed namespace. Those readers
 * go through AnswerReader, which throws at the first bad field, so a caller gets a complete record
 * or an exception. findChallan() needs two requests in order: a search that yields the id, then
 * the challan itself.
 */
#include "core/records/bill_sources.h"

#include <stdexcept>

#include "core/app/text.h"
#include "core/net/query.h"
#include "core/records/answer_reader.h"

namespace kovo {

namespace {

using nlohmann::json;

// An absent value becomes an explicit null, so the key is still present in the output.
json orNull(const std::optional<std::string>& v) { return v ? json(*v) : json(); }
json orNull(const std::optional<double>& v) { return v ? json(*v) : json(); }

OrderInvoiced invoicedOf(const json& j) {
  const AnswerReader r{"sale order"};
  r.object(j, "order");
  OrderInvoiced o;
  o.billingAddress = r.textOrNone(j, "billingAddress");
  o.shippingAddress = r.textOrNone(j, "shippingAddress");
  const json& items = r.list(j, "items");
  for (std::size_t i = 0; i < items.size(); ++i) {
    // `place` names the item itself when it is not an object ("items.2"); with a dot added it
    // prefixes the item's fields ("items.2.productId").
    const std::string place = "items." + std::to_string(i);
    const json& item = r.object(items[i], place);
    const AnswerReader at = r.inside(place + ".");
    // Adds up instead of assigning, because a product may stand on several lines: 2 and 3 invoiced
    // give one entry of 5.
    o.invoiced[at.id(item, "productId")] += at.number(item, "invoicedQty");
  }
  return o;
}

// The id of the hit whose number is `number` in any ASCII case, if any.
std::optional<std::string> exactHit(const json& answer, const std::string& number) {
  const AnswerReader r{"list of challans"};
  const json& hits = r.list(r.object(answer, "answer"), "data");
  const std::string wanted = asciiLower(number);
  for (std::size_t i = 0; i < hits.size(); ++i) {
    const std::string place = "data." + std::to_string(i);
    const json& hit = r.object(hits[i], place);
    const AnswerReader at = r.inside(place + ".");
    // Whole numbers must match, so a search for "DC-1" does not settle for "DC-10". The first
    // match wins, and the id is read only from that hit; a malformed hit before it still throws.
    if (asciiLower(at.text(hit, "challanNumber")) == wanted) return at.id(hit, "id");
  }
  return std::nullopt;
}

// `r` must already carry this item's prefix and `j` must be known to be an object. The
// initialisers run in the order written, so the first bad field among them is the one reported.
ChallanItem itemOf(const AnswerReader& r, const json& j) {
  ChallanItem item{.productId = r.id(j, "productId"),
                   .productName = r.text(j, "productName"),
                   .sku = r.textOrNone(j, "sku"),
                   .unit = r.textOrNone(j, "unit"),
                   .quantity = r.number(j, "quantity"),
                   .rate = r.numberOrNone(j, "rate"),
                   .gstRate = r.numberOrNone(j, "gstRate"),
                   .hsnCode = r.textOrNone(j, "hsnCode"),
                   .trackSerial = r.flag(j, "trackSerial"),
                   .serials = {}};
  // The one list here that may be missing: an item without serials reads as having none.
  const json& serials = r.list(j, "serials", true);
  for (std::size_t i = 0; i < serials.size(); ++i) {
    // Elements have no field name for text() to look up, so the type is checked by hand and the
    // index goes into the error.
    if (!serials[i].is_string()) r.fail("serials." + std::to_string(i));
    item.serials.push_back(serials[i].get<std::string>());
  }
  return item;
}

ChallanDetail challanOf(const json& j) {
  const AnswerReader r{"challan"};
  r.object(j, "challan");
  ChallanDetail c;
  c.id = r.id(j, "id");
  c.challanNumber = r.text(j, "challanNumber");
  c.status = r.text(j, "status");
  c.invoiceNumber = r.textOrNone(j, "invoiceNumber");
  c.saleOrderId = r.textOrNone(j, "saleOrderId");
  c.customerId = r.id(j, "customerId");
  const json* customer = r.objectOrNone(j, "customer");
  // objectOrNone() lets an absent customer through, but a challan must have one. fail() does not
  // return, so the dereferences below are sound.
  if (customer == nullptr) r.fail("customer");
  const AnswerReader rc = r.inside("customer.");
  c.customer = ChallanCustomer{.name = rc.text(*customer, "name"),
                               .phone = rc.textOrNone(*customer, "phone"),
                               .billingAddress = rc.textOrNone(*customer, "billingAddress"),
                               .gstin = rc.textOrNone(*customer, "gstin")};
  c.deliveryAddress = r.textOrNone(j, "deliveryAddress");
  c.godownId = r.textOrNone(j, "godownId");
  const json& items = r.list(j, "items");
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string place = "items." + std::to_string(i);
    // object() checks the element before itemOf() reads any field of it.
    c.items.push_back(itemOf(r.inside(place + "."), r.object(items[i], place)));
  }
  return c;
}

}  // namespace

void to_json(json& j, const OrderInvoiced& o) {
  j = json{{"billingAddress", orNull(o.billingAddress)},
           {"shippingAddress", orNull(o.shippingAddress)},
           {"invoiced", o.invoiced}};
}

void to_json(json& j, const ChallanDetail& c) {
  // Starts as an array so that a challan with no items gives [] and not null.
  json items = json::array();
  for (const ChallanItem& i : c.items)
    items.push_back({{"productId", i.productId},
                     {"productName", i.productName},
                     {"sku", orNull(i.sku)},
                     {"unit", orNull(i.unit)},
                     {"quantity", i.quantity},
                     {"rate", orNull(i.rate)},
                     {"gstRate", orNull(i.gstRate)},
                     {"hsnCode", orNull(i.hsnCode)},
                     {"trackSerial", i.trackSerial},
                     {"serials", i.serials}});
  j = json{{"id", c.id},
           {"challanNumber", c.challanNumber},
           {"status", c.status},
           {"invoiceNumber", orNull(c.invoiceNumber)},
           {"saleOrderId", orNull(c.saleOrderId)},
           {"customerId", c.customerId},
           {"customer",
            {{"name", c.customer.name},
             {"phone", orNull(c.customer.phone)},
             {"billingAddress", orNull(c.customer.billingAddress)},
             {"gstin", orNull(c.customer.gstin)}}},
           {"deliveryAddress", orNull(c.deliveryAddress)},
           {"godownId", orNull(c.godownId)},
           {"items", std::move(items)}};
}

// The id is taken by value so that it lives in the coroutine across the wait; `api` is a reference
// and must outlive it. The exception for an empty id surfaces when the result is awaited, not at
// the call.
asio::awaitable<OrderInvoiced> orderInvoiced(ApiClient& api, std::string saleOrderId) {
  if (saleOrderId.empty()) throw std::invalid_argument{"No sale order named."};
  std::string path = "/sale-orders/" + pathSegment(saleOrderId);
  co_return invoicedOf(co_await api.get(std::move(path)));
}

// Gives nullopt for a blank number or when no hit matches exactly. A failed request or an
// unreadable answer throws instead, so "not found" is not confused with "could not look".
asio::awaitable<std::optional<ChallanDetail>> findChallan(ApiClient& api, std::string number) {
  const std::string wanted = trim(number);
  // Surrounding blanks would spoil the exact comparison in exactHit(), so the trimmed text serves
  // both the search and the match.
  if (wanted.empty()) co_return std::nullopt;
  // Only this one page of hits is examined; an exact match beyond CHALLAN_SEARCH_PAGE results
  // counts as not found.
  std::string search =
      "/delivery-challans?" + formEncode({{"search", wanted}, {"pageSize", std::to_string(CHALLAN_SEARCH_PAGE)}});
  const std::optional<std::string> id = exactHit(co_await api.get(std::move(search)), wanted);
  if (!id) co_return std::nullopt;
  // The hit supplies only the id; every field of the returned challan comes from this second
  // answer.
  std::string path = "/delivery-challans/" + pathSegment(*id);
  co_return challanOf(co_await api.get(std::move(path)));
}

}  // namespace kovo
