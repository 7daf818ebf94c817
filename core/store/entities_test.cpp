#include "core/store/entities.h"

#include <gtest/gtest.h>

namespace kovo {
namespace {

// Returns a reference into the static list, so it outlives the call. An unknown name throws, which
// fails the test that asked for it.
const EntityDef& entity(const std::string& name) {
  for (const auto& def : ENTITIES())
    if (def.entity == name) return def;
  throw std::out_of_range{name};
}

TEST(Entities, DeclarationShape) {
  std::vector<std::string> tables;
  std::size_t indexes = 0;
  for (const auto& def : ENTITIES()) {
    tables.push_back(def.table);
    indexes += def.indexes.size();
  }
  EXPECT_EQ(tables, (std::vector<std::string>{"products", "customers", "salespersons", "suppliers", "godowns",
                                              "stock_balances", "serial_units", "units_of_measure", "hsn_codes",
                                              "invoices", "customer_balances", "sale_orders", "sale_order_items",
                                              "invoice_items"}));
  EXPECT_EQ(indexes, 22u);
}

TEST(Entities, StatementShapes) {
  EXPECT_EQ(ddlFor(entity("salespersons")),
            (std::vector<std::string>{"CREATE TABLE IF NOT EXISTS salespersons (id TEXT PRIMARY KEY NOT NULL, "
                                      "name TEXT, is_active INTEGER, updated_at TEXT);"}));
  const auto stock = ddlFor(entity("stockBalances"));
  // ASSERT stops the test here on a wrong count, before stock[1] and stock[2] are read out of
  // bounds.
  ASSERT_EQ(stock.size(), 3u);
  EXPECT_EQ(stock[0],
            "CREATE TABLE IF NOT EXISTS stock_balances (id TEXT PRIMARY KEY NOT NULL, product_id TEXT, "
            "godown_id TEXT, quantity REAL, updated_at TEXT);");
  EXPECT_EQ(stock[1], "CREATE INDEX IF NOT EXISTS idx_stock_balances_product_id ON stock_balances(product_id);");
  EXPECT_EQ(stock[2], "CREATE INDEX IF NOT EXISTS idx_stock_balances_godown_id ON stock_balances(godown_id);");

  // Covers two cases at once: a column without a type, which becomes TEXT, and an index over two
  // columns.
  const EntityDef composite{"things", "things", {{"a", "a", std::nullopt}, {"b", "b", ColType::Real}}, {{"a", "b"}}};
  EXPECT_EQ(ddlFor(composite),
            (std::vector<std::string>{"CREATE TABLE IF NOT EXISTS things (id TEXT PRIMARY KEY NOT NULL, a TEXT, b REAL);",
                                      "CREATE INDEX IF NOT EXISTS idx_things_a_b ON things(a, b);"}));
}

TEST(Entities, WideningAddsOnlyMissingColumnsInDeclarationOrder) {
  const EntityDef& products = entity("products");
  std::set<std::string> existing{"id"};
  for (const auto& c : products.columns) existing.insert(c.column);
  EXPECT_TRUE(addMissingColumnsDdl(products, existing).empty());
  // The set would sort barcode before brand, while the expected result has brand first, so the
  // order has to come from the declaration.
  for (const char* gone : {"image_key", "barcode", "brand"}) existing.erase(gone);
  EXPECT_EQ(addMissingColumnsDdl(products, existing),
            (std::vector<std::string>{"ALTER TABLE products ADD COLUMN brand TEXT;",
                                      "ALTER TABLE products ADD COLUMN barcode TEXT;",
                                      "ALTER TABLE products ADD COLUMN image_key TEXT;"}));
}

TEST(Entities, TablesAndColumnMaps) {
  // at throws for a missing key, whereas operator[] cannot be used on the const map.
  EXPECT_EQ(ENTITY_TABLES().size(), 14u);
  EXPECT_EQ(ENTITY_TABLES().at("units").table, "units_of_measure");
  EXPECT_EQ(ENTITY_TABLES().at("stockBalances").table, "stock_balances");
  const auto& balances = ENTITY_TABLES().at("customerBalances").columns;
  EXPECT_EQ(balances, (std::vector<std::pair<std::string, std::string>>{
                          {"id", "id"}, {"outstanding", "outstanding"}, {"updatedAt", "updated_at"}}));
  // Position 13 counts the leading id pair: addressCombos is the thirteenth declared column, at
  // index 12 in columns, and moves up by one here.
  EXPECT_EQ(columnMap(entity("customers"))[13], (std::pair<std::string, std::string>{"addressCombos", "address_combos"}));
}

}  // namespace
}  // namespace kovo
