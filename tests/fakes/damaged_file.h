// A till's database with one page of its queue damaged, as a failing disk
// leaves one: support's case for `kovo doctor`, and the running till's.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace kovo::testing {

// Fills the queue of the (closed) till file at `file` with enough rows to
// span many pages, then overwrites one of its leaf pages with garbage.
inline void damageAQueuePage(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_exec(db,
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
               "INSERT INTO outbox (request_id, op, payload, created_at) SELECT 'r-' || i, 'customer.create', "
               "'{\"customerName\": \"Party ' || i || '\", \"notes\": \"' || hex(zeroblob(200)) || '\"}', "
               "'2026-12-15T06:30:00.000Z' FROM n;",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT pageno FROM dbstat WHERE name = 'outbox' AND pagetype = 'leaf' LIMIT 1 OFFSET 5;",
                     -1, &st, nullptr);
  const long page = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : 0;
  sqlite3_finalize(st);
  sqlite3_close(db);  // the last connection: its log is checked into the file
  if (page == 0) throw std::runtime_error{"no leaf page of the queue to damage"};
  std::fstream out{file, std::ios::in | std::ios::out | std::ios::binary};
  out.seekp((page - 1) * 4096 + 8);
  const std::string garbage(4000, '\xA5');
  out.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
}

}  // namespace kovo::testing
