/*
 * Checks the document arithmetic against a JSON table of cases, plus a few fixed examples for what
 * the table's form does not suit, such as NaN, negative zero and the JSON output. Each table test
 * takes its cases through section(), which loads the table on first use and refuses a missing or
 * empty section. Rounding is compared exactly, amounts within EPS.
 */
#include "core/records/arithmetic.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace kovo {
namespace {

using nlohmann::json;

// The case table the UI's tests run too, so both sides agree to the paisa.
const json& vectors() {
  // Parsed once and then shared. If the lambda throws, the table stays uninitialised and the next
  // call tries again, so each test that needs it fails by itself.
  static const json table = [] {
    std::ifstream in{std::string{KOVO_VECTORS_DIR} + "/arithmetic.json"};
    if (!in) throw std::runtime_error{"cannot read the arithmetic case table"};
    return json::parse(in);
  }();
  return table;
}

// The reference leads into the static table, so tests may hold it while they loop.
const json& section(const char* name) {
  const json& cases = vectors().at(name);
  // An empty section would make its test pass without checking anything.
  if (!cases.is_array() || cases.empty()) throw std::runtime_error{std::string{"no cases under "} + name};
  return cases;
}

// Line and document amounts are unrounded binary sums, so they may differ in the last bits. This
// tolerance absorbs that and is still far below one paisa, 0.01.
constexpr double EPS = 1e-9;

TEST(Arithmetic, RoundHalfUpFollowsTheCaseTable) {
  for (const json& c : section("roundHalfUp")) {
    const double value = c.at("value");
    const int decimals = c.at("decimals");
    // Exact equality is right here: the result is parsed from short decimal text, just as the
    // expected value is, so both land on the same double.
    EXPECT_EQ(roundHalfUp(value, decimals), c.at("expected").get<double>()) << c.dump();
    if (decimals == 2) {
      EXPECT_EQ(roundMoney(value), c.at("expected").get<double>()) << c.dump();
    }
  }
}

TEST(Arithmetic, RoundHalfUpNeverGivesNegativeZeroAndPassesNonFiniteThrough) {
  // -0.004 is cut to "-0.00", which parses as negative zero. signbit is needed because -0.0 == 0.0
  // would hide a lost sign fix.
  EXPECT_FALSE(std::signbit(roundMoney(-0.004)));
  // NaN is unequal even to itself, so EXPECT_EQ could not check this.
  EXPECT_TRUE(std::isnan(roundMoney(std::nan(""))));
  EXPECT_EQ(roundMoney(HUGE_VAL), HUGE_VAL);
}

TEST(Arithmetic, LineMathFollowsTheCaseTable) {
  for (const json& c : section("lineMath")) {
    const LineAmounts a = lineMath(c.at("line").get<LineFigures>(), c.at("inclusive").get<bool>());
    const json& e = c.at("expected");
    // Adds the case's name to any failure below, since the bare numbers do not tell which case
    // broke.
    SCOPED_TRACE(c.at("name").get<std::string>());
    EXPECT_NEAR(a.gross, e.at("gross").get<double>(), EPS);
    EXPECT_NEAR(a.discAmt, e.at("discAmt").get<double>(), EPS);
    EXPECT_NEAR(a.net, e.at("net").get<double>(), EPS);
    EXPECT_NEAR(a.taxAmt, e.at("taxAmt").get<double>(), EPS);
    EXPECT_NEAR(a.total, e.at("total").get<double>(), EPS);
  }
}

TEST(Arithmetic, LineMathDefaultsToExclusivePricing) {
  // 100 plus 18% is 118; if the default were inclusive, the total would stay 100.
  const LineAmounts a = lineMath({.quantity = 1, .rate = 100, .discountPercent = 0, .gstRate = 18});
  EXPECT_NEAR(a.total, 118, EPS);
}

TEST(Arithmetic, DocTotalsFollowsTheCaseTable) {
  for (const json& c : section("docTotals")) {
    const DocAmounts d = docTotals(c.at("lines").get<std::vector<LineFigures>>(), c.at("inclusive").get<bool>());
    const json& e = c.at("expected");
    SCOPED_TRACE(c.at("name").get<std::string>());
    EXPECT_NEAR(d.sub, e.at("sub").get<double>(), EPS);
    EXPECT_NEAR(d.disc, e.at("disc").get<double>(), EPS);
    EXPECT_NEAR(d.tax, e.at("tax").get<double>(), EPS);
    EXPECT_NEAR(d.total, e.at("total").get<double>(), EPS);
  }
}

TEST(Arithmetic, IsInterStateFollowsTheCaseTable) {
  for (const json& c : section("isInterState")) {
    const json& company = c.at("companyState");
    // A null in the table stands for no state, and below for an undecided answer, which must stay
    // distinct from false.
    const std::optional<std::string> companyState =
        company.is_null() ? std::nullopt : std::optional<std::string>{company.get<std::string>()};
    const std::optional<bool> got = isInterState(companyState, c.at("placeOfSupply").get<std::string>());
    const json& expected = c.at("expected");
    const std::optional<bool> want = expected.is_null() ? std::nullopt : std::optional<bool>{expected.get<bool>()};
    EXPECT_EQ(got, want) << c.dump();
  }
}

TEST(Arithmetic, IndianStatesAreTheThirtyThreeCodesInOrder) {
  ASSERT_EQ(INDIAN_STATES.size(), 33u);
  EXPECT_EQ(INDIAN_STATES.front().code, "01");
  EXPECT_EQ(INDIAN_STATES.back().code, "38");
  std::set<std::string_view> codes;
  for (std::size_t i = 0; i < INDIAN_STATES.size(); ++i) {
    const IndianState& s = INDIAN_STATES[i];
    EXPECT_EQ(s.code.size(), 2u);
    if (i > 0) {
      // Strictly less, so this rules out duplicates as well as disorder. Text order equals number
      // order because each code has two characters.
      EXPECT_LT(INDIAN_STATES[i - 1].code, s.code) << "out of order at " << s.code;
    }
    codes.insert(s.code);
  }
  for (std::string_view unused : {"25", "26", "28", "31", "35"}) EXPECT_FALSE(codes.count(unused)) << unused;
  EXPECT_EQ(stateName("27"), std::optional<std::string_view>{"Maharashtra"});
  EXPECT_EQ(stateName("25"), std::nullopt);
  // The lookup goes from code to name only; a name is not accepted as a key.
  EXPECT_EQ(stateName("Maharashtra"), std::nullopt);
}

TEST(Arithmetic, ResultsCrossAsCamelCaseJson) {
  // ordered_json keeps keys in the order to_json lists them, while plain json would sort them and
  // change the dumped text. The figures: 3 × 100 = 300, less 10% is 270, 18% of that is 48.6,
  // together 318.6.
  const nlohmann::ordered_json line = lineMath({.quantity = 3, .rate = 100, .discountPercent = 10, .gstRate = 18});
  EXPECT_EQ(line.dump(), R"({"gross":300.0,"discAmt":30.0,"net":270.0,"taxAmt":48.6,"total":318.6})");
  const nlohmann::ordered_json doc = DocAmounts{.sub = 1, .disc = 2, .tax = 3, .total = 4};
  EXPECT_EQ(doc.dump(), R"({"sub":1.0,"disc":2.0,"tax":3.0,"total":4.0})");
  const nlohmann::ordered_json state = INDIAN_STATES[0];
  EXPECT_EQ(state.dump(), R"({"code":"01","name":"Jammu & Kashmir"})");
}

}  // namespace
}  // namespace kovo
