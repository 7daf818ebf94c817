// Invoice numbers against the real stand-in: a copy of the data folder put
// back after the office had taken more of this computer's bills.
#include "core/records/numbering.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/app/ids.h"
#include "core/records/payloads.h"
#include "core/sync/ops.h"
#include "core/sync/outbox.h"
#include "tests/fakes/standin_suite.h"

namespace kovo {
namespace {

namespace fs = std::filesystem;

class NumberingAgainstStandinTest : public testing::StandinSuite {
 protected:
  void SetUp() override {
    StandinSuite::SetUp();
    nlohmann::json again{{"deviceId", device}, {"label", "Windows till"}, {"platform", "windows"}};
    series = till.run(till.api->post("/sync/devices", std::move(again))).at("seriesCode").get<std::string>();
    ASSERT_FALSE(till.sync(device).error);
    bill.customerId = *till.db().getFirst("SELECT id FROM customers ORDER BY id LIMIT 1;")->text("id");
    BillLineInput line;
    line.productId = *till.db()
                          .getFirst(
                              "SELECT id FROM products WHERE is_active = 1 AND is_service = 0 AND "
                              "track_serial = 0 ORDER BY id LIMIT 1;")
                          ->text("id");
    line.quantity = 1;
    line.rate = 100;
    bill.lines.push_back(line);
  }

  // A bill issued here: its number minted and the bill queued.
  std::string issue() {
    const std::string number = nextInvoiceNumber(till.database, till.clock, series);
    enqueueAs(till.db(), till.clock, newUuid(), ops::invoiceCreate,
              buildInvoicePayload(bill, number, till.clock).dump());
    return number;
  }
  std::string numbered(int sequence) {
    std::string digits = std::to_string(sequence);
    return "INV-2026-" + series + "-" + std::string(4 - digits.size(), '0') + digits;
  }
  // Quitting the till closes its file; starting it opens the folder again.
  void quit() { till.database = Database{}; }
  void start() { till.database.configureDb(openSqlite(data())); }
  fs::path data() { return till.dir.path() / "data"; }

  std::string series;
  InvoiceInput bill;
};

TEST_F(NumberingAgainstStandinTest, ARestoredCopyMintsPastTheBillsTheOfficeHolds) {
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(issue(), numbered(i));
  EXPECT_EQ(till.sync(device).pushed, 3);

  // The data folder copied with the till closed, and three more bills sent.
  quit();
  const fs::path copy = till.dir.path() / "copy";
  fs::copy(data(), copy, fs::copy_options::recursive);
  start();
  for (int i = 4; i <= 6; ++i) EXPECT_EQ(issue(), numbered(i));
  EXPECT_EQ(till.sync(device).pushed, 3);

  // The copy put back: its counter says 3, and the pull brings 4 to 6 back.
  quit();
  fs::remove_all(data());
  fs::copy(copy, data(), fs::copy_options::recursive);
  start();
  EXPECT_EQ(till.database.getMeta(META.invoiceSeq), "3");
  ASSERT_FALSE(till.sync(device).error);
  ASSERT_TRUE(till.db().getFirst("SELECT 1 AS x FROM invoices WHERE invoice_number = ?;", {numbered(6)}));

  EXPECT_EQ(issue(), numbered(7));
  const SyncOutcome sent = till.sync(device);
  EXPECT_EQ(sent.pushed, 1);
  EXPECT_EQ(sent.pushFailed, 0);
  EXPECT_EQ(till.count("outbox"), 0);

  const auto skipped = lastSkippedNumbers(till.database);
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->first, numbered(4));
  EXPECT_EQ(skipped->last, numbered(6));
  EXPECT_EQ(skipped->next, numbered(7));
  EXPECT_EQ(skipped->where, "office");
}

}  // namespace
}  // namespace kovo
