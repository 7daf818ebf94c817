#include "core/store/database.h"

#include <algorithm>
#include <iostream>
#include <set>

#include "core/app/private_files.h"
#include "core/store/entities.h"
#include "core/store/search_tables.h"

namespace kovo {

namespace {

constexpr std::size_t SQL_IN_MESSAGE_MAX = 300;

// White space collapsed to single blanks, trimmed, cut to `max` characters
// (UTF-8 aware, so a cut never splits a character).
std::string statementForMessage(const std::string& sql, std::size_t max) {
  std::string out;
  bool blank = false;
  for (char c : sql) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  std::size_t chars = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if ((static_cast<unsigned char>(out[i]) & 0xC0) != 0x80 && chars++ == max) return out.substr(0, i);
  }
  return out;
}

std::string buildMessage(const std::string& step, const std::optional<std::string>& sql, const std::string& reason) {
  std::string message = step + " failed: " + reason;
  if (sql) message += " \u2014 while running: " + statementForMessage(*sql, SQL_IN_MESSAGE_MAX);
  return message;
}

// Runs one labelled step, turning its failure into a LocalDbError.
template <class F>
void step(const std::string& label, const std::optional<std::string>& sql, F&& body) {
  try {
    body();
  } catch (const LocalDbError&) {
    throw;
  } catch (const std::exception& e) {
    throw LocalDbError{label, sql, describeDbError(e), std::current_exception()};
  }
}

void labelledExec(SqliteConnection& db, const std::string& label, const std::string& sql) {
  step(label, sql, [&] { db.exec(sql); });
}

std::string entityList() {
  std::vector<std::string> names;
  for (const EntityDef& def : ENTITIES()) names.push_back(def.entity);
  std::sort(names.begin(), names.end());
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ",") + n;
  return out;
}

const std::string DELETE_META = "DELETE FROM meta WHERE key = ?;";
const std::string SELECT_META = "SELECT value FROM meta WHERE key = ?;";
const std::string UPSERT_META =
    "INSERT INTO meta (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value;";
const std::string CREATE_META = "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY NOT NULL, value TEXT);";

}  // namespace

const std::vector<Migration>& MIGRATIONS() {
  static const std::vector<Migration> steps{
      // 1: queued mutations and the key/value rows.
      {{"outbox", "meta"},
       {"CREATE TABLE IF NOT EXISTS outbox (request_id TEXT PRIMARY KEY NOT NULL, op TEXT NOT NULL, "
        "payload TEXT NOT NULL, created_at TEXT NOT NULL, attempts INTEGER NOT NULL DEFAULT 0, last_error TEXT, "
        "status TEXT NOT NULL DEFAULT 'pending');",
        "CREATE INDEX IF NOT EXISTS idx_outbox_created ON outbox(created_at);", CREATE_META}},
      // 2: what a pushed request became, and files waiting for their document.
      {{"synced_refs", "pending_attachments"},
       {"CREATE TABLE IF NOT EXISTS synced_refs (request_id TEXT PRIMARY KEY NOT NULL, op TEXT NOT NULL, "
        "record_id TEXT, number TEXT, synced_at TEXT NOT NULL);",
        "CREATE TABLE IF NOT EXISTS pending_attachments (id TEXT PRIMARY KEY NOT NULL, request_id TEXT NOT NULL, "
        "owner_type TEXT NOT NULL, file_name TEXT NOT NULL, mime_type TEXT NOT NULL, data_b64 TEXT NOT NULL, "
        "created_at TEXT NOT NULL, last_error TEXT);",
        "CREATE INDEX IF NOT EXISTS idx_pending_att_req ON pending_attachments(request_id);"}},
      // 3: drafts that stay on this computer.
      {{"local_drafts"},
       {"CREATE TABLE IF NOT EXISTS local_drafts (id TEXT PRIMARY KEY NOT NULL, kind TEXT NOT NULL, "
        "title TEXT NOT NULL, data TEXT NOT NULL, updated_at TEXT NOT NULL);"}},
      // 4: the trigram tables of the pickers and the invoice list; what reads
      // the mirrored columns is built with the entity indexes.
      {{"products_search", "customers_search", "invoices_search", "search_wipe"}, searchTableDdl()},
      // 5: the bills issued here, by their form's key (a repeated issue gives
      // the bill already made); the queue counts by status.
      {{"issued_bills"},
       {"CREATE TABLE IF NOT EXISTS issued_bills (client_key TEXT PRIMARY KEY NOT NULL, "
        "request_id TEXT NOT NULL, invoice_number TEXT NOT NULL, issued_at TEXT NOT NULL);",
        // The queue counts, read after every save, from the index alone.
        "CREATE INDEX IF NOT EXISTS idx_outbox_status ON outbox(status, created_at);"}},
      // 6: the pickers' word lists (filled and kept with the trigram tables).
      {{"products_words", "customers_words"}, searchWordDdl()},
      // 7: stuck entries a person set aside: kept on this computer, never
      // sent, not owed.
      {{"outbox_set_aside"},
       {"CREATE TABLE IF NOT EXISTS outbox_set_aside (request_id TEXT PRIMARY KEY NOT NULL, op TEXT NOT NULL, "
        "payload TEXT NOT NULL, created_at TEXT NOT NULL, attempts INTEGER NOT NULL DEFAULT 0, last_error TEXT, "
        "set_aside_at TEXT NOT NULL);"}},
      // 8: the form of each bill issued here while it is still queued, so a
      // bill the office refuses can be corrected under its own number.
      {{"issued_forms"},
       {"CREATE TABLE IF NOT EXISTS issued_forms (request_id TEXT PRIMARY KEY NOT NULL, form TEXT NOT NULL);"}},
  };
  return steps;
}

LocalDbError::LocalDbError(std::string step, std::optional<std::string> sql, std::string reason,
                           std::exception_ptr cause)
    : std::runtime_error{buildMessage(step, sql, reason)},
      step_{std::move(step)},
      sql_{std::move(sql)},
      reason_{std::move(reason)},
      cause_{std::move(cause)} {}

namespace {

// The disk-full failure behind `error` (itself, or the cause of a step), if any.
const SqliteError* fullDisk(const std::exception& error) {
  if (const auto* sqlite = dynamic_cast<const SqliteError*>(&error)) return sqlite->diskFull() ? sqlite : nullptr;
  const auto* step = dynamic_cast<const LocalDbError*>(&error);
  if (!step || !step->cause()) return nullptr;
  try {
    std::rethrow_exception(step->cause());
  } catch (const std::exception& cause) {
    // The cause lives on in the step's exception_ptr, so the pointer stays good.
    return fullDisk(cause);
  } catch (...) {
  }
  return nullptr;
}

}  // namespace

std::string describeDbError(const std::exception& error) {
  const SqliteError* full = fullDisk(error);
  if (!full) return error.what();
  const std::string folder = std::filesystem::path{full->file()}.parent_path().string();
  const std::string disk = folder.empty() ? "The disk holding the till's data" : "The disk holding " + folder;
  // SQLite rolls back a statement it could not write for want of room; an
  // I/O error (a sync, the shared memory) promises nothing of the sort.
  const bool rolledBack = (full->code() & 0xff) == SQLITE_FULL;
  return disk + " is full. Free some space and try again" + (rolledBack ? "; nothing was lost." : ".");
}

std::string describeDbError(const std::exception_ptr& error) {
  if (!error) return "";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return describeDbError(e);
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s ? s : "";
  } catch (...) {
    return "Unknown error";
  }
}

namespace {

// Whether the file, read through its journal on a connection that writes
// nothing, is another program's: a foreign application id, or tables but
// none of the till's. A file that cannot be read at all is left to the open
// that follows, which reports it.
bool foreignFile(const std::filesystem::path& file) {
  if (!std::filesystem::exists(file)) return false;
  sqlite3* ro = nullptr;
  bool foreign = false;
  if (sqlite3_open_v2(file.c_str(), &ro, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK) {
    sqlite3_db_config(ro, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(ro, "PRAGMA application_id;", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
      const std::int64_t id = sqlite3_column_int64(st, 0);
      sqlite3_finalize(st);
      st = nullptr;
      if (id != 0 && id != APPLICATION_ID) {
        foreign = true;
      } else if (id == 0 &&
                 sqlite3_prepare_v2(ro,
                                    "SELECT count(*), sum(name IN ('outbox', 'meta')) FROM sqlite_master "
                                    "WHERE type = 'table';",
                                    -1, &st, nullptr) == SQLITE_OK &&
                 sqlite3_step(st) == SQLITE_ROW) {
        foreign = sqlite3_column_int64(st, 0) > 0 && sqlite3_column_int64(st, 1) == 0;
      }
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(ro);
  return foreign;
}

}  // namespace

SqliteOpener openSqlite(std::filesystem::path dataDir) {
  return [dir = std::move(dataDir)](const std::string& fileName) {
    // Before anything can write or checkpoint: another program's file (or a
    // journal of another database beside ours) is left exactly as it is.
    if (foreignFile(dir / fileName))
      throw LocalDbError{"Checking the database file", std::nullopt,
                         "the file " + (dir / fileName).string() +
                             " belongs to another program, so the till has left it as it was. Move it out of " +
                             dir.string() + ", or start the till with another data folder."};
    createPrivateFolder(dir);
    makePrivateFile(dir / fileName);  // the log and shared-memory files take its mode
    return std::make_unique<SqliteConnection>((dir / fileName).string());
  };
}

Database& Database::operator=(Database&& other) noexcept {
  if (this == &other) return *this;
  checkpointer_.reset();
  conn_ = std::move(other.conn_);
  checkpointer_ = std::move(other.checkpointer_);
  configured_ = other.configured_;
  opener_ = std::move(other.opener_);
  warn_ = std::move(other.warn_);
  onDamage_ = std::move(other.onDamage_);
  if (conn_) watchForDamage();
  return *this;
}

void Database::watchForDamage() {
  conn_->setDamageHandler([this](const std::string& reason) {
    // A damaged file is not copied into any further: no more checkpoints.
    checkpointer_.reset();
    if (onDamage_) onDamage_(reason);
  });
}

Database::~Database() { checkpointer_.reset(); }

void Database::warn(const std::string& warning) {
  if (warn_)
    warn_("[kovo] " + warning);
  else
    std::cerr << "[kovo] " << warning << std::endl;
}

SqliteConnection& Database::getDb() {
  if (!conn_) {
    if (!opener_) throw std::logic_error{"configureDb() was not called \u2014 no SQLite driver is installed."};
    // Synchronous on the app thread: no caller can see the connection before
    // the last entity statement has run.
    conn_ = openAndMigrate();
    checkpointer_ = std::make_unique<Checkpointer>(*conn_);
    configured_ = true;
    watchForDamage();
  } else if (!configured_) {
    // A reopen met a full disk before its settings: without them a commit
    // would not be durable and foreign keys would go unchecked.
    configureOpen();
  }
  return *conn_;
}

std::unique_ptr<SqliteConnection> Database::openAndMigrate() {
  std::unique_ptr<SqliteConnection> db;
  step("Opening the database file", std::nullopt, [&] { db = opener_(DB_FILENAME); });
  labelledExec(*db, "Setting the journal mode", "PRAGMA journal_mode = WAL;");
  configureConnection(*db);
  // Every file the till makes or opens says whose it is, so a later open can
  // tell it from another program's.
  if (db->getFirst("PRAGMA application_id;")->integer("application_id") != APPLICATION_ID)
    labelledExec(*db, "Marking the file as the till's", "PRAGMA application_id = " + std::to_string(APPLICATION_ID) + ";");
  // Before anything reads it: when user_version is ahead of the contents,
  // no step would create it.
  labelledExec(*db, "Creating the meta table", CREATE_META);
  migrate(*db);
  ensureEntities(*db);
  return db;
}

void Database::configureConnection(SqliteConnection& db) {
  // A bill is final once issued: with NORMAL, a commit in WAL mode can still
  // be lost to a power cut.
  labelledExec(db, "Making commits durable", "PRAGMA synchronous = FULL;");
  labelledExec(db, "Turning on foreign keys", "PRAGMA foreign_keys = ON;");
  // The pickers read candidate rows by rowid all over the catalogue; with the
  // default 2 MB page cache most of those reads go back to the file.
  labelledExec(db, "Sizing the page cache", "PRAGMA cache_size = -65536;");
}

void Database::reopen() {
  if (!conn_) return;
  // The only connection to the file while it reopens, so the log is read
  // afresh from the disk, not from another connection's memory.
  checkpointer_.reset();
  configured_ = false;
  conn_->reopen();
  configureOpen();
}

void Database::configureOpen() {
  configureConnection(*conn_);
  checkpointer_ = std::make_unique<Checkpointer>(*conn_);
  configured_ = true;
}

void Database::migrate(SqliteConnection& db) {
  const auto& steps = MIGRATIONS();
  const std::int64_t version = db.getFirst("PRAGMA user_version;")->integer("user_version").value_or(0);

  // A version claiming steps whose tables are missing (a restored copy, an
  // interrupted upgrade) is taken back to the last step really present; every
  // statement is idempotent, so running a present step again harms nothing.
  std::set<std::string> present;
  for (const Row& row : db.getAll("SELECT name FROM sqlite_master WHERE type = 'table';"))
    present.insert(*row.text("name"));
  std::size_t from = static_cast<std::size_t>(std::clamp<std::int64_t>(version, 0, std::ssize(steps)));
  for (std::size_t n = 0; n < from; ++n) {
    const auto& tables = steps[n].tables;
    if (std::any_of(tables.begin(), tables.end(), [&](const auto& t) { return !present.contains(t); })) {
      from = n;
      break;
    }
  }

  bool ran = false;
  for (std::size_t n = from; n < steps.size(); ++n) {
    const std::string label = "Upgrading the local database to v" + std::to_string(n + 1);
    db.withTransaction([&] {
      for (const std::string& sql : steps[n].statements) labelledExec(db, label, sql);
      labelledExec(db, label, "PRAGMA user_version = " + std::to_string(n + 1) + ";");
    });
    ran = true;
  }
  // New tables need a full pull to fill them.
  if (ran) db.run(DELETE_META, {META.syncCursor});
}

void Database::ensureEntities(SqliteConnection& db) {
  for (const EntityDef& def : ENTITIES())
    labelledExec(db, "Creating the " + def.table + " table", ddlFor(def).front());

  bool altered = false;
  for (const EntityDef& def : ENTITIES()) {
    std::set<std::string> existing;
    for (const Row& col : db.getAll("PRAGMA table_info(" + def.table + ");")) existing.insert(*col.text("name"));
    for (const std::string& sql : addMissingColumnsDdl(def, existing)) {
      labelledExec(db, "Adding a column to " + def.table, sql);
      altered = true;
    }
  }

  // An index only speeds searches up; a slower search beats a till that cannot open.
  const auto skipped = [this](const std::exception& e, const std::string& sql) {
    warn("index skipped: " + describeDbError(e) + " \u2014 " + sql);
  };
  for (const EntityDef& def : ENTITIES()) {
    for (const std::string& sql : indexDdlFor(def)) {
      try {
        db.exec(sql);
      } catch (const std::exception& e) {
        skipped(e, sql);
      }
    }
  }
  try {
    ensureSearchIndex(db);
  } catch (const std::exception& e) {
    skipped(e, "the search index");
  }

  const std::string list = entityList();
  const auto stored = db.getFirst(SELECT_META, {META.syncEntities});
  if (altered || !stored || stored->text("value") != list) {
    db.run(DELETE_META, {META.syncCursor});
    db.run(UPSERT_META, {META.syncEntities, list});
  }
}

std::optional<std::string> Database::getMeta(const std::string& key) {
  const auto row = getDb().getFirst(SELECT_META, {key});
  return row ? row->text("value") : std::nullopt;
}

void Database::setMeta(const std::string& key, const std::optional<std::string>& value) {
  getDb().run(UPSERT_META, {key, value ? SqlValue{*value} : SqlValue{nullptr}});
}

void Database::resetLocalData() {
  SqliteConnection& db = getDb();
  // The search indexes are emptied whole, not row by row through their triggers.
  wipeSearchIndex(db, [&] {
    for (const EntityDef& def : ENTITIES()) db.run("DELETE FROM " + def.table + ";");
    db.run(DELETE_META, {META.syncCursor});
  });
}

void Database::adoptSession(const std::optional<std::string>& userName, const std::optional<std::string>& companyId) {
  adopt(userName, companyId, nullptr);
}

void Database::adoptSession(const std::optional<std::string>& userName, const std::optional<std::string>& companyId,
                            const std::optional<std::string>& role) {
  adopt(userName, companyId, &role);
}

void Database::adopt(const std::optional<std::string>& userName, const std::optional<std::string>& companyId,
                     const std::optional<std::string>* role) {
  SqliteConnection& db = getDb();
  // One transaction: a wipe never lands without the new company id beside it.
  db.withTransaction([&] {
    const auto previous = getMeta(META.companyId);
    if (previous && companyId && *previous != *companyId) {
      resetLocalData();
      // What the previous company's documents became on its service; a reset
      // of the same company keeps these, so its files still find their
      // documents and its bills still read as synced.
      db.run("DELETE FROM synced_refs;");
      // Nothing of the previous company's may stand over the new company's
      // data while /auth/me and /company are still unanswered.
      for (const char* key : COMPANY_META_KEYS) setMeta(key, std::nullopt);
      for (const std::string prefix : COMPANY_META_PREFIXES)
        db.run("DELETE FROM meta WHERE substr(key, 1, ?) = ?;", {static_cast<std::int64_t>(prefix.size()), prefix});
    }
    setMeta(META.userName, userName);
    setMeta(META.companyId, companyId);
    if (role) setMeta(META.userRole, *role);
  });
}

}  // namespace kovo
