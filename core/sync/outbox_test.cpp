/*
 * Runs the outbox functions against a SQLite database opened in a temporary directory. It covers
 * the order of the queue listing, the move of a parked row to the set-aside table, and the
 * replacement of a refused row's payload. Rows go in by raw SQL, so a test can choose the status,
 * attempts, error and creation time it needs. Refusals are compared by their full sentence,
 * because a person reads exactly those words.
 */
#include "core/sync/outbox.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "core/app/validation.h"
#include "core/store/database.h"
#include "tests/fakes/temp_dir.h"
#include "tests/fakes/virtual_clock.h"

namespace kovo {
namespace {

class OutboxTest : public ::testing::Test {
 protected:
  OutboxTest() { database.configureDb(openSqlite(dir.path())); }

  SqliteConnection& db() { return database.getDb(); }
  void row(const std::string& id, const std::string& op, const std::string& payload, const std::string& createdAt,
           const std::string& status = "pending", std::int64_t attempts = 0,
           std::optional<std::string> lastError = std::nullopt) {
    // An absent error is bound as SQL NULL, not as empty text. Both arms are wrapped in SqlValue
    // because a string and nullptr have no common type for the conditional.
    db().run("INSERT INTO outbox (request_id, op, payload, created_at, attempts, last_error, status) "
             "VALUES (?, ?, ?, ?, ?, ?, ?);",
             {id, op, payload, createdAt, attempts, lastError ? SqlValue{*lastError} : SqlValue{nullptr}, status});
  }
  // The sentence a refusal gave, or "" when there was none.
  template <class F>
  std::string refusal(F act) {
    // Only ValidationError is turned into text; an exception of another type leaves the helper and
    // fails the test.
    try {
      act();
    } catch (const ValidationError& e) {
      return e.what();
    }
    return "";
  }

  // Members are destroyed in reverse order, so the clock goes before the io context it was built
  // on, and the database before the directory it was opened in.
  testing::TempDir dir;
  Database database;
  asio::io_context io;
  testing::VirtualClock clock{io};
};

TEST_F(OutboxTest, TheWholeQueueIsListedOldestFirstDamagedRowsIncluded) {
  row("c", "item.create", R"({"name":"Tea"})", "2026-12-15T06:00:02.000Z");
  row("b", "customer.create", "{not json", "2026-12-15T06:00:01.000Z", "failed", 5,
      "This entry is damaged on this computer and cannot be sent.");
  // The ids are picked against the alphabet: sorting ties by id would put a1 first, so the
  // expected a2, a1 shows that queueing order decides.
  row("a2", "stock.count", "{}", "2026-12-15T06:00:00.000Z");
  row("a1", "stock.count", "{}", "2026-12-15T06:00:00.000Z");  // same millisecond, queued later

  const std::vector<OutboxItem> items = listOutbox(db());
  std::vector<std::string> order;
  for (const auto& item : items) order.push_back(item.requestId);
  EXPECT_EQ(order, (std::vector<std::string>{"a2", "a1", "b", "c"}));
  // Index 2 is row "b". Its broken payload comes out as the stored text, in a JSON string, with no
  // attempt to read it.
  EXPECT_EQ(nlohmann::json(items[2]), nlohmann::json::parse(R"({
    "requestId": "b", "op": "customer.create", "payload": "{not json", "createdAt": "2026-12-15T06:00:01.000Z",
    "attempts": 5, "lastError": "This entry is damaged on this computer and cannot be sent.", "status": "failed"})"));
}

TEST_F(OutboxTest, OnlyAParkedRowIsSetAsideAndItIsThenNeitherOwedNorDone) {
  row("stuck", "payment.create", R"({"amount":900})", "2026-12-15T06:00:00.000Z", "failed", 5, "More than due");
  // Two refusals and an error are not enough to be stuck: the row is still pending, and the status
  // decides.
  row("waiting", "payment.create", R"({"amount":1})", "2026-12-15T06:00:01.000Z", "pending", 2, "More than due");
  EXPECT_EQ(refusal([&] { setAsideOp(db(), clock, "waiting"); }), SET_ASIDE_NOT_STUCK);
  EXPECT_EQ(refusal([&] { setAsideOp(db(), clock, "nobody"); }), SET_ASIDE_UNKNOWN);

  setAsideOp(db(), clock, "stuck");
  // Only "waiting" is left, so the oldest time moves from 06:00:00 to 06:00:01.
  EXPECT_EQ(queueStatus(db()), (QueueStatus{1, 0, "2026-12-15T06:00:01.000Z"}));
  const auto aside = listSetAside(db());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(nlohmann::json(aside[0]), (nlohmann::json{{"requestId", "stuck"},
                                                      {"op", "payment.create"},
                                                      {"payload", R"({"amount":900})"},
                                                      {"createdAt", "2026-12-15T06:00:00.000Z"},
                                                      {"attempts", 5},
                                                      {"lastError", "More than due"},
                                                      {"setAsideAt", clock.nowIso()}}));
  // A form following it is told it stuck, never that the office has it.
  const OutboxOutcome outcome = outboxOutcome(db(), "stuck");
  EXPECT_FALSE(outcome.done);
  EXPECT_TRUE(outcome.parked);
  EXPECT_EQ(outcome.error, "More than due");
}

TEST_F(OutboxTest, AReplacementTakesOnlyARefusedRowOfItsOwnKind) {
  row("refused", "payment.create", R"({"amount":900})", "2026-12-15T06:00:00.000Z", "pending", 2, "More than due");
  row("parked", "payment.create", R"({"amount":900})", "2026-12-15T06:00:01.000Z", "failed", 5, "More than due");
  row("fresh", "payment.create", R"({"amount":5})", "2026-12-15T06:00:02.000Z");
  row("aside", "payment.create", R"({"amount":7})", "2026-12-15T06:00:03.000Z", "failed", 5, "No");
  setAsideOp(db(), clock, "aside");
  // An applied op is known by its synced_refs entry alone; it has no outbox row.
  db().run("INSERT INTO synced_refs (request_id, op, synced_at) VALUES ('applied', 'payment.create', 'x');");

  struct Case {
    const char* id;
    const char* op;
    std::string refusal;  // empty: replaced
  };
  // The order matters for "refused": the wrong-kind case must run before the good one, which
  // clears its attempts and error.
  for (const Case& c : std::vector<Case>{{"applied", "payment.create", REPLACE_REACHED},
                                         {"gone", "payment.create", REPLACE_REACHED},
                                         {"aside", "payment.create", REPLACE_SET_ASIDE},
                                         {"refused", "customer.create", REPLACE_OTHER_OP},
                                         {"fresh", "payment.create", REPLACE_NOT_REFUSED},
                                         {"refused", "payment.create", ""},
                                         {"parked", "payment.create", ""}}) {
    const auto before = listOutbox(db());
    EXPECT_EQ(refusal([&] { replaceRefusedOp(db(), c.id, c.op, R"({"amount":1})"); }), c.refusal)
        << c.id << " " << c.op;
    if (!c.refusal.empty()) {
      EXPECT_EQ(nlohmann::json(listOutbox(db())), nlohmann::json(before)) << c.id;
      continue;
    }
    const Row now = *db().getFirst("SELECT * FROM outbox WHERE request_id = ?;", {std::string{c.id}});
    EXPECT_EQ(now.text("payload"), R"({"amount":1})");
    EXPECT_EQ(now.integer("attempts"), 0);
    EXPECT_FALSE(now.text("last_error"));
    EXPECT_EQ(now.text("status"), "pending");
    EXPECT_TRUE(holdsReplacement(db(), c.id, R"({"amount":1})"));
  }
  // The three are "refused", "parked" and "fresh": a replacement reuses its row, and "aside" has
  // left the table.
  EXPECT_EQ(db().getFirst("SELECT count(*) AS n FROM outbox;")->integer("n"), 3);
}

}  // namespace
}  // namespace kovo
