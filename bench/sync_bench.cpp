// The till's first full sync of a large account from the stand-in over
// loopback, against a bare sqlite3 upsert of the same rows; the peak memory
// of the syncing process; the push rate of a long queue; and how long a
// screen's query waits while the sync writes pages.
#include <sqlite3.h>

#include <algorithm>
#include <asio/post.hpp>
#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "bench/bench_util.h"
#include "core/app/ids.h"
#include "core/store/entities.h"
#include "core/sync/outbox.h"
#include "tests/fakes/standin_process.h"
#include "tests/fakes/till_harness.h"

namespace {

using namespace kovo;
using namespace std::chrono;
using nlohmann::json;

const int ITEMS = std::getenv("KOVO_BENCH_ITEMS") ? std::atoi(std::getenv("KOVO_BENCH_ITEMS")) : 100000;
constexpr int PUSH_OPS = 10000;

double peakRssMb() {
  std::ifstream status{"/proc/self/status"};
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// Every mirrored row as the till holds it, table by table.
std::vector<std::pair<const EntityDef*, std::vector<std::vector<SqlValue>>>> readMirror(SqliteConnection& db) {
  std::vector<std::pair<const EntityDef*, std::vector<std::vector<SqlValue>>>> out;
  for (const EntityDef& def : ENTITIES()) {
    auto& [entity, rows] = out.emplace_back(&def, std::vector<std::vector<SqlValue>>{});
    for (const Row& row : db.getAll("SELECT * FROM " + def.table + ";")) rows.push_back(row.values());
  }
  return out;
}

// The same rows upserted by a bare sqlite3 loop: one prepared statement per
// table, 500-row transactions, the same file settings.
double rawUpsertSeconds(const std::vector<std::pair<const EntityDef*, std::vector<std::vector<SqlValue>>>>& tables) {
  testing::TempDir dir;
  sqlite3* db = nullptr;
  sqlite3_open((dir.path() / "raw.db").c_str(), &db);
  sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;", nullptr, nullptr, nullptr);
  for (const auto& [def, rows] : tables)
    for (const auto& ddl : ddlFor(*def)) sqlite3_exec(db, ddl.c_str(), nullptr, nullptr, nullptr);
  const double seconds = bench::secondsOf([&] {
    for (const auto& [def, rows] : tables) {
      const std::string sql = upsertSqlFor(*def);
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
      for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i % 500 == 0) sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        bench::bindRaw(st, rows[i]);
        sqlite3_step(st);
        sqlite3_reset(st);
        if (i % 500 == 499 || i + 1 == rows.size()) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
      }
      sqlite3_finalize(st);
    }
  });
  sqlite3_close(db);
  return seconds;
}

}  // namespace

int main() {
  testing::StandinOptions options;
  options.seed = "scale:" + std::to_string(ITEMS);
  testing::StandinProcess standin{options};
  testing::Till till{standin.origin()};
  const std::string device = till.signInAndRegister("owner@demo.test", "test-pass-1");

  // A screen's search posted to the loop every few milliseconds while the sync runs.
  std::atomic<bool> syncing{true};
  std::mutex waitsMutex;
  std::vector<double> waitsMs;
  std::thread screen{[&] {
    while (syncing) {
      const auto posted = steady_clock::now();
      asio::post(till.io, [&, posted] {
        const double waited = duration<double, std::milli>(steady_clock::now() - posted).count();
        till.db().getAll("SELECT id, name FROM products WHERE name LIKE ? ORDER BY name LIMIT 20;", {"%rice%"});
        std::lock_guard lock{waitsMutex};
        waitsMs.push_back(waited);
      });
      std::this_thread::sleep_for(milliseconds{5});
    }
  }};

  std::int64_t rows = 0;
  const double syncSeconds = bench::secondsOf([&] {
    for (;;) {
      const SyncOutcome outcome = till.sync(device);
      if (outcome.error) throw std::runtime_error{*outcome.error};
      rows += outcome.pulled;
      if (outcome.pulled == 0) break;
    }
  });
  syncing = false;
  screen.join();
  till.clock.settle();
  const double peak = peakRssMb();

  const double p99 = bench::p99(waitsMs);

  const auto mirror = readMirror(till.db());
  const double rawSeconds = rawUpsertSeconds(mirror);
  std::int64_t rawRows = 0;
  for (const auto& [def, r] : mirror) rawRows += std::ssize(r);

  // The push alone: the pull answers with an empty page.
  for (int i = 0; i < PUSH_OPS; ++i)
    enqueue(till.db(), till.clock, "customer.create",
            json{{"id", newUuid()}, {"customerName", "Bench party " + std::to_string(i)}, {"phone", "98765" + std::to_string(10000 + i)}});
  standin.admin("POST", "/__admin/status",
                {{"path", "/api/v1/sync/pull"}, {"status", 200}, {"body", R"({"cursor":"c0","entities":{}})"}});
  std::int64_t pushed = 0;
  const double pushSeconds = bench::secondsOf([&] { pushed = till.sync(device).pushed; });
  if (pushed != PUSH_OPS) throw std::runtime_error{"only " + std::to_string(pushed) + " ops were pushed"};

  bench::figure("first_sync_rows_per_s", rows / syncSeconds, "rows/s");
  bench::figure("raw_upsert_rows_per_s", rawRows / rawSeconds, "rows/s");
  bench::figure("first_sync_vs_raw", (rows / syncSeconds) / (rawRows / rawSeconds), "ratio");
  bench::figure("first_sync_rows", static_cast<double>(rows), "rows");
  bench::figure("first_sync_peak_rss_mb", peak, "MB");
  bench::figure("push_ops_per_s", pushed / pushSeconds, "ops/s");
  bench::figure("query_wait_during_sync_p99_ms", p99, "ms");
  return 0;
}
