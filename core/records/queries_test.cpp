#include "core/records/queries.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <atomic>
#include <future>
#include <random>
#include <thread>

#include "core/store/database.h"
#include "core/store/entities.h"
#include "core/store/index_builder.h"
#include "core/store/search_tables.h"
#include "tests/fakes/temp_dir.h"
#include "tests/fakes/virtual_clock.h"

namespace kovo {
namespace {

using nlohmann::json;
using Cols = std::vector<std::pair<std::string, SqlValue>>;
using Ids = std::vector<std::string>;

// The null alternative of SqlValue, which is index 0 of the variant. The helpers use it as the
// default for an optional column, and queued() tests for that index.
const SqlValue NUL{nullptr};

// Keeps the order of the rows, so comparing two results compares their ranking as well as their
// members. It works for any row type with a text id.
template <class R>
Ids idsOf(const std::vector<R>& rows) {
  Ids out;
  for (const auto& r : rows) out.push_back(r.id);
  return out;
}

// A fresh database, migrated as the till opens it, and the rows a test puts in.
class QueriesTest : public ::testing::Test {
 protected:
  // Each test gets its own directory and so its own file. Tests that reopen the database hand the
  // same dir.path() to a second Database while this one is still open.
  QueriesTest() { database.configureDb(openSqlite(dir.path())); }

  SqliteConnection& db() { return database.getDb(); }

  // Builds one INSERT from the columns given, and columns left out take the table's default. For
  // {id, name} on godowns the text is "INSERT INTO godowns (id, name) VALUES (?, ?);". The values
  // are bound, but the table and column names go into the SQL as they stand, so they must be
  // literals written in the tests.
  void put(const std::string& table, const Cols& cols) {
    std::string names, marks;
    std::vector<SqlValue> values;
    for (const auto& [name, value] : cols) {
      // The separator goes before a name once the list has something in it, so there is no
      // trailing comma. The marks grow in the same pass, which keeps one "?" for each bound value,
      // in the same order.
      names += (names.empty() ? "" : ", ") + name;
      marks += marks.empty() ? "?" : ", ?";
      values.push_back(value);
    }
    db().run("INSERT INTO " + table + " (" + names + ") VALUES (" + marks + ");", values);
  }
  // Active unless told otherwise, because the searches leave out a product whose is_active is not
  // 1. Columns beyond these five, such as cost_price or track_serial, need a direct put().
  void product(const std::string& id, const SqlValue& name, const SqlValue& sku = NUL, const SqlValue& barcode = NUL,
               std::int64_t active = 1) {
    put("products", {{"id", id}, {"name", name}, {"sku", sku}, {"barcode", barcode}, {"is_active", active}});
  }
  void customer(const std::string& id, const SqlValue& name, const SqlValue& phone = NUL) {
    put("customers", {{"id", id}, {"customer_name", name}, {"phone", phone}});
  }
  // An outbox row as the queue stores it; created_at decides the newest.
  void queued(const std::string& requestId, const std::string& op, const std::string& payload,
              const std::string& createdAt, const SqlValue& status = NUL, const SqlValue& error = NUL) {
    // A null status is replaced by "pending" here, so a test that says nothing about the status
    // gets a row still waiting to be sent. The error stays null unless given.
    put("outbox", {{"request_id", requestId},
                   {"op", op},
                   {"payload", payload},
                   {"created_at", createdAt},
                   {"status", status.index() == 0 ? SqlValue{"pending"} : status},
                   {"last_error", error}});
  }

  // Declared before the database so that it is destroyed after it: members go in reverse order,
  // and the open file lies inside this directory. For the same reason io stands before the clock
  // that refers to it.
  testing::TempDir dir;
  Database database;
  asio::io_context io;
  testing::VirtualClock clock{io};  // 2026-12-15 06:30 UTC
};

// --- Catalogue and parties ----------------------------------------------------

TEST_F(QueriesTest, ProductSearchRanksStartThenWordThenContainedAndLeavesInactiveOut) {
  // For "ca" the ranks are: camera, Carton and the SKU ca-77 start with it (0), "21 cable" has a
  // word that does (1), and "Vacation kit" holds it inside a word (2). Within rank 0 the names
  // decide, so Tripod comes third although its match is in the SKU. "Cap (old)" would rank 0 but
  // is inactive.
  product("p-vac", "Vacation kit", "VK-1");
  product("p-cab", "21 cable", "C-21");
  product("p-car", "Carton", "BOX-9");
  product("p-cam", "camera", "CAM-1", "8901234567890");
  product("p-off", "Cap (old)", "CAP-0", NUL, 0);
  product("p-zed", "Zed", "Z-1", "4444");
  product("p-444", "Bolt 4444", NUL);
  product("p-sku", "Tripod", "ca-77");
  product("p-nul", NUL, NUL);

  struct Case {
    std::string query;
    std::int64_t limit;
    Ids expected;
  };
  // The second row is the first with blanks and capitals, and must give the same list. For "4444"
  // the item whose barcode equals it ranks 0 and the one with it as a word of the name ranks 1, so
  // Zed comes before Bolt against the name order. A limit of 0 gives no rows.
  const std::vector<Case> cases{
      {"ca", 50, {"p-cam", "p-car", "p-sku", "p-cab", "p-vac"}},
      {"  CA ", 50, {"p-cam", "p-car", "p-sku", "p-cab", "p-vac"}},
      {"ca", 2, {"p-cam", "p-car"}},
      // A full barcode finds its item though neither name nor SKU holds it, and ranks it 0.
      {"8901234567890", 50, {"p-cam"}},
      {"4444", 50, {"p-zed", "p-444"}},
      // Every active item by name; one with neither name nor SKU ranks last.
      {"", 50, {"p-cab", "p-444", "p-cam", "p-car", "p-sku", "p-vac", "p-zed", "p-nul"}},
      {"nothing", 50, {}},
      {"ca", 0, {}},
  };
  // The same expectation is put to the indexed and the plain search, so a rule changed in one of
  // them alone fails here.
  for (const Case& c : cases) {
    SCOPED_TRACE("query \"" + c.query + "\" limit " + std::to_string(c.limit));
    EXPECT_EQ(idsOf(searchProducts(db(), c.query, c.limit)), c.expected);
    EXPECT_EQ(idsOf(searchProductsPlain(db(), c.query, c.limit)), c.expected);
  }
  const auto hit = searchProducts(db(), "8901234567890", 5);
  ASSERT_EQ(hit.size(), 1u);
  EXPECT_EQ(hit[0].barcode, "8901234567890");
  EXPECT_EQ(hit[0].name, "camera");
}

// The lookup tries the barcode among active items first, and the SKU when no barcode fits. The
// rows are set up so that each code could name two items, and the expected id shows which step
// won.
TEST_F(QueriesTest, ProductByCodeFindsTheBarcodeFirstThenTheSkuIgnoringCase) {
  product("p-cam", "camera", "CAM-1", "8901234567890");
  product("p-sku", "Lens", "8901234567890");  // a SKU that reads like another item's barcode
  product("p-abc", "Bolt", "ABC-01", "111");
  // Stored after p-abc but named Anchor, which sorts before Bolt. Both spellings of the code
  // therefore give p-abd, whichever row was written first.
  product("p-abd", "Anchor", "abc-01");  // two SKUs equal ignoring case: the first by name
  product("p-off", "Old cap", "CAP-0", "222", 0);
  product("p-cap", "Cap", "222");
  struct Case {
    std::string code;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"8901234567890", "p-cam"},  // the barcode wins over an equal SKU
      {"  8901234567890\n", "p-cam"},
      {"abc-01", "p-abd"},
      {"ABC-01", "p-abd"},
      {"111", "p-abc"},
      {"222", "p-cap"},  // an inactive item's barcode is passed over for an active SKU
      {"890123456789", std::nullopt},  // a prefix is not a code
      {"cam", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("code \"" + c.code + "\"");
    const auto row = productByCode(db(), c.code);
    // Both sides are optionals, so "no item" has to match nullopt and cannot pass as an item with
    // an empty id.
    EXPECT_EQ(row ? std::optional{row->id} : std::nullopt, c.expected);
  }
}

TEST_F(QueriesTest, ProductRowReadsNullsAndFlags) {
  // The value 2 in track_serial checks that the flag is compared with 1 and not read as "anything
  // but zero". The name is null, so this row also covers the empty-name rule.
  put("products", {{"id", "p1"}, {"name", NUL}, {"is_active", 1}, {"track_serial", 2}, {"is_service", 1}});
  put("products",
      {{"id", "p2"}, {"name", "Tea"}, {"is_active", 1}, {"selling_price", 12.5}, {"mrp", 15.0}, {"track_serial", 1}});
  // Tea comes first although p1 was stored before it, because a row with neither name nor SKU
  // ranks last even for an empty query. The indexes below depend on that.
  const auto rows = searchProducts(db(), "", 10);
  ASSERT_EQ(rows.size(), 2u);
  // Converting to json goes through the row's to_json, so the checks cover the keys and nulls a
  // screen receives as well as the values read.
  const json tea = rows[0];
  EXPECT_EQ(tea.at("name"), "Tea");
  EXPECT_EQ(tea.at("sellingPrice"), 12.5);
  EXPECT_EQ(tea.at("mrp"), 15.0);
  EXPECT_EQ(tea.at("trackSerial"), true);
  const json nameless = rows[1];
  // A null name turns into empty text, while a null SKU or MRP stays null in the JSON. The tax
  // rate that was not stored reads as 0.
  EXPECT_EQ(nameless.at("name"), "");
  EXPECT_TRUE(nameless.at("sku").is_null());
  EXPECT_TRUE(nameless.at("mrp").is_null());
  EXPECT_EQ(nameless.at("taxRate"), 0);
  EXPECT_EQ(nameless.at("trackSerial"), false);  // 2 is not 1
  EXPECT_EQ(nameless.at("isService"), true);
}

TEST_F(QueriesTest, CustomerSearchRanksNamesAndPhones) {
  customer("c-fresh", "Fresh Mart", "9822000001");
  customer("c-green", "Green Shelf", "9822000002");
  customer("c-shop", "Shop Corner", "9011000003");
  customer("c-mehta", "Mehta Stores", "7775550000");
  customer("c-nine", "Nine Brothers", "7779011000");
  // A balance row is found by the customer's own id. The other customers have none, which the last
  // check of this test relies on.
  put("customer_balances", {{"id", "c-shop"}, {"outstanding", 1250.5}});

  // "Shop Corner" starts with the needle, "Green Shelf" has a word that does, and "Fresh Mart"
  // holds it at the end of a word, giving ranks 0, 1 and 2. Sorting by name alone would give the
  // reverse.
  EXPECT_EQ(idsOf(searchCustomers(db(), "sh", 20)), (Ids{"c-shop", "c-green", "c-fresh"}));
  // A numeric query is a phone: starting with it ranks first, whatever the name.
  EXPECT_EQ(idsOf(searchCustomers(db(), "9011", 20)), (Ids{"c-shop", "c-nine"}));
  // Four phones hold "0000" and none starts with it, so they share a rank and the names decide the
  // order. The phone 7779011000 has three zeros in a row and stays out.
  EXPECT_EQ(idsOf(searchCustomers(db(), "0000", 20)), (Ids{"c-fresh", "c-green", "c-mehta", "c-shop"}));
  EXPECT_EQ(idsOf(searchCustomers(db(), "9822", 20)), (Ids{"c-fresh", "c-green"}));
  const auto shop = searchCustomers(db(), "shop", 20);
  ASSERT_EQ(shop.size(), 1u);
  EXPECT_EQ(shop[0].outstanding, 1250.5);
  EXPECT_FALSE(shop[0].pending);
  // Without a balance row the amount is null and not 0, so a screen can tell "not known" from
  // "owes nothing".
  EXPECT_FALSE(searchCustomers(db(), "mehta", 20)[0].outstanding);
}

TEST_F(QueriesTest, QueuedCustomersComeFirstOnceAndTheLimitAppliesAfter) {
  customer("c-1", "Sharma Traders", "9000000001");
  customer("c-2", "Shah Agencies", "9000000002");
  customer("c-3", "Shinde Stores", "9000000003");
  customer("c-pulled", "Shetty Mart", "9000000004");
  // Everything but the last digit of the minute, so t + "4:00.000Z" gives
  // 2026-12-15T06:04:00.000Z. The stamps compare as text, and the rows are stored out of time
  // order so that the newest must be found by created_at.
  const std::string t = "2026-12-15T06:0";
  queued("r1", "customer.create", R"({"id":"q-old","customerName":"Shiv Old"})", t + "1:00.000Z");
  queued("r2", "customer.create", R"({"id":"q-new","customerName":"Shiv New","phone":"9111"})", t + "5:00.000Z");
  queued("r3", "customer.create", "{not json", t + "6:00.000Z");
  // The same id queued twice gives one row, the newest.
  queued("r4", "customer.create", R"({"id":"q-old","customerName":"Shiv Renamed"})", t + "4:00.000Z");
  // Already brought back by the pull: shown once, from the mirror.
  queued("r5", "customer.create", R"({"id":"c-pulled","customerName":"Shetty Mart"})", t + "3:00.000Z");
  // A queued customer without an id cannot be told apart from others or picked, so it is left out
  // even for an empty part of a match such as "sh" would be. Its name does not hold that needle
  // either.
  queued("r6", "customer.create", R"({"customerName":"No id"})", t + "2:00.000Z");
  // Matches by its phone, since the name has no "sh" in it. Its failed status does not hide it:
  // the customer exists on this computer whether or not the service accepted it.
  queued("r7", "customer.create", R"({"id":"q-phone","customerName":"Bhatia","phone":"98sh"})", t + "0:00.000Z",
         "failed", "Refused");
  // Its customerName would match, but the row belongs to another op. Without the test on op it
  // would come first, being the newest.
  queued("r8", "item.create", R"({"id":"i-1","customerName":"Shelf item"})", t + "7:00.000Z");

  const auto all = searchCustomers(db(), "sh", 50);
  // The three queued rows come newest first: 06:05, 06:04 for the renamed one, then 06:00. The
  // mirrored ones follow by name, since all four start with the needle. The id c-pulled stands
  // among these and not at the front, because a mirrored row wins over its queued copy.
  EXPECT_EQ(idsOf(all), (Ids{"q-new", "q-old", "q-phone", "c-2", "c-1", "c-pulled", "c-3"}));
  EXPECT_TRUE(all[0].pending);
  EXPECT_EQ(all[0].phone, "9111");
  EXPECT_FALSE(all[0].outstanding);
  EXPECT_EQ(all[1].name, "Shiv Renamed");
  EXPECT_FALSE(all[5].pending);

  // Limit 5 with three queued matches: two mirrored rows follow.
  EXPECT_EQ(idsOf(searchCustomers(db(), "sh", 5)), (Ids{"q-new", "q-old", "q-phone", "c-2", "c-1"}));
  // Only the queued rows whose name or phone match the needle.
  EXPECT_EQ(idsOf(searchCustomers(db(), "9111", 50)), (Ids{"q-new"}));
  EXPECT_EQ(idsOf(searchCustomers(db(), "shiv", 50)), (Ids{"q-new", "q-old"}));
  // The plain search puts the queued customers in front in the same way, and the limit cuts its
  // joined list at the same place.
  EXPECT_EQ(idsOf(searchCustomersPlain(db(), "sh", 5)), (Ids{"q-new", "q-old", "q-phone", "c-2", "c-1"}));
}

TEST_F(QueriesTest, AddressCombosKeepOnlyNamedObjects) {
  struct Case {
    std::optional<std::string> text;
    std::vector<std::string> names;
  };
  // A single object outside a list gives nothing. In the last case five entries go in and two come
  // out: one has no name, one is a number, and one has a name that is not text. A bad entry drops
  // out alone and does not spoil its neighbours.
  const std::vector<Case> cases{
      {std::nullopt, {}},
      {"", {}},
      {"not json", {}},
      {R"({"name":"Home"})", {}},
      {R"([{"name":"Home","billTo":"12 MG Road","shipToStateCode":"27"},{"billTo":"x"},5,{"name":7},{"name":"Shop"}])",
       {"Home", "Shop"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.value_or("(null)"));
    std::vector<std::string> names;
    for (const AddressCombo& a : readAddressCombos(c.text)) names.push_back(a.name);
    EXPECT_EQ(names, c.names);
  }
  customer("c-1", "Kulkarni");
  // The customer() helper does not write this column, so it is set afterwards.
  db().run("UPDATE customers SET address_combos = ? WHERE id = 'c-1';",
           {R"([{"name":"Home","billTo":"12 MG Road","shipToStateCode":"27"}])"});
  const json row = searchCustomers(db(), "kul", 5).at(0);
  // The fields missing from the stored text come out as explicit nulls, so a screen finds the same
  // keys on every combination.
  EXPECT_EQ(row.at("addressCombos"),
            json::parse(R"([{"name":"Home","billTo":"12 MG Road","billToGstin":null,"shipTo":null,)"
                        R"("shipToStateCode":"27"}])"));
}

TEST_F(QueriesTest, SuppliersUnitsHsnAndSalespersons) {
  put("suppliers", {{"id", "s-1"}, {"supplier_name", "Metro Distributors"}, {"gstin", "27ABCDE1234F1Z5"}});
  // Its GSTIN holds the needle as well, so what keeps it out of the result is deleted_at.
  put("suppliers",
      {{"id", "s-2"}, {"supplier_name", "Gone Wholesale"}, {"gstin", "27ABCDE9999F1Z5"}, {"deleted_at", "2026-01-01"}});
  EXPECT_EQ(idsOf(searchSuppliers(db(), "abcde", 10)), (Ids{"s-1"}));

  // A null is_active counts as active for units, and 0 hides the row. Products differ: there a row
  // without the flag is not treated as active.
  put("units_of_measure", {{"id", "u-1"}, {"name", "Pieces"}, {"is_active", NUL}});
  put("units_of_measure", {{"id", "u-2"}, {"name", "Boxes"}, {"is_active", 0}});
  put("units_of_measure", {{"id", "u-3"}, {"name", "kg"}, {"is_active", 1}});
  // The order ignores case: "kg" comes before "Pieces", while a plain byte comparison would put
  // the capital P first.
  EXPECT_EQ(idsOf(listUnits(db())), (Ids{"u-3", "u-1"}));

  // The null rate has to survive as null up to the JSON, and the null kind in the next row has to
  // read as "HSN".
  put("hsn_codes", {{"id", "h-2"}, {"code", "998719"}, {"gst_rate", NUL}, {"kind", "SAC"}});
  put("hsn_codes", {{"id", "h-1"}, {"code", "1006"}, {"gst_rate", 5.0}, {"kind", NUL}});
  const auto hsn = listHsnCodes(db());
  ASSERT_EQ(idsOf(hsn), (Ids{"h-1", "h-2"}));
  EXPECT_EQ(hsn[0].kind, "HSN");
  EXPECT_EQ(hsn[0].gstRate, 5.0);
  EXPECT_FALSE(hsn[1].gstRate);
  EXPECT_TRUE(json(hsn[1]).at("gstRate").is_null());

  put("salespersons", {{"id", "sp-2"}, {"name", "rohan"}, {"is_active", 1}});
  put("salespersons", {{"id", "sp-1"}, {"name", "Amit"}, {"is_active", 1}});
  put("salespersons", {{"id", "sp-3"}, {"name", "Imran"}, {"is_active", 0}});
  EXPECT_EQ(idsOf(listSalespersons(db())), (Ids{"sp-1", "sp-2"}));
}

// --- Stock ----------------------------------------------------------------------

TEST_F(QueriesTest, GodownsCountOnlyPositiveBalancesDefaultFirst) {
  put("godowns", {{"id", "g-a"}, {"name", "Annexe"}, {"is_default", 0}, {"is_active", 1}});
  put("godowns", {{"id", "g-main"}, {"name", "Main"}, {"is_default", 1}, {"is_active", 1}});
  put("godowns", {{"id", "g-old"}, {"name", "Closed"}, {"is_default", 0}, {"is_active", 0}});
  put("godowns", {{"id", "g-nul"}, {"name", NUL}, {"is_active", 1}});
  // The godown g-a holds 5, 0 and -2. It counts one item and a quantity of 5; adding the negative
  // balance would give 3.
  put("stock_balances", {{"id", "b1"}, {"product_id", "p1"}, {"godown_id", "g-a"}, {"quantity", 5.0}});
  put("stock_balances", {{"id", "b2"}, {"product_id", "p2"}, {"godown_id", "g-a"}, {"quantity", 0.0}});
  put("stock_balances", {{"id", "b3"}, {"product_id", "p3"}, {"godown_id", "g-a"}, {"quantity", -2.0}});

  const auto rows = listGodowns(db());
  // Main comes before Annexe because it is the default, against the name order. The closed one is
  // left out. The nameless one stands after Annexe, although SQLite sorts nulls first when
  // ascending, and it is shown as "Unnamed".
  ASSERT_EQ(idsOf(rows), (Ids{"g-main", "g-a", "g-nul"}));
  EXPECT_TRUE(rows[0].isDefault);
  EXPECT_EQ(rows[0].items, 0);
  EXPECT_EQ(rows[0].quantity, 0);
  EXPECT_EQ(rows[1].items, 1);
  EXPECT_EQ(rows[1].quantity, 5);
  EXPECT_EQ(rows[2].name, "Unnamed");
}

TEST_F(QueriesTest, StockSummaryEveryGodownOrOne) {
  put("products", {{"id", "p-none"}, {"name", "Apron"}, {"is_active", 1}});
  // Short in one godown and in stock in another, which separates the two readings: -3 + 7 = 4 over
  // all godowns, and -3 when g1 is asked for alone.
  put("products", {{"id", "p-neg"}, {"name", "Bucket"}, {"is_active", 1}, {"cost_price", 12.3456}});
  put("products", {{"id", "p-lvl"}, {"name", "Cup"}, {"is_active", 1}, {"reorder_level", 10.0}});
  put("products", {{"id", "p-val"}, {"name", "Dish"}, {"is_active", 1}, {"cost_price", 12.3456}});
  put("products", {{"id", "p-off"}, {"name", "Ewer"}, {"is_active", 0}});
  put("stock_balances", {{"id", "b1"}, {"product_id", "p-neg"}, {"godown_id", "g1"}, {"quantity", -3.0}});
  put("stock_balances", {{"id", "b2"}, {"product_id", "p-neg"}, {"godown_id", "g2"}, {"quantity", 7.0}});
  put("stock_balances", {{"id", "b3"}, {"product_id", "p-lvl"}, {"godown_id", "g2"}, {"quantity", 10.0}});
  put("stock_balances", {{"id", "b4"}, {"product_id", "p-val"}, {"godown_id", "g1"}, {"quantity", 4.0}});
  put("stock_balances", {{"id", "b5"}, {"product_id", "p-off"}, {"godown_id", "g1"}, {"quantity", 4.0}});

  // With nullopt the balances of all godowns are added up for each active item. Four of the five
  // products come back, by name; Ewer is inactive and stays out although it has a balance.
  const auto all = stockInGodown(db(), std::nullopt);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].productId, "p-none");
  EXPECT_EQ(all[0].quantity, 0);   // nothing anywhere still shows, at zero
  EXPECT_FALSE(all[0].low);        // no reorder level set
  EXPECT_EQ(all[1].quantity, 4);   // -3 + 7
  EXPECT_TRUE(all[2].low);         // 10 at a level of 10
  // The product is 49.3824 and the value is rounded to two decimals. The exact comparison holds
  // because both sides are the double nearest to 49.38.
  EXPECT_EQ(all[3].value, 49.38);  // 4 × 12.3456

  // Asking for one godown leaves out items without stock there: the apron has no balance at all
  // and the cup has one in g2 alone.
  const auto g1 = stockInGodown(db(), std::string{"g1"});
  ASSERT_EQ(g1.size(), 2u);
  EXPECT_EQ(g1[0].productId, "p-neg");
  EXPECT_EQ(g1[0].quantity, -3);  // a negative balance stays
  EXPECT_EQ(g1[1].productId, "p-val");

  EXPECT_EQ(stockInGodown(db(), std::nullopt, "BUCK").size(), 1u);
  EXPECT_EQ(stockInGodown(db(), std::nullopt, "", 2).size(), 2u);
}

TEST_F(QueriesTest, CountSheetIncludesZeroAndStopsAtTheLimit) {
  // Five more than the default limit of 60. The numbers run from 100 to 164, all of three digits,
  // so that text order and number order agree and the first rows of the sheet are known.
  for (int i = 0; i < 65; ++i) {
    const std::string n = std::to_string(100 + i);
    put("products", {{"id", "p" + n}, {"name", "Item " + n}, {"is_active", 1}});
  }
  put("stock_balances", {{"id", "b1"}, {"product_id", "p100"}, {"godown_id", "g1"}, {"quantity", 3.0}});
  put("stock_balances", {{"id", "b2"}, {"product_id", "p100"}, {"godown_id", "g2"}, {"quantity", 9.0}});
  const auto sheet = countableInGodown(db(), "g1");
  ASSERT_EQ(sheet.size(), 60u);
  EXPECT_EQ(sheet[0].quantity, 3);  // this godown only
  EXPECT_EQ(sheet[1].quantity, 0);
  // Item 164 is the last of the 65 and lies beyond the default limit. It is still found, because
  // the needle is applied before the rows are cut off.
  EXPECT_EQ(countableInGodown(db(), "g1", "item 164").size(), 1u);
}

// --- Invoices ----------------------------------------------------------------------

class InvoiceListTest : public QueriesTest {
 protected:
  // The paid amount is worked out from the other two, so total = paid + due in each row. The due
  // date may be null, empty, a plain date or a full timestamp, and the tests use all four.
  void invoice(const std::string& id, const std::string& number, const std::string& date, const SqlValue& due,
               const std::string& status, double total, double dueAmount, const SqlValue& customerId = NUL) {
    put("invoices", {{"id", id},
                     {"invoice_number", number},
                     {"invoice_date", date},
                     {"due_date", due},
                     {"status", status},
                     {"total_amount", total},
                     {"amount_paid", total - dueAmount},
                     {"amount_due", dueAmount},
                     {"customer_id", customerId}});
  }
  // Runs both forms of the list with the same options, checks that they agree, and returns the
  // indexed one. A test that calls this therefore compares the two without saying so; a mismatch
  // is reported with its needle and status, and the test goes on.
  Ids list(const std::string& q, const std::string& status, std::int64_t limit = 500) {
    const InvoiceListOpts opts{.q = q, .status = status, .limit = limit};
    const Ids ids = idsOf(listInvoices(db(), clock, opts));
    EXPECT_EQ(ids, idsOf(listInvoicesPlain(db(), clock, opts))) << "q \"" << q << "\" status " << status;
    return ids;
  }
};

TEST_F(InvoiceListTest, StatusFiltersSearchAndNewestFirst) {
  customer("c-1", "Aarav Patil");
  // Today is 2026-12-15 (UTC).
  invoice("i-yday", "SI-00010", "2026-11-30T10:00:00.000Z", "2026-12-14T12:00:00.000Z", "SENT", 100, 1, "c-1");
  // Past its due date like the row before it, but with nothing left to pay, so it must not count
  // as overdue.
  invoice("i-paid", "SI-00011", "2026-11-30T10:00:00.000Z", "2026-12-14T12:00:00.000Z", "PAID", 100, 0, "c-1");
  invoice("i-today", "SI-00012", "2026-12-01T10:00:00.000Z", "2026-12-15T12:00:00.000Z", "SENT", 50, 50);
  // Refers to a customer that is not stored. The invoice must still be listed, with an empty
  // customer name.
  invoice("i-nodue", "SI-00013", "2026-12-02T10:00:00.000Z", "", "PARTIALLY_PAID", 80, 30, "c-gone");
  invoice("i-nulldue", "SI-00014", "2026-12-02T10:00:00.000Z", NUL, "SENT", 80, 80);
  // Still marked SENT and long past its date, with an amount due of 0. It is neither UNPAID nor
  // OVERDUE, which shows that both are derived from the amount and not from the stored status.
  invoice("i-sent0", "SI-00009", "2026-11-20T10:00:00.000Z", "2026-11-25", "SENT", 70, 0);
  invoice("i-old", "SI-00001", "2026-10-01T10:00:00.000Z", "2026-10-16", "SENT", 40, 40, "c-1");

  struct Case {
    std::string q, status;
    Ids expected;
  };
  // The needle "si-0001" fits the numbers 00010 to 00014 but not 00001, whose text is "si-00001".
  // Of those five, UNPAID then drops the paid one. A customer's name is searched as well as the
  // number, ignoring case.
  const std::vector<Case> cases{
      // Same date: the number that sorts later comes first.
      {"", "", {"i-nulldue", "i-nodue", "i-today", "i-paid", "i-yday", "i-sent0", "i-old"}},
      {"", "OVERDUE", {"i-yday", "i-old"}},
      {"", "UNPAID", {"i-nulldue", "i-nodue", "i-today", "i-yday", "i-old"}},
      {"", "PAID", {"i-paid"}},
      {"PATIL", "", {"i-paid", "i-yday", "i-old"}},
      {"si-0001", "UNPAID", {"i-nulldue", "i-nodue", "i-today", "i-yday"}},
      {"00013", "", {"i-nodue"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("q \"" + c.q + "\" status " + c.status);
    EXPECT_EQ(list(c.q, c.status), c.expected);
  }
  EXPECT_EQ(list("", "", 2), (Ids{"i-nulldue", "i-nodue"}));

  const auto rows = listInvoices(db(), clock, {.q = "", .status = "", .limit = 500});
  // Dereferences the result without a check, so the id must be in rows; the unfiltered list with a
  // limit of 500 holds all seven. It returns a copy of the row.
  const auto find = [&](const std::string& id) {
    return *std::find_if(rows.begin(), rows.end(), [&](const InvoiceRow& r) { return r.id == id; });
  };
  EXPECT_TRUE(find("i-yday").isOverdue);
  EXPECT_EQ(find("i-yday").overdueDays, 1);
  EXPECT_EQ(find("i-yday").customerName, "Aarav Patil");
  EXPECT_FALSE(find("i-paid").isOverdue);
  EXPECT_FALSE(find("i-today").isOverdue);  // due today is not yet overdue
  EXPECT_EQ(find("i-today").overdueDays, 0);
  EXPECT_FALSE(find("i-nodue").isOverdue);
  EXPECT_EQ(find("i-nodue").customerName, "");  // customer not in the mirror
  EXPECT_FALSE(find("i-nulldue").isOverdue);
  // From 16 October to 15 December: 15 days left in October, 30 in November and 15 in December.
  EXPECT_EQ(find("i-old").overdueDays, 60);

  // A day later in UTC the bill due today is overdue, by one day.
  clock.setWall(clock.wallNow() + std::chrono::hours{24});
  // The newly overdue bill comes first because the list is ordered by invoice date, not by how
  // long a bill is overdue.
  EXPECT_EQ(list("", "OVERDUE"), (Ids{"i-today", "i-yday", "i-old"}));

  // Paid bills and those with nothing due are counted too. The billed sum is 100 + 100 + 50 + 80 +
  // 80 + 70 + 40, and the due sum is 1 + 50 + 30 + 80 + 40.
  const InvoiceTotals totals = invoiceTotals(db());
  EXPECT_EQ(totals.count, 7);
  EXPECT_EQ(totals.billed, 520);
  EXPECT_EQ(totals.due, 201);
}

// Overdue is read on this computer's calendar. At 00:10 on 16 December in
// India it is still the 15th in UTC: a bill due on the 15th is overdue, one
// due at 00:30 on the 16th (stamped the 15th in UTC) is not, one due at 22:30
// on the 15th (also stamped the 15th) is.
TEST_F(InvoiceListTest, OverdueIsReadOnTheLocalCalendar) {
  // A date without a time is taken as a calendar day and is not shifted by a time zone.
  invoice("i-plain", "SI-00020", "2026-12-01T10:00:00.000Z", "2026-12-15", "SENT", 10, 10);
  invoice("i-late-night", "SI-00021", "2026-12-01T10:00:00.000Z", "2026-12-15T17:00:00.000Z", "SENT", 10, 10);
  invoice("i-after-midnight", "SI-00022", "2026-12-01T10:00:00.000Z", "2026-12-15T19:00:00.000Z", "SENT", 10, 10);
  // Carries its own offset: 00:20 on the 16th is 18:50 UTC on the 15th. The day that counts is the
  // local one, the 16th, so comparing the UTC date would wrongly call it overdue.
  invoice("i-zoned", "SI-00023", "2026-12-01T10:00:00.000Z", "2026-12-16T00:20:00+05:30", "SENT", 10, 10);
  clock.setWall(clock.wallNow() + std::chrono::minutes{12 * 60 + 10});  // 18:40 UTC, 00:10 on the 16th in India

  // Both have the same invoice date, so the higher number, SI-00021, comes first.
  EXPECT_EQ(list("", "OVERDUE"), (Ids{"i-late-night", "i-plain"}));
  const auto rows = listInvoices(db(), clock, {.q = "", .status = "", .limit = 500});
  // Keyed by id because this part is about the flag and the days of each bill, not about the order
  // of the list.
  std::map<std::string, std::pair<bool, std::int64_t>> overdue;
  for (const InvoiceRow& r : rows) overdue[r.id] = {r.isOverdue, r.overdueDays};
  EXPECT_EQ(overdue["i-plain"], std::make_pair(true, std::int64_t{1}));
  EXPECT_EQ(overdue["i-late-night"], std::make_pair(true, std::int64_t{1}));
  EXPECT_EQ(overdue["i-after-midnight"], std::make_pair(false, std::int64_t{0}));
  EXPECT_EQ(overdue["i-zoned"], std::make_pair(false, std::int64_t{0}));
}

TEST_F(InvoiceListTest, OptionsReadFromJsonWithDefaults) {
  InvoiceListOpts o = json::parse(R"({"q":"si-1","status":"UNPAID"})");
  EXPECT_EQ(o.q, "si-1");
  EXPECT_EQ(o.status, "UNPAID");
  EXPECT_EQ(o.limit, 500);
  // The conversion fills a new set of options, so the earlier q and status do not carry over. A
  // null q reads as empty text, just as a missing one does.
  o = json::parse(R"({"limit":200,"q":null})");
  EXPECT_EQ(o.q, "");
  EXPECT_EQ(o.limit, 200);
  EXPECT_EQ(invoiceTotals(db()).count, 0);
}

TEST_F(QueriesTest, InvoiceAndOrderLinesInStoredOrder) {
  product("p-1", "Tea");
  // The ids z and a are stored in that order, so a list ordered by id would come out reversed and
  // fail.
  put("invoice_items", {{"id", "z"},
                        {"invoice_id", "i-1"},
                        {"product_id", "p-1"},
                        {"quantity", 2.0},
                        {"unit_price", 10.0},
                        {"total_amount", 20.0}});
  put("invoice_items", {{"id", "a"},
                        {"invoice_id", "i-1"},
                        {"product_id", "p-gone"},
                        {"quantity", 1.0},
                        {"unit_price", NUL},
                        {"total_amount", 5.0}});
  // Belongs to another invoice and must not appear among the lines of i-1.
  put("invoice_items", {{"id", "m"}, {"invoice_id", "i-2"}, {"product_id", "p-1"}, {"quantity", 1.0}});
  const auto lines = invoiceLines(db(), "i-1");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].name, "Tea");
  EXPECT_EQ(lines[1].name, "Item");
  // The JSON keys of an invoice line are in snake case, unlike those of the product and customer
  // rows, and a missing price stays null.
  EXPECT_EQ(json(lines[1]), json::parse(R"({"name":"Item","quantity":1.0,"unit_price":null,"total_amount":5.0})"));

  put("sale_order_items", {{"id", "z"}, {"sale_order_id", "so-1"}, {"product_id", "p-gone"}, {"quantity", 3.0}});
  put("sale_order_items",
      {{"id", "a"}, {"sale_order_id", "so-1"}, {"product_id", "p-1"}, {"rate", 9.5}, {"gst_rate", 5.0}});
  const auto order = listSaleOrderLines(db(), "so-1");
  // An order line whose item is unknown has an empty name, where an invoice line says "Item". A
  // quantity or rate that was not stored reads as 0, since these fields are plain numbers.
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(order[0].productName, "");
  EXPECT_EQ(order[0].quantity, 3);
  EXPECT_EQ(order[0].rate, 0);
  EXPECT_EQ(order[1].productName, "Tea");
  EXPECT_EQ(order[1].gstRate, 5);
}

TEST_F(QueriesTest, QueuedDocumentsTotalsAndCustomers) {
  customer("c-1", "Joshi Traders");
  customer("c-blank", NUL);
  const std::string t = "2026-12-15T06:0";
  // Three lines with quantities but no price anywhere. The total must be null and not 0, because a
  // challan without prices is not worth nothing.
  queued(
      "r-challan", "challan.create",
      R"({"customerId":"c-1","items":[{"productId":"a","quantity":1},{"productId":"b","quantity":2},{"quantity":3}]})",
      t + "1:00.000Z");
  // The total is 2 × 50 = 100: the discount in the payload is not taken off.
  queued("r-quote", "challan.create", R"({"customerId":"c-new","items":[{"quantity":2,"rate":50,"discountPct":10}]})",
         t + "2:00.000Z", "failed", "Item not found");
  queued("r-bad", "challan.create", "{oops", t + "3:00.000Z");
  queued(
      "r-mixed", "challan.create",
      R"({"customerId":"c-blank","items":[{"quantity":2,"unitPrice":7,"rate":50},{"rate":null,"quantity":4},{"rate":3}]})",
      t + "0:00.000Z");
  // Here items is text and not a list, so the document is shown with no lines. Its payload can be
  // read, unlike the one of r-bad, and it names no customer.
  queued("r-none", "challan.create", R"({"items":"not a list"})", t + "0:30.000Z");
  queued("r-other", "quotation.create", R"({"items":[]})", t + "9:00.000Z");

  auto rows = listQueuedDocuments(db(), "challan.create");
  ASSERT_EQ(rows.size(), 5u);
  // Still owed though it cannot be read: listed, with nothing taken from it.
  EXPECT_EQ(rows[0].requestId, "r-bad");
  EXPECT_EQ(rows[0].lineCount, 0);
  EXPECT_FALSE(rows[0].total);
  EXPECT_EQ(rows[0].customerName, "\u2014");
  // Drops the unreadable document, so the indexes below start at r-quote and run on by age.
  rows.erase(rows.begin());
  EXPECT_EQ(rows[0].requestId, "r-quote");
  EXPECT_EQ(rows[0].total, 100);
  EXPECT_EQ(rows[0].customerName, "\u2014");  // created offline, not in the mirror
  EXPECT_EQ(rows[0].status, "failed");
  EXPECT_EQ(rows[0].error, "Item not found");
  EXPECT_EQ(rows[1].requestId, "r-challan");
  EXPECT_EQ(rows[1].lineCount, 3);
  EXPECT_FALSE(rows[1].total);
  EXPECT_TRUE(json(rows[1]).at("total").is_null());
  EXPECT_EQ(rows[1].customerName, "Joshi Traders");
  EXPECT_EQ(rows[2].requestId, "r-none");
  EXPECT_EQ(rows[2].lineCount, 0);
  EXPECT_EQ(rows[2].customerName, "\u2014");
  // Of the three lines in r-mixed the first gives 2 × 7, the second has a null rate, and the third
  // has a rate but no quantity. One priced line is enough for the document to have a total.
  EXPECT_EQ(rows[3].total, 14);               // unit price before rate; a null rate counts as none
  EXPECT_EQ(rows[3].customerName, "\u2014");  // in the mirror without a name
  EXPECT_EQ(rows[3].status, "pending");
  // The limit counts the rows read.
  EXPECT_EQ(listQueuedDocuments(db(), "challan.create", 2).size(), 2u);
}

// --- The search index -----------------------------------------------------------

// A mirror with the shapes that trip an index: shared prefixes, words inside
// names, case, inactive rows, missing SKUs and barcodes, non-ASCII text, LIKE's
// wildcard characters in the data, and queued customers.
class SearchIndexTest : public QueriesTest {
 protected:
  // Inserts the given numbers of products, customers and invoices, plus twelve queued customers.
  // The rows depend on the generator's state, so the same seed and the same calls give the same
  // data. Ids start again from 0 on each call, so a second fill needs the mirror emptied first.
  void fill(std::mt19937& rng, int products, int customers, int invoices) {
    const std::vector<std::string> words{"Cable", "cam",  "Camera", "CARTON", "rice",    "Basmati", "USB-C",
                                         "Tea",   "Chai", "é",      "Éclair", "₹ offer", "चाय",     "मसाला",
                                         "50%",   "a_b",  "x",      "Sh",     "shop",    "Shelf",   "Ghee",
                                         "oil",   "Zed",  "q",      "  ",     "21"};
    std::uniform_int_distribution<std::size_t> word(0, words.size() - 1);
    std::uniform_int_distribution<int> pct(0, 99);
    // One to three words joined by blanks, and in about half the cases a number at the end. One of
    // the words is itself two blanks, so some names have runs of blanks or begin or end with them.
    auto name = [&] {
      std::string n;
      const int count = 1 + pct(rng) % 3;
      for (int k = 0; k < count; ++k) n += (k ? " " : "") + words[word(rng)];
      if (pct(rng) < 50) n += " " + std::to_string(pct(rng));
      return n;
    };
    // One transaction for the whole fill; otherwise SQLite would commit after each of the
    // thousands of inserts.
    db().withTransaction([&] {
      for (int i = 0; i < products; ++i) {
        const std::string id = "p-" + std::to_string(i);
        // A single draw decides all the gaps of a row, so they overlap in fixed ways. A draw of 8
        // gives a name, a "ca-" SKU and a barcode on an inactive item; a draw of 0 gives an
        // inactive item with a barcode and neither name nor SKU.
        const int r = pct(rng);
        product(id, r < 2 ? NUL : SqlValue{name()},
                r % 3 == 0 ? NUL : SqlValue{(r % 2 ? "SKU-" : "ca-") + std::to_string(i)},
                r % 4 == 0 ? SqlValue{"89" + std::to_string(1000 + i)} : NUL, r < 10 ? 0 : 1);
      }
      for (int i = 0; i < customers; ++i) {
        const int r = pct(rng);
        customer("c-" + std::to_string(i), r < 2 ? NUL : SqlValue{name()},
                 r % 5 == 0 ? NUL : SqlValue{"98" + std::to_string(100000 + i * 7)});
      }
      // Numbers repeat after 900 invoices and dates after 5, so i-0 and i-900 agree in both sort
      // keys and the two list statements must break the tie alike. Customer ids run 40 past the
      // stored ones: with 3500 customers, i-3500 to i-3539 refer to customers that are not there.
      // The amount due runs through 0, 1 and 2.
      for (int i = 0; i < invoices; ++i)
        put("invoices", {{"id", "i-" + std::to_string(i)},
                         {"invoice_number", "SI-" + std::to_string(10000 + i % 900)},
                         {"invoice_date", "2026-12-" + std::to_string(10 + i % 5)},
                         {"customer_id", "c-" + std::to_string(i % (customers + 40))},
                         {"due_date", i % 4 == 0 ? NUL : SqlValue{"2026-12-" + std::to_string(10 + i % 9)}},
                         {"amount_due", static_cast<double>(i % 3)}});
      // The request ids carry the number of the fill, so a later fill does not repeat them, while
      // the customer ids q-0 to q-11 come back. Rows 0 and 10 share a created_at, as do 1 and 11,
      // which tests ties in the newest-first order.
      for (int i = 0; i < 12; ++i)
        queued("r-" + std::to_string(fills_) + "-" + std::to_string(i), "customer.create",
               json{{"id", "q-" + std::to_string(i)}, {"customerName", name()}, {"phone", "77" + std::to_string(i)}}
                   .dump(),
               "2026-12-15T06:00:0" + std::to_string(i % 10) + ".000Z");
    });
    ++fills_;
  }

  // Gives the fixed needles first and then random ones until there are count of them. A count
  // below the size of the fixed list still returns that whole list.
  std::vector<std::string> needles(std::mt19937& rng, int count) {
    // Chosen for the edges of an index: one or two characters, too short for a trigram; LIKE's "%"
    // and "_"; double quotes, which are syntax in a full-text query; accented and Devanagari text;
    // and blanks at either end, which are trimmed.
    const std::vector<std::string> fixed{"",      "ca",   "CA",   "c",      "Cam",    "cable", "ri",  "é",
                                         "É",     "₹",    "चाय",  "चा",     "%",      "_",     "a_b", "50%",
                                         "%ca",   "c_m",  "sh",   "Sh ",    " shop",  "x",     "q",   "qz",
                                         "sku-1", "SKU-", "ca-1", "891010", "98",     "98100", "7",   "zzz",
                                         "usb-c", "i",    "\"",   "a\"b",   "eclair", "21 ",   "0",   "1"};
    std::vector<std::string> out = fixed;
    const std::string alphabet = "abcdeghilmorstuxzCAS -_%0129";
    const std::vector<std::string> extra{"é", "₹", "च", "ा"};
    // The range covers the bytes of the alphabet and after them the entries of extra. The
    // non-ASCII characters are kept as whole strings, so a needle can never hold half of a UTF-8
    // sequence.
    std::uniform_int_distribution<int> len(1, 6), pick(0, static_cast<int>(alphabet.size() + extra.size()) - 1);
    while (std::ssize(out) < count) {
      std::string n;
      for (int k = len(rng); k > 0; --k) {
        const int p = pick(rng);
        n += p < std::ssize(alphabet) ? std::string(1, alphabet[static_cast<std::size_t>(p)])
                                      : extra[static_cast<std::size_t>(p) - alphabet.size()];
      }
      out.push_back(n);
    }
    return out;
  }

  // Compares the indexed and plain forms of the product, customer and invoice searches for each
  // needle, at small and large limits. An ASSERT leaves this function at the first difference but
  // not the test that called it, so one bad needle does not flood the output.
  void expectSameAsPlain(const std::vector<std::string>& ns) {
    for (const std::string& n : ns) {
      for (const std::int64_t limit : {1, 5, 20, 300}) {
        // The lists are compared in order and after the cut, so a row in the wrong rank fails at a
        // limit of 1 even if both searches find the same set.
        ASSERT_EQ(idsOf(searchProducts(db(), n, limit)), idsOf(searchProductsPlain(db(), n, limit)))
            << "products \"" << n << "\" limit " << limit;
        ASSERT_EQ(idsOf(searchCustomers(db(), n, limit)), idsOf(searchCustomersPlain(db(), n, limit)))
            << "customers \"" << n << "\" limit " << limit;
      }
      for (const char* status : {"", "UNPAID", "OVERDUE"})
        for (const std::int64_t limit : {12, 300}) {
          // 12: the walk over the newest rows stops at a bound inside the table; 300: it takes the whole table.
          const InvoiceListOpts opts{.q = n, .status = status, .limit = limit};
          ASSERT_EQ(idsOf(listInvoices(db(), clock, opts)), idsOf(listInvoicesPlain(db(), clock, opts)))
              << "invoices \"" << n << "\" status " << status << " limit " << limit;
        }
    }
  }

  // Raised at the end of each fill(), and used there to keep the outbox request ids distinct.
  int fills_ = 0;
};

TEST_F(SearchIndexTest, IndexedPathsReturnThePlainStatementsRows) {
  // A fixed seed makes a failure repeatable. The distributions are not laid down by the C++
  // standard, so another standard library may draw other rows from the same seed.
  std::mt19937 rng{20261215};
  // Above the walk's bound, so each way of answering is taken by some needle.
  fill(rng, 4500, 3500, 4000);
  const auto ns = needles(rng, 300);
  expectSameAsPlain(ns);

  // Renames, deletions and a wipe keep the index in step with the rows.
  db().run("UPDATE products SET name = 'Zebra crossing' WHERE rowid % 7 = 0;");
  db().run("UPDATE products SET sku = NULL WHERE rowid % 11 = 0;");
  // SQLite's own upper() changes ASCII letters alone. The search ignores case, so the same rows
  // must still be found although their stored text has changed.
  db().run("UPDATE customers SET customer_name = upper(customer_name) WHERE rowid % 5 = 0;");
  db().run("DELETE FROM products WHERE rowid % 13 = 0;");
  db().run("DELETE FROM invoices WHERE rowid % 3 = 0;");
  // Needles aimed at the rows just changed: the new name at three lengths, the SKUs set to null,
  // the names in capitals, and the invoice numbers thinned out by the delete.
  expectSameAsPlain({"zebra", "ze", "z", "cable", "ca", "sku-2", "shop", "SH", "si-100", ""});

  database.resetLocalData();
  // Counts the terms left in each index itself. A search on an empty mirror would find nothing
  // even if old terms had stayed behind.
  for (const char* fts : {"products_search", "customers_search", "invoices_search"})
    EXPECT_EQ(*db().getFirst(std::string{"SELECT count(*) AS n FROM "} + fts + "_terms;")->integer("n"), 0) << fts;
  EXPECT_TRUE(searchProducts(db(), "ca", 10).empty());
  fill(rng, 500, 300, 300);
  // No word in the filler contains "zebra", so any hit for it would come from an entry that
  // outlived the wipe.
  expectSameAsPlain({"ca", "c", "sh", "é", "98", "si-1", "zebra", ""});
}

// A mirror filled with the triggers dropped (as a first pull fills it) and
// indexed afterwards in short steps: before, during and after the build the
// searches return the plain statements' rows.
TEST_F(SearchIndexTest, ABulkBuildInStepsMatchesThePlainStatementsBeforeDuringAndAfter) {
  std::mt19937 rng{20261216};
  product("p-old", "Old Cable", "OLD-1");  // indexed before the triggers went, then renamed without them
  db().withTransaction([&] { dropSearchIndex(db()); });
  db().run("UPDATE products SET name = 'Renamed Shelf' WHERE id = 'p-old';");
  fill(rng, 4500, 3500, 4000);
  EXPECT_FALSE(searchIndexReady(db()));
  const auto ns = needles(rng, 60);
  expectSameAsPlain(ns);

  SearchIndexBuild build{db(), 700};
  for (int step = 0; step < 3; ++step) ASSERT_TRUE(build.step());
  EXPECT_FALSE(searchIndexReady(db()));  // products half indexed: not read
  expectSameAsPlain({"ca", "cable", "sh", "98", "si-1"});
  int steps = 3;
  while (build.step()) ++steps;
  // ceil(rows / 700) fills per table, then merges until one finds nothing left.
  EXPECT_GE(steps, 7 + 5 + 6 + 3);
  EXPECT_TRUE(searchIndexReady(db()));
  // The tables merge on their own again, as triggers feed them a row at a time.
  for (const char* fts : {"products_search", "customers_search", "invoices_search"})
    EXPECT_EQ(db().getFirst(std::string{"SELECT v FROM "} + fts + "_config WHERE k = 'automerge';")->integer("v"), 4)
        << fts;
  expectSameAsPlain(ns);
  EXPECT_TRUE(searchProducts(db(), "old cable", 5).empty());
  EXPECT_EQ(searchProducts(db(), "renamed", 5).size(), 1u);

  // The triggers it created keep the index in step from then on.
  db().run("UPDATE products SET name = 'Zebra crossing' WHERE rowid % 7 = 0;");
  db().run("DELETE FROM customers WHERE rowid % 3 = 0;");
  expectSameAsPlain({"zebra", "ze", "ca", "98", "sh", ""});
}

// A build given a time budget sizes its fill steps by their pace: far under
// any step's time, every step after the first is the floor; far over it, each
// step doubles the last. Either way the index ends whole.
TEST_F(SearchIndexTest, ABudgetSizesTheStepsAndTheIndexEndsWhole) {
  std::mt19937 rng{20270103};
  db().withTransaction([&] { dropSearchIndex(db()); });
  fill(rng, 3000, 500, 500);
  const auto ns = needles(rng, 40);
  struct Case {
    std::int64_t rows;
    std::chrono::microseconds budget;
    int atLeast, atMost;
  };
  // Fixed steps of 100 would take 30 + 5 + 5 fills and the merges.
  for (const Case c : {Case{1000, std::chrono::microseconds{1}, 1 + 20 + 5 + 5 + 3, 1000},
                       Case{100, std::chrono::seconds{60}, 3, 7 + 3 * 6}}) {
    SearchIndexBuild build{db(), c.rows, c.budget};
    int steps = 0;
    while (build.step()) ++steps;
    EXPECT_GE(steps, c.atLeast) << c.rows;
    EXPECT_LE(steps, c.atMost) << c.rows;
    EXPECT_TRUE(searchIndexReady(db()));
    expectSameAsPlain(ns);
    db().withTransaction([&] { dropSearchIndex(db()); });  // the next case builds from nothing
  }
}

// Built off the loop, on a connection of its own, the index ends whole; a
// write on the app's connection made while it runs lands after the step in
// hand, not after the whole build; and the app reads all along.
TEST_F(SearchIndexTest, ABuildOffTheLoopLetsAWriteInAndEndsWhole) {
  std::mt19937 rng{20270104};
  db().withTransaction([&] { dropSearchIndex(db()); });
  fill(rng, 6000, 3000, 3000);
  const auto ns = needles(rng, 40);
  std::atomic<bool> finished{false};
  std::promise<std::exception_ptr> built;
  {
    // Steps at the floor: well over a hundred of them.
    IndexBuilder builder{db(), std::chrono::microseconds{1}, Checkpointer::BUSY_WAIT_MS, [&](std::exception_ptr e) {
                           finished = true;
                           built.set_value(e);
                         }};
    while (!finished && *db().getFirst("SELECT count(*) AS n FROM products_search_terms;")->integer("n") == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds{1});
    ASSERT_FALSE(finished) << "the build ended before it was seen under way";
    database.setMeta(META.baseUrl, "written meanwhile");
    // The products alone take some sixty steps: the write did not wait for them.
    EXPECT_FALSE(db().getFirst("SELECT 1 AS x FROM sqlite_master WHERE name = 'products_search_insert';"))
        << "the write waited for the table's whole build";
    EXPECT_FALSE(finished) << "the write waited for the whole build";
    EXPECT_FALSE(built.get_future().get());
  }
  EXPECT_EQ(database.getMeta(META.baseUrl), "written meanwhile");
  EXPECT_TRUE(searchIndexReady(db()));
  expectSameAsPlain(ns);
}

// A wipe between two steps (another company signing in) leaves an index that
// matches the emptied mirror, and the rows written after it.
TEST_F(SearchIndexTest, AWipeBetweenStepsLeavesAnIndexOfWhatFollows) {
  std::mt19937 rng{7};
  db().withTransaction([&] { dropSearchIndex(db()); });
  fill(rng, 2000, 500, 500);
  SearchIndexBuild build{db(), 600};
  ASSERT_TRUE(build.step());
  ASSERT_TRUE(build.step());
  database.resetLocalData();
  while (build.step()) {
  }
  EXPECT_TRUE(searchIndexReady(db()));
  EXPECT_TRUE(searchProducts(db(), "ca", 10).empty());
  fill(rng, 300, 200, 200);
  expectSameAsPlain({"ca", "c", "sh", "é", "98", "si-1", ""});
}

TEST_F(SearchIndexTest, AnExistingMirrorIsIndexedByTheUpgrade) {
  product("p-1", "Masala Chai", "MC-1");
  customer("c-1", "Tea Stall");
  // Removes p-1 and c-1, whose names equal those stored next. Anything left of them would show as
  // a second hit below.
  database.resetLocalData();
  product("p-2", "Masala Chai", "MC-2");
  // As a file from before the search index: no index tables, version 3.
  for (const std::string t : {"products", "customers", "invoices"})
    db().exec("DROP TRIGGER " + t + "_search_insert; DROP TRIGGER " + t + "_search_update; DROP TRIGGER " + t +
              "_search_delete; DROP TABLE " + t + "_search_terms; DROP TABLE " + t + "_search;");
  db().exec("DROP TABLE search_wipe; PRAGMA user_version = 3;");
  // Written while the search triggers are gone, so its place in the index can come from the
  // upgrade alone.
  customer("c-2", "Tea Stall");
  Database reopened;
  reopened.configureDb(openSqlite(dir.path()));
  SqliteConnection& again = reopened.getDb();
  // Asks the index table directly, because searchProducts would find the row through the plain
  // statement even if the index were empty. The text "sala" lies inside Masala, so it also shows
  // that inner text is indexed.
  EXPECT_EQ(*again.getFirst("SELECT count(*) AS n FROM products_search WHERE products_search MATCH '\"sala\"';")
                 ->integer("n"),
            1);
  EXPECT_EQ(idsOf(searchProducts(again, "sala", 10)), (Ids{"p-2"}));
  EXPECT_EQ(idsOf(searchCustomers(again, "stall", 10)), (Ids{"c-2"}));
  // One character is too short for a trigram, so this needle takes another way than the one above.
  EXPECT_EQ(idsOf(searchCustomers(again, "t", 10)), (Ids{"c-2"}));
}

// Files written by earlier releases: version 3 (before the search index), with
// a mirrored table from before a column the search index reads.
TEST(OlderFiles, OpenWidenKeepTheirRowsAndAreSearched) {
  // The table is created by oldTable as it once was, without one or more of today's columns, and
  // row puts one record in it. The name serves as the label of a failure.
  struct Case {
    const char* name;
    const char* table;
    const char* oldTable;
    const char* row;
  };
  const std::vector<Case> cases{
      {"products before barcode", "products",
       "CREATE TABLE products (id TEXT PRIMARY KEY NOT NULL, name TEXT, sku TEXT, is_active INTEGER);",
       "INSERT INTO products VALUES ('p-old', 'Old Tea Dust', 'OT-1', 1);"},
      {"products before is_active", "products", "CREATE TABLE products (id TEXT PRIMARY KEY NOT NULL, name TEXT, sku TEXT);",
       "INSERT INTO products VALUES ('p-old', 'Old Tea Dust', 'OT-1');"},
      {"customers before phone", "customers", "CREATE TABLE customers (id TEXT PRIMARY KEY NOT NULL, customer_name TEXT);",
       "INSERT INTO customers VALUES ('c-old', 'Old Mehta Traders');"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    std::vector<std::string> oldColumns;
    {
      // Opened in a block of its own, so this connection is closed before the Database opens the
      // same file.
      SqliteConnection raw{(dir.path() / DB_FILENAME).string()};
      // Runs the first three migrations by hand, which matches the user_version of 3 set below.
      // Opening the file then has the later ones still to run.
      for (std::size_t step = 0; step < 3; ++step)
        for (const std::string& sql : MIGRATIONS()[step].statements) raw.exec(sql);
      raw.exec(std::string{c.oldTable} + c.row);
      raw.exec("INSERT INTO outbox (request_id, op, payload, created_at) VALUES ('r-1', 'customer.create', '{}', 't');"
               "INSERT INTO meta VALUES ('sync.cursor', 'c-9'); PRAGMA user_version = 3;");
      // Read before the upgrade, since the comparison below needs to know which columns were there
      // and in what order.
      for (const Row& col : raw.getAll(std::string{"PRAGMA table_info("} + c.table + ");"))
        oldColumns.push_back(*col.text("name"));
    }
    Database database;
    database.configureDb(openSqlite(dir.path()));
    std::vector<std::string> warnings;
    database.setWarningSink([&](const std::string& w) { warnings.push_back(w); });
    SqliteConnection& db = database.getDb();

    EXPECT_EQ(db.getFirst("PRAGMA user_version;")->integer("user_version"), std::ssize(MIGRATIONS()));
    // The text after << is evaluated only when the check fails, and then the list has at least one
    // warning, so front() is not called on an empty list.
    EXPECT_TRUE(warnings.empty()) << warnings.front();
    // Widened in declaration order: the old columns first, then every declared one it lacked.
    const EntityDef& def = *std::find_if(ENTITIES().begin(), ENTITIES().end(),
                                         [&](const EntityDef& d) { return d.table == c.table; });
    // SQLite adds a new column at the end of a table, so a widened table keeps its old order and
    // does not match the declared one.
    std::vector<std::string> expected = oldColumns;
    for (const auto& col : def.columns)
      if (std::find(oldColumns.begin(), oldColumns.end(), col.column) == oldColumns.end())
        expected.push_back(col.column);
    std::vector<std::string> columns;
    for (const Row& col : db.getAll(std::string{"PRAGMA table_info("} + c.table + ");"))
      columns.push_back(*col.text("name"));
    EXPECT_EQ(columns, expected);
    // The queued document was made on this computer and exists nowhere else until it is sent, so
    // the upgrade must not lose it.
    EXPECT_EQ(*db.getFirst("SELECT count(*) AS n FROM outbox;")->integer("n"), 1);
    EXPECT_FALSE(database.getMeta(META.syncCursor));  // widened: the next pull is a full one
    EXPECT_TRUE(searchIndexReady(db));
    // Checked in each case, so the indexes on the table that was not old are covered too.
    for (const std::string index : {"idx_products_barcode", "idx_products_active_name", "idx_customers_phone"})
      EXPECT_TRUE(db.getFirst("SELECT 1 AS x FROM sqlite_master WHERE name = ?;", {index})) << index;

    if (std::string{c.table} == "customers") {
      EXPECT_EQ(idsOf(searchCustomers(db, "mehta", 10)), (Ids{"c-old"}));
      EXPECT_EQ(idsOf(searchCustomers(db, "ol", 10)), (Ids{"c-old"}));
      // The rest works on products, which this case did not fill.
      continue;
    }
    // A row without the flag is not an active item until the full pull
    // rewrites it; the indexed search agrees with the plain one either way.
    EXPECT_EQ(idsOf(searchProducts(db, "tea", 10)), idsOf(searchProductsPlain(db, "tea", 10)));
    // In the case without is_active the added column is null, so the item is hidden until this
    // line. After it both product cases expect the same hits, by a word of the name and by the
    // start of the SKU.
    db.run("UPDATE products SET is_active = 1;");
    EXPECT_EQ(idsOf(searchProducts(db, "tea", 10)), (Ids{"p-old"}));
    EXPECT_EQ(idsOf(searchProducts(db, "ot-", 10)), (Ids{"p-old"}));
  }
}

// Word prefixes and inner text held by more rows (and words) than the sorted
// paths and the word list take, first met far into the name order: the whole
// name order is walked, with the SKUs that hold the text beside it. Words
// that repeat in a name, or differ only in case, are listed once.
TEST_F(SearchIndexTest, TextOfManyRowsFarIntoTheNameOrderIsFoundInOrder) {
  // The 3500 rows named Aardvark sort first and hold none of the needles, so a walk in name order
  // must pass them all before its first hit. The 21000 shelves each hold "helf" and a word
  // starting with "1", which makes those needles too common for the shorter ways.
  db().withTransaction([&] {
    for (int i = 0; i < 3500; ++i) product("a-" + std::to_string(i), "Aardvark");
    for (int i = 0; i < 21000; ++i) product("s-" + std::to_string(i), "Shelf " + std::to_string(100000 + i));
    product("d-1", "Shelf Shelf shelf 1");
    product("d-2", "Tea 1 Chai 1");
    // Found through its SKU alone. For "helf" that SKU starts with the needle and ranks 0, so Zinc
    // has to come before the thousands of shelves that merely contain it, although its name sorts
    // last.
    product("k-1", "Zinc", "HELF-1");
    product("k-2", "Brass", "shelf-2");
  });
  // Some needles cross a word boundary, as "elf 1" does, so a list of single words cannot answer
  // them. The needle "1 " is trimmed and must give the same rows as "1".
  for (const std::string n : {"1", "10", "shelf", "1 ", "shelf 1", "helf", "elf 1", "f"})
    for (const std::int64_t limit : {1, 12, 300})
      EXPECT_EQ(idsOf(searchProducts(db(), n, limit)), idsOf(searchProductsPlain(db(), n, limit)))
          << "\"" << n << "\" limit " << limit;
  EXPECT_EQ(*db().getFirst("SELECT count(*) AS n FROM products_words WHERE row = (SELECT rowid FROM products"
                           " WHERE id = 'd-1');")
                 ->integer("n"),
            2);  // "Shelf" and "1"
}

// A file from before the word lists (version 5, its trigram tables whole) is
// given them at the next start, filled from the mirror.
TEST_F(SearchIndexTest, AFileWithoutTheWordListsHasThemFilledAtTheNextStart) {
  product("p-1", "Masala Chai", "MC-1");
  product("p-2", "Ginger Chai Masala", "GC-1");
  customer("c-1", "Tea Stall");
  for (const std::string t : {"products", "customers"})
    db().exec("DROP TRIGGER " + t + "_words_insert; DROP TRIGGER " + t + "_words_update; DROP TRIGGER " + t +
              "_words_delete; DROP TABLE " + t + "_words;");
  db().exec("PRAGMA user_version = 5;");
  Database reopened;
  reopened.configureDb(openSqlite(dir.path()));
  SqliteConnection& again = reopened.getDb();
  EXPECT_TRUE(searchIndexReady(again));
  // The first word of a name is not in the list: p-1 gives Chai, and p-2 gives Chai and Masala. A
  // needle that starts the first word starts the whole name, which already ranks 0.
  EXPECT_EQ(*again.getFirst("SELECT count(*) AS n FROM products_words;")->integer("n"), 3);  // Chai, Chai, Masala
  // In both names the needle starts a later word, so they share rank 1 and Ginger comes before
  // Masala.
  EXPECT_EQ(idsOf(searchProducts(again, "chai", 10)), (Ids{"p-2", "p-1"}));
  EXPECT_EQ(idsOf(searchCustomers(again, "st", 10)), (Ids{"c-1"}));
}

TEST_F(SearchIndexTest, WithoutItsTriggersTheIndexIsNotReadAndIsRebuiltAtTheNextStart) {
  product("p-1", "Masala Chai", "MC-1");
  // One missing trigger out of the set is enough to make the index unusable, since rows written
  // from now on would not reach it.
  db().exec("DROP TRIGGER products_search_insert;");
  product("p-2", "Masala Oats", "MO-1");  // not indexed: the trigger is gone
  EXPECT_FALSE(searchIndexReady(db()));
  // Finds p-2 although the index has no entry for it, which shows that the answer came from the
  // table and not from the stale index.
  EXPECT_EQ(idsOf(searchProducts(db(), "masala", 10)), (Ids{"p-1", "p-2"}));
  Database reopened;
  reopened.configureDb(openSqlite(dir.path()));
  SqliteConnection& again = reopened.getDb();
  EXPECT_TRUE(searchIndexReady(again));
  // Looks in the index itself for the row written while the trigger was missing. Creating the
  // trigger again would not be enough: the rows have to be indexed anew.
  EXPECT_EQ(*again.getFirst("SELECT count(*) AS n FROM products_search WHERE products_search MATCH '\"oats\"';")
                 ->integer("n"),
            1);
  EXPECT_EQ(idsOf(searchProducts(again, "oats", 10)), (Ids{"p-2"}));
}

}  // namespace
}  // namespace kovo
