#include "core/records/doc_local.h"

#include <algorithm>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/this_coro.hpp>
#include <stdexcept>
#include <tuple>

#include "core/app/base64.h"
#include "core/app/ids.h"
#include "core/app/json_bounds.h"
#include "core/app/text.h"
#include "core/app/validation.h"
#include "core/net/query.h"
#include "core/records/arithmetic.h"
#include "core/sync/ops.h"
#include "core/sync/outbox.h"

namespace kovo {

using nlohmann::json;

namespace {

// The cap includes the name being added, so at most 29 older names are kept beside it.
constexpr std::size_t MAX_TRANSPORTERS = 30;
// Bound as the LIMIT of a query, hence the 64-bit type that SqlValue holds.
constexpr std::int64_t MAX_SERIALS = 500;
constexpr std::int64_t MAX_OPEN_ORDERS = 500;

// The prefix keeps these rows apart from other meta rows, and the id gives each order its own.
// Reader and writer both build the key here, so a change to it leaves the copies already stored
// unfound.
std::string fulfilmentKey(const std::string& saleOrderId) { return META.fulfilmentPrefix + saleOrderId; }
std::string poKey(const std::string& purchaseOrderId) { return META.purchaseOrderPrefix + purchaseOrderId; }

// An absent value is written as an explicit null, so the key is present either way. optTextOf
// reads that null back as none, which lets stored copies make the round trip.
template <class T>
json orNull(const std::optional<T>& value) {
  return value ? json(*value) : json(nullptr);
}

// Lenient readers of answers and stored copies: a member that is missing or
// of another type reads as empty, none or 0.
std::string textOf(const json& j, const char* key) {
  if (!j.is_object()) return "";
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

// Unlike textOf this tells a missing text from an empty one: "" comes back as a value holding "",
// while null, a number or no member comes back as none.
std::optional<std::string> optTextOf(const json& j, const char* key) {
  if (!j.is_object()) return std::nullopt;
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Text when present and not empty: for "this member, else that one".
std::optional<std::string> filledTextOf(const json& j, const char* key) {
  auto value = optTextOf(j, key);
  if (value && value->empty()) return std::nullopt;
  return value;
}

// Only a JSON number counts: 2.5 reads as 2.5, but the text "2.5" reads as 0.
double numberOf(const json& j, const char* key) {
  if (!j.is_object()) return 0;
  auto it = j.find(key);
  return it != j.end() && it->is_number() ? it->get<double>() : 0;
}

// Returns a reference, so a missing member needs a null that outlives the call: the static one.
// Otherwise the result points into `j`, which must stay alive and unchanged while it is used.
const json& memberOf(const json& j, const char* key) {
  static const json none;
  if (!j.is_object()) return none;
  auto it = j.find(key);
  return it == j.end() ? none : *it;
}

// SQLite may hand back a quantity as an integer or a real, depending on how it was stored, so both
// are accepted. NULL and text count as 0.
double numberValue(const SqlValue& v) {
  if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
  if (const auto* d = std::get_if<double>(&v)) return *d;
  return 0;
}

// "?, ?, ?" for `n` values.
std::string placeholders(std::size_t n) {
  // With n = 0 this gives an empty text, so callers leave before building a statement when they
  // have no ids.
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += i ? ", ?" : "?";
  return out;
}

// Keeps the order and the duplicates of `ids`, one value for each placeholder made from the same
// size.
std::vector<SqlValue> textParams(const std::vector<std::string>& ids) {
  return std::vector<SqlValue>(ids.begin(), ids.end());
}

// A meta row read as JSON; nothing when it is missing or not valid JSON.
std::optional<json> metaJson(Database& database, const std::string& key) {
  const auto text = database.getMeta(key);
  if (!text) return std::nullopt;
  // Malformed text comes back as a discarded value, not as an exception, so a damaged row is
  // treated like a missing one and callers need no try block.
  json parsed = parseBounded(*text);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

// product id → quantity summed over the `items` of queued payloads of `op`
// whose `field` names `id`.
std::map<std::string, double> queuedQuantities(SqliteConnection& db, const std::string& op, const char* field,
                                               const std::string& id) {
  std::map<std::string, double> out;
  for (const QueuedPayload& queued : queuedPayloads(db, op)) {
    // A payload without the field gives none, which differs from any text, even an empty `id`.
    // Such a payload is therefore never counted.
    if (optTextOf(queued.payload, field) != id) continue;
    const json& items = memberOf(queued.payload, "items");
    if (!items.is_array()) continue;
    for (const json& item : items) {
      const auto productId = optTextOf(item, "productId");
      // Added, not assigned, because a product may recur within one payload or across several:
      // lines of 2 and 3 give 5. A new key starts at 0, and a line with no numeric quantity adds
      // nothing.
      if (productId) out[*productId] += numberOf(item, "quantity");
    }
  }
  return out;
}

}  // namespace

// --- JSON of the records ---------------------------------------------------------

void to_json(json& j, const DocSyncState& s) {
  switch (s.state) {
    case DocSyncState::State::Local:
      j = json{{"state", "local"}};
      break;
    case DocSyncState::State::Pending:
      j = json{{"state", "pending"}, {"attempts", s.attempts}, {"error", orNull(s.error)}};
      break;
    case DocSyncState::State::Stuck:
      j = json{{"state", "stuck"}, {"error", orNull(s.error)}};
      break;
    case DocSyncState::State::Synced:
      j = json{{"state", "synced"},
               {"recordId", orNull(s.recordId)},
               {"number", orNull(s.number)},
               {"syncedAt", s.syncedAt}};
      break;
  }
}

void to_json(json& j, const CustomerCredit& c) {
  j = json{{"creditLimit", orNull(c.creditLimit)},
           {"creditDays", orNull(c.creditDays)},
           {"outstanding", orNull(c.outstanding)},
           {"email", orNull(c.email)}};
}

void to_json(json& j, const PendingAttachment& a) {
  j = json{{"id", a.id},       {"requestId", a.requestId},        {"fileName", a.fileName}, {"mimeType", a.mimeType},
           {"bytes", a.bytes}, {"lastError", orNull(a.lastError)}};
}

void to_json(json& j, const OrderFulfilment& f) {
  j = json{{"at", f.at}, {"shippingAddress", orNull(f.shippingAddress)}, {"delivered", f.delivered}};
}

// Has to follow the member names to_json writes, since it reads back the stored copy. A quantity
// that is not a number is skipped instead of being kept as 0.
void from_json(const json& j, OrderFulfilment& f) {
  f.at = textOf(j, "at");
  f.shippingAddress = optTextOf(j, "shippingAddress");
  // The target may already hold entries; without this they would mix with the ones read.
  f.delivered.clear();
  const json& delivered = memberOf(j, "delivered");
  if (delivered.is_object())
    for (const auto& [productId, quantity] : delivered.items())
      if (quantity.is_number()) f.delivered[productId] = quantity.get<double>();
}

void to_json(json& j, const OpenOrder& o) {
  j = json{{"id", o.id},
           {"orderNumber", o.orderNumber},
           {"orderDate", o.orderDate},
           {"status", o.status},
           {"customerId", o.customerId},
           {"customerName", o.customerName},
           {"phone", orNull(o.phone)},
           {"totalAmount", o.totalAmount}};
}

void to_json(json& j, const ProductBrief& p) {
  j = json{{"id", p.id},
           {"name", p.name},
           {"sku", orNull(p.sku)},
           {"unit", orNull(p.unit)},
           {"trackSerial", p.trackSerial},
           {"isService", p.isService},
           {"stock", p.stock},
           {"sellingPrice", p.sellingPrice},
           {"taxRate", p.taxRate}};
}

// `data` goes out as the JSON text that was saved, not as a nested object, so whoever receives it
// parses it a second time.
void to_json(json& j, const LocalDraft& d) {
  j = json{{"id", d.id}, {"kind", d.kind}, {"title", d.title}, {"updatedAt", d.updatedAt}, {"data", d.data}};
}

void to_json(json& j, const OpenPo& p) {
  j = json{{"id", p.id},
           {"orderNumber", p.orderNumber},
           {"supplierId", p.supplierId},
           {"supplierName", p.supplierName},
           {"orderDate", p.orderDate},
           {"expectedDate", orNull(p.expectedDate)},
           {"status", p.status},
           {"grandTotal", p.grandTotal}};
}

// Reads both the service's list entries and the rows kept in meta, so the names here must match
// the service as well as to_json. Missing members become empty text or 0 and do not reject the
// entry.
void from_json(const json& j, OpenPo& p) {
  p.id = textOf(j, "id");
  p.orderNumber = textOf(j, "orderNumber");
  p.supplierId = textOf(j, "supplierId");
  p.supplierName = textOf(j, "supplierName");
  p.orderDate = textOf(j, "orderDate");
  p.expectedDate = optTextOf(j, "expectedDate");
  p.status = textOf(j, "status");
  p.grandTotal = numberOf(j, "grandTotal");
}

void to_json(json& j, const PoLine& l) {
  j = json{{"productId", l.productId}, {"name", l.name},
           {"sku", orNull(l.sku)},     {"unit", orNull(l.unit)},
           {"ordered", l.ordered},     {"received", l.received},
           {"pending", l.pending},     {"rate", l.rate},
           {"gstRate", l.gstRate},     {"discountPercent", l.discountPercent}};
}

// Used for lines of a stored copy; lines in a service answer have other names and are mapped in
// poFromDetail.
void from_json(const json& j, PoLine& l) {
  l.productId = textOf(j, "productId");
  l.name = textOf(j, "name");
  l.sku = optTextOf(j, "sku");
  l.unit = optTextOf(j, "unit");
  l.ordered = numberOf(j, "ordered");
  l.received = numberOf(j, "received");
  l.pending = numberOf(j, "pending");
  l.rate = numberOf(j, "rate");
  l.gstRate = numberOf(j, "gstRate");
  l.discountPercent = numberOf(j, "discountPercent");
}

void to_json(json& j, const PoForGrn& p) {
  j = json{{"id", p.id},
           {"orderNumber", p.orderNumber},
           {"supplierId", p.supplierId},
           {"supplierName", p.supplierName},
           {"supplierStateCode", orNull(p.supplierStateCode)},
           {"orderDate", p.orderDate},
           {"expectedDate", orNull(p.expectedDate)},
           {"status", p.status},
           {"godownId", orNull(p.godownId)},
           {"lines", p.lines},
           {"at", p.at}};
}

// Restores a copy written by to_json above. Both must change together, or a member is silently
// read back as empty.
void from_json(const json& j, PoForGrn& p) {
  p.id = textOf(j, "id");
  p.orderNumber = textOf(j, "orderNumber");
  p.supplierId = textOf(j, "supplierId");
  p.supplierName = textOf(j, "supplierName");
  p.supplierStateCode = optTextOf(j, "supplierStateCode");
  p.orderDate = textOf(j, "orderDate");
  p.expectedDate = optTextOf(j, "expectedDate");
  p.status = textOf(j, "status");
  p.godownId = optTextOf(j, "godownId");
  p.at = textOf(j, "at");
  // Emptied first so that lines already in `p` are not joined by the stored ones. Entries that are
  // not objects are passed over.
  p.lines.clear();
  const json& lines = memberOf(j, "lines");
  if (lines.is_array())
    for (const json& line : lines)
      if (line.is_object()) p.lines.push_back(line.get<PoLine>());
}

void to_json(json& j, const OpenPoList& l) { j = json{{"rows", l.rows}, {"at", orNull(l.at)}}; }

void to_json(json& j, const SerialUnit& u) { j = json{{"serial", u.serial}, {"imei", orNull(u.imei)}}; }

// --- Reads of the mirror and the queue ---------------------------------------

std::map<std::string, std::map<std::string, double>> stockByGodown(SqliteConnection& db,
                                                                   const std::vector<std::string>& productIds) {
  // The outer key is the product and the inner one the godown. A product without balance rows is
  // absent from the result, so callers must not assume that each id they passed is there.
  std::map<std::string, std::map<std::string, double>> out;
  if (productIds.empty()) return out;
  const std::vector<SqlValue> params = textParams(productIds);
  for (const Row& row : db.getAll("SELECT product_id, godown_id, quantity FROM stock_balances WHERE product_id IN (" +
                                      placeholders(params.size()) + ");",
                                  params))
    out[row.text("product_id").value_or("")][row.text("godown_id").value_or("")] = numberValue(row.at("quantity"));
  return out;
}

CustomerCredit customerCredit(SqliteConnection& db, const std::string& customerId) {
  // The left join keeps a customer who has no balance row: the credit terms are still returned,
  // with `outstanding` as none. An unknown customer gives a result with nothing filled in.
  const auto row = db.getFirst(
      "SELECT c.credit_limit, c.credit_days, c.email, b.outstanding FROM customers c "
      "LEFT JOIN customer_balances b ON b.id = c.id WHERE c.id = ?;",
      {customerId});
  if (!row) return {};
  return {row->real("credit_limit"), row->real("credit_days"), row->real("outstanding"), row->text("email")};
}

DocSyncState docSyncState(SqliteConnection& db, const std::string& requestId) {
  DocSyncState s;
  if (const auto ref =
          db.getFirst("SELECT record_id, number, synced_at FROM synced_refs WHERE request_id = ?;", {requestId})) {
    s.state = DocSyncState::State::Synced;
    s.recordId = ref->text("record_id");
    s.number = ref->text("number");
    s.syncedAt = ref->text("synced_at").value_or("");
    return s;
  }
  const auto row = db.getFirst("SELECT status, attempts, last_error FROM outbox WHERE request_id = ?;", {requestId});
  if (!row) {
    // Set aside: it stays where it stuck, with the refusal that stopped it.
    if (const auto aside = db.getFirst("SELECT last_error FROM outbox_set_aside WHERE request_id = ?;", {requestId})) {
      s.state = DocSyncState::State::Stuck;
      s.error = aside->text("last_error");
    }
    return s;
  }
  if (row->text("status") == "failed") {
    s.state = DocSyncState::State::Stuck;
    s.error = row->text("last_error");
  } else if (const std::int64_t attempts = row->integer("attempts").value_or(0); attempts > 0) {
    s.state = DocSyncState::State::Pending;
    s.attempts = attempts;
    s.error = row->text("last_error");
  }
  return s;
}

// Lists units in stock or returned, ordered by serial number, up to MAX_SERIALS. With no godown
// given, the first test in the brackets is true for each row and all godowns count. With one
// given, units that have no godown recorded are still offered beside its own.
std::vector<SerialUnit> inStockSerials(SqliteConnection& db, const std::string& productId,
                                       const std::optional<std::string>& godownId) {
  // The godown is chosen in the statement, so the cap counts only units that can leave from it.
  const SqlValue godown = godownId ? SqlValue{*godownId} : SqlValue{nullptr};
  // The godown is bound twice because each `?` takes its own value; the parameters must stay in
  // the order in which the marks appear.
  std::vector<SerialUnit> out;
  for (const Row& row : db.getAll(
           "SELECT serial_number, imei FROM serial_units WHERE product_id = ? AND status IN ('IN_STOCK', 'RETURNED') "
           "AND (? IS NULL OR godown_id IS NULL OR godown_id = '' OR godown_id = ?) "
           "ORDER BY serial_number LIMIT ?;",
           {productId, godown, godown, MAX_SERIALS}))
    out.push_back({row.text("serial_number").value_or(""), row.text("imei")});
  return out;
}

// Product id to quantity on queued challans that name this order; empty when there are none.
std::map<std::string, double> queuedAgainstOrder(SqliteConnection& db, const std::string& saleOrderId) {
  return queuedQuantities(db, ops::challanCreate, "saleOrderId", saleOrderId);
}

// COALESCE matters here: NULL NOT IN (...) is NULL in SQL, so without it an order with no status
// would drop out. The left join likewise keeps orders whose customer is not in the mirror, with an
// empty name. The cap cuts off the oldest order dates.
std::vector<OpenOrder> openOrdersForChallan(SqliteConnection& db) {
  std::vector<OpenOrder> out;
  for (const Row& row :
       db.getAll("SELECT so.id, so.order_number, so.order_date, so.status, so.customer_id, so.total_amount, "
                 "c.customer_name, c.phone FROM sale_orders so LEFT JOIN customers c ON c.id = so.customer_id "
                 "WHERE so.deleted_at IS NULL AND COALESCE(so.status, '') NOT IN ('CANCELLED', 'DELIVERED') "
                 "ORDER BY so.order_date DESC LIMIT ?;",
                 {MAX_OPEN_ORDERS}))
    out.push_back({.id = row.text("id").value_or(""),
                   .orderNumber = row.text("order_number").value_or(""),
                   .orderDate = row.text("order_date").value_or(""),
                   .status = row.text("status").value_or(""),
                   .customerId = row.text("customer_id").value_or(""),
                   .customerName = row.text("customer_name").value_or(""),
                   .phone = row.text("phone"),
                   .totalAmount = row.real("total_amount").value_or(0)});
  return out;
}

// Ids not found in the mirror are absent from the map, and an id passed twice yields one entry.
std::map<std::string, ProductBrief> productsByIds(SqliteConnection& db, const std::vector<std::string>& ids) {
  std::map<std::string, ProductBrief> out;
  if (ids.empty()) return out;
  const std::vector<SqlValue> params = textParams(ids);
  for (const Row& row : db.getAll("SELECT id, name, sku, unit, track_serial, is_service, stock_quantity, "
                                  "selling_price, tax_rate FROM products WHERE id IN (" +
                                      placeholders(params.size()) + ");",
                                  params)) {
    // The two flags are read as numbers, any value other than 0 being true; a NULL is false.
    ProductBrief p{.id = row.text("id").value_or(""),
                   .name = row.text("name").value_or(""),
                   .sku = row.text("sku"),
                   .unit = row.text("unit"),
                   .trackSerial = row.real("track_serial").value_or(0) != 0,
                   .isService = row.real("is_service").value_or(0) != 0,
                   .stock = row.real("stock_quantity").value_or(0),
                   .sellingPrice = row.real("selling_price").value_or(0),
                   .taxRate = row.real("tax_rate").value_or(0)};
    // The key is copied from p.id before the value is moved: std::move is only a cast, and the
    // pair builds its key first.
    out.emplace(p.id, std::move(p));
  }
  return out;
}

std::map<std::string, double> queuedPaymentsByInvoice(SqliteConnection& db) {
  std::map<std::string, double> out;
  for (const QueuedPayload& queued : queuedPayloads(db, ops::paymentCreate)) {
    // A refused payment will not reach the bill: counting it would hide money
    // still owed, and the bill with it, from the cashier who must mend it.
    if (queued.refused()) continue;
    if (const auto invoiceId = optTextOf(queued.payload, "invoiceId"))
      out[*invoiceId] += numberOf(queued.payload, "amount");
  }
  return out;
}

// --- Drafts ----------------------------------------------------------------------

void saveLocalDraft(SqliteConnection& db, const Clock& clock, const std::string& kind, const std::string& id,
                    const std::string& title, const json& data) {
  // Saving under an id already in use replaces the whole row, kind and title included, and renews
  // the time the list is sorted by. The caller keeps the id to go on with the same draft.
  db.run("INSERT OR REPLACE INTO local_drafts (id, kind, title, data, updated_at) VALUES (?, ?, ?, ?, ?);",
         {id, kind, title, data.dump(), clock.nowIso()});
}

std::vector<LocalDraft> listLocalDrafts(SqliteConnection& db, const std::string& kind) {
  std::vector<LocalDraft> out;
  // A replaced row gets a new rowid, so it breaks a tie within one millisecond the right way.
  for (const Row& row : db.getAll("SELECT id, kind, title, data, updated_at FROM local_drafts WHERE kind = ? "
                                  "ORDER BY updated_at DESC, rowid DESC;",
                                  {kind}))
    out.push_back({row.text("id").value_or(""), row.text("kind").value_or(""), row.text("title").value_or(""),
                   row.text("updated_at").value_or(""), row.text("data").value_or("")});
  return out;
}

void deleteLocalDraft(SqliteConnection& db, const std::string& id) {
  db.run("DELETE FROM local_drafts WHERE id = ?;", {id});
}

// --- Meta caches -------------------------------------------------------------------

std::optional<OrderFulfilment> cachedFulfilment(Database& database, const std::string& saleOrderId) {
  const auto stored = metaJson(database, fulfilmentKey(saleOrderId));
  if (!stored || !stored->is_object()) return std::nullopt;
  return stored->get<OrderFulfilment>();
}

void saveFulfilment(Database& database, const std::string& saleOrderId, const OrderFulfilment& fulfilment) {
  database.setMeta(fulfilmentKey(saleOrderId), json(fulfilment).dump());
}

// Newest first, as rememberTransporter writes them. Entries that are not text are dropped, and a
// missing or damaged row gives an empty list.
std::vector<std::string> recentTransporters(Database& database) {
  std::vector<std::string> out;
  const auto stored = metaJson(database, META.transporters);
  if (!stored || !stored->is_array()) return out;
  for (const json& name : *stored)
    if (name.is_string()) out.push_back(name.get<std::string>());
  return out;
}

// Moves a name to the front of the list. With "ABC" and "Xyz" stored, " xyz " gives "xyz", "ABC":
// the new spelling replaces the old one, because the comparison ignores ASCII case. Blank text
// changes nothing.
void rememberTransporter(Database& database, const std::string& name) {
  const std::string trimmed = trim(name);
  if (trimmed.empty()) return;
  const std::string folded = asciiLower(trimmed);
  std::vector<std::string> names{trimmed};
  // The names come from a fresh list owned by this loop, so they can be moved out. The size is
  // tested before each addition, which makes the oldest names fall off the end.
  for (std::string& old : recentTransporters(database))
    if (asciiLower(old) != folded && names.size() < MAX_TRANSPORTERS) names.push_back(std::move(old));
  database.setMeta(META.transporters, json(names).dump());
}

// --- Attachments ----------------------------------------------------------------------

std::string attachmentCategory(const std::string& ownerType) {
  if (ownerType == "SALE_ORDER") return "Sale Order";
  if (ownerType == "DELIVERY_CHALLAN") return "Delivery Challan";
  return "Other";
}

// The file is tied to the request id, since its document may have no record id yet; sendableBatch
// makes that link later. The size is checked before encoding, so a refused file leaves no row. A
// file of exactly MAX_ATTACHMENT_BYTES is accepted.
void queueAttachment(SqliteConnection& db, const Clock& clock, const std::string& requestId,
                     const std::string& ownerType, const AttachmentFile& file) {
  if (static_cast<std::int64_t>(file.bytes.size()) > MAX_ATTACHMENT_BYTES)
    throw ValidationError{"files", "This file is larger than 15 MB and cannot be attached."};
  // An absent type and an empty one are treated alike, so the stored row always has a MIME type.
  const std::string type = file.type && !file.type->empty() ? *file.type : "application/octet-stream";
  db.run(
      "INSERT INTO pending_attachments (id, request_id, owner_type, file_name, mime_type, data_b64, created_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?);",
      {newUuid(), requestId, ownerType, file.name, type, base64Encode(file.bytes), clock.nowIso()});
}

// Returns the length of the stored text and not the text itself, so listing does not bring whole
// files into memory. Base64 uses 4 characters for 3 bytes, so 400 characters show as 300 bytes;
// padding can make the figure a byte or two high. Multiplying before dividing keeps the integer
// result from losing more.
std::vector<PendingAttachment> listPendingAttachments(SqliteConnection& db, const std::string& requestId) {
  std::vector<PendingAttachment> out;
  for (const Row& row :
       db.getAll("SELECT id, request_id, file_name, mime_type, length(data_b64) AS text_length, last_error "
                 "FROM pending_attachments WHERE request_id = ? ORDER BY created_at, rowid;",
                 {requestId}))
    out.push_back({.id = row.text("id").value_or(""),
                   .requestId = row.text("request_id").value_or(""),
                   .fileName = row.text("file_name").value_or(""),
                   .mimeType = row.text("mime_type").value_or(""),
                   .bytes = row.integer("text_length").value_or(0) * 3 / 4,
                   .lastError = row.text("last_error")});
  return out;
}

namespace {

// The order of the steps counts: `fileName` is copied into the file part because the label needs
// it too, and the category is worked out before `ownerType` is moved away.
std::vector<FormPart> attachmentForm(std::string ownerType, std::string ownerId, std::string fileName,
                                     std::string bytes, std::optional<std::string> mimeType) {
  std::vector<FormPart> form;
  form.push_back({"file", std::move(bytes), fileName, std::move(mimeType)});
  form.push_back({"label", fileName, std::nullopt, std::nullopt});
  form.push_back({"category", attachmentCategory(ownerType), std::nullopt, std::nullopt});
  form.push_back({"ownerType", std::move(ownerType), std::nullopt, std::nullopt});
  form.push_back({"ownerId", std::move(ownerId), std::nullopt, std::nullopt});
  return form;
}

// A waiting file whose document has reached the service.
struct Sendable {
  // Key of the pending_attachments row, used to read its data and then to delete or mark it.
  std::string id;
  std::string ownerType;
  std::string fileName;
  std::string mimeType;
  // The service's id for the document, taken from synced_refs and sent as the owner id.
  std::string recordId;
};

// The inner join leaves out files whose document has not been synced. A file with an earlier error
// is not excluded, so each flush may try it again. The file data is not selected here, which keeps
// a batch small in memory.
std::vector<Sendable> sendableBatch(SqliteConnection& db, std::int64_t limit) {
  std::vector<Sendable> out;
  for (const Row& row :
       db.getAll("SELECT pa.id, pa.owner_type, pa.file_name, pa.mime_type, sr.record_id FROM pending_attachments pa "
                 "JOIN synced_refs sr ON sr.request_id = pa.request_id WHERE sr.record_id IS NOT NULL "
                 "ORDER BY pa.created_at, pa.rowid LIMIT ?;",
                 {limit}))
    out.push_back({row.text("id").value_or(""), row.text("owner_type").value_or(""), row.text("file_name").value_or(""),
                   row.text("mime_type").value_or(""), row.text("record_id").value_or("")});
  return out;
}

// The stored text of one file, read only when it is about to go.
std::optional<std::string> storedData(SqliteConnection& db, const std::string& id) {
  const auto row = db.getFirst("SELECT data_b64 FROM pending_attachments WHERE id = ?;", {id});
  // The row can disappear between listing the batch and reaching this file, as earlier uploads
  // suspend the flush.
  if (!row) return std::nullopt;
  return row->text("data_b64").value_or("");
}

// Keeps the row for another try and puts a fallback in place of an empty message, so a failed file
// has something to show.
void recordUploadError(SqliteConnection& db, const std::string& id, const std::string& message) {
  db.run("UPDATE pending_attachments SET last_error = ? WHERE id = ?;",
         {message.empty() ? "Upload failed" : message, id});
}

}  // namespace

// The texts are taken by value because a coroutine can outlive the caller's arguments across a
// suspension. Errors from the call pass to the caller; nothing is queued or marked here.
asio::awaitable<void> uploadAttachment(ApiClient& api, std::string ownerType, std::string ownerId, std::string fileName,
                                       std::string bytes, std::optional<std::string> mimeType) {
  std::vector<FormPart> form = attachmentForm(std::move(ownerType), std::move(ownerId), std::move(fileName),
                                              std::move(bytes), std::move(mimeType));
  std::string path = "/documents";
  co_await api.uploadForm(std::move(path), std::move(form));
}

// Ends one flush and starts the next in line, first come first served. busy_ is cleared only when
// nobody waits; otherwise a newcomer could slip in between the signal and the waiter's resumption,
// and two flushes would run at once.
void AttachmentSender::passTurn() {
  if (waiting_.empty()) {
    busy_ = false;
    return;
  }
  // Taken out of the line before it is fired, while `next` keeps the signal alive.
  std::shared_ptr<Signal> next = std::move(waiting_.front());
  waiting_.pop_front();
  next->fire();  // the turn goes to it: busy_ stays set
}

// Two overlapping flushes would pick the same rows and send files twice, so later calls wait their
// turn and then run a full flush of their own. busy_ and waiting_ have no lock, so calls must
// share one thread or strand. The result counts the files this call sent.
asio::awaitable<std::int64_t> AttachmentSender::flushPendingAttachments() {
  if (busy_) {
    auto turn = std::make_shared<Signal>(co_await asio::this_coro::executor);
    // The line and this coroutine share the signal, so it survives whichever of them lets go
    // first.
    waiting_.push_back(turn);
    try {
      co_await turn->wait();
    } catch (...) {
      // Given up while waiting: it never held the turn, so it only leaves the line.
      std::erase(waiting_, turn);
      throw;
    }
  } else {
    busy_ = true;
  }
  // Held from here until this flush ends, however it ends.
  struct Release {
    AttachmentSender* sender;
    ~Release() { sender->passTurn(); }
  } release{this};
  const std::int64_t sent = co_await flushOnce();
  co_return sent;
}

// Takes up to FLUSH_BATCH files, oldest first. Each is decoded, uploaded and then deleted, and a
// failure moves on to the next file, so one bad file does not hold up the others.
asio::awaitable<std::int64_t> AttachmentSender::flushOnce() {
  SqliteConnection& db = database_.getDb();
  std::int64_t sent = 0;
  // No transaction is held while uploading: each file is deleted or marked on its own.
  for (const Sendable& file : sendableBatch(db, FLUSH_BATCH)) {
    const auto text = storedData(db, file.id);
    if (!text) continue;
    std::optional<std::string> bytes = base64Decode(*text);
    // Undecodable data is marked without a request, and the row stays in the table.
    if (!bytes) {
      recordUploadError(db, file.id, "The stored copy of this file is damaged.");
      continue;
    }
    // Only these two kinds of error are put down to the file. Anything else, such as a
    // cancellation, leaves the loop with the row unmarked, and the remaining files wait for a
    // later flush.
    std::optional<std::string> error;
    try {
      co_await uploadAttachment(api_, file.ownerType, file.recordId, file.fileName, std::move(*bytes), file.mimeType);
    } catch (const OfflineError& e) {
      error = e.what();
    } catch (const ApiError& e) {
      error = e.what();
    }
    if (error) {
      recordUploadError(db, file.id, *error);
      continue;
    }
    // Deleted only after the upload has returned: a stop before this point leaves the file queued
    // to go again instead of losing it.
    db.run("DELETE FROM pending_attachments WHERE id = ?;", {file.id});
    ++sent;
  }
  co_return sent;
}

// --- Purchase orders ------------------------------------------------------------------

namespace {

// The answer, or nothing when the call was not delivered or was refused: one
// request failing must not take its sibling down with it.
asio::awaitable<std::optional<json>> answerOrNone(ApiClient& api, std::string path) {
  std::optional<json> answer;
  try {
    answer = co_await api.get(std::move(path));
  } catch (const OfflineError&) {
  } catch (const ApiError&) {
  }
  co_return answer;
}

// Adds to `rows` without clearing them, so two answers can be gathered in one list. No answer, or
// one whose "data" is not an array, adds nothing.
void appendOpenPos(std::vector<OpenPo>& rows, const std::optional<json>& answer) {
  if (!answer) return;
  const json& data = memberOf(*answer, "data");
  if (!data.is_array()) return;
  for (const json& entry : data)
    if (entry.is_object()) rows.push_back(entry.get<OpenPo>());
}

// `at` tells two empty lists apart: with a time, the service had no open orders then; without one,
// no list has been kept.
OpenPoList storedOpenPos(Database& database) {
  OpenPoList out;
  const auto stored = metaJson(database, META.openPurchaseOrders);
  if (!stored || !stored->is_object()) return out;
  const json& rows = memberOf(*stored, "rows");
  if (rows.is_array())
    for (const json& row : rows)
      if (row.is_object()) out.rows.push_back(row.get<OpenPo>());
  out.at = optTextOf(*stored, "at");
  return out;
}

// False when the copy could not be kept.
bool storeMeta(Database& database, const std::string& key, const json& value) {
  // Only a database error becomes false; other exceptions pass through.
  try {
    database.setMeta(key, value.dump());
    return true;
  } catch (const SqliteError&) {
    return false;
  }
}

// Turns the service's detail answer into the form that is kept and shown. The fields are read from
// the top level of the answer, not from a "data" member as in the list. Anything but an object
// gives none, which sends the caller to its stored copy.
std::optional<PoForGrn> poFromDetail(const json& d, const std::string& requestedId, std::string at) {
  if (!d.is_object()) return std::nullopt;
  const json& supplier = memberOf(d, "supplier");
  PoForGrn po;
  // An answer without an id takes the one that was asked for, so the result is never left without
  // the requested id.
  po.id = filledTextOf(d, "id").value_or(requestedId);
  po.orderNumber = textOf(d, "orderNumber");
  // The order's own member is preferred, and the nested supplier is used when that one is missing
  // or empty.
  po.supplierId = filledTextOf(d, "supplierId").value_or(textOf(supplier, "id"));
  po.supplierName = textOf(supplier, "name");
  po.supplierStateCode = optTextOf(supplier, "stateCode");
  po.orderDate = textOf(d, "orderDate");
  po.expectedDate = optTextOf(d, "expectedDate");
  // "storedStatus" wins over "status" when it is filled.
  po.status = filledTextOf(d, "storedStatus").value_or(textOf(d, "status"));
  po.godownId = optTextOf(d, "godownId");
  po.at = std::move(at);
  const json& items = memberOf(d, "items");
  if (items.is_array())
    for (const json& item : items) {
      const auto productId = filledTextOf(item, "productId");
      // A line without a product id is dropped: queued receipts are matched by product, so it
      // could not be followed.
      if (!productId) continue;
      po.lines.push_back({.productId = *productId,
                          .name = textOf(item, "productName"),
                          .sku = optTextOf(memberOf(item, "product"), "sku"),
                          .unit = optTextOf(item, "unit"),
                          .ordered = numberOf(item, "quantity"),
                          .received = numberOf(item, "receivedQty"),
                          .pending = numberOf(item, "pendingQty"),
                          .rate = numberOf(item, "rate"),
                          .gstRate = numberOf(item, "gstRate"),
                          .discountPercent = numberOf(item, "discountPercent")});
    }
  return po;
}

// Read leniently, so a copy that lacks members still opens, with those left empty.
std::optional<PoForGrn> storedPo(Database& database, const std::string& id) {
  const auto stored = metaJson(database, poKey(id));
  if (!stored || !stored->is_object()) return std::nullopt;
  return stored->get<PoForGrn>();
}

// Receipts typed here and still queued count as received already.
void subtractQueuedReceipts(SqliteConnection& db, PoForGrn& po, const std::string& id) {
  const auto queued = queuedQuantities(db, ops::receiptCreate, "purchaseOrderId", id);
  for (PoLine& line : po.lines) {
    const auto it = queued.find(line.productId);
    if (it == queued.end()) continue;
    // With 4 received, 6 pending and 2.5 queued, this gives 6.5 and 3.5. Rounding to 3 decimals
    // removes binary residue, as when 0.1 + 0.2 comes out slightly above 0.3. If 7 were queued,
    // pending would be -1, and the floor makes it 0.
    line.received = roundHalfUp(line.received + it->second, 3);
    line.pending = std::max(0.0, roundHalfUp(line.pending - it->second, 3));
  }
}

}  // namespace

// Tries the service when online and otherwise, or when that fails, returns the last list kept. The
// caller can tell its age from `at`.
asio::awaitable<OpenPoList> openPurchaseOrders(Database& database, ApiClient& api, const Clock& clock, bool online) {
  using namespace asio::experimental::awaitable_operators;
  if (online) {
    auto ordered = answerOrNone(api, "/purchase-orders?status=ORDERED&pageSize=200");
    auto partial = answerOrNone(api, "/purchase-orders?status=PARTIALLY_RECEIVED&pageSize=200");
    // Both requests run at the same time. This operator cancels the other side when one throws,
    // which is why each goes through answerOrNone and turns a failed call into none.
    const auto answers = co_await (std::move(ordered) && std::move(partial));
    // One answer is enough to go on; the list then holds only the orders of that status.
    if (std::get<0>(answers) || std::get<1>(answers)) {
      OpenPoList fresh;
      appendOpenPos(fresh.rows, std::get<0>(answers));
      appendOpenPos(fresh.rows, std::get<1>(answers));
      // Newest first, comparing the dates as text. The stable sort keeps orders of the same date
      // in the sequence they were appended, ORDERED before PARTIALLY_RECEIVED.
      std::stable_sort(fresh.rows.begin(), fresh.rows.end(),
                       [](const OpenPo& a, const OpenPo& b) { return a.orderDate > b.orderDate; });
      fresh.at = clock.nowIso();
      // A fresh list is returned only once it has been stored; if the write fails, control falls
      // through to the copy kept earlier.
      if (storeMeta(database, META.openPurchaseOrders, json(fresh))) co_return fresh;
    }
  }
  co_return storedOpenPos(database);
}

// Returns none when neither the service nor the meta row gives the order. The id is taken by value
// because it is still needed after the request suspends.
asio::awaitable<std::optional<PoForGrn>> purchaseOrderForGrn(Database& database, ApiClient& api, const Clock& clock,
                                                             std::string purchaseOrderId, bool online) {
  std::optional<PoForGrn> po;
  if (online) {
    std::string path = "/purchase-orders/" + pathSegment(purchaseOrderId) + "/detail";
    const std::optional<json> answer = co_await answerOrNone(api, std::move(path));
    if (answer) po = poFromDetail(*answer, purchaseOrderId, clock.nowIso());
    // The copy kept is the service's own figures, before queued receipts are taken off.
    if (po && !storeMeta(database, poKey(purchaseOrderId), json(*po))) po.reset();
  }
  // Reached offline, after a failed call, after an answer of the wrong shape and after a failed
  // write alike.
  if (!po) po = storedPo(database, purchaseOrderId);
  if (!po) co_return std::nullopt;
  // Done on the returned object at each call and never saved. If the reduced figures were stored,
  // the next offline read would take the same queued receipts off again: 6 pending less 2.5 would
  // show 3.5, then 1.
  subtractQueuedReceipts(database.getDb(), *po, purchaseOrderId);
  co_return po;
}

}  // namespace kovo
