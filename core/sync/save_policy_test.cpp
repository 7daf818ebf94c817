/*
 * Runs the save policy against a real SQLite outbox in a temporary directory, with virtual time in
 * place of real waiting. A save starts as a detached coroutine, the test moves the clock, and the
 * outcome appears in a member that stays empty until the coroutine finishes. Fake syncs play the
 * push by editing the outbox row directly, so the branches of the policy are reached without a
 * network. The last two tests call the outbox functions themselves, for the shape of ids, the
 * counts and the retry.
 */
#include "core/sync/save_policy.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <regex>

#include "core/store/database.h"
#include "tests/fakes/temp_dir.h"
#include "tests/fakes/virtual_clock.h"

namespace kovo {
namespace {

using namespace std::chrono;
using testing::VirtualClock;

class SavePolicyTest : public ::testing::Test {
 protected:
  SavePolicyTest() { database.configureDb(openSqlite(dir.path())); }

  // Starts a save; the result lands in `result` as virtual time passes.
  void save(bool online, std::function<asio::awaitable<void>()> sync) {
    const nlohmann::json payload{{"invoiceNumber", "INV-2026-A-0001"}};
    // The lambda holds copies of sync and payload because save() returns while the coroutine may
    // still be waiting.
    asio::co_spawn(
        io,
        [this, online, sync, payload]() -> asio::awaitable<void> {
          SaveOptions options{online, sync};
          std::string op = "invoice.create";
          result = co_await saveQueuedWithId(db(), clock, std::move(op), payload, std::move(options));
        },
        asio::detached);
    // Lets the coroutine run up to its first wait. Offline there is none, so the result is already
    // set when save() returns.
    clock.settle();
  }
  SqliteConnection& db() { return database.getDb(); }
  std::optional<Row> row() { return db().getFirst("SELECT * FROM outbox;"); }

  // A sync that takes `after` and then does `effect` to the queued row.
  std::function<asio::awaitable<void>()> syncThat(Millis after, std::function<void()> effect) {
    // The captures live in the closure, not in the coroutine's frame, so the function object must
    // outlive the run. runSavePolicy sees to that by copying it into the coroutine it spawns.
    return [this, after, effect]() -> asio::awaitable<void> {
      ++syncs;
      co_await clock.sleepFor(after);
      effect();
      syncEnded = true;
    };
  }

  // The order matters: the database lives inside dir and the clock refers to io, so each is built
  // after what it uses and destroyed before it.
  testing::TempDir dir;
  Database database;
  asio::io_context io;
  VirtualClock clock{io};
  std::optional<SaveResult> result;
  int syncs = 0;
  bool syncEnded = false;
};

TEST_F(SavePolicyTest, OfflineIsQueuedAtOnceWithoutASync) {
  save(false, syncThat(seconds{1}, [] {}));
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->accepted);
  EXPECT_TRUE(result->queuedOnly);
  EXPECT_EQ(syncs, 0);
  EXPECT_EQ(row()->text("request_id"), result->requestId);
  EXPECT_EQ(row()->integer("attempts"), 0);
  EXPECT_EQ(row()->text("status"), "pending");
  EXPECT_EQ(row()->text("payload"), R"({"invoiceNumber":"INV-2026-A-0001"})");
}

TEST_F(SavePolicyTest, OutcomesOfAnOnlineSave) {
  struct Case {
    const char* name;
    Millis syncTakes;
    std::function<void(SqliteConnection&)> push;  // what the push did to the row
    bool accepted, queuedOnly, parked;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases{
      {"applied within the wait", seconds{3}, [](SqliteConnection& db) { db.exec("DELETE FROM outbox;"); }, true, false,
       false, std::nullopt},
      {"refused", seconds{2},
       [](SqliteConnection& db) { db.exec("UPDATE outbox SET attempts = 1, last_error = 'Unknown customer';"); }, false,
       false, false, "Unknown customer"},
      {"refused the fifth time", seconds{2},
       [](SqliteConnection& db) {
         db.exec("UPDATE outbox SET attempts = 5, last_error = 'Number used', status = 'failed';");
       },
       false, false, true, "Number used"},
      // The push never reached the op (no connection, or another sync ran):
      // safe on this computer, not a refusal.
      {"push never reached it", seconds{1}, [](SqliteConnection&) {}, true, true, false, std::nullopt},
      {"slower than the wait", seconds{30}, [](SqliteConnection& db) { db.exec("DELETE FROM outbox;"); }, true, true,
       false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The pushes below have no WHERE clause, so a row left by the last case would be changed too.
    db().exec("DELETE FROM outbox;");
    result.reset();
    syncEnded = false;
    save(true, syncThat(c.syncTakes, [&] { c.push(db()); }));
    clock.advance(seconds{11});
    // One second short of the limit: the syncs of 1 to 3 s have given a result, the one of 30 s
    // must not have.
    EXPECT_EQ(result.has_value(), c.syncTakes < seconds{11});
    clock.advance(seconds{1});  // the 12 s mark
    ASSERT_TRUE(result);
    EXPECT_EQ(result->accepted, c.accepted);
    EXPECT_EQ(result->queuedOnly, c.queuedOnly);
    EXPECT_EQ(result->parked, c.parked);
    EXPECT_EQ(result->error, c.error);
    // Virtual time reaches 72 s, so even the 30 s sync ends here and cannot touch the next case's
    // row.
    clock.advance(seconds{60});
    EXPECT_TRUE(syncEnded);  // the wait giving up never cancels the sync
  }
}

TEST_F(SavePolicyTest, AFailingSyncStillEndsTheWait) {
  save(true, [this]() -> asio::awaitable<void> {
    co_await clock.sleepFor(seconds{1});
    throw std::runtime_error{"boom"};
  });
  clock.advance(seconds{1});
  ASSERT_TRUE(result);
  // The row still has 0 attempts and is not parked, so the policy reports it as queued, not
  // refused.
  EXPECT_TRUE(result->accepted);
  EXPECT_TRUE(result->queuedOnly);
}

TEST_F(SavePolicyTest, RequestIdsAreUniqueAndShaped) {
  const auto millis = duration_cast<milliseconds>(clock.wallNow().time_since_epoch()).count();
  std::string time;
  // Writes the milliseconds in base 36, last digit first: 36 gives '0', then 1 puts '1' in front,
  // making "10".
  for (auto n = millis; n > 0; n /= 36) time.insert(time.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[n % 36]);
  std::set<std::string> ids;
  for (int i = 0; i < 200; ++i) ids.insert(enqueue(db(), clock, "item.create", nullptr));  // one millisecond
  EXPECT_EQ(ids.size(), 200u);
  for (const auto& id : ids) EXPECT_TRUE(std::regex_match(id, std::regex{time + "-[0-9a-z]{10}"})) << id;
  EXPECT_EQ(db().getFirst("SELECT payload FROM outbox LIMIT 1;")->text("payload"), "{}");
}

TEST_F(SavePolicyTest, QueueStatusAndRetry) {
  const QueueStatus empty = queueStatus(db());
  EXPECT_EQ(empty.pending, 0);
  EXPECT_EQ(empty.failed, 0);
  EXPECT_FALSE(empty.oldest);
  // Row d goes in last but has the earliest date and is the only pending one, so oldest must be
  // its date.
  db().exec(
      "INSERT INTO outbox (request_id, op, payload, created_at, attempts, last_error, status) VALUES "
      "('a', 'x', '{}', '2026-12-01T00:00:00.000Z', 5, 'e1', 'failed'),"
      "('b', 'x', '{}', '2026-12-02T00:00:00.000Z', 5, 'e2', 'failed'),"
      "('c', 'x', '{}', '2026-12-03T00:00:00.000Z', 5, 'e3', 'failed'),"
      "('d', 'x', '{}', '2026-11-30T00:00:00.000Z', 2, 'e4', 'pending');");
  const QueueStatus before = queueStatus(db());
  EXPECT_EQ(before.pending, 1);
  EXPECT_EQ(before.failed, 3);
  EXPECT_EQ(before.oldest, "2026-11-30T00:00:00.000Z");
  EXPECT_EQ(retryFailed(db()), 3);
  for (const Row& r : db().getAll("SELECT * FROM outbox WHERE request_id IN ('a', 'b', 'c');")) {
    EXPECT_EQ(r.text("status"), "pending");
    EXPECT_EQ(r.integer("attempts"), 0);
    // A retry clears the attempts but keeps the last error.
    EXPECT_TRUE(r.text("last_error"));
  }
  EXPECT_EQ(db().getFirst("SELECT attempts FROM outbox WHERE request_id = 'd';")->integer("attempts"), 2);
}

}  // namespace
}  // namespace kovo
