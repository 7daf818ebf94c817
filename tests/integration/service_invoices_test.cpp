// The unpaid bills and a bill's PDF through the core, against the real stand-in.
#include "core/records/service_invoices.h"

#include <gtest/gtest.h>

#include "core/app/text.h"
#include "tests/fakes/standin_suite.h"

namespace kovo {
namespace {

using nlohmann::json;

class ServiceInvoicesTest : public testing::StandinSuite {
 protected:
  std::vector<DueInvoice> due(const std::string& q) { return till.run(searchDueInvoices(*till.api, q)); }
};

TEST_F(ServiceInvoicesTest, UnpaidBillsArriveTypedAndTheSearchIsOneValue) {
  const std::vector<DueInvoice> patil = due("  PATIL ");  // trimmed; any case
  ASSERT_FALSE(patil.empty());
  for (const DueInvoice& d : patil) {
    EXPECT_NE(asciiLower(d.customerName).find("patil"), std::string::npos) << d.customerName;
    EXPECT_GT(d.amountDue, 0);
    EXPECT_NEAR(d.amountPaid + d.amountDue, d.totalAmount, 0.01);
    EXPECT_TRUE(d.customerPhone);
    EXPECT_EQ(d.invoiceDate.size(), 24u);
  }
  // Everything owed, 200 at most, newest first.
  const std::vector<DueInvoice> all = due("");
  ASSERT_EQ(all.size(), static_cast<std::size_t>(DUE_SEARCH_LIMIT));
  EXPECT_GE(all.front().invoiceDate, all.back().invoiceDate);
  // Text that would add or replace a parameter is searched for as it is.
  for (const std::string& q : {std::string{"x&onlyDue=0&q="}, std::string{"patil&limit=1"}, std::string{"#patil"}})
    EXPECT_TRUE(due(q).empty()) << q;
  EXPECT_EQ(due(patil[0].invoiceNumber).size(), 1u);
}

TEST_F(ServiceInvoicesTest, AnAnswerNotShapedAsUnpaidBillsIsRefused) {
  const json good{{"id", "inv-1"},        {"invoiceNumber", "SI-1"}, {"customerName", "A"}, {"customerPhone", nullptr},
                  {"invoiceDate", "2026-12-01T06:30:00.000Z"},       {"dueDate", nullptr},  {"totalAmount", 10},
                  {"amountPaid", 0},      {"amountDue", 10}};
  const auto without = [&](const char* field) {
    json bill = good;
    bill.erase(field);
    return json::array({bill});
  };
  const auto with = [&](const char* field, const json& value) {
    json bill = good;
    bill[field] = value;
    return json::array({bill});
  };
  const std::vector<std::pair<std::string, json>> cases = {
      {"list", json{{"data", json::array({good})}}},
      {"bill", json::array({"inv-1"})},
      {"id", with("id", "")},
      {"invoiceNumber", with("invoiceNumber", nullptr)},
      {"customerName", without("customerName")},
      {"customerPhone", with("customerPhone", 9876500001)},
      {"invoiceDate", without("invoiceDate")},
      {"dueDate", with("dueDate", 20261201)},
      {"amountDue", with("amountDue", "10")},
      {"totalAmount", without("totalAmount")},
  };
  for (const auto& [field, body] : cases) {
    standin->admin("POST", "/__admin/status",
                   {{"path", "/api/v1/invoices/search"}, {"status", 200}, {"body", body.dump()}});
    try {
      due("a");
      ADD_FAILURE() << field << " was accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string{e.what()}.find("(" + field + ")"), std::string::npos) << e.what();
    }
  }
  // Absent phone and due date are none, as null ones are.
  json bare = good;
  bare.erase("customerPhone");
  bare.erase("dueDate");
  standin->admin("POST", "/__admin/status",
                 {{"path", "/api/v1/invoices/search"}, {"status", 200}, {"body", json::array({bare}).dump()}});
  const std::vector<DueInvoice> one = due("a");
  ASSERT_EQ(one.size(), 1u);
  EXPECT_FALSE(one[0].customerPhone);
  EXPECT_FALSE(one[0].dueDate);
  EXPECT_EQ(json(one[0]), good);
}

TEST_F(ServiceInvoicesTest, APdfIsFetchedAsBytesWithItsIdKeptToOneSegment) {
  const FileBytes pdf = till.run(invoicePdf(*till.api, "inv-000460"));
  EXPECT_TRUE(pdf.bytes.starts_with("%PDF-"));
  EXPECT_NE(pdf.bytes.find("(Tax Invoice SI-00460)"), std::string::npos);
  EXPECT_EQ(pdf.contentType, "application/pdf");
  // Ids that would reach this very bill, or another route, were they not one segment.
  for (const std::string& odd : {std::string{"../invoices/inv-000460"}, std::string{"inv-000460/pdf?x="},
                                 std::string{".."}, std::string{"x/../inv-000460"}, std::string{"inv-000460#"}}) {
    EXPECT_EQ(till.failureOf(invoicePdf(*till.api, odd)), "ApiError: Request failed (404) (404)") << odd;
  }
  EXPECT_EQ(till.failureOf(invoicePdf(*till.api, "o-inv-000001")), "ApiError: Request failed (404) (404)");
  EXPECT_THROW(till.run(invoicePdf(*till.api, "")), std::invalid_argument);
}

TEST_F(ServiceInvoicesTest, WithTheLineDownBothAreOffline) {
  standin->admin("POST", "/__admin/drop", {{"path", "/api/v1/invoices/"}});
  EXPECT_EQ(till.failureOf(searchDueInvoices(*till.api, "patil")), "OfflineError: No connection.");
  EXPECT_EQ(till.failureOf(invoicePdf(*till.api, "inv-000460")), "OfflineError: No connection.");
}

}  // namespace
}  // namespace kovo
