#include "core/store/connection.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/fakes/temp_dir.h"

namespace kovo {
namespace {

class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, price REAL, note TEXT);");
    // Set after the CREATE TABLE, so that text is not in the trace. The lambda captures nothing,
    // as a C callback requires, and gets the vector through ctx.
    sqlite3_trace_v2(
        db.handle(), SQLITE_TRACE_STMT,
        [](unsigned, void* ctx, void*, void* sql) {
          static_cast<std::vector<std::string>*>(ctx)->push_back(static_cast<const char*>(sql));
          return 0;
        },
        &trace);
  }
  // COUNT gives one row even for an empty table, so the optional holds a value.
  std::int64_t count() { return *db.getFirst("SELECT COUNT(*) AS n FROM t;")->integer("n"); }
  // Compares the whole text, so "BEGIN" must be written as transact sends it, without a semicolon.
  int countOf(const std::string& sql) { return static_cast<int>(std::count(trace.begin(), trace.end(), sql)); }

  SqliteConnection db{":memory:"};
  std::vector<std::string> trace;
};

TEST_F(ConnectionTest, RowsKeepStorageClassesAndAliases) {
  db.run("INSERT INTO t (id, name, price, note) VALUES (?, ?, ?, ?);", {std::int64_t{7}, "Rice 5 kg", 312.5, nullptr});
  const auto row = db.getFirst("SELECT id AS item_id, name, price, note, price * 2 AS twice FROM t WHERE id = ?;",
                               {std::int64_t{7}});
  ASSERT_TRUE(row);
  EXPECT_EQ(row->columns(), (std::vector<std::string>{"item_id", "name", "price", "note", "twice"}));
  EXPECT_EQ(std::get<std::int64_t>(row->at("item_id")), 7);
  EXPECT_EQ(std::get<std::string>(row->at("name")), "Rice 5 kg");
  EXPECT_DOUBLE_EQ(std::get<double>(row->at("price")), 312.5);
  EXPECT_TRUE(row->isNull("note"));
  EXPECT_DOUBLE_EQ(*row->real("twice"), 625.0);
  EXPECT_THROW(row->at("id"), std::out_of_range);
  // The JSON object sorts its keys, so note comes before price although the statement selects it
  // later.
  EXPECT_EQ(row->toJson().dump(), R"({"item_id":7,"name":"Rice 5 kg","note":null,"price":312.5,"twice":625.0})");
}

TEST_F(ConnectionTest, EmptyResultsAndChanges) {
  EXPECT_FALSE(db.getFirst("SELECT * FROM t WHERE id = ?;", {std::int64_t{1}}).has_value());
  EXPECT_TRUE(db.getAll("SELECT * FROM t;").empty());
  EXPECT_EQ(db.run("UPDATE t SET name = ? WHERE id = ?;", {"x", std::int64_t{1}}), 0);
  db.run("INSERT INTO t (id, name) VALUES (1, 'a'), (2, 'b'), (3, 'c');");
  // Ids 2 and 3 match, so the count is 2.
  EXPECT_EQ(db.run("UPDATE t SET note = ? WHERE id >= ?;", {"n", std::int64_t{2}}), 2);
  const auto rows = db.getAll("SELECT id FROM t ORDER BY id DESC;");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].integer("id"), 3);
}

TEST_F(ConnectionTest, ExecRunsTextAsGivenAndBindsNothing) {
  // A literal question mark is data to exec, not a placeholder.
  db.exec("INSERT INTO t (id, name) VALUES (1, 'why?'); INSERT INTO t (id, name) VALUES (2, '?');");
  EXPECT_EQ(count(), 2);
  EXPECT_EQ(db.getFirst("SELECT name FROM t WHERE id = 1;")->text("name"), "why?");
}

TEST_F(ConnectionTest, FailedStatementsLeaveTheConnectionUsable) {
  const std::string insert = "INSERT INTO t (id, name) VALUES (?, ?);";
  db.run(insert, {std::int64_t{1}, "a"});
  EXPECT_THROW(db.run(insert, {std::int64_t{1}, "dup"}), SqliteError);   // constraint fails in step
  EXPECT_THROW(db.run("INSERT INTO nowhere VALUES (?);", {"x"}), SqliteError);  // fails to prepare
  // Refused before the first step, so id 2 is still free for the insert below.
  EXPECT_THROW(db.run(insert, {std::int64_t{2}}), SqliteError);          // too few values
  EXPECT_THROW(db.exec("NOT SQL"), SqliteError);
  db.run(insert, {std::int64_t{2}, "b"});  // the same cached statement works again
  EXPECT_EQ(count(), 2);
  try {
    db.run(insert, {std::int64_t{2}, "dup"});
    FAIL();
  } catch (const SqliteError& e) {
    EXPECT_STREQ(e.what(), "UNIQUE constraint failed: t.id");
  }
}

TEST_F(ConnectionTest, StatementsArePreparedOncePerText) {
  for (int i = 0; i < 50; ++i) db.run("INSERT INTO t (id) VALUES (?);", {std::int64_t{i}});
  int statements = 0;
  // Walks the statements still alive on the handle: 50 runs must leave one with this text.
  for (sqlite3_stmt* s = sqlite3_next_stmt(db.handle(), nullptr); s; s = sqlite3_next_stmt(db.handle(), s))
    statements += std::string{sqlite3_sql(s)} == "INSERT INTO t (id) VALUES (?);";
  EXPECT_EQ(statements, 1);
}

TEST_F(ConnectionTest, NestedTransactionJoinsTheOpenOne) {
  const int value = db.withTransaction([&] {
    db.run("INSERT INTO t (id) VALUES (1);");
    db.withTransaction([&] { db.run("INSERT INTO t (id) VALUES (2);"); });
    EXPECT_TRUE(db.inTransaction());
    return 42;
  });
  EXPECT_EQ(value, 42);
  EXPECT_FALSE(db.inTransaction());
  EXPECT_EQ(countOf("BEGIN IMMEDIATE"), 1);
  EXPECT_EQ(countOf("COMMIT"), 1);
  EXPECT_EQ(count(), 2);
}

// A transaction that reads before it writes still writes when another
// connection to the file wants to commit in between: the other waits.
TEST(ConnectionFileTest, ATransactionThatReadsFirstKeepsTheRightToWrite) {
  testing::TempDir dir;
  const std::string path = (dir.path() / "t.db").string();
  SqliteConnection db{path};
  db.exec("PRAGMA journal_mode = WAL; CREATE TABLE t (id INTEGER PRIMARY KEY);");
  SqliteConnection other{path};
  bool otherWrote = true;
  db.withTransaction([&] {
    db.getAll("SELECT id FROM t;");
    try {
      other.exec("INSERT INTO t (id) VALUES (2);");
    } catch (const SqliteError& e) {
      otherWrote = false;
      EXPECT_EQ(e.code() & 0xff, SQLITE_BUSY);
    }
    db.run("INSERT INTO t (id) VALUES (1);");
  });
  EXPECT_FALSE(otherWrote);
  EXPECT_EQ(db.getFirst("SELECT group_concat(id) AS ids FROM t;")->text("ids"), "1");
}

TEST_F(ConnectionTest, FailingBodyRollsBackAndItsErrorWins) {
  const auto body = [&](bool breakRollback) {
    db.run("INSERT INTO t (id) VALUES (1);");
    db.run("INSERT INTO t (id) VALUES (2);");
    // Ending the transaction here makes the clean-up ROLLBACK fail.
    if (breakRollback) db.exec("ROLLBACK");
    throw std::runtime_error{"body failed"};
  };
  // The second round must give the body's error too, though the clean-up finds no open
  // transaction.
  for (bool breakRollback : {false, true}) {
    SCOPED_TRACE(breakRollback);
    try {
      db.withTransaction([&] { body(breakRollback); });
      FAIL();
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "body failed");
    }
    EXPECT_EQ(count(), 0);
    EXPECT_FALSE(db.inTransaction());
  }
  // A new transaction can begin and commit after both failures, and its row is the only one.
  db.withTransaction([&] { db.run("INSERT INTO t (id) VALUES (3);"); });
  EXPECT_EQ(count(), 1);
}

TEST_F(ConnectionTest, FailingCommitRollsBackWithCommitsError) {
  // SQLite ignores this setting inside a transaction, so it comes first.
  db.exec("PRAGMA foreign_keys = ON;");
  db.exec("CREATE TABLE parent (id INTEGER PRIMARY KEY);");
  db.exec("CREATE TABLE child (id INTEGER PRIMARY KEY, "
          "parent_id INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED);");
  try {
    // The missing parent 99 is accepted here because the check is deferred, and fails only at
    // COMMIT.
    db.withTransaction([&] { db.run("INSERT INTO child (id, parent_id) VALUES (1, 99);"); });
    FAIL();
  } catch (const SqliteError& e) {
    EXPECT_STREQ(e.what(), "FOREIGN KEY constraint failed");
  }
  EXPECT_EQ(countOf("ROLLBACK"), 1);
  EXPECT_FALSE(db.getFirst("SELECT id FROM child;"));
}

TEST_F(ConnectionTest, FailingBeginRunsNoBody) {
  db.exec("BEGIN");  // someone else's transaction, outside withTransaction
  bool ran = false;
  // The raw BEGIN is not counted in txDepth_, so the call does not join but sends its own BEGIN,
  // which SQLite refuses inside a transaction.
  EXPECT_THROW(db.withTransaction([&] { ran = true; }), SqliteError);
  EXPECT_FALSE(ran);
  // Succeeds only while the first transaction is open, so the refused call did not roll it back.
  db.exec("ROLLBACK");
}

TEST_F(ConnectionTest, RefusesCallsFromAnotherThread) {
  std::string error;
  std::thread other{[&] {
    try {
      db.getAll("SELECT * FROM t;");
    } catch (const std::logic_error& e) {
      error = e.what();
    }
  }};
  other.join();
  EXPECT_EQ(error, "the database connection was used off the thread that opened it");
}

TEST(ConnectionOpen, UnopenableFileIsASqliteError) {
  // SQLite creates a missing file but not its missing folders.
  const auto dir = std::filesystem::temp_directory_path() / "kovo-conn-missing" / "nope" / "x.db";
  EXPECT_THROW(SqliteConnection{dir.string()}, SqliteError);
}

}  // namespace
}  // namespace kovo
