// Upserting catalogue rows through SqliteConnection against a bare sqlite3
// loop that prepares once and binds, on the same file settings and the same
// schema: both on a file the store built, with the search triggers dropped as
// a first pull drops them. What the triggers cost is a figure of its own.
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <stdexcept>

#include "bench/bench_util.h"
#include "core/store/connection.h"
#include "core/store/database.h"
#include "core/store/entities.h"
#include "core/store/search_tables.h"
#include "core/sync/engine.h"
#include "tests/fakes/temp_dir.h"

namespace {

using namespace kovo;

constexpr int ROWS = 100000;
constexpr int BATCH = 500;
constexpr int ROUNDS = 3;

const EntityDef& products() { return ENTITIES().front(); }

std::vector<std::vector<SqlValue>> makeRows() {
  std::vector<std::vector<SqlValue>> rows(ROWS);
  for (int i = 0; i < ROWS; ++i) {
    auto& r = rows[static_cast<std::size_t>(i)];
    const std::string n = std::to_string(i);
    r = {"prod-" + n, "Item " + n + " Basmati Rice 5 kg", "SKU" + n, "1006", "PCS", "Grocery",
         120.0 + i % 97, 95.5 + i % 89, 5.0, double(i % 300), 10.0, 130.0 + i % 97, std::int64_t{0}, "Brand " + std::to_string(i % 40),
         "890" + std::string(10 - std::min<std::size_t>(10, n.size()), '0') + n, nullptr, "sup-" + std::to_string(i % 50),
         std::int64_t{i % 7 == 0}, std::int64_t{1}, "2026-12-01T10:00:00.000Z", nullptr};
  }
  return rows;
}

void check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE) throw std::runtime_error{sqlite3_errmsg(db)};
}

// A file as the store opens it (WAL, every table and index), the search
// triggers dropped; closed, so a bare connection can take it as it is (the
// store's own open would build the triggers again).
void buildFile(const std::filesystem::path& dir) {
  Database database;
  database.configureDb(openSqlite(dir));
  database.getDb().withTransaction([&] { dropSearchIndex(database.getDb()); });
}

// Through the store's connection, synchronous as asked, with or without the
// search triggers.
double viaStore(const std::vector<std::vector<SqlValue>>& rows, const std::string& sync, bool triggers) {
  testing::TempDir dir;
  Database database;
  database.configureDb(openSqlite(dir.path()));
  SqliteConnection& db = database.getDb();
  if (!triggers) db.withTransaction([&] { dropSearchIndex(db); });
  db.exec("PRAGMA synchronous = " + sync + ";");
  const std::string sql = upsertSqlFor(products());
  return bench::secondsOf([&] {
    for (int start = 0; start < ROWS; start += BATCH) {
      db.withTransaction([&] {
        for (int i = start; i < start + BATCH; ++i) db.run(sql, rows[static_cast<std::size_t>(i)]);
      });
    }
  });
}

// A bare sqlite3 loop on the same kind of file.
double viaRawSqlite(const std::vector<std::vector<SqlValue>>& rows) {
  testing::TempDir dir;
  buildFile(dir.path());
  sqlite3* db = nullptr;
  check(sqlite3_open((dir.path() / "kovo.db").c_str(), &db), db);
  check(sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;", nullptr, nullptr, nullptr), db);
  sqlite3_stmt* st = nullptr;
  const std::string sql = upsertSqlFor(products());
  check(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), db);
  const double seconds = bench::secondsOf([&] {
    for (int start = 0; start < ROWS; start += BATCH) {
      check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
      for (int i = start; i < start + BATCH; ++i) {
        bench::bindRaw(st, rows[static_cast<std::size_t>(i)]);
        check(sqlite3_step(st), db);
        sqlite3_reset(st);
      }
      check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    }
  });
  sqlite3_finalize(st);
  sqlite3_close(db);
  return seconds;
}

// The same rows indexed afterwards, as the end of a first pull does: off the
// loop, NOCASE indexes first, then the rest in steps.
double bulkIndexSeconds(const std::vector<std::vector<SqlValue>>& rows) {
  testing::TempDir dir;
  Database database;
  database.configureDb(openSqlite(dir.path()));
  SqliteConnection& db = database.getDb();
  db.withTransaction([&] { dropSearchIndex(db); });
  const std::string sql = upsertSqlFor(products());
  for (int start = 0; start < ROWS; start += BATCH)
    db.withTransaction([&] {
      for (int i = start; i < start + BATCH; ++i) db.run(sql, rows[static_cast<std::size_t>(i)]);
    });
  return bench::secondsOf([&] {
    std::promise<std::exception_ptr> built;
    IndexBuilder builder{db, SEARCH_BUILD_STEP, Checkpointer::BUSY_WAIT_MS,
                         [&](std::exception_ptr failure) { built.set_value(failure); }};
    if (const auto failure = built.get_future().get()) std::rethrow_exception(failure);
  });
}

}  // namespace

int main() {
  const auto rows = makeRows();
  // Interleaved rounds, best of each, so a noisy neighbour hurts all alike.
  double store = 1e9, raw = 1e9, normal = 1e9, triggered = 1e9, bulk = 1e9;
  for (int round = 0; round < ROUNDS; ++round) {
    store = std::min(store, viaStore(rows, "FULL", false));
    raw = std::min(raw, viaRawSqlite(rows));
    normal = std::min(normal, viaStore(rows, "NORMAL", false));
    triggered = std::min(triggered, viaStore(rows, "FULL", true));
    bulk = std::min(bulk, bulkIndexSeconds(rows));
  }
  bench::figure("store_upsert_rows_per_s", ROWS / store, "rows/s");
  bench::figure("raw_upsert_rows_per_s", ROWS / raw, "rows/s");
  bench::figure("store_upsert_vs_raw", raw / store, "ratio");
  // What durable commits cost against NORMAL on the same path.
  bench::figure("store_upsert_normal_rows_per_s", ROWS / normal, "rows/s");
  bench::figure("store_full_vs_normal", normal / store, "ratio");
  // What the search triggers cost a delta pull's rows, and what indexing the
  // same rows afterwards in steps costs a first pull.
  bench::figure("store_upsert_with_search_triggers_rows_per_s", ROWS / triggered, "rows/s");
  bench::figure("search_trigger_cost_x", triggered / store, "times");
  bench::figure("search_bulk_build_s", bulk, "s");
  return 0;
}
