// A till's database synced from the stand-in's scale seed, kept as a file so
// benchmarks measure a large mirror without paying for the sync each run.
// KOVO_BENCH_ITEMS sets the seed's size (100 000 items, 50 000 customers,
// 200 000 invoices by default); KOVO_BENCH_MIRROR names a folder in which the
// synced file is kept and reused by later runs (it is synced when missing);
// KOVO_BENCH_STANDIN keeps the seeded stand-in (`scaleStandin`, the scale benchmark's too).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "core/store/database.h"
#include "tests/fakes/standin_process.h"
#include "tests/fakes/temp_dir.h"
#include "tests/fakes/till_harness.h"

namespace kovo::bench {

inline int benchItems() {
  const char* items = std::getenv("KOVO_BENCH_ITEMS");
  return items && *items ? std::atoi(items) : 100000;
}

// Syncs a till of the demo company from a stand-in seeded `scale:{items}`
// until a pull brings nothing, then keeps a copy of its file in `keep`.
// A stand-in seeded `scale:{items}`: minutes to seed a million items, and
// kept in KOVO_BENCH_STANDIN when set (seeded once, served again later).
inline testing::StandinOptions scaleStandin(int items) {
  testing::StandinOptions options;
  options.seed = "scale:" + std::to_string(items);
  options.startTimeout = std::chrono::minutes{30};
  if (const char* kept = std::getenv("KOVO_BENCH_STANDIN")) options.dataDir = kept;
  return options;
}

inline void syncMirror(const std::filesystem::path& keep, int items) {
  testing::StandinProcess standin{scaleStandin(items)};
  testing::Till till{standin.origin()};
  const std::string device = till.signInAndRegister("owner@demo.test", "test-pass-1");
  for (;;) {
    const SyncOutcome outcome = till.sync(device, std::chrono::minutes{30});
    if (outcome.error) throw std::runtime_error{*outcome.error};
    if (outcome.pulled == 0) break;
  }
  // A byte copy, not VACUUM INTO: the search index refers to rows by rowid, which a VACUUM may renumber.
  till.db().exec("PRAGMA wal_checkpoint(TRUNCATE);");
  std::filesystem::create_directories(keep);
  std::filesystem::copy_file(till.dir.path() / "data" / DB_FILENAME, keep / DB_FILENAME);
}

// The folder holding the synced file: KOVO_BENCH_MIRROR when set, else one
// under `scratch`; synced first when it holds none.
inline std::filesystem::path mirrorFolder(const testing::TempDir& scratch) {
  const char* keepEnv = std::getenv("KOVO_BENCH_MIRROR");
  const std::filesystem::path folder = keepEnv && *keepEnv ? std::filesystem::path{keepEnv} : scratch.path() / "mirror";
  if (!std::filesystem::exists(folder / DB_FILENAME)) syncMirror(folder, benchItems());
  return folder;
}

}  // namespace kovo::bench
