// Every byte a form sends: one typed input record and one builder per op.
// The service silently drops a field it does not declare, so a misnamed or
// misplaced field is a document that lands wrong without any error; keeping
// every payload here, tested field by field, is what guards against that.
//
// Conventions of every builder: an optional field is left out rather than
// sent as null or empty text; text is trimmed; GSTIN, PAN and vehicle numbers
// are upper-cased; a calendar date picked on a form goes as 12:00 local time,
// so the service reads it back as the same day. Builders never touch the
// database or the network.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/clock.h"

namespace kovo {

// "YYYY-MM-DD" (exactly, and a real calendar date) as that day at 12:00 local
// time, written as an ISO 8601 UTC instant; nullopt for any other text.
std::optional<std::string> dayToIso(std::string_view text, const Clock& clock);

// ---- Quotation, sale order, delivery challan --------------------------------

enum class DocOp { Quotation, SaleOrder, Challan };
// The outbox op name: "quotation.create", "saleorder.create", "challan.create".
std::string_view docOpName(DocOp op);
// Reads an op name; anything else throws std::invalid_argument.
DocOp docOpFromName(std::string_view name);

struct DocLineInput {
  std::string productId;
  double quantity = 0;
  double rate = 0;
  double discountPercent = 0;
  double gstRate = 0;
  std::optional<std::string> hsnCode;   // typed over the item's own
  std::optional<std::string> remarks;   // a challan sends it as the line's description
  std::optional<std::string> godownId;  // sale order: this line's warehouse
  bool trackSerial = false;             // challan: the item goes out one serial per unit
  std::vector<std::string> serials;     // challan: the serials picked
};

struct DocInput {
  std::string customerId;
  std::vector<DocLineInput> lines;
  std::optional<std::string> notes;
  std::optional<std::string> docDate;    // YYYY-MM-DD; now when absent or unreadable
  std::optional<std::string> untilDate;  // valid until / expected on; left out when unreadable
  std::optional<std::string> transporterName;
  std::optional<std::string> vehicleNumber;
  std::optional<std::string> deliveryAddress;
  std::optional<std::string> lrNumber;
  std::optional<std::string> saleOrderId;
  std::optional<std::string> godownId;
  std::optional<std::string> salespersonId;
  std::optional<std::string> placeOfSupply;
  std::optional<bool> taxInclusive;  // absent means the company's default, not false
  std::optional<std::string> termsAndConditions;
  std::optional<std::string> status;  // sale order: DRAFT or CONFIRMED
  std::optional<std::string> billingAddress;
  std::optional<std::string> shippingAddress;
  std::optional<std::string> billingGstin;
  std::optional<std::string> deliveryInstructions;
  std::optional<bool> applyRoundOff;
  bool submit = false;  // challan: "Save & submit" dispatches it; a draft carries no status
};
void from_json(const nlohmann::json& j, DocLineInput& line);
void from_json(const nlohmann::json& j, DocInput& doc);

// The payload of a quotation, sale order or challan. Only the fields the op
// declares are sent; amounts are the service's to compute. Refuses, as a
// ValidationError naming the field ("lines.2.quantity", "untilDate"), a
// negative quantity or rate, one past core/records/bounds.h, a discount or GST outside 0-100 (a challan's
// unsent figures are not looked at), and a second date before the document's.
nlohmann::ordered_json buildDocPayload(DocOp op, const DocInput& doc, const Clock& clock);

// ---- Bill (invoice.create) ----------------------------------------------------

struct BillSource {
  std::string kind;  // "order" or "challan"
  std::string id;
  std::optional<std::string> number;  // as the form shows it
  std::optional<std::string> date;    // an order's date, as the mirror held it when it was picked
};

struct BillLineInput {
  std::string productId;
  double quantity = 0;
  double rate = 0;  // GST-inclusive on a tax-inclusive bill
  double discountPercent = 0;
  double gstRate = 0;
  std::optional<std::string> hsnCode;
  bool trackSerial = false;
  std::vector<std::string> serials;
  std::optional<std::string> godownId;  // empty: the bill's warehouse
  bool locked = false;                  // taken from a challan as it went out: its serials are the challan's
};

struct InvoiceInput {
  std::string invoiceType = "CASH";        // CASH or CREDIT
  std::optional<std::string> invoiceDate;  // YYYY-MM-DD; empty or today means "now"
  std::optional<std::string> dueDate;
  std::optional<BillSource> source;
  std::string customerId;
  std::optional<std::string> salespersonId;
  std::optional<std::string> placeOfSupply;
  std::optional<std::string> ewayBillNo;
  bool taxInclusive = false;
  std::optional<std::string> godownId;
  std::optional<std::string> billingAddress;
  std::optional<std::string> billingGstin;
  bool sameShipping = true;
  std::optional<std::string> shippingAddress;
  std::vector<BillLineInput> lines;
  std::optional<std::string> notes;
  std::optional<std::string> terms;
  std::string payMode = "CASH";
  std::optional<double> paid;  // as typed; none: a cash bill is paid in full, a credit bill not at all
};
void from_json(const nlohmann::json& j, BillLineInput& line);
void from_json(const nlohmann::json& j, InvoiceInput& bill);

// The bill's figures: sums unrounded, the grand total and what follows from it
// rounded to the paisa. The Total card and the payload both read these.
struct BillTotals {
  double gross = 0;
  double discount = 0;
  double taxable = 0;
  double tax = 0;
  double exempt = 0;      // the taxable value of nil-rated lines
  double total = 0;       // taxable + tax, unrounded
  double grandTotal = 0;  // total to two decimals
  double paidNow = 0;     // held between 0 and the grand total
  double balanceDue = 0;
};
BillTotals billTotals(const InvoiceInput& bill);

// The checks a bill must pass before it takes a number, in the form's order:
// the customer, a line, the due date, then each line's quantity, serials and
// figures, then the grand total and the amount paid (every figure finite and
// within core/records/bounds.h). Throws ValidationError naming the first field at fault.
void checkBillForIssue(const InvoiceInput& bill, const Clock& clock);

// The bill as the service takes it, with the number minted for it. Amounts
// other than the counter payment are left to the service.
nlohmann::ordered_json buildInvoicePayload(const InvoiceInput& bill, const std::string& invoiceNumber,
                                           const Clock& clock);

// ---- Payment received (payment.create) ---------------------------------------

struct PaymentInput {
  std::string invoiceId;
  double amount = 0;
  std::string mode = "CASH";
  std::string paymentDate;  // YYYY-MM-DD
  std::optional<std::string> referenceNumber;
  std::optional<std::string> notes;
};
void from_json(const nlohmann::json& j, PaymentInput& payment);

// A payment against a bill. A date that is not a readable day throws
// std::invalid_argument rather than guess when the money came in.
nlohmann::ordered_json buildPaymentPayload(const PaymentInput& payment, const Clock& clock);

// ---- New customer (customer.create) -------------------------------------------

struct AddressComboInput {
  std::string name;
  std::string billTo;
  std::string billToGstin;
  std::string shipTo;
  std::string shipToStateCode;
};

// The parties form. Number boxes are none when blank; a box whose text does
// not read as a number counts as 0.
struct CustomerInput {
  std::optional<std::string> id;  // minted here when absent
  std::string customerName;
  std::optional<std::string> contactPerson;
  std::optional<std::string> phone;
  std::optional<std::string> email;
  std::string gstType = "UNREGISTERED";
  std::optional<std::string> gstin;
  std::optional<std::string> pan;
  std::optional<std::string> city;
  std::optional<std::string> stateCode;
  std::optional<std::string> pincode;
  std::optional<std::string> billingAddress;
  std::optional<std::string> shippingAddress;
  std::optional<double> openingBalance;
  std::optional<double> creditLimit;
  std::optional<double> creditDays;
  std::vector<AddressComboInput> addressCombos;
};
void from_json(const nlohmann::json& j, AddressComboInput& combo);
void from_json(const nlohmann::json& j, CustomerInput& customer);

// The quick new-customer dialog of the document forms.
struct QuickCustomerInput {
  std::optional<std::string> id;  // minted here when absent
  std::string customerName;
  std::optional<std::string> phone;
  std::optional<std::string> gstin;
  std::optional<std::string> stateCode;  // seeded from the GSTIN when none is chosen
  std::optional<std::string> city;
  std::optional<std::string> billingAddress;
};
void from_json(const nlohmann::json& j, QuickCustomerInput& customer);

// The full customer. The id is minted now (a random UUID the service keeps)
// unless the input carries one: a bill can name the customer before the
// queue drains. Read it back from the payload's `id`. A blank name throws
// std::invalid_argument.
nlohmann::ordered_json buildCustomerPayload(const CustomerInput& customer);
// The dialog's shorter form: the GST type follows the GSTIN, and the service's
// defaults apply to everything it does not ask for. A blank name throws.
nlohmann::ordered_json buildQuickCustomerPayload(const QuickCustomerInput& customer);

// ---- New item (item.create) ---------------------------------------------------

// Number boxes are none when blank, 0 when the text does not read as a number.
struct ItemInput {
  std::optional<std::string> id;  // minted here when absent
  std::string name;
  std::optional<std::string> sku;
  std::optional<std::string> unit;
  std::optional<std::string> hsnCode;
  std::optional<double> sellingPrice;
  std::optional<double> costPrice;
  std::optional<double> taxRate;
  std::optional<std::string> category;
  std::optional<std::string> brand;
  std::optional<std::string> barcode;
  std::optional<std::string> secondaryUnit;
  std::optional<double> conversionRate;
  std::optional<double> mrp;
  std::optional<double> reorderLevel;
  std::optional<std::string> description;
  std::optional<double> openingStock;
  std::optional<double> discountValue;
  std::string discountType = "PERCENT";       // or FLAT
  std::optional<std::string> commissionType;  // PERCENTAGE or FIXED
  std::optional<double> commissionRate;
  bool trackSerial = false;
  bool isService = false;
};
void from_json(const nlohmann::json& j, ItemInput& item);

// A new item; id as for a customer. A blank name throws std::invalid_argument.
nlohmann::ordered_json buildItemPayload(const ItemInput& item);

// ---- Physical count (stock.count) --------------------------------------------

struct StockCountLineInput {
  std::string productId;
  double countedQty = 0;
  double countedAgainstQty = 0;  // what the sheet showed: the service applies the difference
};
struct StockCountInput {
  std::string reason = "STOCK_TAKE";
  std::string godownId;
  std::optional<std::string> notes;
  std::vector<StockCountLineInput> lines;
};
void from_json(const nlohmann::json& j, StockCountLineInput& line);
void from_json(const nlohmann::json& j, StockCountInput& count);

// A count of one godown, stamped with the moment of saving. A count with no
// line throws std::invalid_argument: the service has nothing to apply.
nlohmann::ordered_json buildStockCountPayload(const StockCountInput& count, const Clock& clock);

// ---- Goods receipt (purchase.receipt.create) ------------------------------------

struct ReceiptLineInput {
  std::string productId;
  double received = 0;
  double rejected = 0;
  std::optional<std::string> rejectReason;
  double rate = 0;
  double discountPercent = 0;
  double gstRate = 0;
  std::optional<std::string> batch;
  std::optional<std::string> mfgDate;     // YYYY-MM-DD
  std::optional<std::string> expiryDate;  // YYYY-MM-DD
  bool trackSerial = false;
  std::vector<std::string> serials;
};
struct ReceiptInput {
  std::string supplierId;
  std::string receiptDate;  // YYYY-MM-DD
  std::optional<std::string> purchaseOrderId;
  std::optional<std::string> godownId;
  std::optional<std::string> partyInvoiceNo;
  std::optional<std::string> partyInvoiceDate;  // YYYY-MM-DD
  std::optional<std::string> vehicle;
  std::optional<std::string> transporter;
  std::optional<std::string> lr;
  std::optional<std::string> notes;
  std::vector<ReceiptLineInput> lines;
};
void from_json(const nlohmann::json& j, ReceiptLineInput& line);
void from_json(const nlohmann::json& j, ReceiptInput& receipt);

// Received less rejected, never below 0, to three decimals: what goes into stock.
double acceptedQuantity(double received, double rejected);

// A receipt from a supplier: the accepted quantity goes as `quantity`, the
// rejected units apart. A receipt date that is not a readable day throws
// std::invalid_argument: stock would move on a day nobody picked.
nlohmann::ordered_json buildReceiptPayload(const ReceiptInput& receipt, const Clock& clock);

template <class Json>
void to_json(Json& j, const BillTotals& t) {
  j = Json{{"gross", t.gross},          {"discount", t.discount}, {"taxable", t.taxable},       {"tax", t.tax},
           {"exempt", t.exempt},        {"total", t.total},       {"grandTotal", t.grandTotal}, {"paidNow", t.paidNow},
           {"balanceDue", t.balanceDue}};
}

}  // namespace kovo
