/*
 * Feeds whole answers, written as JSON literals, to readPulledPage and checks the stored values,
 * the refusals and the limits of whole numbers. Refused answers are matched on their exact
 * sentence, so a page turned down for the wrong reason fails too. The last test covers the depth
 * check and the bounded parse from json_bounds.h, working on plain strings without a page.
 */
#include "core/sync/page_reader.h"

#include <gtest/gtest.h>

#include "core/app/json_bounds.h"

namespace kovo {
namespace {

// Looks a value up by its service field name, so the tests hold no column positions. A name the
// table lacks throws, which fails the test instead of reading some other column.
SqlValue column(const PulledEntity& e, const PulledRow& row, const std::string& field) {
  for (std::size_t i = 0; i < e.table->columns.size(); ++i)
    if (e.table->columns[i].first == field) return row.values[i];
  throw std::out_of_range{field};
}

TEST(PageReader, ValuesLandInColumnOrderAsTheyWillBeStored) {
  // The cursor stands last and the unknown "extra" and "gizmos" hold nested values, so the reader
  // must step over both and still find its place again.
  const PulledPage page = readPulledPage(R"({
    "more": true, "reset": false, "extra": {"nested": [1, {"x": null}]},
    "entities": {
      "gizmos": [{"id": "g1", "deep": {"a": [1, 2]}}],
      "customers": [{"id": "c1", "customerName": "Asha \"A\" Stores", "creditLimit": 5000, "creditDays": 30.5,
                     "addressCombos": [{"billTo": "Pune", "tags": ["main", true, null, 2.5]}, []],
                     "unknownField": {"ignored": true}, "gstin": null}],
      "products": [{"id": 42, "name": "Tea", "isActive": true, "isService": false, "mrp": 12.5},
                   {"id": "old", "deletedAt": "2026-12-01T00:00:00.000Z"},
                   {"id": "kept", "deletedAt": ""}],
      "invoices": []
    },
    "cursor": "c9"})");
  EXPECT_EQ(page.cursor, "c9");
  EXPECT_TRUE(page.more);
  EXPECT_FALSE(page.reset);
  // The three are customers, products and invoices: an empty list still gets its entry. The rows
  // are 1 + 3 + 0 = 4.
  ASSERT_EQ(page.entities.size(), 3u);  // gizmos skipped; order kept
  EXPECT_EQ(page.rows(), 4);

  const PulledEntity& customers = page.entities[0];
  EXPECT_EQ(customers.table->table, "customers");
  const PulledRow& c = customers.rows[0];
  EXPECT_EQ(c.values.size(), customers.table->columns.size());
  EXPECT_EQ(std::get<std::string>(c.values[0]), "c1");
  EXPECT_EQ(std::get<std::string>(column(customers, c, "customerName")), "Asha \"A\" Stores");
  EXPECT_EQ(std::get<std::int64_t>(column(customers, c, "creditLimit")), 5000);
  EXPECT_DOUBLE_EQ(std::get<double>(column(customers, c, "creditDays")), 30.5);
  // The spaces between tokens are gone, while key order and the spelling of true, null and 2.5
  // stay. Inside structured text a boolean is not turned into 1.
  EXPECT_EQ(std::get<std::string>(column(customers, c, "addressCombos")),
            R"([{"billTo":"Pune","tags":["main",true,null,2.5]},[]])");
  EXPECT_TRUE(std::holds_alternative<std::nullptr_t>(column(customers, c, "gstin")));
  EXPECT_TRUE(std::holds_alternative<std::nullptr_t>(column(customers, c, "phone")));  // absent

  const PulledEntity& products = page.entities[1];
  const PulledRow& tea = products.rows[0];
  // The answer gave the number 42; ids are held as text whichever way they arrive.
  EXPECT_EQ(std::get<std::string>(tea.values[0]), "42");
  EXPECT_EQ(std::get<std::int64_t>(column(products, tea, "isActive")), 1);
  EXPECT_EQ(std::get<std::int64_t>(column(products, tea, "isService")), 0);
  EXPECT_FALSE(tea.deleted);
  EXPECT_TRUE(products.rows[1].deleted);
  EXPECT_FALSE(products.rows[2].deleted);  // an empty stamp is no deletion
  EXPECT_TRUE(page.entities[2].rows.empty());
}

TEST(PageReader, RefusesWhatCannotBeWrittenSafely) {
  // Each body breaks one rule. In the pair {"id": "p1"}, {"name": "B"} the second record must not
  // inherit the first one's id, and its lack of one refuses the good record as well.
  const std::pair<const char*, const char*> cases[] = {
      {"", "The server's sync answer could not be read."},
      {"<html>Bad gateway</html>", "The server's sync answer could not be read."},
      {"[1, 2]", "The server's sync answer could not be read."},
      {R"({"cursor": "c1", "entities": {"products": [{"id": "p1"})", "The server's sync answer could not be read."},
      {R"({"entities": {}})", "The server's sync answer has no cursor."},
      {R"({"cursor": null, "entities": {}})", "The server's sync answer has no cursor."},
      {R"({"cursor": "c1", "entities": []})", "The server's sync answer is malformed."},
      {R"({"cursor": "c1", "entities": {"products": {"id": "p1"}}})", "The server's sync answer is malformed."},
      {R"({"cursor": "c1", "entities": {"products": 7}})", "The server's sync answer is malformed."},
      {R"({"cursor": "c1", "entities": {"products": ["p1"]}})", "The server's sync answer is malformed."},
      {R"({"cursor": "c1", "entities": {"products": [{"id": "p1"}, {"name": "B"}]}})",
       "The server sent a record without an id; the page was not saved."},
      {R"({"cursor": "c1", "entities": {"products": [{"id": ""}]}})",
       "The server sent a record without an id; the page was not saved."},
  };
  // A row whose field nests 100 000 deep: the page is refused whole.
  const std::string deep = R"({"cursor": "c1", "entities": {"customers": [{"id": "c1", "addressCombos": )" +
                           std::string(100000, '[') + std::string(100000, ']') + "}]}}";
  // The literals are copied into owning strings so that the generated deep body can join the same
  // loop. In that body four levels are already open before the field's first bracket.
  std::vector<std::pair<std::string, std::string>> all(std::begin(cases), std::end(cases));
  all.emplace_back(deep, "The server's sync answer nests too deeply to read.");
  for (const auto& [body, error] : all) {
    try {
      readPulledPage(body);
      // Only 200 characters are printed, as the deep body is over 200 000 long.
      ADD_FAILURE() << "accepted: " << body.substr(0, 200);
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), error) << body.substr(0, 200);
    }
  }
  // Unknown entities may hold anything; a numeric cursor is kept as text.
  const PulledPage odd = readPulledPage(R"({"cursor": 17, "entities": {"gizmos": 5, "widgets": {"a": [1]}}})");
  // "gizmos" is a bare number and "widgets" an object; neither is a known entity, so the list rule
  // does not apply to them.
  EXPECT_EQ(odd.cursor, "17");
  EXPECT_EQ(odd.rows(), 0);
}

// Found by the pull-page fuzzer: a whole number past 64 signed bits was cast
// and stored as a negative one. Its digits go to SQLite, which keeps them in
// a text column and makes a real of them in a numeric one.
TEST(PageReader, WholeNumbersKeepTheirValueAtAnySize) {
  // The values sit on both sides of the signed 64-bit limits. 9223372036854775807 is the largest
  // kept as an integer, and one more turns to text; -9223372036854775808 is the smallest and still
  // fits.
  const PulledPage page = readPulledPage(R"({"cursor": "c1", "entities": {"products": [
    {"id": 18446744073709551615, "mrp": 18446744073709551615},
    {"id": "p2", "mrp": 9223372036854775807},
    {"id": -9223372036854775808, "mrp": 9223372036854775808},
    {"id": "p4", "mrp": -9223372036854775808}]}})");
  const PulledEntity& products = page.entities.at(0);
  ASSERT_EQ(products.rows.size(), 4u);
  const auto& rows = products.rows;
  // An id this large keeps all its digits, as it is taken from the number's text and not from a
  // cast.
  EXPECT_EQ(std::get<std::string>(rows[0].values[0]), "18446744073709551615");
  EXPECT_EQ(std::get<std::string>(column(products, rows[0], "mrp")), "18446744073709551615");
  EXPECT_EQ(std::get<std::int64_t>(column(products, rows[1], "mrp")), INT64_MAX);
  EXPECT_EQ(std::get<std::string>(rows[2].values[0]), "-9223372036854775808");
  EXPECT_EQ(std::get<std::string>(column(products, rows[2], "mrp")), "9223372036854775808");
  // As a column value the smallest integer stays an integer; the same number used as an id two
  // lines above is text.
  EXPECT_EQ(std::get<std::int64_t>(column(products, rows[3], "mrp")), INT64_MIN);
}

TEST(JsonBounds, DepthIsCountedOutsideStringsOnly) {
  // The two strings sit either side of the limit: 64 open levels pass and 65 do not. One uses
  // brackets and the other braces, since both kinds count.
  const std::string ok64 = std::string(64, '[') + std::string(64, ']');
  const std::string deep65 = std::string(65, '{') + std::string(65, '}');
  const std::pair<std::string, bool> cases[] = {
      {ok64, true},
      {deep65, false},
      {R"({"a": "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["})", true},
      {std::string{"{\"a\": \"\\\\\""} + std::string(70, '['), false},  // an escaped backslash, then the quote ends it
      {std::string{"{\"a\": \"\\\""} + std::string(70, '[') + "\"}", true},  // an escaped quote does not
  };
  // Brackets inside a string add nothing, so the third case is only one level deep. In the fourth
  // the string ends before the 70 brackets, which therefore count; in the fifth the escaped quote
  // keeps them inside it.
  for (const auto& [text, within] : cases) EXPECT_EQ(jsonDepthWithin(text), within) << text;
  // Text past the limit comes back as a discarded value, not as an exception, so a caller has to
  // test for it. Text at the limit parses and dumps back unchanged.
  EXPECT_TRUE(parseBounded(deep65).is_discarded());
  EXPECT_EQ(parseBounded(ok64).dump(), ok64);
}

}  // namespace
}  // namespace kovo
