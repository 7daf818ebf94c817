// `kovo doctor` as support and scripts run it.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sqlite3.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>

#include "core/store/database.h"
#include "tests/fakes/damaged_file.h"
#include "tests/fakes/temp_dir.h"

namespace {

// Starts the kovo program through a shell and checks what its doctor command prints, how it exits
// and what it leaves on disk. Each test prepares a data folder in its own TempDir, run() executes
// the command line and returns this pair, and the test parses the output as JSON or matches its
// text. bytesOf() and foreignDatabase() serve the tests that compare a file before and after the
// doctor has seen it. An exitCode of -1 means the shell could not be started or did not end by a
// normal exit.
struct Result {
  int exitCode;
  std::string out;
};

// Runs a shell command line and captures its standard output.
Result run(const std::string& command) {
  Result r{-1, ""};
  // popen connects standard output alone, so a test that wants the error text has to redirect it
  // within the command.
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return r;
  std::array<char, 4096> buf{};
  std::size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) r.out.append(buf.data(), n);
  // The output is read to its end before this wait; a command with more output than the pipe holds
  // would otherwise block and never finish.
  const int status = pclose(pipe);
  // pclose gives a wait status rather than an exit code: exit 3 has to be unpacked with
  // WEXITSTATUS, and a shell killed by a signal has no code at all.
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
  EXPECT_EQ(report["userVersion"], 8);
  // 14 mirrored + 8 local + search_wipe + 3 search indexes (each with 4 shadow tables and a term list)
  // + 2 word lists
  EXPECT_EQ(report["tables"].size(), 43u);
  EXPECT_EQ(report["tables"]["outbox_set_aside"], 0);
  EXPECT_EQ(report["tables"]["outbox"], 0);
  EXPECT_EQ(report["tables"]["units_of_measure"], 0);
  EXPECT_EQ(report["queue"], nlohmann::json({{"pending", 0}, {"failed", 0}, {"oldest", nullptr}}));
  EXPECT_EQ(report["cursorHeld"], false);
  EXPECT_EQ(report["lastSyncAt"], nullptr);
  EXPECT_EQ(report["integrity"], "ok");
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
  EXPECT_EQ(report["userVersion"], 8);
  EXPECT_EQ(report["tables"]["products"], 1);
  EXPECT_EQ(report["tables"]["products_search_terms"].get<int>() > 0, true);
  EXPECT_EQ(report["queue"]["pending"], 1);
}

// A file that does not exist reads as an empty string, which lets the journal be compared even in
// cases that have none.
std::string bytesOf(const std::filesystem::path& file) {
  std::ifstream in{file, std::ios::binary};
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A database of another program, written by a connection that leaves its
// log beside it unchecked-in (as a running program or a crash would).
void foreignDatabase(const std::filesystem::path& file, const char* setup) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  // Closing the last connection normally copies the log into the database and deletes it. This
  // switch must be set before the close, or there would be no ledger.db-wal left to copy.
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  sqlite3_exec(db, setup, nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

// Files that are not the till's own are refused before anything can write or
// checkpoint, and stay byte for byte as they were, their journal included.
TEST(Doctor, AFileThatIsNotTheTillsOwnIsRefusedAndLeftAsItWas) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& folder)> prepare;
  };
  const Case cases[] = {
      {"another database's journal beside the till's file",
       [](const std::filesystem::path& folder) {
         // The doctor itself makes a genuine till file first, so the foreign journal is the one
         // thing wrong with the folder.
         ASSERT_EQ(run(std::string{KOVO_BIN} + " doctor --data-dir '" + folder.string() + "' >/dev/null").exitCode, 0);
         kovo::testing::TempDir other;
         foreignDatabase(other.path() / "ledger.db",
                         "PRAGMA journal_mode = WAL; CREATE TABLE ledger (entry TEXT);"
                         "INSERT INTO ledger VALUES ('not a till');");
         // SQLite finds a log by its name alone, the database name plus "-wal", so the copy is
         // taken for the till's own. copy_file throws if the target exists, so the doctor's first
         // run must have left no log behind.
         std::filesystem::copy_file(other.path() / "ledger.db-wal", folder / "kovo.db-wal");
       }},
      {"another program's file, by its id",
       [](const std::filesystem::path& folder) {
         // The table has the name of one of the till's own, so the name alone would not give this
         // file away; the application id has to.
         foreignDatabase(folder / "kovo.db", "PRAGMA application_id = 305419896; CREATE TABLE outbox (x);");
       }},
      {"a file of someone else's tables",
       [](const std::filesystem::path& folder) {
         // No application id is set here, which leaves it at SQLite's default of 0, so the file
         // has to be recognised by its tables.
         foreignDatabase(folder / "kovo.db", "CREATE TABLE photos (name TEXT); INSERT INTO photos VALUES ('a.jpg');");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kovo::testing::TempDir dir;
    c.prepare(dir.path());
    // Both snapshots are taken after the preparation and before the doctor runs, so a difference
    // later can come from the doctor alone.
    const std::string file = bytesOf(dir.path() / "kovo.db");
    const std::string journal = bytesOf(dir.path() / "kovo.db-wal");
    // The order of the redirections matters: the error stream is first pointed at the pipe, then
    // standard output is discarded. Reversed, both would be lost.
    const Result r = run(std::string{KOVO_BIN} + " doctor --data-dir '" + dir.path().string() + "' 2>&1 >/dev/null");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("Checking the database file failed: the file " + (dir.path() / "kovo.db").string() +
                         " belongs to another program"),
              std::string::npos)
        << r.out;
    // Compared inside EXPECT_TRUE so that a failure does not print two binary files.
    EXPECT_TRUE(bytesOf(dir.path() / "kovo.db") == file);
    EXPECT_TRUE(bytesOf(dir.path() / "kovo.db-wal") == journal);
  }
}

// One page of the queue damaged: reported, with the exit saying so, and not written into.
TEST(Doctor, ADamagedFileIsReportedNotWrittenInto) {
  kovo::testing::TempDir dir;
  // A first run creates a sound file with its tables, so that there is a queue page to damage.
  ASSERT_EQ(run(std::string{KOVO_BIN} + " doctor --data-dir '" + dir.path().string() + "' >/dev/null").exitCode, 0);
  const auto file = dir.path() / "kovo.db";
  kovo::testing::damageAQueuePage(file);
  const std::string before = bytesOf(file);
  // Here the error stream is dropped, since the report must still be complete JSON on standard
  // output although the exit code is 1.
  const Result r = run(std::string{KOVO_BIN} + " doctor --data-dir '" + dir.path().string() + "' 2>/dev/null");
  EXPECT_EQ(r.exitCode, 1);
  const auto report = nlohmann::json::parse(r.out);
  // A sound file gives the string "ok" here; a damaged one gives a list of the problems found.
  ASSERT_TRUE(report["integrity"].is_array()) << r.out;
  EXPECT_FALSE(report["integrity"].empty());
  EXPECT_FALSE(report.contains("tables"));
  EXPECT_TRUE(bytesOf(file) == before);
}

TEST(Doctor, UnopenableDatabaseExitsOneWithTheReason) {
  kovo::testing::TempDir dir;
  // The temporary stream is closed at the end of this statement, so the 4096 bytes are on disk
  // before the doctor starts. They do not begin with SQLite's header.
  std::ofstream{dir.path() / "kovo.db", std::ios::binary} << std::string(4096, 'z');
  const Result r = run(std::string{KOVO_BIN} + " doctor --data-dir '" + dir.path().string() + "' 2>&1 >/dev/null");
  EXPECT_EQ(r.exitCode, 1);
  // The entire error output is compared, so an extra line would fail the test as well.
  EXPECT_EQ(r.out,
            "Setting the journal mode failed: file is not a database \u2014 while running: PRAGMA journal_mode = WAL;\n");
}

TEST(Doctor, UsageForAnythingElse) {
  // Code 2 marks wrong usage, apart from 1 for a failed check and 3 for a folder in use.
  EXPECT_EQ(run(std::string{KOVO_BIN} + " frobnicate 2>/dev/null").exitCode, 2);
}

}  // namespace

// One shell script holds the whole sequence, because the first till must stay in the background
// while the others try the same folder. It waits up to 100 times 0.1 seconds, about ten seconds,
// for "key=" to appear in the address file, then runs the second till and the doctor. The first
// till's output goes to files, so it does not hold the pipe open. After the kill, "wait" lets that
// process end before the last doctor runs; without it the folder could still be in use.
TEST(DataFolder, ASecondTillAndTheDoctorStayOutWhileOneRuns) {
  kovo::testing::TempDir dir;
  // The quotes are part of the string because it goes into the script; the messages are matched
  // against the bare path further down.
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
  // The script echoes each exit code with a label, since run() reports just the code of the script
  // as a whole.
  EXPECT_NE(r.out.find("second=1"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("The data folder " + folder + " is in use by a running till"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("doctor=3"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("after=0"), std::string::npos) << r.out;
}

TEST(DataFolder, DeletingTheLockFileUnderARunningTillLetsNoSecondOneIn) {
  kovo::testing::TempDir dir;
  const std::string data = "'" + (dir.path() / "data").string() + "'";
  const std::string first = "'" + (dir.path() / "first").string() + "'";
  const std::string third = "'" + (dir.path() / "third").string() + "'";
  const std::string kovo = KOVO_BIN;
  const std::string serve = kovo + " serve --port 0 --data-dir " + data + " --service-origin http://127.0.0.1:9";
  const auto started = [](const std::string& address) {
    return "for i in $(seq 100); do grep -q key= " + address + " && break; sleep 0.1; done; ";
  };
  // With kovo.lock gone the second launch and the doctor still find the folder
  // taken (a second till let in would serve until `timeout` ends it); once the
  // first till stops, a new one takes the folder.
  const Result r =
      run(serve + " >" + first + " 2>/dev/null & one=$!; " + started(first) + "rm " + data +
          "/kovo.lock; echo \"removed=$?\"; timeout 10 " + serve + " 2>&1 >/dev/null; echo \"second=$?\"; " + kovo +
          " doctor --data-dir " + data + " 2>&1; echo \"doctor=$?\"; kill $one; wait $one; " + serve + " >" + third +
          " 2>/dev/null & three=$!; " + started(third) + "grep -q key= " + third +
          " && echo third=serving; kill $three; wait $three");
  const std::string folder = (dir.path() / "data").string();
  EXPECT_NE(r.out.find("removed=0"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Another Kovo till is using the data folder " + folder + "."), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("second=1"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("The data folder " + folder + " is in use by a running till"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("doctor=3"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("third=serving"), std::string::npos) << r.out;
}
