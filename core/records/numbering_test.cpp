#include "core/records/numbering.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "core/sync/outbox.h"
#include "tests/fakes/temp_dir.h"
#include "tests/fakes/virtual_clock.h"

namespace kovo {
namespace {

using namespace std::chrono;
using testing::TempDir;
using testing::VirtualClock;

class NumberingTest : public ::testing::Test {
 protected:
  NumberingTest() { database.configureDb(openSqlite(dir.path())); }

  // The operation can be changed to show that only invoice.create rows are read for numbers.
  void queueBill(const nlohmann::json& payload, const std::string& op = "invoice.create") {
    enqueue(database.getDb(), clock, op, payload);
  }
  // Inserts the row directly because enqueue takes JSON and could not carry broken text. The
  // static count keeps request ids distinct, and their "raw-" start lets a test leave these rows
  // out of an update.
  void queueRaw(const std::string& payloadText) {
    static int n = 0;
    database.getDb().run("INSERT INTO outbox (request_id, op, payload, created_at) VALUES (?, 'invoice.create', ?, ?);",
                         {"raw-" + std::to_string(++n), payloadText, clock.nowIso()});
  }
  std::optional<std::string> counter() { return database.getMeta(META.invoiceSeq); }

  TempDir dir;
  Database database;
  asio::io_context io;
  VirtualClock clock{io};  // 2026-12-15, noon in India
};

// A counter of none means no stored row. The expected counter is the plain number, without the
// padding to four digits.
struct MintCase {
  const char* name;
  std::optional<std::string> counter;
  std::vector<std::string> queued;
  std::string expected;
  std::string expectedCounter;
};

TEST_F(NumberingTest, MintsFromTheLargerOfCounterAndQueuedBills) {
  // For the restored counter, max(7, 12) + 1 = 13. A10 is not mistaken for A1 because the prefix
  // ends in a dash, and "0020b" counts as 20 while "xyz" counts as 0.
  const std::vector<MintCase> cases{
      {"fresh machine", std::nullopt, {}, "INV-2026-A1-0001", "1"},
      {"restored counter behind the queue",
       "7",
       {"INV-2026-A1-0010", "INV-2026-A1-0012", "INV-2026-A1-0011"},
       "INV-2026-A1-0013",
       "13"},
      {"counter ahead of the queue", "15", {"INV-2026-A1-0009"}, "INV-2026-A1-0016", "16"},
      {"past four digits", "9999", {}, "INV-2026-A1-10000", "10000"},
      {"other series, longer series, other year ignored",
       "3",
       {"INV-2026-B1-0050", "INV-2026-A10-0040", "INV-2025-A1-0099"},
       "INV-2026-A1-0004",
       "4"},
      {"leading digits after the prefix count",
       "3",
       {"INV-2026-A1-0020b", "INV-2026-A1-xyz"},
       "INV-2026-A1-0021",
       "21"},
  };
  // The cases share one database, and the mark of the previous mint stays in it. A case must not
  // start with the counter the one before it ended on, or the mark would match and its queued
  // bills would not be read.
  for (const MintCase& c : cases) {
    SCOPED_TRACE(c.name);
    database.getDb().exec("DELETE FROM outbox;");
    database.setMeta(META.invoiceSeq, c.counter);
    for (const std::string& number : c.queued) queueBill({{"invoiceNumber", number}, {"customerId", "c1"}});
    EXPECT_EQ(nextInvoiceNumber(database, clock, "A1"), c.expected);
    EXPECT_EQ(counter(), c.expectedCounter);
  }
}

TEST_F(NumberingTest, TheNewYearKeepsTheCounterAndIgnoresLastYearsQueue) {
  database.setMeta(META.invoiceSeq, "158");
  // Were the year not part of the match, this bill would push the result to 201.
  queueBill({{"invoiceNumber", "INV-2026-A1-0200"}});
  // 20:00 UTC on 31 December is already 1 January in India: the local year decides.
  clock.setWall(sys_days{2026y / December / 31} + hours{20});
  EXPECT_EQ(nextInvoiceNumber(database, clock, "A1"), "INV-2027-A1-0159");
  EXPECT_EQ(counter(), "159");
}

TEST_F(NumberingTest, UnreadableAndForeignQueuedRowsAreSkipped) {
  database.setMeta(META.invoiceSeq, "2");
  // These three give no usable number: invalid JSON, a number instead of a string, and an array
  // without the key. The payment below would give 78 if the operation were not checked.
  queueRaw("{not json");
  queueRaw(R"({"invoiceNumber": 42})");
  queueRaw(R"(["INV-2026-A1-0090"])");
  queueBill({{"invoiceNumber", "INV-2026-A1-0077"}}, "payment.create");
  // A refused bill parked as failed still went to the customer with its number.
  queueBill({{"invoiceNumber", "INV-2026-A1-0005"}});
  database.getDb().exec(
      "UPDATE outbox SET status = 'failed' WHERE op = 'invoice.create' AND request_id NOT LIKE 'raw-%';");
  EXPECT_EQ(nextInvoiceNumber(database, clock, "A1"), "INV-2026-A1-0006");
}

TEST_F(NumberingTest, ABillSetAsideKeepsItsNumber) {
  database.setMeta(META.invoiceSeq, "2");
  queueBill({{"invoiceNumber", "INV-2026-A1-0008"}});
  SqliteConnection& db = database.getDb();
  db.exec("UPDATE outbox SET status = 'failed', attempts = 5, last_error = 'Number already used';");
  setAsideOp(db, clock, *db.getFirst("SELECT request_id FROM outbox;")->text("request_id"));
  // The bill has left the queue, so its 8 can only be found in outbox_set_aside. Without that
  // table the next number would be 3.
  ASSERT_EQ(queueStatus(db).failed, 0);
  EXPECT_EQ(nextInvoiceNumber(database, clock, "A1"), "INV-2026-A1-0009");
}

TEST_F(NumberingTest, ConsecutiveMintsNeverRepeatAndTheQueuedBillCounts) {
  const std::string first = nextInvoiceNumber(database, clock, "ZZ99");
  queueBill({{"invoiceNumber", first}});
  // Even with the counter lost (a reinstall), the queued bill keeps its number taken.
  database.setMeta(META.invoiceSeq, std::nullopt);
  // The missing counter reads as 0 and no longer fits the mark left at 1, so the queue is read and
  // gives 1 + 1 = 2. That number is never queued; the third mint gets past it through the stored
  // counter alone.
  const std::string second = nextInvoiceNumber(database, clock, "ZZ99");
  const std::string third = nextInvoiceNumber(database, clock, "ZZ99");
  EXPECT_EQ(first, "INV-2026-ZZ99-0001");
  EXPECT_EQ(second, "INV-2026-ZZ99-0002");
  EXPECT_EQ(third, "INV-2026-ZZ99-0003");
}

// The counter is wiped when another company signs in, but the bills the
// previous company queued here are still waiting: a series of the same name
// must not mint their numbers again.
TEST_F(NumberingTest, AfterACompanySwitchTheQueueIsReadAgain) {
  database.adoptSession("Asha", std::string{"company-1"}, std::string{"OWNER"});
  for (int i = 0; i < 3; ++i) queueBill({{"invoiceNumber", nextInvoiceNumber(database, clock, "A")}});
  database.adoptSession("Ravi", std::string{"company-2"}, std::string{"OWNER"});
  // With the counter gone the mark cannot match, so the three queued bills are read and the next
  // number is 4.
  EXPECT_FALSE(counter());
  EXPECT_EQ(nextInvoiceNumber(database, clock, "A"), "INV-2026-A-0004");
}

struct SeenCase {
  const char* name;
  std::optional<std::string> counter;
  std::vector<std::string> pulled;  // the mirror's invoices
  std::vector<std::string> synced;  // what the office gave back for sent bills
  std::string expected;
};

// A restored or copied file, or a reset, leaves the counter behind bills this
// computer already sent: the office holds them, and the till must not mint
// their numbers again.
TEST_F(NumberingTest, NumbersTheOfficeHoldsAreNeverMintedAgain) {
  const std::vector<SeenCase> cases{
      {"restored copy: the mirror is ahead",
       "3",
       {"INV-2026-A1-0004", "INV-2026-A1-0006", "INV-2026-A1-0005"},
       {},
       "INV-2026-A1-0007"},
      {"counter lost: synced_refs is ahead", std::nullopt, {}, {"INV-2026-A1-0009"}, "INV-2026-A1-0010"},
      {"past four digits the longer number is higher",
       "2",
       {"INV-2026-A1-9999", "INV-2026-A1-10000", "INV-2026-A1-0999"},
       {},
       "INV-2026-A1-10001"},
      {"other series, years and shapes are not ours",
       "3",
       {"INV-2026-A10-0040", "INV-2026-B1-0050", "INV-2025-A1-0099", "INV-2026-A1-00050", "INV-2026-A1-0099x",
        "INV-2026-A1-99999999999999999999", "INV-2026-0077"},
       {"INV-2026-B1-0090"},
       "INV-2026-A1-0004"},
      {"a stepped-over shape does not hide a lower number",
       "1",
       {"INV-2026-A1-0042", "INV-2026-A1-99x9", "INV-2026-A1-9x99"},
       {},
       "INV-2026-A1-0043"},
      {"counter ahead of everything", "20", {"INV-2026-A1-0012"}, {"INV-2026-A1-0015"}, "INV-2026-A1-0021"},
  };
  for (const SeenCase& c : cases) {
    SCOPED_TRACE(c.name);
    SqliteConnection& db = database.getDb();
    db.exec("DELETE FROM invoices; DELETE FROM synced_refs;");
    database.setMeta(META.invoiceSeq, c.counter);
    database.setMeta(META.invoiceSeqChecked, std::nullopt);
    int id = 0;
    for (const std::string& number : c.pulled)
      db.run("INSERT INTO invoices (id, invoice_number) VALUES (?, ?);", {"inv-" + std::to_string(++id), number});
    for (const std::string& number : c.synced)
      db.run(
          "INSERT INTO synced_refs (request_id, op, record_id, number, synced_at) VALUES (?, 'invoice.create', ?, "
          "?, ?);",
          {"req-" + std::to_string(++id), "rec", number, clock.nowIso()});
    EXPECT_EQ(previewInvoiceNumber(database, clock, "A1"), c.expected);
    EXPECT_EQ(nextInvoiceNumber(database, clock, "A1"), c.expected);
  }
}

// The mark that spares a mint the queue does not spare it the mirror: a pull
// may bring a higher number of this series in between two bills.
TEST_F(NumberingTest, APullBetweenTwoMintsIsSeenByTheSecond) {
  EXPECT_EQ(nextInvoiceNumber(database, clock, "A1"), "INV-2026-A1-0001");
  ASSERT_TRUE(database.getMeta(META.invoiceSeqChecked));
  database.getDb().run("INSERT INTO invoices (id, invoice_number) VALUES ('x', 'INV-2026-A1-0005');");
  EXPECT_EQ(nextInvoiceNumber(database, clock, "A1"), "INV-2026-A1-0006");
  EXPECT_EQ(counter(), "6");
}

TEST_F(NumberingTest, AJumpPastTheCounterIsRecordedAndAPlainMintIsNot) {
  database.setMeta(META.invoiceSeq, "3");
  EXPECT_EQ(nextInvoiceNumber(database, clock, "A1"), "INV-2026-A1-0004");
  EXPECT_FALSE(lastSkippedNumbers(database));

  database.getDb().run("INSERT INTO invoices (id, invoice_number) VALUES ('a', 'INV-2026-A1-0007');");
  EXPECT_EQ(nextInvoiceNumber(database, clock, "A1"), "INV-2026-A1-0008");
  auto skipped = lastSkippedNumbers(database);
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->first, "INV-2026-A1-0005");
  EXPECT_EQ(skipped->last, "INV-2026-A1-0007");
  EXPECT_EQ(skipped->next, "INV-2026-A1-0008");
  EXPECT_EQ(skipped->at, clock.nowIso());
  EXPECT_EQ(skipped->where, "office");

  // A counter set back with the queue ahead of it: those bills are still on this computer.
  database.setMeta(META.invoiceSeq, "6");
  queueBill({{"invoiceNumber", "INV-2026-A1-0010"}});
  EXPECT_EQ(nextInvoiceNumber(database, clock, "A1"), "INV-2026-A1-0011");
  skipped = lastSkippedNumbers(database);
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->first, "INV-2026-A1-0007");
  EXPECT_EQ(skipped->where, "queue");

  // It belonged to the company whose bills they were.
  database.adoptSession("Asha", std::string{"company-1"}, std::string{"OWNER"});
  database.adoptSession("Ravi", std::string{"company-2"}, std::string{"OWNER"});
  EXPECT_FALSE(lastSkippedNumbers(database));
}

TEST_F(NumberingTest, PreviewShowsTheNextNumberWithoutTakingIt) {
  database.setMeta(META.invoiceSeq, "7");
  queueBill({{"invoiceNumber", "INV-2026-A1-0012"}});
  // The second preview gives the same answer because the first moved neither counter nor mark. The
  // mint at the end then takes exactly the number shown.
  EXPECT_EQ(previewInvoiceNumber(database, clock, "A1"), "INV-2026-A1-0013");
  EXPECT_EQ(previewInvoiceNumber(database, clock, "A1"), "INV-2026-A1-0013");
  EXPECT_EQ(counter(), "7");
  EXPECT_EQ(nextInvoiceNumber(database, clock, "A1"), "INV-2026-A1-0013");
}

TEST_F(NumberingTest, ASeriesThatCannotBillIsRefusedAndNothingIsStored) {
  database.setMeta(META.invoiceSeq, "4");
  for (const std::string series : {"", "a1", "ABCDE", "AB-1"}) {
    EXPECT_THROW(nextInvoiceNumber(database, clock, series), std::invalid_argument) << series;
    EXPECT_THROW(previewInvoiceNumber(database, clock, series), std::invalid_argument) << series;
  }
  // The series is checked before anything is read or written, so a refusal leaves the counter as
  // it was.
  EXPECT_EQ(counter(), "4");
}

TEST(CanBillOffline, AcceptsOnlyOneToFourUpperCaseLettersOrDigits) {
  // Spaces are not trimmed and a letter is not required. The last refused value is a two-byte
  // UTF-8 letter and a digit: three bytes pass the length check, but the letter's bytes are
  // outside A–Z. Its literal is split so that the 2 is not taken as part of the hex escape.
  const std::vector<std::pair<std::optional<std::string>, bool>> cases{
      {"A1", true},
      {"7", true},
      {"ZZ99", true},
      {"0000", true},
      {std::nullopt, false},
      {"", false},
      {"a1", false},
      {"ABCDE", false},
      {"AB-1", false},
      {" A1", false},
      {"A1 ", false},
      {"\xc3\x80"
       "2",
       false},
  };
  for (const auto& [series, ok] : cases) EXPECT_EQ(canBillOffline(series), ok) << series.value_or("<none>");
}

}  // namespace
}  // namespace kovo
