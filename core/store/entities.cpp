#include "core/store/entities.h"

#include <cctype>

namespace kovo {

namespace {

// Flags such as is_active are declared with I, since SQLite has no boolean storage class.
constexpr auto T = ColType::Text;
constexpr auto R = ColType::Real;
constexpr auto I = ColType::Integer;

std::vector<EntityDef> declare() {
  return {
      {"products",
       "products",
       {{"name", "name", T},
        {"sku", "sku", T},
        {"hsnCode", "hsn_code", T},
        {"unit", "unit", T},
        {"category", "category", T},
        {"sellingPrice", "selling_price", R},
        {"costPrice", "cost_price", R},
        {"taxRate", "tax_rate", R},
        {"stockQuantity", "stock_quantity", R},
        {"reorderLevel", "reorder_level", R},
        {"mrp", "mrp", R},
        {"isService", "is_service", I},
        {"brand", "brand", T},
        {"barcode", "barcode", T},
        {"imageKey", "image_key", T},
        {"defaultSupplierId", "default_supplier_id", T},
        {"trackSerial", "track_serial", I},
        {"isActive", "is_active", I},
        {"updatedAt", "updated_at", T},
        {"deletedAt", "deleted_at", T}},
       {{"name"}, {"sku"}, {"barcode"}}},
      {"customers",
       "customers",
       {{"customerName", "customer_name", T},
        {"phone", "phone", T},
        {"email", "email", T},
        {"gstin", "gstin", T},
        {"state", "state", T},
        {"stateCode", "state_code", T},
        {"city", "city", T},
        {"billingAddress", "billing_address", T},
        {"creditLimit", "credit_limit", R},
        {"pan", "pan", T},
        {"pincode", "pincode", T},
        {"creditDays", "credit_days", R},
        // JSON text: the bill-to / ship-to combinations of the party.
        {"addressCombos", "address_combos", T},
        {"updatedAt", "updated_at", T},
        {"deletedAt", "deleted_at", T}},
       {{"customer_name"}, {"phone"}}},
      {"salespersons",
       "salespersons",
       {{"name", "name", T}, {"isActive", "is_active", I}, {"updatedAt", "updated_at", T}},
       {}},
      {"suppliers",
       "suppliers",
       {{"supplierName", "supplier_name", T},
        {"phone", "phone", T},
        {"email", "email", T},
        {"gstin", "gstin", T},
        {"state", "state", T},
        {"stateCode", "state_code", T},
        {"updatedAt", "updated_at", T},
        {"deletedAt", "deleted_at", T}},
       {{"supplier_name"}}},
      {"godowns",
       "godowns",
       {{"name", "name", T},
        {"isDefault", "is_default", I},
        {"isActive", "is_active", I},
        {"updatedAt", "updated_at", T}},
       {}},
      {"stockBalances",
       "stock_balances",
       {{"productId", "product_id", T},
        {"godownId", "godown_id", T},
        {"quantity", "quantity", R},
        {"updatedAt", "updated_at", T}},
       {{"product_id"}, {"godown_id"}}},
      {"serialUnits",
       "serial_units",
       {{"productId", "product_id", T},
        {"godownId", "godown_id", T},
        {"serialNumber", "serial_number", T},
        {"imei", "imei", T},
        {"status", "status", T},
        {"updatedAt", "updated_at", T}},
       {{"serial_number"}, {"imei"}, {"product_id"}}},
      {"units",
       "units_of_measure",
       {{"name", "name", T}, {"symbol", "symbol", T}, {"isActive", "is_active", I}, {"updatedAt", "updated_at", T}},
       {{"name"}}},
      {"hsnCodes",
       "hsn_codes",
       {{"code", "code", T},
        {"description", "description", T},
        {"gstRate", "gst_rate", R},
        {"kind", "kind", T},
        {"updatedAt", "updated_at", T}},
       {{"code"}}},
      {"invoices",
       "invoices",
       {{"customerId", "customer_id", T},
        {"invoiceNumber", "invoice_number", T},
        {"invoiceDate", "invoice_date", T},
        {"dueDate", "due_date", T},
        {"status", "status", T},
        {"totalAmount", "total_amount", R},
        {"amountPaid", "amount_paid", R},
        {"amountDue", "amount_due", R},
        {"notes", "notes", T},
        {"updatedAt", "updated_at", T},
        {"deletedAt", "deleted_at", T}},
       // By length then number: the highest of a series is one seek per length (numbering).
       {{"invoice_date"}, {"invoice_number"}, {"customer_id"}, {"length(invoice_number)", "invoice_number"}}},
      {"customerBalances",
       "customer_balances",
       {{"outstanding", "outstanding", R}, {"updatedAt", "updated_at", T}},
       {}},
      {"saleOrders",
       "sale_orders",
       {{"customerId", "customer_id", T},
        {"orderNumber", "order_number", T},
        {"orderDate", "order_date", T},
        {"status", "status", T},
        {"totalAmount", "total_amount", R},
        {"updatedAt", "updated_at", T},
        {"deletedAt", "deleted_at", T}},
       {{"order_date"}, {"order_number"}, {"customer_id"}}},
      {"saleOrderItems",
       "sale_order_items",
       {{"saleOrderId", "sale_order_id", T},
        {"productId", "product_id", T},
        {"quantity", "quantity", R},
        {"rate", "rate", R},
        {"gstRate", "gst_rate", R},
        {"remarks", "remarks", T},
        {"updatedAt", "updated_at", T}},
       {{"sale_order_id"}}},
      {"invoiceItems",
       "invoice_items",
       {{"invoiceId", "invoice_id", T},
        {"productId", "product_id", T},
        {"quantity", "quantity", R},
        {"unitPrice", "unit_price", R},
        {"totalAmount", "total_amount", R},
        {"updatedAt", "updated_at", T}},
       {{"invoice_id"}}},
  };
}

// Puts sep between parts only, so a single part comes back unchanged and an empty list gives an
// empty string.
std::string join(const std::vector<std::string>& parts, const std::string& sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

}  // namespace

// Built on the first call and kept until exit, so references to its entries stay valid and
// initialisation order across source files does not matter.
const std::vector<EntityDef>& ENTITIES() {
  static const std::vector<EntityDef> entities = declare();
  return entities;
}

// emplace keeps the first entry for a key: a second declaration with the same entity name would be
// dropped here yet still appear in ENTITIES.
const std::map<std::string, EntityTable>& ENTITY_TABLES() {
  static const std::map<std::string, EntityTable> tables = [] {
    std::map<std::string, EntityTable> out;
    for (const EntityDef& def : ENTITIES())
      out.emplace(def.entity, EntityTable{def.table, columnMap(def), upsertSqlFor(def),
                                          "DELETE FROM " + def.table + " WHERE id = ?;"});
    return out;
  }();
  return tables;
}

const char* colTypeName(std::optional<ColType> type) {
  // With no default case, compilers that check enum switches can report a newly added ColType that
  // is not handled here.
  switch (type.value_or(ColType::Text)) {
    case ColType::Real:
      return "REAL";
    case ColType::Integer:
      return "INTEGER";
    case ColType::Text:
      break;
  }
  return "TEXT";
}

// An index's name from its keys: "length(invoice_number)" gives "length_invoice_number".
std::string nameOfKeys(const std::vector<std::string>& keys) {
  std::string name;
  for (const char c : join(keys, "_")) {
    if (c == '(')
      name += '_';
    else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_')
      name += c;
  }
  return name;
}

std::vector<std::string> indexDdlFor(const EntityDef& def) {
  std::vector<std::string> out;
  for (const auto& cols : def.indexes) {
    out.push_back("CREATE INDEX IF NOT EXISTS idx_" + def.table + "_" + nameOfKeys(cols) + " ON " + def.table + "(" +
                  join(cols, ", ") + ");");
  }
  return out;
}

std::vector<std::string> ddlFor(const EntityDef& def) {
  std::vector<std::string> cols{"id TEXT PRIMARY KEY NOT NULL"};
  for (const ColumnDef& c : def.columns) cols.push_back(c.column + " " + colTypeName(c.type));
  // The table comes first because the index statements refer to it. An existing table is left as
  // it is, so it needs addMissingColumnsDdl for newly declared columns, and those must be present
  // before an index over them can be created.
  std::vector<std::string> out{"CREATE TABLE IF NOT EXISTS " + def.table + " (" + join(cols, ", ") + ");"};
  for (auto& index : indexDdlFor(def)) out.push_back(std::move(index));
  return out;
}

// Names are matched exactly, case included. Added columns have no default, so rows already stored
// read NULL there until they are written again. Columns the table has but def lacks are left
// alone.
std::vector<std::string> addMissingColumnsDdl(const EntityDef& def, const std::set<std::string>& existing) {
  std::vector<std::string> out;
  for (const ColumnDef& c : def.columns) {
    if (!existing.contains(c.column))
      out.push_back("ALTER TABLE " + def.table + " ADD COLUMN " + c.column + " " + colTypeName(c.type) + ";");
  }
  return out;
}

// Relies on id being the primary key, which ON CONFLICT(id) needs. id gets a placeholder but no
// SET entry: columns a and b give (id, a, b), three marks, and SET a = excluded.a, b = excluded.b.
// A NULL bound for a column replaces its stored value. def needs at least one column, as an empty
// SET list is not valid SQL.
std::string upsertSqlFor(const EntityDef& def) {
  std::vector<std::string> cols{"id"}, marks{"?"}, sets;
  for (const ColumnDef& c : def.columns) {
    cols.push_back(c.column);
    marks.push_back("?");
    sets.push_back(c.column + " = excluded." + c.column);
  }
  return "INSERT INTO " + def.table + " (" + join(cols, ", ") + ") VALUES (" + join(marks, ", ") +
         ") ON CONFLICT(id) DO UPDATE SET " + join(sets, ", ") + ";";
}

// A vector of pairs keeps the order a map would lose: the pair at position 0 belongs to the first
// placeholder of upsertSqlFor, and so on.
std::vector<std::pair<std::string, std::string>> columnMap(const EntityDef& def) {
  std::vector<std::pair<std::string, std::string>> out{{"id", "id"}};
  for (const ColumnDef& c : def.columns) out.emplace_back(c.field, c.column);
  return out;
}

}  // namespace kovo
