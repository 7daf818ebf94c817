// The reads the screens make of the local database: the catalogue and party
// pickers, godowns and stock, the invoice list, and the documents still in
// the outbox. They never touch the network, so a screen renders the same with
// the line down. Every value is bound; text typed by a user never becomes SQL.
//
// Search rules shared by every search here: the needle is the query trimmed
// and lower-cased, matched with LIKE anywhere in the field ("%" and "_" typed
// by a user act as LIKE's wildcards); an empty query matches every row the
// other conditions allow; names are ordered case-insensitively, then by id,
// so rows with equal names always come back in the same order.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/clock.h"
#include "core/store/connection.h"

namespace kovo {

// --- Catalogue and parties --------------------------------------------------

struct ProductRow {
  std::string id;
  std::string name;  // empty when null
  std::optional<std::string> sku;
  std::optional<std::string> unit;
  double sellingPrice = 0;
  double taxRate = 0;        // GST percent
  double stockQuantity = 0;  // the company-wide balance the service sends
  bool trackSerial = false;
  std::optional<std::string> hsnCode;
  std::optional<std::string> category;
  std::optional<double> mrp;
  bool isService = false;
  std::optional<std::string> barcode;  // carried so a picker can tell an exact barcode hit
};
void to_json(nlohmann::json& j, const ProductRow& r);

// One bill-to / ship-to combination kept on a party.
struct AddressCombo {
  std::string name;
  std::optional<std::string> billTo;
  std::optional<std::string> billToGstin;
  std::optional<std::string> shipTo;
  std::optional<std::string> shipToStateCode;
};
void to_json(nlohmann::json& j, const AddressCombo& c);

struct CustomerRow {
  std::string id;
  std::string name;  // empty when null
  std::optional<std::string> phone;
  std::optional<std::string> gstin;
  std::optional<std::string> city;
  std::optional<std::string> stateCode;
  std::optional<std::string> billingAddress;
  std::vector<AddressCombo> addressCombos;
  bool pending = false;               // added on this computer, not yet acknowledged by the service
  std::optional<double> outstanding;  // null without a balance row (and for pending rows)
};
void to_json(nlohmann::json& j, const CustomerRow& r);

struct SalespersonRow {
  std::string id;
  std::string name;
};
void to_json(nlohmann::json& j, const SalespersonRow& r);

struct SupplierRow {
  std::string id;
  std::string name;
  std::optional<std::string> phone;
  std::optional<std::string> gstin;
  std::optional<std::string> state;
  std::optional<std::string> stateCode;
  std::optional<std::string> email;
};
void to_json(nlohmann::json& j, const SupplierRow& r);

struct UnitRow {
  std::string id;
  std::string name;
  std::optional<std::string> symbol;
};
void to_json(nlohmann::json& j, const UnitRow& r);

struct HsnRow {
  std::string id;
  std::string code;
  std::optional<std::string> description;
  std::optional<double> gstRate;  // null stays null: no rate is not a 0 % rate
  std::string kind = "HSN";       // "HSN" for goods, "SAC" for services
};
void to_json(nlohmann::json& j, const HsnRow& r);

// Reads a party's `address_combos` text: a JSON list of which only objects
// with a text `name` are kept; anything else, or unreadable text, gives none.
std::vector<AddressCombo> readAddressCombos(const std::optional<std::string>& text);

// Active items whose name or SKU contains the needle, or whose barcode equals
// it; ranked 0 (name or SKU starts with it, or the barcode equals it), 1 (a
// word of the name starts with it), 2 (otherwise), then by name.
std::vector<ProductRow> searchProducts(SqliteConnection& db, std::string_view query, std::int64_t limit = 50);
// What a scanned or typed code names: the active item whose barcode equals the
// trimmed code, else the one whose SKU equals it ignoring case (the first by
// name when several do). An index probe or two, so a scan that lands before
// any search has answered still adds the right item at once.
std::optional<ProductRow> productByCode(SqliteConnection& db, std::string_view code);
// Customers added on this computer and still queued first (pending), then the
// mirrored ones ranked as items are (name or phone, a word of the name); one
// row per id; the limit applies to the whole list.
std::vector<CustomerRow> searchCustomers(SqliteConnection& db, std::string_view query, std::int64_t limit = 50);
std::vector<SalespersonRow> listSalespersons(SqliteConnection& db);
std::vector<SupplierRow> searchSuppliers(SqliteConnection& db, std::string_view query, std::int64_t limit = 50);
std::vector<UnitRow> listUnits(SqliteConnection& db);
std::vector<HsnRow> listHsnCodes(SqliteConnection& db);

// The same searches by the one plain statement over the whole table, without
// the search index: the reference the indexed path must agree with row for
// row. Also what runs when the index cannot answer a needle.
std::vector<ProductRow> searchProductsPlain(SqliteConnection& db, std::string_view query, std::int64_t limit = 50);
std::vector<CustomerRow> searchCustomersPlain(SqliteConnection& db, std::string_view query, std::int64_t limit = 50);

// --- Stock ------------------------------------------------------------------

struct GodownRow {
  std::string id;
  std::string name;  // "Unnamed" when null
  bool isDefault = false;
  std::int64_t items = 0;  // balance rows above zero
  double quantity = 0;     // the sum of those balances
};
void to_json(nlohmann::json& j, const GodownRow& r);

// One item's quantity for the count sheet.
struct StockRow {
  std::string productId;
  std::string name;
  std::optional<std::string> sku;
  std::optional<std::string> unit;
  double quantity = 0;
  bool trackSerial = false;
};
void to_json(nlohmann::json& j, const StockRow& r);

// The stock summary's row: everything of StockRow, always with its value and low flag.
struct StockSummaryRow : StockRow {
  std::optional<std::string> category;
  double costPrice = 0;
  double value = 0;  // quantity × cost, money-rounded
  bool low = false;  // at or below a reorder level that is set (above zero)
};
void to_json(nlohmann::json& j, const StockSummaryRow& r);

// Active godowns, the default first, then by name.
std::vector<GodownRow> listGodowns(SqliteConnection& db);
// Active items matching the needle on name or SKU with their stock: summed
// over every godown (nullopt; items at zero included) or in one godown (items
// at zero there left out, negative balances kept). Ordered by name.
std::vector<StockSummaryRow> stockInGodown(SqliteConnection& db, const std::optional<std::string>& godownId,
                                           std::string_view query = {}, std::int64_t limit = 5000);
// The count sheet: active items matching the needle with this godown's balance (0 when none).
std::vector<StockRow> countableInGodown(SqliteConnection& db, const std::string& godownId, std::string_view query = {},
                                        std::int64_t limit = 60);

// --- Invoices ---------------------------------------------------------------

struct InvoiceRow {
  std::string id;
  std::string invoiceNumber;
  std::string invoiceDate;   // ISO 8601 as stored
  std::string dueDate;       // empty when the bill has none
  std::string customerName;  // empty when the customer is not in the mirror
  std::string status;
  double totalAmount = 0;
  double amountPaid = 0;
  double amountDue = 0;
  bool isOverdue = false;
  std::int64_t overdueDays = 0;
  std::optional<std::string> customerId;
  std::optional<std::string> notes;
};
void to_json(nlohmann::json& j, const InvoiceRow& r);

// Derived statuses beside the stored ones.
inline constexpr const char* STATUS_UNPAID = "UNPAID";
inline constexpr const char* STATUS_OVERDUE = "OVERDUE";

struct InvoiceListOpts {
  std::string q;       // invoice number or customer name
  std::string status;  // empty: every status; a stored status; UNPAID or OVERDUE
  std::int64_t limit = 500;
};
void from_json(const nlohmann::json& j, InvoiceListOpts& o);

struct InvoiceLine {
  std::string name;  // "Item" when the item is not in the local catalogue
  std::optional<double> quantity;
  std::optional<double> unitPrice;
  std::optional<double> totalAmount;
};
void to_json(nlohmann::json& j, const InvoiceLine& l);

struct InvoiceTotals {
  std::int64_t count = 0;
  double billed = 0;
  double due = 0;
};
void to_json(nlohmann::json& j, const InvoiceTotals& t);

// Newest first (invoice date, then number, descending); "today" for OVERDUE
// is the UTC date of the clock's now.
std::vector<InvoiceRow> listInvoices(SqliteConnection& db, const Clock& clock, const InvoiceListOpts& opts = {});
// The list statement without the search index (the reference, as for the pickers).
std::vector<InvoiceRow> listInvoicesPlain(SqliteConnection& db, const Clock& clock, const InvoiceListOpts& opts = {});
// The lines of one invoice in the order they were stored.
std::vector<InvoiceLine> invoiceLines(SqliteConnection& db, const std::string& invoiceId);
// Over every invoice in the mirror, whatever its status.
InvoiceTotals invoiceTotals(SqliteConnection& db);

// --- Documents still in the outbox, order lines -----------------------------

struct QueuedDocRow {
  std::string requestId;
  std::string customerName;  // "—" when there is no customer or it is not in the mirror
  std::int64_t lineCount = 0;
  std::optional<double> total;  // quantity × rate summed; null for a document without prices
  std::string createdAt;
  std::string status;  // "pending" or "failed"
  std::optional<std::string> error;
};
void to_json(nlohmann::json& j, const QueuedDocRow& r);

struct OrderLineRow {
  std::string productId;
  std::string productName;  // empty when the item is not in the local catalogue
  double quantity = 0;
  double rate = 0;
  double gstRate = 0;
};
void to_json(nlohmann::json& j, const OrderLineRow& r);

// The queued documents of `op`, newest first; a payload that is not JSON is
// listed with no lines, no total and no customer.
std::vector<QueuedDocRow> listQueuedDocuments(SqliteConnection& db, const std::string& op, std::int64_t limit = 20);
// The lines of a mirrored sale order in the order they were stored.
std::vector<OrderLineRow> listSaleOrderLines(SqliteConnection& db, const std::string& saleOrderId);

}  // namespace kovo
