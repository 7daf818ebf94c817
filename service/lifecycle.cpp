// Document lifecycle: GET /doc/{doctype}/{id}/state and POST /doc/{doctype}/{id}/{verb}
// for bills, sale orders, delivery challans and goods receipts.
//
// The state's `actions` and the verbs' refusals come from one assessment, so a
// verb the state offers is refused only for a missing required reason, and a
// verb it leaves out is refused in the same words the state gives. Every change
// the till mirrors goes through putRow/deleteRow, so the next pull carries it.
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>

#include "core/records/arithmetic.h"
#include "service/standin.h"

namespace kovo::standin {

namespace {

// The kind decides where a document is stored and how each verb treats it. Invoice and SaleOrder
// are rows with lines in their own tables; Challan and Receipt share the documents table and keep
// their lines as JSON in the body.
enum class Kind { Invoice, SaleOrder, Challan, Receipt };

// Ties the doctype segment of the URL to a kind. `noun` fills the 404 message when no such
// document is found, as in "There is no such sale order."
struct DocType {
  std::string_view path;
  Kind kind;
  std::string_view noun;
};
constexpr std::array<DocType, 4> DOCTYPES{{{"sales-invoice", Kind::Invoice, "sales invoice"},
                                           {"sales-order", Kind::SaleOrder, "sale order"},
                                           {"delivery-note", Kind::Challan, "delivery challan"},
                                           {"purchase-receipt", Kind::Receipt, "goods receipt"}}};
// The order here is the order of `actions` in the state. The POST route accepts these words and no
// others, and its last branch runs amend for whatever is not one of the first three, so a new verb
// needs its own branch there and an entry in AUDIT_ACTIONS.
constexpr std::array<std::string_view, 4> VERBS{"submit", "cancel", "amend", "discard"};
// A bill's activity entry for each verb run on it.
const std::map<std::string, std::string> AUDIT_ACTIONS{
    {"submit", "SUBMITTED"}, {"cancel", "CANCELLED"}, {"amend", "AMENDED"}, {"discard", "DISCARDED"}};

// What a cancel leaves behind on the record and must not copy into an amendment.
constexpr std::array<const char*, 6> CANCEL_FIELDS{"cancelReason",       "cancelledAt", "cancelledBy",
                                                   "statusBeforeCancel", "amendedTo",   "amendedToName"};


json textOrNull(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

// Zero takes the plural form: 0 gives "0 payments", 1 gives "1 payment".
std::string plural(std::size_t n, const std::string& one, const std::string& many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "Main Shop", "Main Shop and Back Store", "A, B and C".
std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += i + 1 == names.size() ? " and " : ", ";
    out += names[i];
  }
  return out;
}

// One document as the lifecycle sees it. Bills and sale orders are mirrored
// records (`row` and its `extra`); challans and receipts live in `documents`
// (`extra` is their body).
struct Doc {
  // Picks the half of this struct that is in use: `row` stays an empty object for challans and
  // receipts, and store reads it for bills and sale orders alone.
  Kind kind = Kind::Invoice;
  std::string id;
  std::string name;
  std::string status;
  json row = json::object();
  json extra = json::object();
  std::string partyId;
  std::string date;
  // Read from the stored record and not recomputed from the lines; submit and amend derive the
  // amount due from it.
  double total = 0;

  // Folds the many status words into three stages: 0 draft, 1 in force, 2 cancelled. Any word not
  // named here, an empty status included, counts as 1, so CONFIRMED, DISPATCHED, RECEIVED and
  // BILLED all do. A new status that means draft or cancelled has to be added here, since assess
  // builds its refusals on this number.
  int docstatus() const {
    if (status == "DRAFT" || status == "DELETED") return 0;  // only a draft is ever deleted
    if (status == "CANCELLED") return 2;
    return 1;
  }
  // A missing field, a JSON null and a non-string value all come back as nullopt, so callers can
  // treat a link such as deliveryChallanId as either present or not. An empty string still counts
  // as present.
  std::optional<std::string> extraText(const char* field) const {
    auto it = extra.find(field);
    if (it == extra.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  }
};

// Gives the value of the `kind` column in documents. Everything but a challan maps to "receipt",
// so it must not be asked about a bill or a sale order; callers branch those off first.
const char* documentKind(Kind kind) { return kind == Kind::Challan ? "challan" : "receipt"; }

// Fills a Doc from whichever store holds the kind, looking within the company. Fields that are
// missing or of the wrong type get fallbacks: the id for the name, an empty status or party, the
// current time for the date and 0 for the total.
std::optional<Doc> load(SqliteConnection& db, const std::string& companyId, Kind kind, const std::string& id) {
  Doc doc;
  doc.kind = kind;
  doc.id = id;
  if (kind == Kind::Invoice || kind == Kind::SaleOrder) {
    const std::string entity = kind == Kind::Invoice ? "invoices" : "saleOrders";
    auto row = getRow(db, entity, id, companyId);
    // A mirrored record that carries a deletion time is treated as not found, so a discarded draft
    // kept that way answers 404 from then on.
    if (!row || !(*row)["deletedAt"].is_null()) return std::nullopt;
    doc.row = *row;
    doc.extra = getExtra(db, entity, id);
    const char* number = kind == Kind::Invoice ? "invoiceNumber" : "orderNumber";
    doc.name = row->value(number, json(nullptr)).is_string() ? (*row)[number].get<std::string>() : id;
    doc.status = row->value("status", json(nullptr)).is_string() ? (*row)["status"].get<std::string>() : "";
    doc.partyId = row->value("customerId", json(nullptr)).is_string() ? (*row)["customerId"].get<std::string>() : "";
    const char* date = kind == Kind::Invoice ? "invoiceDate" : "orderDate";
    doc.date = row->value(date, json(nullptr)).is_string() ? (*row)[date].get<std::string>() : nowIso();
    doc.total = row->value("totalAmount", json(nullptr)).is_number() ? (*row)["totalAmount"].get<double>() : 0;
    return doc;
  }
  auto r = db.getFirst(
      "SELECT number, status, party_id, doc_date, total_amount, body FROM documents WHERE id = ? AND company_id = ? "
      "AND kind = ?;",
      {id, companyId, std::string{documentKind(kind)}});
  if (!r) return std::nullopt;
  doc.name = r->text("number").value_or(id);
  doc.status = r->text("status").value_or("");
  doc.partyId = r->text("party_id").value_or("");
  doc.date = r->text("doc_date").value_or(nowIso());
  doc.total = r->real("total_amount").value_or(0);
  // With exceptions turned off, bad JSON parses to a discarded value instead of throwing. That
  // value is not an object, so the next line swaps in an empty one and later field lookups stay
  // valid.
  doc.extra = json::parse(r->text("body").value_or("{}"), nullptr, false);
  if (!doc.extra.is_object()) doc.extra = json::object();
  return doc;
}

// Writes the document back with its status and extra (the change log takes mirrored records).
void store(SqliteConnection& db, const std::string& companyId, Doc& doc) {
  if (doc.kind == Kind::Invoice || doc.kind == Kind::SaleOrder) {
    // The status lives twice for mirrored records, in `doc.status` and in the row. The verbs
    // change the first, and this copies it over just before the write. Other row fields, such as
    // amountDue, must be set on `doc.row` by the verb itself.
    doc.row["status"] = doc.status;
    putRow(db, doc.kind == Kind::Invoice ? "invoices" : "saleOrders", companyId, doc.row, doc.extra, doc.date);
    return;
  }
  // Only the status and body are written for challans and receipts; changes to the name, party,
  // date or total of a loaded Doc are not saved here.
  db.run("UPDATE documents SET status = ?, body = ? WHERE id = ? AND company_id = ?;",
         {doc.status, doc.extra.dump(), doc.id, companyId});
}

// --- Stock lines --------------------------------------------------------------

struct StockLine {
  std::string productId;
  std::string godownId;
  double quantity;
  std::vector<std::string> serials;
};

// Decides whether a product has stock to move. Missing or deleted products and services do not. A
// product whose isService is absent or not a boolean counts as goods.
bool isLiveGoods(SqliteConnection& db, const std::string& companyId, const std::string& productId) {
  auto product = getRow(db, "products", productId, companyId);
  if (!product || !(*product)["deletedAt"].is_null()) return false;  // nothing left to put back or take
  return !((*product)["isService"].is_boolean() && (*product)["isService"].get<bool>());
}

// The godown flagged as default sorts first; with none flagged, the first by name without regard
// to case is taken. A company with no godown at all ends the request with 422.
std::string defaultGodown(SqliteConnection& db, const std::string& companyId) {
  auto row =
      db.getFirst("SELECT id FROM godowns WHERE company_id = ? ORDER BY is_default DESC, name COLLATE NOCASE LIMIT 1;",
                  {companyId});
  if (!row) throw ApiError{422, "The company has no godown to book stock in."};
  return *row->text("id");
}

// `holder` is a bill line's extra or an item in a document body, as both keep serials under the
// same key. Entries that are not strings are dropped, and a missing or non-array value gives an
// empty list.
std::vector<std::string> serialsOf(const json& holder) {
  std::vector<std::string> out;
  auto it = holder.find("serialNumbers");
  if (it != holder.end() && it->is_array())
    for (const auto& s : *it)
      if (s.is_string()) out.push_back(s.get<std::string>());
  return out;
}

// The goods a document moves (or moved) when it is in force.
std::vector<StockLine> stockLines(SqliteConnection& db, const std::string& companyId, const Doc& doc) {
  std::vector<StockLine> out;
  if (doc.kind == Kind::SaleOrder) return out;
  if (doc.kind == Kind::Invoice) {
    // Goods on a bill made from a challan left with the challan.
    if (doc.extraText("deliveryChallanId")) return out;
    // A bill line's own godownId wins, then the bill's, then the company default. Challans and
    // receipts have no choice per line; one godown serves the whole document.
    const std::string billGodown = doc.extraText("godownId").value_or(defaultGodown(db, companyId));
    for (const Row& line :
         db.getAll("SELECT product_id, quantity, extra FROM invoice_items WHERE invoice_id = ? AND company_id = ? "
                   "ORDER BY rowid;",
                   {doc.id, companyId})) {
      const std::string productId = line.text("product_id").value_or("");
      if (!isLiveGoods(db, companyId, productId)) continue;
      json extra = json::parse(line.text("extra").value_or("{}"), nullptr, false);
      if (!extra.is_object()) extra = json::object();
      const std::string godown =
          extra.value("godownId", json(nullptr)).is_string() ? extra["godownId"].get<std::string>() : billGodown;
      out.push_back({productId, godown, line.real("quantity").value_or(0), serialsOf(extra)});
    }
    return out;
  }
  const std::string godown = doc.extraText("godownId").value_or(defaultGodown(db, companyId));
  auto items = doc.extra.find("items");
  if (items == doc.extra.end() || !items->is_array()) return out;
  for (const auto& item : *items) {
    // Items without a text productId name nothing that could be moved, so they are skipped. A
    // missing or non-numeric quantity becomes 0, which keeps the line, so its serials are still
    // handled.
    if (!item.is_object() || !item.value("productId", json(nullptr)).is_string()) continue;
    const std::string productId = item["productId"].get<std::string>();
    if (!isLiveGoods(db, companyId, productId)) continue;
    const double qty = item.value("quantity", json(nullptr)).is_number() ? item["quantity"].get<double>() : 0;
    out.push_back({productId, godown, qty, serialsOf(item)});
  }
  return out;
}

// Names each godown once, in the order the lines first mention it. Lines in Main, Back and Main
// give "Main and Back". A godown that cannot be found, or has no text name, is shown by its id.
std::string godownNames(SqliteConnection& db, const std::string& companyId, const std::vector<StockLine>& lines) {
  std::vector<std::string> names;
  for (const auto& line : lines) {
    auto g = getRow(db, "godowns", line.godownId, companyId);
    const std::string name = g && (*g)["name"].is_string() ? (*g)["name"].get<std::string>() : line.godownId;
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return joined(names);
}

// Serial units of an item found by serial number or IMEI.
std::optional<json> serialUnit(SqliteConnection& db, const std::string& companyId, const std::string& productId,
                               const std::string& serial) {
  // The search is limited to one product, so the same number recorded under another product is not
  // matched.
  auto unit = db.getFirst(
      "SELECT id FROM serial_units WHERE company_id = ? AND product_id = ? AND (serial_number = ? OR imei = ?);",
      {companyId, productId, serial, serial});
  if (!unit) return std::nullopt;
  return getRow(db, "serialUnits", *unit->text("id"), companyId);
}

// Moves every line by `sign` × its quantity and turns serial units in status `from` to `to` (in the line's godown).
void moveLines(SqliteConnection& db, const std::string& companyId, const std::vector<StockLine>& lines, double sign,
               const std::string& from, const std::string& to) {
  for (const auto& line : lines) {
    // A sign of -1 takes goods out and +1 puts them back: quantity 3 with -1 changes the stock by
    // -3.
    if (line.quantity != 0) moveStock(db, companyId, line.productId, line.godownId, sign * line.quantity);
    for (const auto& serial : line.serials) {
      auto unit = serialUnit(db, companyId, line.productId, serial);
      // A unit that is unknown or not in status `from` is left alone, while the line's quantity
      // has still moved. This keeps a cancel from pulling back a unit that has since gone on to
      // another status.
      if (!unit || (*unit)["status"] != from) continue;
      (*unit)["status"] = to;
      (*unit)["godownId"] = line.godownId;
      putRow(db, "serialUnits", companyId, *unit);
    }
  }
}

std::size_t serialCount(const std::vector<StockLine>& lines) {
  std::size_t n = 0;
  for (const auto& line : lines) n += line.serials.size();
  return n;
}

// --- Bills: payments and balances -----------------------------------------------

struct Payments {
  std::size_t count = 0;
  double amount = 0;
};

// Counts and sums the payments on a bill that are not reversed. Cancel and discard reverse exactly
// this set, so the count shown in the warning is the count affected.
Payments livePayments(SqliteConnection& db, const std::string& companyId, const std::string& invoiceId) {
  // An aggregate without GROUP BY returns one row even when nothing matches, so there is a row to
  // dereference. COALESCE turns the null sum of an empty set into 0.
  const Row r = *db.getFirst(
      "SELECT COUNT(*) AS n, COALESCE(SUM(amount), 0) AS total FROM payments WHERE company_id = ? AND invoice_id = ? "
      "AND reversed_at IS NULL;",
      {companyId, invoiceId});
  return {static_cast<std::size_t>(r.integer("n").value_or(0)), r.real("total").value_or(0)};
}

double number(const json& row, const char* field) {
  auto it = row.find(field);
  return it != row.end() && it->is_number() ? it->get<double>() : 0;
}

// --- What stands in the way ------------------------------------------------------

std::vector<std::string> blockersOf(SqliteConnection& db, const std::string& companyId, const Doc& doc) {
  std::vector<std::string> out;
  // `field` is spliced into the SQL text as part of a JSON path and must stay a literal from this
  // function; the company and document ids are bound. Draft invoices block as well, because only
  // cancelled or deleted ones are filtered out. It pushes bare invoice numbers, which the caller
  // turns into sentences.
  auto liveInvoicesWhere = [&](const char* field) {
    for (const Row& r : db.getAll(std::string{"SELECT invoice_number FROM invoices WHERE company_id = ? AND "
                                              "deleted_at IS NULL AND status != 'CANCELLED' AND "
                                              "json_extract(extra, '$."} +
                                      field + "') = ? ORDER BY invoice_number;",
                                  {companyId, doc.id}))
      out.push_back(*r.text("invoice_number"));
  };
  switch (doc.kind) {
    case Kind::Invoice:
      break;
    case Kind::SaleOrder: {
      for (const Row& r : db.getAll(
               "SELECT number FROM documents WHERE company_id = ? AND kind = 'challan' AND status != 'CANCELLED' AND "
               "json_extract(body, '$.saleOrderId') = ? ORDER BY number;",
               {companyId, doc.id}))
        out.push_back("Delivery challan " + *r.text("number") + " is made against this order; cancel it first.");
      // Marks where the finished challan sentences end. With two challans and one invoice it is 2,
      // so the loop below rewrites entry 2 alone and leaves entries 0 and 1 as they are.
      const std::size_t challans = out.size();
      liveInvoicesWhere("saleOrderId");
      for (std::size_t i = challans; i < out.size(); ++i)
        out[i] = "Invoice " + out[i] + " is made against this order; cancel it first.";
      break;
    }
    case Kind::Challan:
      liveInvoicesWhere("deliveryChallanId");
      for (auto& number : out) number = "Invoice " + number + " is made from this challan; cancel the invoice first.";
      break;
    case Kind::Receipt:
      if (doc.status == "BILLED") out.push_back("This receipt is billed; cancel its purchase bill first.");
      for (const auto& line : stockLines(db, companyId, doc))
        for (const auto& serial : line.serials) {
          auto unit = serialUnit(db, companyId, line.productId, serial);
          // Cancelling a receipt deletes its serial units, so every one still on record has to be
          // in stock. A serial with no unit does not block, and cancel skips it in the same way.
          if (unit && (*unit)["status"] != "IN_STOCK") {
            std::string st = (*unit)["status"].is_string() ? (*unit)["status"].get<std::string>() : "";
            // Turns a status word into plain text, so SOLD reads "sold". The lambda takes unsigned
            // char because std::tolower is undefined for negative values.
            std::transform(st.begin(), st.end(), st.begin(),
                           [](unsigned char c) { return c == '_' ? ' ' : std::tolower(c); });
            out.push_back("Serial " + serial + " has left stock (" + st + "); the receipt cannot be cancelled.");
          }
        }
      break;
  }
  return out;
}

// What else a cancel does, in the words the cancel dialog lists.
std::vector<std::string> cancelWarnings(SqliteConnection& db, const std::string& companyId, const Doc& doc) {
  std::vector<std::string> out;
  if (doc.docstatus() != 1) return out;
  const auto lines = stockLines(db, companyId, doc);
  switch (doc.kind) {
    case Kind::Invoice: {
      const Payments paid = livePayments(db, companyId, doc.id);
      if (paid.count)
        out.push_back(plural(paid.count, "payment", "payments") + " (" + money(paid.amount) + ") will be reversed.");
      if (!lines.empty()) out.push_back("Stock goes back to " + godownNames(db, companyId, lines) + ".");
      if (const auto n = serialCount(lines))
        out.push_back(plural(n, "serial number returns", "serial numbers return") + " to stock.");
      // An amount of half a hundredth or less is left out of the warning, so a rounding remainder
      // does not show up as a fall in the balance.
      if (const double due = number(doc.row, "amountDue"); due > 0.005)
        out.push_back("The customer's balance falls by " + money(due) + ".");
      break;
    }
    case Kind::SaleOrder:
      break;
    case Kind::Challan:
      if (!lines.empty()) out.push_back("Stock goes back to " + godownNames(db, companyId, lines) + ".");
      break;
    case Kind::Receipt:
      if (!lines.empty()) out.push_back("Stock comes back out of " + godownNames(db, companyId, lines) + ".");
      if (const auto n = serialCount(lines))
        out.push_back(plural(n, "serial number is", "serial numbers are") + " taken off the books.");
      // The order is named only if its row is found in this company; otherwise the warning is
      // dropped.
      if (auto po = doc.extraText("purchaseOrderId")) {
        auto order =
            db.getFirst("SELECT order_number FROM purchase_orders WHERE id = ? AND company_id = ?;", {*po, companyId});
        if (order) out.push_back(*order->text("order_number") + " gets its pending quantity back.");
      }
      break;
  }
  return out;
}

// --- The assessment -------------------------------------------------------------

struct Assessment {
  std::map<std::string, ApiError> refusals;  // verb → why it is not allowed now
  // Gathered for drafts too, since a draft challan can be cancelled. Empty once the document is
  // cancelled.
  std::vector<std::string> blockers;
  // True for a submitted bill that has at least one payment not yet reversed. It is no refusal:
  // cancel stays among the actions, and the POST route answers 422 if the reason is missing.
  bool reasonRequired = false;
  std::vector<std::string> warnings;
};

// This names the roles that may not write, so any other role may. canDelete works the other way
// round and names those that may, so an unfamiliar role can write but not delete.
bool canWrite(const Caller& c) { return c.role != "VIEWER" && c.role != "DELIVERY_PERSON"; }
bool canDelete(const Caller& c) { return c.role == "OWNER" || c.role == "ADMIN" || c.role == "SUPER_ADMIN"; }

// Works out, without changing anything, which verbs this caller may run now. Each verb has its own
// if-else chain that records at most one refusal, and the order in a chain decides which reason is
// given. A verb with no entry in `refusals` is allowed.
Assessment assess(SqliteConnection& db, const Caller& caller, const Doc& doc) {
  Assessment a;
  const int ds = doc.docstatus();
  if (ds != 2) a.blockers = blockersOf(db, caller.companyId, doc);
  a.warnings = cancelWarnings(db, caller.companyId, doc);
  a.reasonRequired = doc.kind == Kind::Invoice && ds == 1 && livePayments(db, caller.companyId, doc.id).count > 0;
  const bool hasDrafts = doc.kind != Kind::Receipt;
  auto refuse = [&](const std::string& verb, int status, const std::string& why) {
    a.refusals.emplace(verb, ApiError{status, why});
  };
  const std::string viewOnly = "Your role can view documents but not change them.";

  // The role is tested before the document's stage, so a viewer gets 403 even for a document that
  // is already submitted.
  if (!canWrite(caller))
    refuse("submit", 403, viewOnly);
  else if (ds == 1)
    refuse("submit", 409, doc.name + " is already submitted.");
  else if (ds == 2)
    refuse("submit", 409, doc.name + " is cancelled; amend it for a corrected copy.");

  // The kind comes first here: an owner is told that a challan or receipt is never deleted,
  // whatever its stage. This also means discard receives bills and sale orders and nothing else.
  if (doc.kind == Kind::Challan)
    refuse("discard", 409, "A delivery challan is never deleted; cancel it and its number stays on record.");
  else if (!hasDrafts)
    refuse("discard", 409, "A goods receipt is never deleted; cancel it instead.");
  else if (!canDelete(caller))
    refuse("discard", 403, "Only an owner or admin can delete a draft.");
  else if (ds != 0)
    refuse("discard", 409,
           "Only a draft can be deleted; " + doc.name + " is " + (ds == 1 ? "submitted." : "cancelled."));

  // A bill needs the stricter delete right to be cancelled, the other kinds just the right to
  // write. A draft is refused and pointed to deletion, except a draft challan, for which
  // cancelling is the one way to withdraw it. Blockers come last, so they show once role and stage
  // are in order.
  if (doc.kind == Kind::Invoice ? !canDelete(caller) : !canWrite(caller))
    refuse("cancel", 403, doc.kind == Kind::Invoice ? "Only an owner or admin can cancel a bill." : viewOnly);
  else if (ds == 2)
    refuse("cancel", 409, doc.name + " is already cancelled.");
  else if (ds == 0 && doc.kind != Kind::Challan)
    refuse("cancel", 409, doc.name + " is a draft; delete it instead.");
  else if (!a.blockers.empty())
    refuse("cancel", 409, a.blockers.front());

  // A cancelled document can be amended once. amend writes amendedToName on the old record, and
  // finding it here stops a second copy and names the first.
  if (!canWrite(caller))
    refuse("amend", 403, viewOnly);
  else if (ds != 2)
    refuse("amend", 409, "Only a cancelled document can be amended; cancel " + doc.name + " first.");
  else if (auto to = doc.extraText("amendedToName"))
    refuse("amend", 409, doc.name + " was already amended as " + *to + ".");
  return a;
}

// Splits the blockers in two: the first goes to cancelBlockedBy and the others to `blockers`.
// Three blockers give one and a list of two; a single one gives an empty list. With none, the
// first is null, and the guard keeps begin() + 1 from stepping past the end.
json stateOf(const Doc& doc, const Assessment& a) {
  json actions = json::array();
  for (const auto verb : VERBS)
    if (!a.refusals.count(std::string{verb})) actions.push_back(std::string{verb});
  const bool blocked = !a.blockers.empty();
  return json{
      {"id", doc.id},
      {"name", doc.name},
      {"status", doc.status},
      {"docstatus", doc.docstatus()},
      {"amendedFrom", textOrNull(doc.extraText("amendedFrom"))},
      {"actions", actions},
      {"cancelBlockedBy", blocked ? json(a.blockers.front()) : json(nullptr)},
      {"blockers", blocked ? json(std::vector<std::string>(a.blockers.begin() + 1, a.blockers.end())) : json::array()},
      {"periodClosed", nullptr},
      {"reasonRequired", a.reasonRequired},
      {"cancelWarnings", a.warnings}};
}

json resultOf(const Doc& doc) {
  return json{{"id", doc.id}, {"name", doc.name}, {"docstatus", doc.docstatus()}, {"status", doc.status}};
}

// --- The verbs ------------------------------------------------------------------

void submit(SqliteConnection& db, const std::string& co, Doc& doc) {
  switch (doc.kind) {
    case Kind::Invoice: {
      moveLines(db, co, stockLines(db, co, doc), -1, "IN_STOCK", "SOLD");
      const double paid = number(doc.row, "amountPaid");
      // A bill of 1000 with 300 paid leaves 700, which is stored on the bill and added to the
      // customer's balance. A result of zero or less is stored but leaves the balance alone, as
      // does a bill without a customer.
      const double due = roundMoney(doc.total - paid);
      doc.status = invoiceStatus(doc.total, paid);
      doc.row["amountDue"] = due;
      if (due > 0 && !doc.partyId.empty()) addOutstanding(db, co, doc.partyId, due);
      break;
    }
    case Kind::SaleOrder:
      doc.status = "CONFIRMED";
      break;
    case Kind::Challan:
      moveLines(db, co, stockLines(db, co, doc), -1, "IN_STOCK", "DISPATCHED");
      doc.status = "DISPATCHED";
      break;
    case Kind::Receipt:
      break;  // never a draft
  }
  store(db, co, doc);
}

// Undoes what submit did, then marks the record. Like submit, it relies on the assessment having
// allowed it. The stock lines are read first, while the document is still as it was in force.
void cancel(SqliteConnection& db, const Caller& caller, Doc& doc, const std::optional<std::string>& reason) {
  const std::string& co = caller.companyId;
  const auto lines = stockLines(db, co, doc);
  switch (doc.kind) {
    case Kind::Invoice: {
      moveLines(db, co, lines, +1, "SOLD", "IN_STOCK");
      db.run("UPDATE payments SET reversed_at = ? WHERE company_id = ? AND invoice_id = ? AND reversed_at IS NULL;",
             {nowIso(), co, doc.id});
      // Read before the two amounts are zeroed below. Only what is still due is taken off the
      // balance: with 700 due, the customer's balance falls by 700, and the part already paid is
      // dealt with by reversing the payments.
      const double due = number(doc.row, "amountDue");
      if (due > 0 && !doc.partyId.empty()) addOutstanding(db, co, doc.partyId, -due);
      doc.row["amountPaid"] = 0.0;
      doc.row["amountDue"] = 0.0;
      // The challan's goods are free to be billed again.
      if (auto challan = doc.extraText("deliveryChallanId")) unbillChallan(db, co, *challan, doc.id);
      break;
    }
    case Kind::SaleOrder:
      break;  // nothing already delivered against it is undone
    case Kind::Challan:
      // A draft challan has moved no stock yet, so there is nothing to bring back. The test works
      // because `status` still holds the old value at this point.
      if (doc.docstatus() == 1) moveLines(db, co, lines, +1, "DISPATCHED", "IN_STOCK");
      break;
    case Kind::Receipt: {
      // Collects the quantity per line so that the purchase order can get it back in one call
      // after the loop. Lines of quantity 0 are in the list too.
      std::vector<std::pair<std::string, double>> received;
      for (const auto& line : lines) {
        if (line.quantity != 0) moveStock(db, co, line.productId, line.godownId, -line.quantity);
        received.emplace_back(line.productId, line.quantity);
        for (const auto& serial : line.serials)
          if (auto unit = serialUnit(db, co, line.productId, serial))
            deleteRow(db, "serialUnits", co, (*unit)["id"].get<std::string>());
      }
      if (auto po = doc.extraText("purchaseOrderId")) returnAgainstOrder(db, co, *po, received);
      break;
    }
  }
  // Has to come before the status is overwritten below. amend reads this field to tell whether a
  // cancelled challan had gone out or was still a draft.
  doc.extra["statusBeforeCancel"] = doc.status;
  doc.extra["cancelledAt"] = nowIso();
  doc.extra["cancelledBy"] = caller.name;
  if (reason) doc.extra["cancelReason"] = *reason;
  doc.status = "CANCELLED";
  store(db, co, doc);
}

// Removes a draft bill or sale order; any kind other than a bill is handled as a sale order, so
// challans and receipts must not get here. No stock is moved, since a draft has not taken any. The
// lines go first, then the record that owns them.
void discard(SqliteConnection& db, const std::string& co, Doc& doc) {
  const bool invoice = doc.kind == Kind::Invoice;
  const std::string lineEntity = invoice ? "invoiceItems" : "saleOrderItems";
  const std::string sql = invoice ? "SELECT id FROM invoice_items WHERE invoice_id = ? AND company_id = ?;"
                                  : "SELECT id FROM sale_order_items WHERE sale_order_id = ? AND company_id = ?;";
  for (const Row& line : db.getAll(sql, {doc.id, co})) deleteRow(db, lineEntity, co, *line.text("id"));
  // A counter payment taken on a draft bill stays on record, reversed.
  if (invoice) {
    db.run("UPDATE payments SET reversed_at = ? WHERE company_id = ? AND invoice_id = ? AND reversed_at IS NULL;",
           {nowIso(), co, doc.id});
    if (auto challan = doc.extraText("deliveryChallanId")) unbillChallan(db, co, *challan, doc.id);
  }
  deleteRow(db, invoice ? "invoices" : "saleOrders", co, doc.id);
  // Set in memory and not stored, so that the reply reports DELETED with docstatus 0.
  doc.status = "DELETED";
}

// Looks at all records of the kind in the company, whatever their status, so the number of a
// cancelled document is not given out again.
bool nameTaken(SqliteConnection& db, const std::string& co, Kind kind, const std::string& name) {
  if (kind == Kind::Invoice)
    return db.getFirst("SELECT 1 FROM invoices WHERE company_id = ? AND invoice_number = ?;", {co, name}).has_value();
  if (kind == Kind::SaleOrder)
    return db.getFirst("SELECT 1 FROM sale_orders WHERE company_id = ? AND order_number = ?;", {co, name}).has_value();
  return db
      .getFirst("SELECT 1 FROM documents WHERE company_id = ? AND kind = ? AND number = ?;",
                {co, std::string{documentKind(kind)}, name})
      .has_value();
}

// "SO-00004" → "SO-00004-1"; an amendment of "SO-00004-1" → "SO-00004-2".
std::string amendedName(SqliteConnection& db, const std::string& co, const Doc& doc) {
  std::string base = doc.name;
  int n = 1;
  const auto dash = base.rfind('-');
  // The trailing digits are taken as an amendment counter only if the document is itself an
  // amendment; otherwise the 00004 of "SO-00004" would be counted up. The length test covers the
  // dash and at most five digits, which keeps std::stoi within range.
  if (doc.extraText("amendedFrom") && dash != std::string::npos && dash + 1 < base.size() && base.size() - dash <= 6 &&
      std::all_of(base.begin() + dash + 1, base.end(), [](unsigned char c) { return std::isdigit(c); })) {
    n = std::stoi(base.substr(dash + 1)) + 1;
    base.resize(dash);
  }
  while (nameTaken(db, co, doc.kind, base + "-" + std::to_string(n))) ++n;
  return base + "-" + std::to_string(n);
}

// Keeps the rest of the extra, so links to a challan, sale order or purchase order and the chosen
// godown pass to the copy. amendedFrom is overwritten, so in a chain each copy points to the
// document directly before it.
json amendedExtra(const Doc& doc) {
  json extra = doc.extra;
  for (const char* field : CANCEL_FIELDS) extra.erase(field);
  extra.erase("requestId");  // the copy was never pushed
  extra["amendedFrom"] = doc.id;
  return extra;
}

// Makes a corrected copy of a cancelled document and links the two. Bills and sale orders come
// back as drafts to be edited and submitted. Receipts, and challans that had gone out, have no
// such pause: the copy is in force at once, so its stock moves here.
Doc amend(SqliteConnection& db, const std::string& co, Doc& doc) {
  Doc copy = doc;
  copy.name = amendedName(db, co, doc);
  copy.extra = amendedExtra(doc);
  if (doc.kind == Kind::Invoice || doc.kind == Kind::SaleOrder) {
    const bool invoice = doc.kind == Kind::Invoice;
    copy.id = randomId(invoice ? "inv_" : "so_");
    copy.status = "DRAFT";
    copy.row["id"] = copy.id;
    copy.row["deletedAt"] = nullptr;
    if (invoice) {
      copy.row["invoiceNumber"] = copy.name;
      // Payments stay with the cancelled bill, so the copy starts unpaid and owes its full total.
      // The customer's balance is not touched until the copy is submitted.
      copy.row["amountPaid"] = 0.0;
      copy.row["amountDue"] = doc.total;
      // The corrected copy bills the challan in the cancelled bill's place, unless another bill has since.
      if (auto challan = doc.extraText("deliveryChallanId")) billChallan(db, co, *challan, copy.id, copy.name, 409);
    } else {
      copy.row["orderNumber"] = copy.name;
    }
    const std::string lineEntity = invoice ? "invoiceItems" : "saleOrderItems";
    const char* owner = invoice ? "invoiceId" : "saleOrderId";
    const std::string sql = invoice
                                ? "SELECT id FROM invoice_items WHERE invoice_id = ? AND company_id = ? ORDER BY rowid;"
                                : "SELECT id FROM sale_order_items WHERE sale_order_id = ? AND company_id = ? ORDER BY "
                                  "rowid;";
    int n = 0;
    for (const Row& line : db.getAll(sql, {doc.id, co})) {
      json row = *getRow(db, lineEntity, *line.text("id"), co);
      // Line ids are built from the new document's id and a counter from 1, giving "<id>-1",
      // "<id>-2" in the original row order. The id and the owner must both change, or the write
      // would land on the cancelled document's lines.
      row["id"] = copy.id + "-" + std::to_string(++n);
      row[owner] = copy.id;
      putRow(db, lineEntity, co, row, getExtra(db, lineEntity, *line.text("id")), doc.date);
    }
    store(db, co, copy);
  } else {
    copy.id = randomId(doc.kind == Kind::Challan ? "dc_" : "grn_");
    // Taken from the cancelled document, whose items the copy shares, so the same goods move again
    // under the same rules as before.
    const auto lines = stockLines(db, co, doc);
    if (doc.kind == Kind::Challan) {
      // The same lines go out again when the cancelled challan had gone out; a cancelled draft stays a draft.
      const std::string before = doc.extraText("statusBeforeCancel").value_or("DRAFT");
      copy.status = before == "DRAFT" ? "DRAFT" : "DISPATCHED";
      if (copy.status == "DISPATCHED") moveLines(db, co, lines, -1, "IN_STOCK", "DISPATCHED");
    } else {
      // A receipt is booked again at once: stock in, its serial units back in stock, its order received.
      copy.status = "RECEIVED";
      std::vector<std::pair<std::string, double>> received;
      for (const auto& line : lines) {
        if (line.quantity != 0) moveStock(db, co, line.productId, line.godownId, line.quantity);
        received.emplace_back(line.productId, line.quantity);
        for (const auto& serial : line.serials) {
          // Cancelling the receipt deleted its units, so normally each serial is free again. If it
          // has been entered since, under any product of the company, the amendment stops with 409
          // and does not create a second unit.
          if (db.getFirst("SELECT 1 FROM serial_units WHERE company_id = ? AND serial_number = ?;", {co, serial}))
            throw ApiError{409, "Serial " + serial + " is already on record."};
          putRow(db, "serialUnits", co,
                 json{{"id", randomId("su_")},
                      {"productId", line.productId},
                      {"godownId", line.godownId},
                      {"serialNumber", serial},
                      {"status", "IN_STOCK"}});
        }
      }
      if (auto po = doc.extraText("purchaseOrderId")) receiveAgainstOrder(db, co, *po, received);
    }
    db.run(
        "INSERT INTO documents (id, company_id, kind, number, party_id, doc_date, status, total_amount, body, "
        "created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?);",
        {copy.id, co, std::string{documentKind(doc.kind)}, copy.name, copy.partyId, copy.date, copy.status, copy.total,
         copy.extra.dump(), nowIso()});
  }
  // The link back is written after the copy exists. The old record keeps its cancelled status, and
  // amendedToName is what assess looks for to refuse another amendment.
  doc.extra["amendedTo"] = copy.id;
  doc.extra["amendedToName"] = copy.name;
  store(db, co, doc);
  return copy;
}

// --- Routing ----------------------------------------------------------------------

struct Target {
  // Points into the constant DOCTYPES table, so it stays valid for the life of the program and is
  // never null in a Target returned by parseTarget.
  const DocType* type;
  std::string id;
  std::string last;  // "state" or a verb
};

// An id holding "/" or ".." (sent percent-encoded) stays one segment.
Target parseTarget(const httplib::Request& req) {
  const auto parts = segmentsAfter(req, std::string{API} + "/doc/");
  if (parts.size() != 3 || parts[0].empty() || parts[1].empty() || parts[2].empty())
    throw ApiError{404, "There is no such route."};
  for (const auto& t : DOCTYPES)
    if (t.path == parts[0]) return {&t, parts[1], parts[2]};
  throw ApiError{404, "There is no document type " + parts[0] + "."};
}

Doc require(SqliteConnection& db, const Caller& caller, const Target& t) {
  auto doc = load(db, caller.companyId, t.type->kind, t.id);
  if (!doc) throw ApiError{404, "There is no such " + std::string{t.type->noun} + "."};
  return *doc;
}

}  // namespace

void registerLifecycle(Api& api) {
  // The handlers run long after this function has returned, so each captures its own copy of the
  // context and not a reference to this local.
  Ctx ctx = api.ctx();
  // The pattern is wide on purpose: [\s\S] also matches line breaks, which a dot does not, and
  // parseTarget does the exact check. The route itself only reads; it loads the document and
  // reports the assessment.
  api.get(R"(/doc/[\s\S]+)", [ctx](const httplib::Request& req, httplib::Response&, const Caller& caller, const json&) {
    const Target t = parseTarget(req);
    if (t.last != "state") throw ApiError{404, "There is no such route."};
    return ctx.store.run([&](SqliteConnection& db) {
      const Doc doc = require(db, caller, t);
      return stateOf(doc, assess(db, caller, doc));
    });
  });
  api.post(R"(/doc/[\s\S]+)",
           [ctx](const httplib::Request& req, httplib::Response&, const Caller& caller, const json& body) {
             const Target t = parseTarget(req);
             if (std::find(VERBS.begin(), VERBS.end(), t.last) == VERBS.end())
               throw ApiError{404, "There is no action " + t.last + " for documents."};
             std::optional<std::string> reason = optText(body, "reason");
             // Trims blanks and line ends from both sides. "  wrong rate " starts at 2 and ends at
             // 11, so 10 characters are kept. A reason of nothing but blanks is dropped, so it
             // cannot stand in for a required one.
             if (reason) {
               const auto first = reason->find_first_not_of(" \t\r\n");
               if (first == std::string::npos)
                 reason.reset();
               else
                 *reason = reason->substr(first, reason->find_last_not_of(" \t\r\n") - first + 1);
             }
             return ctx.store.run([&](SqliteConnection& db) {
               // Loading, assessing and changing all happen inside one transaction, so the verb
               // acts on the same state that was judged. A refusal is thrown from within, before
               // anything has been written.
               return db.withTransaction([&] {
                 Doc doc = require(db, caller, t);
                 const Assessment a = assess(db, caller, doc);
                 if (auto no = a.refusals.find(t.last); no != a.refusals.end()) throw no->second;
                 // Stays null for every verb but amend. That one answers with the new copy, while
                 // the others answer with the document they changed.
                 json result;
                 if (t.last == "submit") {
                   submit(db, caller.companyId, doc);
                 } else if (t.last == "cancel") {
                   if (a.reasonRequired && !reason)
                     throw ApiError{422, "Give a reason for cancelling " + doc.name + "; its payments are reversed."};
                   cancel(db, caller, doc, reason);
                 } else if (t.last == "discard") {
                   discard(db, caller.companyId, doc);
                 } else {
                   result = resultOf(amend(db, caller.companyId, doc));
                 }
                 // `doc` is the document named in the URL, so an amendment is logged on the
                 // cancelled bill and not on its copy. Other kinds get no entry here.
                 if (doc.kind == Kind::Invoice)
                   auditInvoice(db, caller.companyId, doc.id, caller.name, AUDIT_ACTIONS.at(t.last));
                 return result.is_null() ? resultOf(doc) : result;
               });
             });
           });
}

}  // namespace kovo::standin
