// Killing a syncing till at random moments loses nothing: a pull page lands
// whole with its cursor or not at all, and no queued op is lost, duplicated
// or applied twice by the service.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <set>
#include <thread>

#include "core/app/ids.h"
#include "core/records/queries.h"
#include "core/store/entities.h"
#include "core/store/search_tables.h"
#include "core/sync/outbox.h"
#include "tests/fakes/standin_process.h"
#include "tests/fakes/till_harness.h"

namespace kovo {
namespace {

using namespace std::chrono;
using nlohmann::json;

constexpr int ROUNDS = 30;

// Starts the child till; gives its pid.
pid_t startChild(const std::filesystem::path& dir, const std::string& origin, const std::string& device,
                 const std::string& token) {
  const pid_t pid = fork();
  if (pid == 0) {
    execl(KOVO_SYNC_CHILD_BIN, KOVO_SYNC_CHILD_BIN, dir.c_str(), origin.c_str(), device.c_str(), token.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// Runs the child for a random moment, then kills it; true when it had already finished.
bool runAndKill(pid_t pid, milliseconds after) {
  const auto deadline = steady_clock::now() + after;
  int status = 0;
  while (steady_clock::now() < deadline) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::this_thread::sleep_for(milliseconds{2});
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return false;
}

int runToEnd(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::int64_t mirrorRows(SqliteConnection& db) {
  std::int64_t n = 0;
  for (const EntityDef& def : ENTITIES()) n += *db.getFirst("SELECT COUNT(*) AS n FROM " + def.table + ";")->integer("n");
  return n;
}

std::set<std::string> column(SqliteConnection& db, const std::string& sql) {
  std::set<std::string> out;
  for (const Row& r : db.getAll(sql)) out.insert(*r.text(r.columns().front()));
  return out;
}

// What the mirror holds after each page of a device's first pull, by cursor:
// worked out by paging the service directly as another device.
std::map<std::string, std::int64_t> rowsAfterEachPage(testing::StandinProcess& standin, const std::string& token,
                                                      const std::string& device, std::string& lastCursor) {
  std::map<std::string, std::int64_t> expected;
  std::set<std::pair<std::string, std::string>> alive;
  std::string since;
  for (;;) {
    const json page = standin.call("GET", "/sync/pull?deviceId=" + device + (since.empty() ? "" : "&since=" + since),
                                   nullptr, token)["body"];
    for (const auto& [entity, rows] : page["entities"].items()) {
      if (!ENTITY_TABLES().contains(entity)) continue;
      for (const json& row : rows) {
        const bool deleted = row.contains("deletedAt") && row["deletedAt"].is_string() &&
                             !row["deletedAt"].get<std::string>().empty();
        if (deleted)
          alive.erase({entity, row["id"].get<std::string>()});
        else
          alive.insert({entity, row["id"].get<std::string>()});
      }
    }
    since = page["cursor"].get<std::string>();
    expected[since] = std::ssize(alive);
    if (!page.value("more", false)) {
      lastCursor = since;
      return expected;
    }
  }
}

TEST(CrashSafety, KilledMidPullKeepsWholePagesAndTheQueue) {
  testing::StandinProcess standin{{.seed = "scale:6000"}};
  testing::Till child{standin.origin()};
  const std::string device = child.signInAndRegister("owner@demo.test", "test-pass-1");
  const std::string token = *child.api->getToken();
  testing::Till reference{standin.origin()};
  const std::string refDevice = reference.signInAndRegister("owner@demo.test", "test-pass-1");
  std::string lastCursor;
  const auto expected = rowsAfterEachPage(standin, token, refDevice, lastCursor);
  ASSERT_GT(expected.size(), 20u);

  // Ops the service will never take: they stay queued through every crash.
  std::set<std::string> queued;
  for (int i = 0; i < 20; ++i) queued.insert(enqueue(child.db(), child.clock, "never.pushed", json{{"n", i}}));
  child.database = Database{};  // closes this process's connection before the child opens the file
  child.database.configureDb(openSqlite(child.dir.path() / "data"));

  std::mt19937 random{20261215};
  int killed = 0;
  for (int round = 0; round < ROUNDS; ++round) {
    const pid_t pid = startChild(child.dir.path(), standin.origin(), device, token);
    const bool finished = runAndKill(pid, milliseconds{std::uniform_int_distribution<int>{5, 120}(random)});
    killed += !finished;

    Database reopened;
    reopened.configureDb(openSqlite(child.dir.path() / "data"));
    SqliteConnection& db = reopened.getDb();
    const auto cursor = reopened.getMeta(META.syncCursor);
    const std::int64_t rows = mirrorRows(db);
    if (cursor) {
      ASSERT_TRUE(expected.contains(*cursor)) << *cursor;
      EXPECT_EQ(rows, expected.at(*cursor)) << "round " << round << ", cursor " << *cursor;
    } else {
      EXPECT_EQ(rows, 0) << "round " << round;
    }
    EXPECT_EQ(column(db, "SELECT request_id FROM outbox;"), queued) << "round " << round;
    if (finished) break;
  }
  EXPECT_GT(killed, 5);

  ASSERT_EQ(runToEnd(startChild(child.dir.path(), standin.origin(), device, token)), 0);
  Database last;
  last.configureDb(openSqlite(child.dir.path() / "data"));
  EXPECT_EQ(mirrorRows(last.getDb()), expected.at(lastCursor));
  EXPECT_EQ(last.getMeta(META.syncCursor), lastCursor);
}

// Whether the file's search index is begun but not finished, as a reader of
// the file sees it. A reader can meet the child's lock for a moment (while
// it recovers or restarts the log): that look says "not seen yet".
bool midBuild(const std::filesystem::path& file) {
  try {
    SqliteConnection raw{file.string()};
    raw.exec("PRAGMA busy_timeout = 200;");
    return *raw.getFirst("SELECT count(*) AS n FROM products_search_terms;")->integer("n") > 0 &&
           !searchIndexReady(raw);
  } catch (const SqliteError& e) {
    if ((e.code() & 0xff) == SQLITE_BUSY || (e.code() & 0xff) == SQLITE_LOCKED) return false;
    throw;
  }
}

// Runs the child until the build is seen under way, then `after` longer, and
// kills it; true when it finished first. Watching the file rather than
// guessing a moment keeps the kill inside the build on a faster or slower
// machine alike.
bool killDuringBuild(pid_t pid, const std::filesystem::path& file, milliseconds after) {
  int status = 0;
  std::optional<steady_clock::time_point> deadline;
  for (;;) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!deadline && midBuild(file)) deadline = steady_clock::now() + after;
    if (deadline && steady_clock::now() >= *deadline) break;
    std::this_thread::sleep_for(milliseconds{1});
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return false;
}

// A first pull fills the mirror without the search triggers and indexes it in
// steps at its end. Killed at moments inside that build, the till reopens with
// an index that holds every row, or builds one, never half of one.
TEST(CrashSafety, KilledDuringTheSearchIndexBuildReopensWithAWholeIndex) {
  testing::StandinProcess standin{{.seed = "scale:6000"}};
  testing::Till child{standin.origin()};
  const std::string device = child.signInAndRegister("owner@demo.test", "test-pass-1");
  const std::string token = *child.api->getToken();
  child.database = Database{};
  // Every round starts from this file: signed in, nothing pulled.
  const std::filesystem::path data = child.dir.path() / "data", start = child.dir.path() / "start";
  std::filesystem::copy(data, start);

  std::mt19937 random{20261216};
  int killedMidBuild = 0;
  for (int round = 0; round < 8; ++round) {
    std::filesystem::remove_all(data);
    std::filesystem::copy(start, data);
    const pid_t pid = startChild(child.dir.path(), standin.origin(), device, token);
    const milliseconds after{std::uniform_int_distribution<int>{0, 60}(random)};
    if (killDuringBuild(pid, data / "kovo.db", after)) continue;
    // As the kill left it, before an open can mend anything.
    killedMidBuild += midBuild(data / "kovo.db");

    Database reopened;
    reopened.configureDb(openSqlite(data));
    SqliteConnection& db = reopened.getDb();
    ASSERT_TRUE(searchIndexReady(db)) << "round " << round;
    for (const std::string n : {"1", "42", "sku-0004", "a", "99"}) {
      std::vector<std::string> indexed, plain;
      for (const auto& r : searchProducts(db, n, 300)) indexed.push_back(r.id);
      for (const auto& r : searchProductsPlain(db, n, 300)) plain.push_back(r.id);
      EXPECT_EQ(indexed, plain) << "round " << round << " needle " << n;
      std::vector<std::string> customers, customersPlain;
      for (const auto& r : searchCustomers(db, n, 300)) customers.push_back(r.id);
      for (const auto& r : searchCustomersPlain(db, n, 300)) customersPlain.push_back(r.id);
      EXPECT_EQ(customers, customersPlain) << "round " << round << " needle " << n;
    }
  }
  EXPECT_GT(killedMidBuild, 2);
}

TEST(CrashSafety, KilledMidPushAppliesEveryOpExactlyOnce) {
  testing::StandinProcess standin;
  testing::Till child{standin.origin()};
  const std::string device = child.signInAndRegister("owner@demo.test", "test-pass-1");
  const std::string token = *child.api->getToken();
  std::set<std::string> ids;
  for (int i = 0; i < 1000; ++i)
    ids.insert(enqueue(child.db(), child.clock, "customer.create",
                       json{{"id", newUuid()}, {"customerName", "Crash party " + std::to_string(i)}}));
  child.database = Database{};
  child.database.configureDb(openSqlite(child.dir.path() / "data"));

  std::mt19937 random{1512};
  int killed = 0;
  for (int round = 0; round < ROUNDS; ++round) {
    const pid_t pid = startChild(child.dir.path(), standin.origin(), device, token);
    if (runAndKill(pid, milliseconds{std::uniform_int_distribution<int>{10, 150}(random)})) break;
    ++killed;
    Database reopened;
    reopened.configureDb(openSqlite(child.dir.path() / "data"));
    const auto queuedNow = column(reopened.getDb(), "SELECT request_id FROM outbox;");
    const auto done = column(reopened.getDb(), "SELECT request_id FROM synced_refs;");
    // Every op is either still owed or recorded as done, never both, never neither.
    for (const auto& id : ids) EXPECT_NE(queuedNow.contains(id), done.contains(id)) << id;
    EXPECT_EQ(queuedNow.size() + done.size(), ids.size());
  }
  EXPECT_GT(killed, 5);

  ASSERT_EQ(runToEnd(startChild(child.dir.path(), standin.origin(), device, token)), 0);
  Database last;
  last.configureDb(openSqlite(child.dir.path() / "data"));
  EXPECT_TRUE(column(last.getDb(), "SELECT request_id FROM outbox;").empty());
  EXPECT_EQ(column(last.getDb(), "SELECT request_id FROM synced_refs;"), ids);
  const json applied = standin.admin("GET", "/__admin/counters")["applied"];
  for (const auto& id : ids) EXPECT_EQ(applied.value(id, 0), 1) << id;
}

}  // namespace
}  // namespace kovo
