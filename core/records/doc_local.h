// What the document forms know beyond the plain mirror: stock per godown,
// a customer's credit, where a queued document has got to, files waiting for
// their document to reach the service, serial units on hand, quantities
// already queued against orders, remembered transporters, drafts kept on this
// computer, and purchase orders remembered for receiving while offline.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/app/clock.h"
#include "core/app/signal.h"
#include "core/net/api.h"
#include "core/store/connection.h"
#include "core/store/database.h"

namespace kovo {

// The service's own cap on one document upload.
inline constexpr std::int64_t MAX_ATTACHMENT_BYTES = 15 * 1024 * 1024;

// --- Records ---------------------------------------------------------------

// Where a queued document has got to.
struct DocSyncState {
  enum class State { Local, Pending, Stuck, Synced };
  State state = State::Local;
  std::int64_t attempts = 0;            // pending
  std::optional<std::string> error;     // stuck; pending: the last refusal
  std::optional<std::string> recordId;  // synced
  std::optional<std::string> number;    // synced
  std::string syncedAt;                 // synced
};
void to_json(nlohmann::json& j, const DocSyncState& s);

struct CustomerCredit {
  std::optional<double> creditLimit;
  std::optional<double> creditDays;
  std::optional<double> outstanding;
  std::optional<std::string> email;
};
void to_json(nlohmann::json& j, const CustomerCredit& c);

// A file to attach, as a form hands it over.
struct AttachmentFile {
  std::string name;
  std::optional<std::string> type;  // MIME type; none becomes application/octet-stream
  std::string bytes;
};

struct PendingAttachment {
  std::string id;
  std::string requestId;
  std::string fileName;
  std::string mimeType;
  std::int64_t bytes = 0;  // estimated from the stored text: three quarters of its length
  std::optional<std::string> lastError;
};
void to_json(nlohmann::json& j, const PendingAttachment& a);

// What the service last said was delivered on a sale order.
struct OrderFulfilment {
  std::string at;
  std::optional<std::string> shippingAddress;
  std::map<std::string, double> delivered;  // product id → quantity
};
void to_json(nlohmann::json& j, const OrderFulfilment& f);
void from_json(const nlohmann::json& j, OrderFulfilment& f);

// A sale order a challan or bill can go against.
struct OpenOrder {
  std::string id;
  std::string orderNumber;
  std::string orderDate;
  std::string status;
  std::string customerId;
  std::string customerName;
  std::optional<std::string> phone;
  double totalAmount = 0;
};
void to_json(nlohmann::json& j, const OpenOrder& o);

struct ProductBrief {
  std::string id;
  std::string name;
  std::optional<std::string> sku;
  std::optional<std::string> unit;
  bool trackSerial = false;
  bool isService = false;
  double stock = 0;
  double sellingPrice = 0;
  double taxRate = 0;
};
void to_json(nlohmann::json& j, const ProductBrief& p);

struct LocalDraft {
  std::string id;
  std::string kind;
  std::string title;
  std::string updatedAt;
  std::string data;  // the draft's JSON text, as stored
};
void to_json(nlohmann::json& j, const LocalDraft& d);

// A purchase order still to receive. Read leniently (from the service and
// from the copy kept here): a missing text is empty, a missing total 0.
struct OpenPo {
  std::string id;
  std::string orderNumber;
  std::string supplierId;
  std::string supplierName;
  std::string orderDate;
  std::optional<std::string> expectedDate;
  std::string status;
  double grandTotal = 0;
};
void to_json(nlohmann::json& j, const OpenPo& p);
void from_json(const nlohmann::json& j, OpenPo& p);

struct PoLine {
  std::string productId;
  std::string name;
  std::optional<std::string> sku;
  std::optional<std::string> unit;
  double ordered = 0;
  double received = 0;
  double pending = 0;
  double rate = 0;
  double gstRate = 0;
  double discountPercent = 0;
};
void to_json(nlohmann::json& j, const PoLine& l);
void from_json(const nlohmann::json& j, PoLine& l);

// One purchase order with its lines, for a goods receipt.
struct PoForGrn {
  std::string id;
  std::string orderNumber;
  std::string supplierId;
  std::string supplierName;
  std::optional<std::string> supplierStateCode;
  std::string orderDate;
  std::optional<std::string> expectedDate;
  std::string status;
  std::optional<std::string> godownId;
  std::vector<PoLine> lines;
  std::string at;  // when the service was last asked
};
void to_json(nlohmann::json& j, const PoForGrn& p);
void from_json(const nlohmann::json& j, PoForGrn& p);

// The open purchase orders and when the service gave them (none: never).
struct OpenPoList {
  std::vector<OpenPo> rows;
  std::optional<std::string> at;
};
void to_json(nlohmann::json& j, const OpenPoList& l);

struct SerialUnit {
  std::string serial;
  std::optional<std::string> imei;
};
void to_json(nlohmann::json& j, const SerialUnit& u);

// --- Reads of the mirror and the queue ---------------------------------------

// product id → (godown id → quantity). No ids: no statement.
std::map<std::string, std::map<std::string, double>> stockByGodown(SqliteConnection& db,
                                                                   const std::vector<std::string>& productIds);
CustomerCredit customerCredit(SqliteConnection& db, const std::string& customerId);
DocSyncState docSyncState(SqliteConnection& db, const std::string& requestId);
// Units in stock (or returned) of an item; with a godown, those in it and
// those with no godown at all, which predate per-godown tracking.
std::vector<SerialUnit> inStockSerials(SqliteConnection& db, const std::string& productId,
                                       const std::optional<std::string>& godownId = std::nullopt);
// product id → quantity on queued challans against the sale order.
std::map<std::string, double> queuedAgainstOrder(SqliteConnection& db, const std::string& saleOrderId);
// Sale orders not yet delivered, cancelled or deleted, newest first.
std::vector<OpenOrder> openOrdersForChallan(SqliteConnection& db);
// id → item, active or not. No ids: no statement.
std::map<std::string, ProductBrief> productsByIds(SqliteConnection& db, const std::vector<std::string>& ids);
// invoice id → amount on queued payments that will still reach the office:
// pending and never refused (a row set aside is not in the outbox at all).
std::map<std::string, double> queuedPaymentsByInvoice(SqliteConnection& db);

// --- Drafts kept on this computer ---------------------------------------------

void saveLocalDraft(SqliteConnection& db, const Clock& clock, const std::string& kind, const std::string& id,
                    const std::string& title, const nlohmann::json& data);
std::vector<LocalDraft> listLocalDrafts(SqliteConnection& db, const std::string& kind);
void deleteLocalDraft(SqliteConnection& db, const std::string& id);

// --- Small caches in meta rows --------------------------------------------------
// A missing or unreadable row reads as nothing stored.

std::optional<OrderFulfilment> cachedFulfilment(Database& database, const std::string& saleOrderId);
void saveFulfilment(Database& database, const std::string& saleOrderId, const OrderFulfilment& fulfilment);
std::vector<std::string> recentTransporters(Database& database);
void rememberTransporter(Database& database, const std::string& name);

// --- Attachments ------------------------------------------------------------------

// The category a file is uploaded under, by its owner type.
std::string attachmentCategory(const std::string& ownerType);
// Keeps the file until its document reaches the service. Throws
// std::invalid_argument, before anything is stored, for a file over MAX_ATTACHMENT_BYTES.
void queueAttachment(SqliteConnection& db, const Clock& clock, const std::string& requestId,
                     const std::string& ownerType, const AttachmentFile& file);
// The files waiting for one request, oldest first; the file data is not read.
std::vector<PendingAttachment> listPendingAttachments(SqliteConnection& db, const std::string& requestId);
// One multipart upload to /documents; fails with the API client's errors.
asio::awaitable<void> uploadAttachment(ApiClient& api, std::string ownerType, std::string ownerId, std::string fileName,
                                       std::string bytes, std::optional<std::string> mimeType = std::nullopt);

// Sends waiting files whose document has reached the service, at most
// FLUSH_BATCH a time. Flushes never overlap: one asked for while another
// runs waits for it to end and then runs, so no file is sent twice. One
// instance lives as long as the session.
class AttachmentSender {
 public:
  static constexpr int FLUSH_BATCH = 10;

  AttachmentSender(Database& database, ApiClient& api) : database_{database}, api_{api} {}
  AttachmentSender(const AttachmentSender&) = delete;
  AttachmentSender& operator=(const AttachmentSender&) = delete;

  // The number of files sent. A failed upload is kept with its error and
  // tried again by a later flush; it never stops the others.
  asio::awaitable<std::int64_t> flushPendingAttachments();

 private:
  asio::awaitable<std::int64_t> flushOnce();
  // Hands the turn to the oldest waiting flush, or frees it.
  void passTurn();

  Database& database_;
  ApiClient& api_;
  bool busy_ = false;
  std::deque<std::shared_ptr<Signal>> waiting_;
};

// --- Purchase orders --------------------------------------------------------------
// Not in the mirror: fetched while there is a line and remembered here, so
// the counter can receive against an order it looked at earlier.

// Online: both open statuses asked for at once and remembered; offline, or
// when neither answered, the list remembered here.
asio::awaitable<OpenPoList> openPurchaseOrders(Database& database, ApiClient& api, const Clock& clock, bool online);
// The order with the receipts still queued here counted as received; nothing
// when it was never opened online on this computer.
asio::awaitable<std::optional<PoForGrn>> purchaseOrderForGrn(Database& database, ApiClient& api, const Clock& clock,
                                                             std::string purchaseOrderId, bool online);

}  // namespace kovo
