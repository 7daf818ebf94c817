// Shared helpers of the benchmarks: figures in the one printed format.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/store/connection.h"

namespace kovo::bench {

// One figure per line: `figure <name> <value> <unit>`.
inline void figure(const std::string& name, double value, const std::string& unit) {
  std::printf("figure %s %.6g %s\n", name.c_str(), value, unit.c_str());
  std::fflush(stdout);
}

// The 99th percentile of a sample (its largest value below 100 entries).
inline double p99(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[static_cast<std::size_t>(0.99 * static_cast<double>(v.size() - 1))];
}

template <class F>
double secondsOf(F&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Binds one row's values to a bare sqlite3 statement, text without a copy:
// the comparison loop the store is measured against.
inline void bindRaw(sqlite3_stmt* st, const std::vector<SqlValue>& row) {
  for (int c = 0; c < static_cast<int>(row.size()); ++c) {
    const SqlValue& v = row[static_cast<std::size_t>(c)];
    if (const auto* s = std::get_if<std::string>(&v))
      sqlite3_bind_text(st, c + 1, s->data(), static_cast<int>(s->size()), SQLITE_STATIC);
    else if (const auto* n = std::get_if<std::int64_t>(&v))
      sqlite3_bind_int64(st, c + 1, *n);
    else if (const auto* d = std::get_if<double>(&v))
      sqlite3_bind_double(st, c + 1, *d);
    else
      sqlite3_bind_null(st, c + 1);
  }
}

}  // namespace kovo::bench
