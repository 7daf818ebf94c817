#include "core/store/database.h"

#include <gtest/gtest.h>

#include <future>

#include <fstream>
#include <thread>
#include <sstream>

#include "core/store/entities.h"
#include "tests/fakes/temp_dir.h"

namespace kovo {
namespace {

using testing::TempDir;

// Compared whole with the stored `sync.entities` value, so order and the lack of spaces count. The
// names are in byte order, where capitals precede small letters: "saleOrderItems" comes before
// "saleOrders", and that before "salespersons". A new entity must be added here in its place.
const char* ENTITY_LIST =
    "customerBalances,customers,godowns,hsnCodes,invoiceItems,invoices,products,saleOrderItems,saleOrders,"
    "salespersons,serialUnits,stockBalances,suppliers,units";

std::vector<std::string> tableColumns(SqliteConnection& db, const std::string& table) {
  std::vector<std::string> out;
  for (const Row& r : db.getAll("PRAGMA table_info(" + table + ");")) out.push_back(*r.text("name"));
  return out;
}

// COUNT(*) gives one row even for an empty table, which is why both results are dereferenced
// unchecked. The table itself must exist.
std::int64_t countRows(SqliteConnection& db, const std::string& table) {
  return *db.getFirst("SELECT COUNT(*) AS n FROM " + table + ";")->integer("n");
}

// Binary mode keeps the bytes exactly as stored. A file that cannot be opened reads as an empty
// string.
std::string readFile(const std::filesystem::path& p) {
  std::ifstream in{p, std::ios::binary};
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A database in a fresh folder whose opener records every statement SQLite runs.
class DatabaseTest : public ::testing::Test {
 protected:
  // Installs the opener without opening the file, so a test can still call prepareFile() on an
  // empty folder.
  DatabaseTest() { reopen(); }

  // A new Database over the same file: what the next start of the till sees.
  Database& reopen() {
    // The assignment destroys the previous Database before the lists are cleared, so whatever it
    // ran or reported while closing isn't counted against the new start.
    database = std::make_unique<Database>();
    trace.clear();
    warnings.clear();
    // Tracing is switched on before the connection is handed over, so the set-up and migration
    // statements that follow are recorded too.
    database->configureDb([this, open = openSqlite(dir.path())](const std::string& name) {
      auto conn = open(name);
      sqlite3_trace_v2(
          conn->handle(), SQLITE_TRACE_STMT,
          [](unsigned, void* ctx, void*, void* sql) {
            // SQLite passes the statement text with its placeholders unexpanded. The text is
            // copied because the pointer is SQLite's own, and the list arrives through `ctx`
            // because a lambda used as a C callback cannot capture.
            static_cast<std::vector<std::string>*>(ctx)->push_back(static_cast<const char*>(sql));
            return 0;
          },
          &trace);
      return conn;
    });
    database->setWarningSink([this](const std::string& w) { warnings.push_back(w); });
    return *database;
  }

  // Statements run against the raw file, before the till opens it.
  void prepareFile(const std::string& sql) {
    // Creates the file when there is none and does no migration. The connection closes on return,
    // before the Database under test opens the file.
    SqliteConnection raw{(dir.path() / DB_FILENAME).string()};
    raw.exec(sql);
  }

  // The match is case-sensitive and anchored at the first character. Results keep the order in
  // which the statements ran, which the widening test relies on.
  std::vector<std::string> traced(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& s : trace)
      if (s.rfind(prefix, 0) == 0) out.push_back(s);
    return out;
  }

  // Catches the labelled start-up failure alone; another kind of exception still fails the test.
  // The "(opened)" text makes an unexpected success show up plainly in the comparison.
  std::string failureOfOpen() {
    try {
      database->getDb();
    } catch (const LocalDbError& e) {
      return e.what();
    }
    return "(opened)";
  }

  // Declared before `database`, so the folder is still there when the Database closes its file.
  TempDir dir;
  std::unique_ptr<Database> database;
  std::vector<std::string> trace;
  std::vector<std::string> warnings;
};

TEST_F(DatabaseTest, FreshFileGetsEveryStepTableAndIndex) {
  SqliteConnection& db = database->getDb();
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "kovo.db"));
  EXPECT_EQ(db.getFirst("PRAGMA user_version;")->integer("user_version"), 8);
  EXPECT_EQ(db.getFirst("PRAGMA journal_mode;")->text("journal_mode"), "wal");
  EXPECT_EQ(db.getFirst("PRAGMA synchronous;")->integer("synchronous"), 2);  // FULL
  for (const char* local : {"outbox", "meta", "synced_refs", "pending_attachments", "local_drafts", "issued_bills",
                            "outbox_set_aside", "issued_forms"})
    EXPECT_TRUE(db.getFirst("SELECT 1 AS x FROM sqlite_master WHERE type = 'table' AND name = ?;", {local})) << local;
  EXPECT_EQ(tableColumns(db, "outbox"), (std::vector<std::string>{"request_id", "op", "payload", "created_at",
                                                                    "attempts", "last_error", "status"}));
  for (const EntityDef& def : ENTITIES()) {
    std::vector<std::string> expected{"id"};
    for (const auto& c : def.columns) expected.push_back(c.column);
    EXPECT_EQ(tableColumns(db, def.table), expected) << def.table;
  }
  EXPECT_EQ(
      *db.getFirst(
             "SELECT COUNT(*) AS n FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx\\_%' "
             "ESCAPE '\\' AND name NOT IN ('idx_outbox_created', 'idx_pending_att_req', 'idx_products_active_name', "
             "'idx_products_sku_nocase', 'idx_customers_name_nocase', 'idx_customers_phone_nocase', "
             "'idx_invoices_newest', 'idx_invoices_owed', 'idx_outbox_status');")
           ->integer("n"),
      22);
  EXPECT_EQ(database->getMeta(META.syncEntities), ENTITY_LIST);
  EXPECT_FALSE(database->getMeta(META.syncCursor));
  EXPECT_TRUE(warnings.empty());
}

// Business data and the sealed token: the folder and the files are this user's alone.
TEST(DatabaseFiles, AreThisUsersAlone) {
  TempDir dir;
  // Masks the mode down to the nine read, write and execute bits, so it compares directly with
  // octal values such as 0600.
  const auto mode = [](const std::filesystem::path& p) {
    return static_cast<unsigned>(std::filesystem::status(p).permissions() & std::filesystem::perms::all);
  };
  {
    Database database;
    // Neither of the two nested folders exists yet; the opener has to make both.
    database.configureDb(openSqlite(dir.path() / "new" / "in.kovo.desktop"));
    // A write makes sure the log and its shared-memory file exist. They are examined while the
    // Database is still open, because SQLite normally removes them when the last connection
    // closes.
    database.getDb().exec("INSERT INTO meta VALUES ('x', 'y');");
    EXPECT_EQ(mode(dir.path() / "new" / "in.kovo.desktop"), 0700u);
    for (const char* name : {"kovo.db", "kovo.db-wal", "kovo.db-shm"})
      EXPECT_EQ(mode(dir.path() / "new" / "in.kovo.desktop" / name), 0600u) << name;
  }
  // A file an older release left readable by others is closed to them.
  std::filesystem::create_directories(dir.path() / "old");
  { SqliteConnection{(dir.path() / "old" / "kovo.db").string()}.exec("CREATE TABLE meta (key TEXT PRIMARY KEY NOT NULL, value TEXT);"); }
  std::filesystem::permissions(dir.path() / "old" / "kovo.db", std::filesystem::perms(0644));
  Database database;
  database.configureDb(openSqlite(dir.path() / "old"));
  database.getDb();
  EXPECT_EQ(mode(dir.path() / "old" / "kovo.db"), 0600u);
}

TEST_F(DatabaseTest, SecondStartRunsNoStepAndKeepsTheCursor) {
  // This first use opens the file and runs the steps. reopen() then clears the trace, so the empty
  // results below describe the second start.
  database->setMeta(META.syncCursor, "c-41");
  reopen().getDb();
  EXPECT_TRUE(traced("ALTER").empty());
  EXPECT_TRUE(traced("PRAGMA user_version =").empty());
  EXPECT_EQ(database->getMeta(META.syncCursor), "c-41");
}

TEST_F(DatabaseTest, OldProductsTableIsWidenedThenIndexed) {
  database->getDb();
  // A known cursor is stored so that its loss after the widening can be seen.
  database->setMeta(META.syncCursor, "c-7");
  database.reset();
  // A products table from before brand, barcode and the image key.
  prepareFile(
      "DROP TABLE products; CREATE TABLE products (id TEXT PRIMARY KEY NOT NULL, name TEXT, sku TEXT, hsn_code TEXT, "
      "unit TEXT, category TEXT, selling_price REAL, cost_price REAL, tax_rate REAL, stock_quantity REAL, "
      "reorder_level REAL, mrp REAL, is_service INTEGER, default_supplier_id TEXT, track_serial INTEGER, "
      "is_active INTEGER, updated_at TEXT, deleted_at TEXT);"
      "INSERT INTO products (id, name) VALUES ('p1', 'Tea');");
  // Replacing the table leaves user_version at 7, so no numbered step is due. The three missing
  // columns are found from the table itself, and they are added in definition order.
  SqliteConnection& db = reopen().getDb();
  EXPECT_EQ(traced("ALTER"), (std::vector<std::string>{"ALTER TABLE products ADD COLUMN brand TEXT;",
                                                       "ALTER TABLE products ADD COLUMN barcode TEXT;",
                                                       "ALTER TABLE products ADD COLUMN image_key TEXT;"}));
  const auto lastAlter = std::find(trace.begin(), trace.end(), "ALTER TABLE products ADD COLUMN image_key TEXT;");
  const auto barcodeIndex =
      std::find(trace.begin(), trace.end(), "CREATE INDEX IF NOT EXISTS idx_products_barcode ON products(barcode);");
  // An index on `barcode` cannot be built before the column exists. A search that finds nothing
  // gives end(), which would also pass this comparison, hence the second check below.
  EXPECT_LT(lastAlter, barcodeIndex);
  EXPECT_NE(barcodeIndex, trace.end());
  // The cursor is dropped because rows already held, such as p1, have nothing in the new columns;
  // without a cursor the records are sent again. The rows themselves stay.
  EXPECT_FALSE(database->getMeta(META.syncCursor));
  EXPECT_EQ(db.getFirst("SELECT name FROM products WHERE id = 'p1';")->text("name"), "Tea");
}

TEST_F(DatabaseTest, VersionAheadOfContentsRepairsMissingTables) {
  // The empty file claims three finished steps but holds none of their tables. Going by the number
  // alone would leave `outbox` and `meta` missing, and both writes below would fail.
  prepareFile("PRAGMA user_version = 3;");
  SqliteConnection& db = database->getDb();
  EXPECT_EQ(db.run("INSERT INTO outbox (request_id, op, payload, created_at) VALUES ('r1', 'x', '{}', 't');"), 1);
  database->setMeta(META.deviceId, "d1");
  EXPECT_EQ(database->getMeta(META.deviceId), "d1");

  // A version from a newer release with every table present is left alone.
  database.reset();
  // 9 is above the 7 steps known here. The number is kept: writing 7 back would make the newer
  // release run its later steps again on a file that already has them.
  prepareFile("PRAGMA user_version = 9;");
  EXPECT_EQ(reopen().getDb().getFirst("PRAGMA user_version;")->integer("user_version"), 9);
  EXPECT_TRUE(traced("CREATE TABLE IF NOT EXISTS outbox").empty());
  EXPECT_EQ(countRows(database->getDb(), "outbox"), 1);
}

TEST_F(DatabaseTest, IndexThatCannotBeBuiltIsAWarning) {
  database->getDb();
  database.reset();
  // SQLite keeps tables and indexes in one namespace, and IF NOT EXISTS forgives an existing index
  // but not a table of that name. The CREATE INDEX therefore fails, yet the open carries on and
  // the table stays usable.
  prepareFile("DROP INDEX idx_products_barcode; CREATE TABLE idx_products_barcode (x TEXT);");
  SqliteConnection& db = reopen().getDb();
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "[kovo] index skipped: there is already a table named idx_products_barcode \u2014 "
                          "CREATE INDEX IF NOT EXISTS idx_products_barcode ON products(barcode);"}));
  EXPECT_EQ(db.run("INSERT INTO products (id, barcode) VALUES ('p', '890');"), 1);
}

TEST_F(DatabaseTest, FailedStepsNameStepStatementAndReason) {
  const std::filesystem::path file = dir.path() / DB_FILENAME;
  {
    SCOPED_TRACE("not a database");
    // SQLite doesn't read the header when it opens a file, so the failure appears at the first
    // statement that needs the contents: the journal mode.
    std::ofstream{file, std::ios::binary} << std::string(4096, 'k');
    const std::string before = readFile(file);
    EXPECT_EQ(failureOfOpen(),
              "Setting the journal mode failed: file is not a database \u2014 while running: PRAGMA journal_mode = WAL;");
    // Compared inside EXPECT_TRUE so that a failure doesn't print thousands of bytes.
    EXPECT_TRUE(readFile(file) == before);  // nothing deleted or rewritten
    EXPECT_FALSE(database->isOpen());
  }
  {
    SCOPED_TRACE("an entity's name taken by a view");
    std::filesystem::remove(file);
    // CREATE TABLE IF NOT EXISTS passes silently over a view of the same name. The view offers
    // `id`, so the trouble first shows when `name`, the first missing column, is added.
    prepareFile("CREATE VIEW godowns AS SELECT 1 AS id;");
    reopen();
    EXPECT_EQ(failureOfOpen(),
              "Adding a column to godowns failed: Cannot add a column to a view \u2014 while running: "
              "ALTER TABLE godowns ADD COLUMN name TEXT;");
    EXPECT_FALSE(database->isOpen());
  }
}

TEST_F(DatabaseTest, LockedFileFailsThenALaterCallOpens) {
  SqliteConnection other{(dir.path() / DB_FILENAME).string()};
  other.exec("CREATE TABLE meta (key TEXT PRIMARY KEY NOT NULL, value TEXT); BEGIN EXCLUSIVE; "
             "INSERT INTO meta VALUES ('held', '1');");
  try {
    database->getDb();
    FAIL();
  } catch (const LocalDbError& e) {
    EXPECT_EQ(e.step(), "Setting the journal mode");
    EXPECT_EQ(e.reason(), "database is locked");
  }
  other.exec("COMMIT;");
  EXPECT_EQ(database->getDb().getFirst("PRAGMA user_version;")->integer("user_version"), 8);
}

// Another connection holding the write lock for a moment (the checkpointer's
// does, when it meets a header being rewritten) makes a commit wait, not fail.
TEST_F(DatabaseTest, ACommitThatMeetsAMomentsLockWaitsItOut) {
  database->setMeta("probe", "before");
  std::promise<void> held;
  std::thread other{[&] {
    SqliteConnection conn{(dir.path() / DB_FILENAME).string()};
    conn.exec("BEGIN IMMEDIATE;");
    held.set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds{100});
    conn.exec("COMMIT;");
  }};
  held.get_future().wait();
  EXPECT_NO_THROW(database->setMeta("probe", "after"));
  other.join();
  EXPECT_EQ(database->getMeta("probe"), "after");
}

TEST_F(DatabaseTest, UnwritableFolderFailsToOpen) {
  // A plain file stands where a parent folder is needed. This fails even for a user whom folder
  // permissions wouldn't stop.
  std::ofstream{dir.path() / "plain-file"} << "x";
  Database db;
  db.configureDb(openSqlite(dir.path() / "plain-file" / "data"));
  try {
    db.getDb();
    FAIL();
  } catch (const LocalDbError& e) {
    EXPECT_EQ(e.step(), "Opening the database file");
    // No statement had run yet, so there is none to name. The reason is worded by the system,
    // which is why the message is compared by its opening words.
    EXPECT_FALSE(e.sql());
    EXPECT_EQ(std::string{e.what()}.rfind("Opening the database file failed: ", 0), 0u);
  }
  // A missing opener is a programming mistake, so it surfaces as std::logic_error and not as the
  // LocalDbError of a failed step.
  Database unconfigured;
  try {
    unconfigured.getDb();
    FAIL();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "configureDb() was not called \u2014 no SQLite driver is installed.");
  }
}

TEST(LocalDbErrorMessage, CollapsesAndCutsTheStatement) {
  std::string longSql = "INSERT INTO\n\t products   (id)\n";
  while (longSql.size() < 400) longSql += " VALUES  ('\xe2\x82\xb9')\n";
  const LocalDbError e{"Adding a column to products", "  " + longSql, "disk I/O error"};
  const std::string message = e.what();
  const std::string prefix = "Adding a column to products failed: disk I/O error \u2014 while running: ";
  ASSERT_EQ(message.rfind(prefix, 0), 0u);
  const std::string shown = message.substr(prefix.size());
  EXPECT_EQ(shown.rfind("INSERT INTO products (id) VALUES ('\xe2\x82\xb9') VALUES", 0), 0u);
  std::size_t chars = 0;
  // Counts characters, not bytes, by skipping UTF-8 continuation bytes (10xxxxxx). The rupee sign
  // is E2 82 B9: the first byte counts, the other two don't.
  for (unsigned char c : shown) chars += (c & 0xC0) != 0x80;
  EXPECT_EQ(chars, 300u);
  EXPECT_EQ(LocalDbError("Turning on foreign keys", std::nullopt, "x").what(),
            std::string{"Turning on foreign keys failed: x"});
  // A LocalDbError is already fully worded, so describing it adds no second label.
  EXPECT_EQ(describeDbError(std::make_exception_ptr(e)), message);
}

// A full disk is worded as one with its folder, wherever SQLite met it and
// whatever it called it; "nothing was lost" only where SQLite rolled back.
TEST(DescribeDbError, NamesAFullDiskWithItsFolder) {
  const std::string file = "/home/shop/.local/share/in.kovo.desktop/kovo.db";
  const std::string full =
      "The disk holding /home/shop/.local/share/in.kovo.desktop is full. Free some space and try again";
  const auto step = [](const SqliteError& cause) {
    return LocalDbError{"Making commits durable", "PRAGMA synchronous = FULL;", cause.what(),
                        std::make_exception_ptr(cause)};
  };
  struct Case {
    const char* name;
    std::exception_ptr error;
    std::string words;
  };
  const std::vector<Case> cases{
      {"a write with no room", std::make_exception_ptr(SqliteError{SQLITE_FULL, "database or disk is full", 0, file}),
       full + "; nothing was lost."},
      {"shared memory that could not grow",
       std::make_exception_ptr(SqliteError{SQLITE_IOERR_SHMSIZE, "disk I/O error", ENOSPC, file}), full + "."},
      {"a step whose statement met a full disk",
       std::make_exception_ptr(step(SqliteError{SQLITE_IOERR_SHMSIZE, "disk I/O error", ENOSPC, file})), full + "."},
      {"a quota reached", std::make_exception_ptr(SqliteError{SQLITE_IOERR_WRITE, "disk I/O error", EDQUOT, file}),
       full + "."},
      {"another I/O error", std::make_exception_ptr(SqliteError{SQLITE_IOERR_READ, "disk I/O error", EIO, file}),
       "disk I/O error"},
      {"a step that failed otherwise",
       std::make_exception_ptr(step(SqliteError{SQLITE_IOERR_READ, "disk I/O error", EIO, file})),
       "Making commits durable failed: disk I/O error \u2014 while running: PRAGMA synchronous = FULL;"},
      // The errno SQLite keeps is the last I/O error's: it says nothing of another kind of failure.
      {"a constraint after a full disk",
       std::make_exception_ptr(SqliteError{SQLITE_CONSTRAINT_UNIQUE, "UNIQUE constraint failed", ENOSPC, file}),
       "UNIQUE constraint failed"},
  };
  for (const Case& c : cases) EXPECT_EQ(describeDbError(c.error), c.words) << c.name;
}

// The log is kept short by a thread of its own, and bounded even under writes
// that never pause.
TEST(Checkpointer, KeepsTheLogShortOffTheCommittingThread) {
  TempDir dir;
  const auto file = dir.path() / "k.db";
  SqliteConnection db{file.string()};
  db.exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; CREATE TABLE t (x TEXT);");
  // Declared after `db`, so it is destroyed first; it must not outlive the connection it watches.
  Checkpointer checkpointer{db};
  // Two rows of 3000 bytes don't fit a 4096-byte page, so an insert takes a page of its own and
  // the log grows predictably.
  const std::string row(3000, 'x');
  std::uintmax_t largest = 0;
  for (int i = 0; i < 6000; ++i) {
    db.run("INSERT INTO t VALUES (?);", {row});
    // Stops after rows 500, 1000 and so on, for at most 200 × 10 ms. The target is i / 1000 runs:
    // 0 at i = 499, 5 at i = 5999. Asking for just 3 at the end leaves slack for a slow machine.
    if (i % 500 == 499) {
      // The app's commits go on while the thread copies; give it a moment now and then.
      for (int wait = 0; wait < 200 && checkpointer.runs() < static_cast<std::uint64_t>(i / 1000); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds{10});
      largest = std::max(largest, std::filesystem::file_size(file.string() + "-wal"));
    }
  }
  EXPECT_GE(checkpointer.runs(), 3u);
  // 6000 pages were written; without checkpoints the log would hold them all.
  EXPECT_LT(largest, (Checkpointer::LIMIT + 600u) * 4096u);
  EXPECT_EQ(countRows(db, "t"), 6000);
}

// A writer that waits for the thread whenever it has fallen behind keeps the
// log restarting, and so never copies it inline: the thread's own runs copy
// the whole log (a connection that had not read the file copied nothing).
TEST(Checkpointer, AWriterThatWaitsWhenBehindNeverReachesTheInlineLimit) {
  TempDir dir;
  const auto file = dir.path() / "k.db";
  SqliteConnection db{file.string()};
  db.exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; CREATE TABLE t (x TEXT);");
  std::uintmax_t largest = 0;
  {
    Checkpointer checkpointer{db};
    const std::string row(3000, 'x');
    int waits = 0;
    for (int i = 0; i < 200; ++i) {
      // Checked between transactions, so one batch can still carry the log past the mark; the 200
      // extra pages in the bound below make room for it.
      if (checkpointer.behind()) {
        std::promise<void> ran;
        checkpointer.afterNextRun([&] { ran.set_value(); });
        // `ran` lives on this stack frame and the callback holds a reference to it, so the wait
        // also keeps it alive until the thread has used it.
        ran.get_future().wait();
        ++waits;
      }
      db.withTransaction([&] {
        for (int k = 0; k < 50; ++k) db.run("INSERT INTO t VALUES (?);", {row});
      });
      largest = std::max(largest, std::filesystem::file_size(file.string() + "-wal"));
    }
    // Shows that the writer really fell behind; otherwise the size bound would hold without the
    // waiting having been tried.
    EXPECT_GT(waits, 0);
  }
  EXPECT_LT(largest, (Checkpointer::BEHIND + 200u) * 4096u);
  EXPECT_EQ(countRows(db, "t"), 10000);
}

TEST_F(DatabaseTest, MetaReadsAndWrites) {
  EXPECT_FALSE(database->getMeta("device.id"));
  database->setMeta("device.id", "d-1");
  database->setMeta("device.id", "d-2");
  EXPECT_EQ(database->getMeta("device.id"), "d-2");
  database->setMeta("device.id", std::nullopt);
  // An absent key and a stored NULL read the same through getMeta(); a direct query is needed to
  // tell them apart.
  EXPECT_FALSE(database->getMeta("device.id"));
  EXPECT_TRUE(database->getDb().getFirst("SELECT key FROM meta WHERE key = 'device.id';"));  // the row stays
}

// One row in every table, so a wipe's reach can be seen.
void fillEverything(Database& database) {
  SqliteConnection& db = database.getDb();
  for (const EntityDef& def : ENTITIES()) db.run("INSERT INTO " + def.table + " (id) VALUES ('x');");
  db.exec("INSERT INTO outbox (request_id, op, payload, created_at) VALUES ('r1', 'invoice.create', '{}', 't');"
          "INSERT INTO synced_refs (request_id, op, synced_at) VALUES ('r0', 'invoice.create', 't');"
          "INSERT INTO pending_attachments VALUES ('a', 'r1', 'SALE_ORDER', 'f', 'm', 'ZA==', 't', NULL);"
          "INSERT INTO local_drafts VALUES ('d', 'bill', 'Draft', '{}', 't');");
  for (const char* key : {META.syncCursor, META.deviceId, META.seriesCode, META.invoiceSeq, META.lastSyncAt,
                          META.companyName, META.companyStateCode, META.userRole, "grn.openPos", "grn.po.p1",
                          "so.fulfil.s1", "challan.transporters"})
    database.setMeta(key, std::string{"v-"} + key);
}

TEST_F(DatabaseTest, ResetWipesTheMirrorAndKeepsQueuedWork) {
  fillEverything(*database);
  database->resetLocalData();
  SqliteConnection& db = database->getDb();
  // Goes through the entity definitions, so a newly added entity is covered by the wipe check
  // without a change here.
  for (const EntityDef& def : ENTITIES()) EXPECT_EQ(countRows(db, def.table), 0) << def.table;
  EXPECT_FALSE(database->getMeta(META.syncCursor));
  // What pushed documents became stays: files still find their documents after a reset.
  for (const char* kept : {"outbox", "synced_refs", "pending_attachments", "local_drafts"})
    EXPECT_EQ(countRows(db, kept), 1) << kept;
  for (const char* key : {META.deviceId, META.seriesCode, META.invoiceSeq, META.lastSyncAt, META.syncEntities})
    EXPECT_TRUE(database->getMeta(key)) << key;
}

TEST_F(DatabaseTest, AdoptSessionWipesOnlyOnACompanyChange) {
  // A wipe needs both ids to be present and different. With nothing stored, or nothing incoming,
  // there is no change of company to act on.
  struct Case {
    const char* name;
    std::optional<std::string> stored, incoming;
    bool wipes;
  };
  for (const Case& c : std::vector<Case>{{"first sign-in", std::nullopt, "c2", false},
                                         {"same company", "c1", "c1", false},
                                         {"other company", "c1", "c2", true},
                                         {"no company given", "c1", std::nullopt, false}}) {
    SCOPED_TRACE(c.name);
    SqliteConnection& db = database->getDb();
    // resetLocalData() empties the mirror but keeps these four tables, so they are cleared by
    // hand. Otherwise rows from the previous case would upset the next fill and its counts.
    db.exec("DELETE FROM outbox; DELETE FROM synced_refs; DELETE FROM pending_attachments; DELETE FROM local_drafts;");
    database->resetLocalData();
    fillEverything(*database);
    // Set after the fill, which leaves the company id alone; a null here plays the part of a till
    // with no company yet.
    database->setMeta(META.companyId, c.stored);
    database->adoptSession("Asha", c.incoming, "SALES");
    EXPECT_EQ(countRows(db, "products"), c.wipes ? 0 : 1);
    EXPECT_EQ(countRows(db, "synced_refs"), c.wipes ? 0 : 1);
    EXPECT_EQ(database->getMeta(META.deviceId).has_value(), !c.wipes);
    EXPECT_EQ(database->getMeta(META.seriesCode).has_value(), !c.wipes);
    EXPECT_EQ(database->getMeta(META.invoiceSeq).has_value(), !c.wipes);
    // The previous company's name, state, kept copies of its orders and its
    // transporters go with it; this computer's own rows stay.
    for (const char* key : {META.companyName, META.companyStateCode, "grn.openPos", "grn.po.p1", "so.fulfil.s1",
                            "challan.transporters"})
      EXPECT_EQ(database->getMeta(key).has_value(), !c.wipes) << key;
    EXPECT_TRUE(database->getMeta(META.lastSyncAt));
    EXPECT_TRUE(database->getMeta(META.syncEntities));
    EXPECT_EQ(countRows(db, "outbox"), 1);
    // The incoming id is stored as given, so with no company given the row becomes null although
    // nothing is wiped.
    EXPECT_EQ(database->getMeta(META.companyId), c.incoming);
    EXPECT_EQ(database->getMeta(META.userName), "Asha");
    EXPECT_EQ(database->getMeta(META.userRole), "SALES");
  }
  database->adoptSession("Ravi", "c2");  // no role given: the stored one stays
  EXPECT_EQ(database->getMeta(META.userRole), "SALES");
  // Passing a null picks the three-argument form, which treats it as a value to store; leaving the
  // argument out picks the form that doesn't touch the role.
  database->adoptSession("Ravi", "c2", std::nullopt);  // a null role is written
  EXPECT_FALSE(database->getMeta(META.userRole));
}

}  // namespace
}  // namespace kovo
