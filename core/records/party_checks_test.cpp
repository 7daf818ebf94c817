#include "core/records/party_checks.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "core/app/validation.h"
#include "core/records/payloads.h"
#include "tests/fakes/virtual_clock.h"

namespace kovo {
namespace {

using nlohmann::json;

// The case table the document's tests run too, so the form's hint is the core's refusal.
const json& section(const char* name) {
  static const json table = [] {
    std::ifstream in{std::string{KOVO_VECTORS_DIR} + "/party_fields.json"};
    if (!in) throw std::runtime_error{"cannot read the party field case table"};
    return json::parse(in);
  }();
  const json& cases = table.at(name);
  // An empty section would make its test pass without checking anything.
  if (!cases.is_array() || cases.empty()) throw std::runtime_error{std::string{"no cases under "} + name};
  return cases;
}

std::string textOf(const json& c) {
  std::string text;
  for (int i = 0; i < c.value("times", 1); ++i) text += c.at("text").get<std::string>();
  return text;
}

void expectFault(const std::optional<FieldFault>& got, const json& c) {
  if (!c.contains("fault")) {
    EXPECT_FALSE(got) << c.dump() << " → " << (got ? got->text : "");
    return;
  }
  ASSERT_TRUE(got) << c.dump();
  EXPECT_EQ(got->text, c.at("fault").get<std::string>()) << c.dump();
  EXPECT_EQ(got->shortOnly, c.value("shortOnly", false)) << c.dump();
}

TEST(PartyChecks, FieldsFollowTheCaseTable) {
  for (const json& c : section("gstin")) expectFault(gstinFault(textOf(c)), c);
  for (const json& c : section("pincode")) expectFault(pincodeFault(textOf(c)), c);
  for (const json& c : section("name")) expectFault(nameFault(textOf(c)), c);
  for (const json& c : section("count")) expectFault(countFault(c.at("value").get<double>()), c);
  for (const json& c : section("phone")) {
    const std::string text = textOf(c);
    expectFault(phoneFault(text), c);
    if (c.contains("sends")) {
      EXPECT_EQ(phoneDigits(text), c.at("sends").get<std::string>()) << c.dump();
    }
  }
}

TEST(PartyChecks, GstinCheckCharacterCatchesOneChangedCharacter) {
  const std::string valid = "27ABCDE1234F1Z0";
  EXPECT_EQ(gstinCheckCharacter(valid.substr(0, 14)), '0');
  // Any one of the first 14 characters changed gives another check character.
  for (std::size_t i = 0; i < 14; ++i) {
    std::string changed = valid.substr(0, 14);
    changed[i] = changed[i] == 'A' ? 'B' : 'A';
    EXPECT_NE(gstinCheckCharacter(changed), '0') << changed;
  }
  EXPECT_EQ(gstinCheckCharacter("27abcde1234f1z"), '\0');
}

template <class T>
T input(const char* text) {
  return json::parse(text).get<T>();
}

// The field a builder's refusal names, or "" when it builds.
template <class F>
std::string refusedField(F build) {
  try {
    build();
  } catch (const ValidationError& e) {
    return e.field();
  }
  return "";
}

TEST(PartyChecks, BuildersRefuseWhatCannotBeRightNamingTheField) {
  const std::string longName(101, 'x');
  struct Case {
    const char* what;
    std::string fields;  // added to a customer that builds
    const char* field;   // named by the refusal; "" when it builds
  };
  const std::vector<Case> cases{
      {"a customer that can be right", R"("phone": "+91 98765 43210", "gstin": "27abcde1234f1z0", "pincode": "411001")",
       ""},
      {"a GSTIN whose check character is wrong", R"("gstin": "27ABCDE1234F1Z5")", "gstin"},
      {"a phone of five digits", R"("phone": "98765")", "phone"},
      {"a PIN code of two digits", R"("pincode": "30")", "pincode"},
      {"a name of 101 characters", R"("customerName": ")" + longName + R"(")", "customerName"},
      {"a named combination's wrong GSTIN",
       R"("addressCombos": [{"name": "HO", "billTo": "", "billToGstin": "", "shipTo": "", "shipToStateCode": ""},
                            {"name": "Plant", "billTo": "", "billToGstin": "27ABCDE1234F1Z5", "shipTo": "", "shipToStateCode": ""}])",
       "addressCombos.1.billToGstin"},
      {"a wrong GSTIN on a combination not sent",
       R"("addressCombos": [{"name": " ", "billTo": "", "billToGstin": "27ABCDE1234F1Z5", "shipTo": "", "shipToStateCode": ""}])",
       ""},
  };
  for (const Case& c : cases) {
    const std::string text = R"({"id": "c1", "customerName": "Asha Traders", )" + c.fields + "}";
    EXPECT_EQ(refusedField([&] { buildCustomerPayload(json::parse(text).get<CustomerInput>()); }), c.field) << c.what;
  }
  EXPECT_EQ(
      refusedField([] {
        buildQuickCustomerPayload(input<QuickCustomerInput>(R"({"customerName": "A", "gstin": "29AAAPL1234C1ZB"})"));
      }),
      "gstin");
  EXPECT_EQ(refusedField([] {
              buildQuickCustomerPayload(input<QuickCustomerInput>(R"({"customerName": "A", "phone": "12345"})"));
            }),
            "phone");
  ItemInput item;
  item.name = longName;
  EXPECT_EQ(refusedField([&] { buildItemPayload(item); }), "name");
  item.name = std::string(100, 'x');
  EXPECT_EQ(refusedField([&] { buildItemPayload(item); }), "");
}

TEST(PartyChecks, PhoneGoesAsItsTenDigits) {
  const auto sent = buildQuickCustomerPayload(
      input<QuickCustomerInput>(R"({"id": "q", "customerName": "A", "phone": " +91 98450-22222 "})"));
  EXPECT_EQ(sent.at("phone"), "9845022222");
}

TEST(PartyChecks, NegativeCountIsRefusedNotSentAsItsSize) {
  asio::io_context io;
  testing::VirtualClock clock{io};
  const auto count = input<StockCountInput>(R"({"godownId": "g1", "lines": [
      {"productId": "p1", "countedQty": 3, "countedAgainstQty": 2},
      {"productId": "p2", "countedQty": -5, "countedAgainstQty": 2}]})");
  try {
    buildStockCountPayload(count, clock);
    FAIL() << "a count of -5 was built";
  } catch (const ValidationError& e) {
    EXPECT_EQ(e.field(), "lines.1.countedQty");
    EXPECT_STREQ(e.what(), "A count cannot be below 0.");
  }
}

}  // namespace
}  // namespace kovo
