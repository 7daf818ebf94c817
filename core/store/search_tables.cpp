#include "core/store/search_tables.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>

namespace kovo {

namespace {

// Pages of segments a build step merges: a few milliseconds of work, enough
// to keep up with what the fill steps write (measured on 100k items: steps'
// 99th percentile 19 ms, against 56 ms with the library's own merging).
constexpr std::int64_t MERGE_PAGES = 40;

// Each value is indexed lower-cased as lower() does and followed by two
// U+0001 marks, so that every occurrence of a text of one or two characters
// begins some trigram and can be found from the term list.
std::string searchValues(const SearchTable& s, const std::string& row) {
  std::string out;
  for (const auto& c : s.columns) out += (out.empty() ? "" : ", ") + ("lower(" + row + c + ") || char(1, 1)");
  return out;
}

std::string columnList(const SearchTable& s) {
  std::string out;
  for (const auto& c : s.columns) out += (out.empty() ? "" : ", ") + c;
  return out;
}

std::string fts(const SearchTable& s) { return s.table + "_search"; }
std::string wordList(const SearchTable& s) { return s.table + "_words"; }

// The words of `row + s.words` that follow a space: json_each over them,
// with `key > 0 AND value <> ''` to name them. json_quote escapes everything
// but the spaces, so splitting its text at them leaves each piece a JSON
// string; piece 0 is what precedes the first space.
std::string splitWords(const SearchTable& s, const std::string& row) {
  return "json_each('[' || replace(json_quote(" + row + s.words + "), ' ', '\",\"') || ']')";
}
std::string wordsOf(const SearchTable& s, const std::string& row) {
  return "SELECT value AS word FROM " + splitWords(s, row) + " WHERE key > 0 AND value <> ''";
}

struct Named {
  std::string name;
  std::string sql;
};

// Name order for the pickers' walks and the stock summary; prefix ranges for
// SKUs and phones; the invoice list's order, newest first, read backwards
// (the customer makes a walk index-only), and the same order of the bills
// still owed (the outstanding and overdue filters).
std::vector<Named> indexesOf(const std::string& table) {
  if (table == "products")
    return {{"idx_products_active_name",
             "CREATE INDEX IF NOT EXISTS idx_products_active_name ON products(name COLLATE NOCASE, id) "
             "WHERE is_active = 1;"},
            {"idx_products_sku_nocase",
             "CREATE INDEX IF NOT EXISTS idx_products_sku_nocase ON products(sku COLLATE NOCASE);"}};
  if (table == "customers")
    return {{"idx_customers_name_nocase",
             "CREATE INDEX IF NOT EXISTS idx_customers_name_nocase ON customers(customer_name COLLATE NOCASE, id);"},
            {"idx_customers_phone_nocase",
             "CREATE INDEX IF NOT EXISTS idx_customers_phone_nocase ON customers(phone COLLATE NOCASE);"}};
  if (table == "invoices")
    return {{"idx_invoices_newest",
             "CREATE INDEX IF NOT EXISTS idx_invoices_newest ON invoices(invoice_date, invoice_number, id, "
             "customer_id);"},
            {"idx_invoices_owed",
             "CREATE INDEX IF NOT EXISTS idx_invoices_owed ON invoices(invoice_date, invoice_number, id, customer_id) "
             "WHERE amount_due > 0;"}};
  return {};
}

std::vector<Named> triggersOf(const SearchTable& s) {
  const std::string t = fts(s), cols = columnList(s);
  const std::string insertNew =
      "INSERT INTO " + t + " (rowid, " + cols + ") VALUES (new.rowid, " + searchValues(s, "new.") + ");";
  const std::string deleteOld =
      "INSERT INTO " + t + " (" + t + ", rowid, " + cols + ") VALUES ('delete', old.rowid, " + searchValues(s, "old.") + ");";
  std::string changed;
  for (const auto& c : s.columns) changed += (changed.empty() ? "" : " OR ") + ("old." + c + " IS NOT new." + c);
  std::vector<Named> out{
      {t + "_insert", "CREATE TRIGGER " + t + "_insert AFTER INSERT ON " + s.table + " BEGIN " + insertNew + " END;"},
      {t + "_update", "CREATE TRIGGER " + t + "_update AFTER UPDATE OF " + cols + " ON " + s.table + " WHEN " +
                          changed + " BEGIN " + deleteOld + " " + insertNew + " END;"},
      {t + "_delete", "CREATE TRIGGER " + t + "_delete AFTER DELETE ON " + s.table +
                          " WHEN NOT EXISTS (SELECT 1 FROM search_wipe) BEGIN " + deleteOld + " END;"},
  };
  if (s.words.empty()) return out;
  // A name may hold a word twice: it is listed once.
  const std::string w = wordList(s), name = s.words;
  const std::string addNew = "INSERT OR IGNORE INTO " + w + " (word, name, row) SELECT word, new." + name +
                             ", new.rowid FROM (" + wordsOf(s, "new.") + ");";
  const std::string removeOld = "DELETE FROM " + w + " WHERE word IN (" + wordsOf(s, "old.") + ") AND name = old." +
                                name + " AND row = old.rowid;";
  out.push_back({w + "_insert", "CREATE TRIGGER " + w + "_insert AFTER INSERT ON " + s.table + " BEGIN " + addNew + " END;"});
  out.push_back({w + "_update", "CREATE TRIGGER " + w + "_update AFTER UPDATE OF " + name + " ON " + s.table +
                                    " WHEN old." + name + " IS NOT new." + name + " BEGIN " + removeOld + " " + addNew +
                                    " END;"});
  out.push_back({w + "_delete", "CREATE TRIGGER " + w + "_delete AFTER DELETE ON " + s.table +
                                    " WHEN NOT EXISTS (SELECT 1 FROM search_wipe) BEGIN " + removeOld + " END;"});
  return out;
}

bool exists(SqliteConnection& db, const std::string& type, const std::string& name) {
  return db.getFirst("SELECT 1 AS x FROM sqlite_master WHERE type = ? AND name = ?;", {type, name}).has_value();
}

void createIndexes(SqliteConnection& db, const SearchTable& s) {
  for (const Named& index : indexesOf(s.table)) db.exec(index.sql);
}

bool triggersMissing(SqliteConnection& db, const SearchTable& s) {
  for (const Named& trigger : triggersOf(s))
    if (!exists(db, "trigger", trigger.name)) return true;
  return false;
}

// How a trigram table merges its segments. The library's defaults while
// triggers feed it a row at a time. While a stepped build fills it, its own
// merging is off (it comes in bursts: a merge of a whole level every few steps,
// many times a step's length) and each step merges a bounded number of pages
// instead; the rest is merged by steps of their own after the last fill.
void setMerging(SqliteConnection& db, const SearchTable& s, bool building) {
  const std::string t = fts(s);
  db.run("INSERT INTO " + t + " (" + t + ", rank) VALUES ('automerge', ?);", {std::int64_t{building ? 0 : 4}});
}

// Merges up to MERGE_PAGES pages of the table's segments; whether it did any work.
bool merge(SqliteConnection& db, const SearchTable& s) {
  const std::string t = fts(s);
  const std::int64_t before = sqlite3_total_changes64(db.handle());
  db.run("INSERT INTO " + t + " (" + t + ", rank) VALUES ('merge', ?);", {MERGE_PAGES});
  // The command changes two rows or more exactly when it merged something.
  return sqlite3_total_changes64(db.handle()) - before >= 2;
}

// Drops whatever triggers are left and creates them all, so none can run
// twice; the table merges as triggers need from here on.
void createTriggers(SqliteConnection& db, const SearchTable& s) {
  setMerging(db, s, false);
  for (const Named& trigger : triggersOf(s)) {
    db.exec("DROP TRIGGER IF EXISTS " + trigger.name + ";");
    db.exec(trigger.sql);
  }
}

// Indexes the mirror rows with `after < rowid <= to`; with no lower bound the
// trigram table is emptied first, with no upper bound it runs to the end.
void fill(SqliteConnection& db, const SearchTable& s, std::optional<std::int64_t> after,
          std::optional<std::int64_t> to) {
  if (!after) db.exec("INSERT INTO " + fts(s) + " (" + fts(s) + ") VALUES ('delete-all');");
  const std::string sql = "INSERT INTO " + fts(s) + " (rowid, " + columnList(s) + ") SELECT rowid, " +
                          searchValues(s, "") + " FROM " + s.table + " WHERE rowid > ?1 AND rowid <= ?2;";
  const std::vector<SqlValue> range{after.value_or(INT64_MIN), to.value_or(INT64_MAX)};
  db.run(sql, range);
  if (s.words.empty()) return;
  if (!after) db.exec("DELETE FROM " + wordList(s) + ";");
  db.run("INSERT OR IGNORE INTO " + wordList(s) + " (word, name, row) SELECT w.value, t." + s.words +
             ", t.rowid FROM " + s.table + " t, " + splitWords(s, "t.") +
             " w WHERE t.rowid > ?1 AND t.rowid <= ?2 AND w.key > 0 AND w.value <> '';",
         range);
}

}  // namespace

const std::vector<SearchTable>& SEARCH_TABLES() {
  static const std::vector<SearchTable> tables{
      {"products", {"name", "sku"}, "name"},
      {"customers", {"customer_name", "phone"}, "customer_name"},
      {"invoices", {"invoice_number"}, ""}};
  return tables;
}

std::vector<std::string> searchTableDdl() {
  std::vector<std::string> out{"CREATE TABLE IF NOT EXISTS search_wipe (wiping INTEGER);"};
  for (const SearchTable& s : SEARCH_TABLES()) {
    // Contentless: the mirror row is the content; case is folded before
    // indexing, as the searches fold it.
    out.push_back("CREATE VIRTUAL TABLE IF NOT EXISTS " + fts(s) + " USING fts5(" + columnList(s) +
                  ", content='', tokenize='trigram case_sensitive 1');");
    out.push_back("CREATE VIRTUAL TABLE IF NOT EXISTS " + fts(s) + "_terms USING fts5vocab(" + fts(s) + ", 'col');");
  }
  return out;
}

std::vector<std::string> searchWordDdl() {
  std::vector<std::string> out;
  for (const SearchTable& s : SEARCH_TABLES())
    if (!s.words.empty())
      // `row` is the mirror row's rowid; its name is kept beside each word so
      // that one word's rows come in name order from the key alone.
      out.push_back("CREATE TABLE IF NOT EXISTS " + wordList(s) +
                    " (word TEXT NOT NULL COLLATE NOCASE, name TEXT NOT NULL COLLATE NOCASE, row INTEGER NOT NULL, "
                    "PRIMARY KEY (word, name, row)) WITHOUT ROWID;");
  return out;
}

void ensureSearchIndex(SqliteConnection& db) {
  std::exception_ptr first;
  for (const SearchTable& s : SEARCH_TABLES()) {
    try {
      db.withTransaction([&] {
        createIndexes(db, s);
        if (!triggersMissing(db, s)) return;
        // Rows written while a trigger was missing are not in the index:
        // it is built afresh from the mirror.
        fill(db, s, std::nullopt, std::nullopt);
        createTriggers(db, s);
      });
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

SearchIndexBuild::SearchIndexBuild(SqliteConnection& db, std::int64_t rows, std::chrono::microseconds budget)
    : db_{db}, rows_{rows}, budget_{budget} {
  for (std::size_t i = 0; i < SEARCH_TABLES().size(); ++i)
    if (triggersMissing(db, SEARCH_TABLES()[i])) pending_.push_back(i);
}

bool SearchIndexBuild::step() {
  if (pending_.empty()) return false;
  const SearchTable& s = SEARCH_TABLES()[pending_.front()];
  bool filled = false, done = false;
  std::optional<std::int64_t> filledTo = filledTo_;
  // A step's commit is not flushed to the disk: the build is all or nothing
  // (the triggers come last), and a power cut that loses steps only means it
  // starts again from nothing at the next start. Set back at once, so no other
  // write ever commits without its flush.
  const std::int64_t synchronous = db_.getFirst("PRAGMA synchronous;")->integer("synchronous").value_or(2);
  const std::string restore = "PRAGMA synchronous = " + std::to_string(synchronous) + ";";
  db_.exec("PRAGMA synchronous = NORMAL;");
  const auto started = std::chrono::steady_clock::now();
  try {
    db_.withTransaction([&] {
      if (merging_) {
        if (!merge(db_, s)) {
          createTriggers(db_, s);
          done = true;
        }
        return;
      }
      if (!filledTo) {
        createIndexes(db_, s);
        setMerging(db_, s, true);
      }
      // This step ends `rows` rows further on, or at the end of the table.
      const std::int64_t after = filledTo.value_or(INT64_MIN);
      const std::optional<std::int64_t> to =
          db_.getFirst("SELECT max(rowid) AS r FROM (SELECT rowid FROM " + s.table +
                           " WHERE rowid > ? ORDER BY rowid LIMIT ?);",
                       {after, rows_})
              ->integer("r");
      filled = !to || !db_.getFirst("SELECT 1 AS x FROM " + s.table + " WHERE rowid > ? LIMIT 1;", {*to});
      fill(db_, s, filledTo, filled ? std::nullopt : to);
      merge(db_, s);
      filledTo = to.value_or(after);
    });
  } catch (...) {
    pending_.erase(pending_.begin());
    filledTo_.reset();
    merging_ = false;
    db_.exec(restore);
    throw;
  }
  db_.exec(restore);
  if (budget_.count() > 0 && !merging_) {
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    const std::int64_t fits = took.count() > 0 ? rows_ * budget_.count() / took.count() : 2 * rows_;
    rows_ = std::clamp(fits, MIN_STEP_ROWS, std::max(MIN_STEP_ROWS, 2 * rows_));
  }
  filledTo_ = filledTo;
  if (filled) merging_ = true;
  if (done) {
    pending_.erase(pending_.begin());
    filledTo_.reset();
    merging_ = false;
  }
  return true;
}

// The stock screens walk the catalogue in name order whether or not the
// search index is ready: that index stays while a first pull fills the mirror.
const char* const KEPT_THROUGH_A_PULL = "idx_products_active_name";

void dropSearchIndex(SqliteConnection& db) {
  for (const SearchTable& s : SEARCH_TABLES()) {
    for (const Named& trigger : triggersOf(s)) db.run("DROP TRIGGER IF EXISTS " + trigger.name + ";");
    for (const Named& index : indexesOf(s.table))
      if (index.name != KEPT_THROUGH_A_PULL) db.run("DROP INDEX IF EXISTS " + index.name + ";");
  }
}

void createSearchOrderIndexes(SqliteConnection& db) {
  for (const SearchTable& s : SEARCH_TABLES()) db.withTransaction([&] { createIndexes(db, s); });
}

void wipeSearchIndex(SqliteConnection& db, const std::function<void()>& deleteRows) {
  db.withTransaction([&] {
    db.run("INSERT INTO search_wipe (wiping) VALUES (1);");
    deleteRows();
    for (const SearchTable& s : SEARCH_TABLES())
      db.run("INSERT INTO " + fts(s) + " (" + fts(s) + ") VALUES ('delete-all');");
    for (const SearchTable& s : SEARCH_TABLES())
      if (!s.words.empty()) db.run("DELETE FROM " + wordList(s) + ";");
    db.run("DELETE FROM search_wipe;");
  });
}

bool searchIndexReady(SqliteConnection& db) {
  static const auto expected = [] {
    std::vector<std::string> names;
    for (const SearchTable& s : SEARCH_TABLES()) {
      for (const Named& i : indexesOf(s.table)) names.push_back(i.name);
      for (const Named& t : triggersOf(s)) names.push_back(t.name);
    }
    return names;
  }();
  static const std::string sql = [] {
    std::string marks;
    for (std::size_t i = 0; i < expected.size(); ++i) marks += i ? ", ?" : "?";
    return "SELECT count(*) AS n FROM sqlite_master WHERE type IN ('index', 'trigger') AND name IN (" + marks + ");";
  }();
  static const std::vector<SqlValue> params(expected.begin(), expected.end());
  return db.getFirst(sql, params)->integer("n") == std::ssize(expected);
}

}  // namespace kovo
