// `kovo doctor` as support and scripts run it.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sys/wait.h>

#include "core/store/database.h"
#include "tests/fakes/temp_dir.h"

namespace {

struct Result {
  int exitCode;
  std::string out;
};

// Runs a shell command line and captures its standard output.
Result run(const std::string& command) {
  Result r{-1, ""};
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return r;
  std::array<char, 4096> buf{};
  std::size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) r.out.append(buf.data(), n);
  const int status = pclose(pipe);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

TEST(Doctor, FreshDataFolderIsCreatedAndDescribed) {
  kovo::testing::TempDir dir;
  const auto data = dir.path() / "new" / "in.kovo.desktop";
  const Result r = run(std::string{KOVO_BIN} + " doctor --data-dir '" + data.string() + "'");
  ASSERT_EQ(r.exitCode, 0) << r.out;
  const auto report = nlohmann::json::parse(r.out);
  EXPECT_EQ(report["path"], (data / "kovo.db").string());
  EXPECT_EQ(report["userVersion"], 5);
  // 14 mirrored + 6 local + search_wipe + 3 search indexes (each with 4 shadow tables and a term list)
  EXPECT_EQ(report["tables"].size(), 39u);
  EXPECT_EQ(report["tables"]["outbox"], 0);
  EXPECT_EQ(report["tables"]["units_of_measure"], 0);
  EXPECT_EQ(report["queue"], nlohmann::json({{"pending", 0}, {"failed", 0}, {"oldest", nullptr}}));
  EXPECT_EQ(report["cursorHeld"], false);
  EXPECT_EQ(report["lastSyncAt"], nullptr);
}

// A file of an earlier release: version 3, before the search index, with a
// products table from before is_active and barcode.
TEST(Doctor, AnOlderFileOpensWithItsRowsAndItsQueue) {
  kovo::testing::TempDir dir;
  {
    kovo::SqliteConnection raw{(dir.path() / "kovo.db").string()};
    for (std::size_t step = 0; step < 3; ++step)
      for (const std::string& sql : kovo::MIGRATIONS()[step].statements) raw.exec(sql);
    raw.exec("CREATE TABLE products (id TEXT PRIMARY KEY NOT NULL, name TEXT, sku TEXT);"
             "INSERT INTO products VALUES ('p-1', 'Old Tea Dust', 'OT-1');"
             "INSERT INTO outbox (request_id, op, payload, created_at) VALUES ('r-1', 'customer.create', '{}', "
             "'2026-01-02T03:04:05.000Z'); PRAGMA user_version = 3;");
  }
  const Result r = run(std::string{KOVO_BIN} + " doctor --data-dir '" + dir.path().string() + "' 2>&1");
  ASSERT_EQ(r.exitCode, 0) << r.out;
  const auto report = nlohmann::json::parse(r.out);
  EXPECT_EQ(report["userVersion"], 5);
  EXPECT_EQ(report["tables"]["products"], 1);
  EXPECT_EQ(report["tables"]["products_search_terms"].get<int>() > 0, true);
  EXPECT_EQ(report["queue"]["pending"], 1);
}

TEST(Doctor, UnopenableDatabaseExitsOneWithTheReason) {
  kovo::testing::TempDir dir;
  std::ofstream{dir.path() / "kovo.db", std::ios::binary} << std::string(4096, 'z');
  const Result r = run(std::string{KOVO_BIN} + " doctor --data-dir '" + dir.path().string() + "' 2>&1 >/dev/null");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out,
            "Setting the journal mode failed: file is not a database \u2014 while running: PRAGMA journal_mode = WAL;\n");
}

TEST(Doctor, UsageForAnythingElse) {
  EXPECT_EQ(run(std::string{KOVO_BIN} + " frobnicate 2>/dev/null").exitCode, 2);
}

}  // namespace

TEST(DataFolder, ASecondTillAndTheDoctorStayOutWhileOneRuns) {
  kovo::testing::TempDir dir;
  const std::string data = "'" + (dir.path() / "data").string() + "'";
  const std::string address = "'" + (dir.path() / "address").string() + "'";
  const std::string kovo = KOVO_BIN;
  // The first till serves; the second launch and the doctor run while it does.
  const Result r = run(kovo + " serve --port 0 --data-dir " + data + " --service-origin http://127.0.0.1:9 >" + address +
                       " 2>/dev/null & first=$!; "
                       "for i in $(seq 100); do grep -q key= " + address + " && break; sleep 0.1; done; " +
                       kovo + " serve --port 0 --data-dir " + data + " 2>&1; echo \"second=$?\"; " +
                       kovo + " doctor --data-dir " + data + " 2>&1; echo \"doctor=$?\"; "
                       "kill $first; wait $first; " +
                       kovo + " doctor --data-dir " + data + " >/dev/null 2>&1; echo \"after=$?\"");
  const std::string folder = (dir.path() / "data").string();
  EXPECT_NE(r.out.find("Another Kovo till is using the data folder " + folder + "."), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("second=1"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("The data folder " + folder + " is in use by a running till"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("doctor=3"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("after=0"), std::string::npos) << r.out;
}
