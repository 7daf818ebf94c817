// The service's own SQLite file: schema, the mirrored-record tables derived
// from ENTITIES, and the change log the pull pages through.
#include <sodium.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <unordered_map>

#include "core/app/clock.h"
#include "core/store/entities.h"
#include "service/standin.h"

namespace kovo::standin {

std::string nowIso() { return toIsoUtc(std::chrono::system_clock::now()); }

std::string isoDaysFromNow(double days) {
  const auto offset = std::chrono::milliseconds{static_cast<std::int64_t>(std::llround(days * 86400000.0))};
  return toIsoUtc(std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now()) + offset);
}

namespace {
std::string toHex(const unsigned char* bytes, std::size_t n) {
  std::string out(n * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), bytes, n);
  out.pop_back();
  return out;
}
}  // namespace

std::string randomId(const std::string& prefix) {
  unsigned char bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  return prefix + toHex(bytes, sizeof bytes);
}

std::string hashHex(const std::string& text) {
  unsigned char out[crypto_generichash_BYTES];
  crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(text.data()), text.size(), nullptr, 0);
  return toHex(out, sizeof out);
}

bool secretEquals(const std::string& a, const std::string& b) {
  unsigned char ha[crypto_generichash_BYTES];
  unsigned char hb[crypto_generichash_BYTES];
  crypto_generichash(ha, sizeof ha, reinterpret_cast<const unsigned char*>(a.data()), a.size(), nullptr, 0);
  crypto_generichash(hb, sizeof hb, reinterpret_cast<const unsigned char*>(b.data()), b.size(), nullptr, 0);
  return sodium_memcmp(ha, hb, sizeof ha) == 0;
}

Store::Store(const std::string& path) {
  loop_.start();
  loop_.call([this, &path] { conn_ = std::make_unique<SqliteConnection>(path); });
}

Store::~Store() {
  // The connection must close on the thread that opened it.
  loop_.call([this] { conn_.reset(); });
  loop_.stop();
}

namespace {

bool hasDeletedAt(const EntityDef& def) {
  for (const auto& c : def.columns)
    if (c.field == "deletedAt") return true;
  return false;
}

// The SQL of one entity, composed once.
struct EntitySql {
  std::string table;
  std::vector<std::pair<std::string, std::string>> columns;  // field, column; id first
  std::vector<std::optional<ColType>> types;
  std::string upsert;
  std::string insertInto;  // "INSERT OR FAIL INTO {table} ({columns}, company_id, extra) VALUES ", for the seeds
  std::string select;
  std::size_t updatedAt = 0;
  bool softDelete = false;
  FieldIndex fields;
};

const EntitySql& entitySql(const std::string& entity) {
  static const std::unordered_map<std::string, EntitySql> all = [] {
    std::unordered_map<std::string, EntitySql> out;
    for (const EntityDef& def : ENTITIES()) {
      EntitySql s;
      s.table = def.table;
      s.columns = columnMap(def);
      s.types.push_back(ColType::Text);
      for (const auto& c : def.columns) s.types.push_back(c.type);
      std::string cols;
      std::string marks;
      std::string updates;
      for (std::size_t i = 0; i < s.columns.size(); ++i) {
        const std::string& col = s.columns[i].second;
        if (s.columns[i].first == "updatedAt") s.updatedAt = i;
        s.fields.emplace(s.columns[i].first, i);
        cols += col + ", ";
        marks += "?, ";
        if (col != "id") updates += col + " = excluded." + col + ", ";
      }
      s.upsert = "INSERT INTO " + def.table + " (" + cols + "company_id, extra) VALUES (" + marks +
                 "?, ?) ON CONFLICT(id) DO UPDATE SET " + updates + "extra = excluded.extra;";
      s.insertInto = "INSERT OR FAIL INTO " + def.table + " (" + cols + "company_id, extra) VALUES ";
      cols.resize(cols.size() - 2);
      s.select = "SELECT " + cols + " FROM " + def.table + " WHERE id = ? AND company_id = ?;";
      s.softDelete = hasDeletedAt(def);
      out.emplace(def.entity, std::move(s));
    }
    return out;
  }();
  auto it = all.find(entity);
  if (it == all.end()) throw std::invalid_argument{"unknown entity " + entity};
  return it->second;
}

SqlValue toSql(const json& v) {
  if (v.is_null()) return nullptr;
  if (v.is_boolean()) return std::int64_t{v.get<bool>() ? 1 : 0};
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) return v.get<std::string>();
  return v.dump();  // structured values (addressCombos) are kept as JSON text
}

void logChange(SqliteConnection& db, const std::string& companyId, const std::string& entity, const std::string& id,
               const std::optional<std::string>& docDate, const std::optional<std::string>& deletedAt) {
  // One entry per record: a newer change replaces the older entry (and takes a
  // new sequence number), so a page never carries the same record twice.
  db.run(
      "INSERT OR REPLACE INTO change_log (company_id, entity, row_id, doc_date, deleted_at) VALUES (?, ?, ?, ?, ?);",
      {companyId, entity, id, docDate ? SqlValue{*docDate} : SqlValue{nullptr},
       deletedAt ? SqlValue{*deletedAt} : SqlValue{nullptr}});
}

}  // namespace

const FieldIndex& fieldsOf(const std::string& entity) { return entitySql(entity).fields; }

void migrate(SqliteConnection& db) {
  db.exec("PRAGMA journal_mode = WAL;");
  db.exec("PRAGMA synchronous = NORMAL;");
  // A scale seed writes a few hundred megabytes in one transaction; a larger cache keeps its indexes in memory.
  db.exec("PRAGMA cache_size = -131072;");
  db.exec("PRAGMA temp_store = MEMORY;");
  db.exec("PRAGMA foreign_keys = ON;");
  db.withTransaction([&] {
    db.exec("CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY NOT NULL, value TEXT);");
    db.exec(
        "CREATE TABLE IF NOT EXISTS companies (id TEXT PRIMARY KEY NOT NULL, name TEXT NOT NULL, gstin TEXT, "
        "state_code TEXT NOT NULL, state TEXT, address TEXT, city TEXT, phone TEXT, email TEXT);");
    db.exec(
        "CREATE TABLE IF NOT EXISTS users (id TEXT PRIMARY KEY NOT NULL, company_id TEXT NOT NULL REFERENCES "
        "companies(id), email TEXT UNIQUE, phone TEXT UNIQUE, name TEXT NOT NULL, role TEXT NOT NULL, "
        "password_hash TEXT NOT NULL);");
    db.exec(
        "CREATE TABLE IF NOT EXISTS sessions (token_hash TEXT PRIMARY KEY NOT NULL, user_id TEXT NOT NULL "
        "REFERENCES users(id), created_at TEXT NOT NULL, expires_at TEXT NOT NULL);");
    db.exec(
        "CREATE TABLE IF NOT EXISTS devices (id TEXT PRIMARY KEY NOT NULL, company_id TEXT NOT NULL, series_code "
        "TEXT NOT NULL, label TEXT, platform TEXT, created_at TEXT NOT NULL, last_seen_at TEXT NOT NULL, "
        "UNIQUE (company_id, series_code));");
    db.exec(
        "CREATE TABLE IF NOT EXISTS applied_ops (company_id TEXT NOT NULL, request_id TEXT NOT NULL, op TEXT NOT "
        "NULL, record_id TEXT, number TEXT, applied_at TEXT NOT NULL, PRIMARY KEY (company_id, request_id));");
    db.exec(
        "CREATE TABLE IF NOT EXISTS counters (company_id TEXT NOT NULL, kind TEXT NOT NULL, next INTEGER NOT NULL, "
        "PRIMARY KEY (company_id, kind));");
    // Documents the pull does not carry: quotations, challans, receipts, stock counts.
    db.exec(
        "CREATE TABLE IF NOT EXISTS documents (id TEXT PRIMARY KEY NOT NULL, company_id TEXT NOT NULL, kind TEXT "
        "NOT NULL, number TEXT, party_id TEXT, doc_date TEXT, status TEXT, total_amount REAL, body TEXT NOT NULL, "
        "created_at TEXT NOT NULL, UNIQUE (company_id, kind, number));");
    db.exec(
        "CREATE TABLE IF NOT EXISTS payments (id TEXT PRIMARY KEY NOT NULL, company_id TEXT NOT NULL, invoice_id "
        "TEXT NOT NULL, number TEXT NOT NULL, amount REAL NOT NULL, mode TEXT NOT NULL, payment_date TEXT NOT NULL, "
        "reference_number TEXT, notes TEXT, created_at TEXT NOT NULL, reversed_at TEXT);");
    // A cancelled bill's payments stay on record, marked reversed; folders made before that get the column.
    bool hasReversedAt = false;
    for (const Row& col : db.getAll("PRAGMA table_info(payments);"))
      hasReversedAt = hasReversedAt || col.text("name") == "reversed_at";
    if (!hasReversedAt) db.exec("ALTER TABLE payments ADD COLUMN reversed_at TEXT;");
    db.exec(
        "CREATE TABLE IF NOT EXISTS sync_conflicts (id INTEGER PRIMARY KEY AUTOINCREMENT, company_id TEXT NOT NULL, "
        "request_id TEXT, kind TEXT NOT NULL, detail TEXT NOT NULL, created_at TEXT NOT NULL);");
    // What happened to each bill and who did it, as its activity lists it.
    db.exec(
        "CREATE TABLE IF NOT EXISTS invoice_audit (id TEXT PRIMARY KEY NOT NULL, company_id TEXT NOT NULL, "
        "invoice_id TEXT NOT NULL, user_name TEXT, action TEXT NOT NULL, created_at TEXT NOT NULL);");
    // Mail the service was asked to send; nothing leaves the machine, the record is what tests read.
    db.exec(
        "CREATE TABLE IF NOT EXISTS sent_emails (id INTEGER PRIMARY KEY, company_id TEXT NOT NULL, type TEXT NOT "
        "NULL, doc_id TEXT NOT NULL, to_address TEXT NOT NULL, sent_at TEXT NOT NULL);");
    db.exec(
        "CREATE TABLE IF NOT EXISTS change_log (seq INTEGER PRIMARY KEY AUTOINCREMENT, company_id TEXT NOT NULL, "
        "entity TEXT NOT NULL, row_id TEXT NOT NULL, doc_date TEXT, deleted_at TEXT, UNIQUE (entity, row_id));");
    db.exec("CREATE INDEX IF NOT EXISTS idx_change_log_company ON change_log (company_id, seq);");
    // Purchase orders (not in the pull): what goods receipts are made against.
    db.exec(
        "CREATE TABLE IF NOT EXISTS purchase_orders (id TEXT PRIMARY KEY NOT NULL, company_id TEXT NOT NULL, "
        "order_number TEXT NOT NULL, supplier_id TEXT NOT NULL, godown_id TEXT, order_date TEXT NOT NULL, "
        "expected_date TEXT, status TEXT NOT NULL, grand_total REAL NOT NULL DEFAULT 0, "
        "UNIQUE (company_id, order_number));");
    db.exec(
        "CREATE TABLE IF NOT EXISTS purchase_order_items (id TEXT PRIMARY KEY NOT NULL, purchase_order_id TEXT NOT "
        "NULL REFERENCES purchase_orders(id), line_no INTEGER NOT NULL, product_id TEXT NOT NULL, unit TEXT, "
        "quantity REAL NOT NULL, received_qty REAL NOT NULL DEFAULT 0, rate REAL NOT NULL DEFAULT 0, "
        "gst_rate REAL NOT NULL DEFAULT 0, discount_percent REAL NOT NULL DEFAULT 0);");
    db.exec("CREATE INDEX IF NOT EXISTS idx_po_items_order ON purchase_order_items (purchase_order_id, line_no);");
    // Files attached to records; the content is kept as Base64 text.
    db.exec(
        "CREATE TABLE IF NOT EXISTS document_files (id TEXT PRIMARY KEY NOT NULL, company_id TEXT NOT NULL, "
        "owner_type TEXT NOT NULL, owner_id TEXT NOT NULL, file_name TEXT NOT NULL, label TEXT NOT NULL, "
        "category TEXT NOT NULL, mime_type TEXT NOT NULL, size INTEGER NOT NULL, content_b64 TEXT NOT NULL, "
        "created_at TEXT NOT NULL);");
    db.exec(
        "CREATE INDEX IF NOT EXISTS idx_document_files_owner ON document_files (company_id, owner_type, owner_id);");
    for (const EntityDef& def : ENTITIES()) {
      std::string cols = "id TEXT PRIMARY KEY NOT NULL, company_id TEXT NOT NULL";
      for (const ColumnDef& c : def.columns) cols += ", " + c.column + " " + colTypeName(c.type);
      cols += ", extra TEXT NOT NULL DEFAULT '{}'";
      db.exec("CREATE TABLE IF NOT EXISTS " + def.table + " (" + cols + ");");
      db.exec("CREATE INDEX IF NOT EXISTS idx_" + def.table + "_company ON " + def.table + " (company_id);");
    }
    db.exec(
        "CREATE UNIQUE INDEX IF NOT EXISTS idx_invoices_number ON invoices (company_id, invoice_number);");
    db.exec(
        "CREATE INDEX IF NOT EXISTS idx_stock_balances_product ON stock_balances (product_id, godown_id);");
    db.exec("CREATE INDEX IF NOT EXISTS idx_invoice_items_invoice ON invoice_items (invoice_id);");
    db.exec("CREATE INDEX IF NOT EXISTS idx_serial_units_serial ON serial_units (company_id, serial_number);");
  });
}

std::optional<std::string> getMeta(SqliteConnection& db, const std::string& key) {
  auto row = db.getFirst("SELECT value FROM meta WHERE key = ?;", {key});
  if (!row) return std::nullopt;
  return row->text("value");
}

void setMeta(SqliteConnection& db, const std::string& key, const std::string& value) {
  db.run("INSERT INTO meta (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value;",
         {key, value});
}

std::optional<json> getRow(SqliteConnection& db, const std::string& entity, const std::string& id,
                           const std::string& companyId) {
  const EntitySql& s = entitySql(entity);
  auto row = db.getFirst(s.select, {id, companyId});
  if (!row) return std::nullopt;
  json out = json::object();
  for (std::size_t i = 0; i < s.columns.size(); ++i) {
    const SqlValue& v = row->values()[i];
    const std::string& field = s.columns[i].first;
    if (std::holds_alternative<std::nullptr_t>(v)) {
      out[field] = nullptr;
    } else if (s.types[i] == ColType::Integer) {
      // INTEGER columns of the mirror are all flags.
      out[field] = std::get<std::int64_t>(v) != 0;
    } else if (field == "addressCombos") {
      out[field] = json::parse(std::get<std::string>(v), nullptr, false);
      if (out[field].is_discarded()) out[field] = json::array();
    } else if (const auto* d = std::get_if<double>(&v)) {
      out[field] = *d;
    } else if (const auto* n = std::get_if<std::int64_t>(&v)) {
      out[field] = *n;
    } else {
      out[field] = std::get<std::string>(v);
    }
  }
  return out;
}

void appendJsonString(std::string& out, std::string_view text) {
  static const char HEX[] = "0123456789abcdef";
  out += '"';
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      out += "\\u00";
      out += HEX[c >> 4];
      out += HEX[c & 0x0F];
    } else {
      out += ch;  // UTF-8 passes through as it is
    }
  }
  out += '"';
}

bool appendRowJson(std::string& out, SqliteConnection& db, const std::string& entity, const std::string& id,
                   const std::string& companyId) {
  const EntitySql& s = entitySql(entity);
  auto row = db.getFirst(s.select, {id, companyId});
  if (!row) return false;
  out += '{';
  for (std::size_t i = 0; i < s.columns.size(); ++i) {
    const SqlValue& v = row->values()[i];
    const std::string& field = s.columns[i].first;
    if (i) out += ',';
    appendJsonString(out, field);
    out += ':';
    // The same values getRow gives, written as text.
    if (std::holds_alternative<std::nullptr_t>(v)) {
      out += "null";
    } else if (s.types[i] == ColType::Integer) {
      out += std::get<std::int64_t>(v) != 0 ? "true" : "false";
    } else if (field == "addressCombos") {
      const std::string& text = std::get<std::string>(v);
      out += json::accept(text) ? text : "[]";
    } else if (const auto* d = std::get_if<double>(&v)) {
      char buf[32];
      const auto end = std::to_chars(buf, buf + sizeof buf, *d).ptr;
      const std::string_view number{buf, static_cast<std::size_t>(end - buf)};
      out += number;
      if (number.find_first_of(".e") == std::string_view::npos) out += ".0";  // a REAL stays a real number
    } else if (const auto* n = std::get_if<std::int64_t>(&v)) {
      out += std::to_string(*n);
    } else {
      appendJsonString(out, std::get<std::string>(v));
    }
  }
  out += '}';
  return true;
}

namespace {

// A row's values in the entity's column order (id first) as its table stores
// them, `updatedAt` stamped with `now`; company_id and extra follow them.
void normalizeRow(const EntitySql& s, std::vector<SqlValue>& values, const std::string& now) {
  values.resize(s.columns.size(), nullptr);
  if (s.updatedAt) values[s.updatedAt] = now;
  // Real columns keep whole numbers as REAL so the pull serves them as numbers of one kind.
  for (std::size_t i = 0; i < values.size(); ++i)
    if (s.types[i] == ColType::Real)
      if (const auto* n = std::get_if<std::int64_t>(&values[i])) values[i] = static_cast<double>(*n);
  if (!std::holds_alternative<std::string>(values[0])) throw std::invalid_argument{"row without a text id"};
}

}  // namespace

void putRow(SqliteConnection& db, const std::string& entity, const std::string& companyId, const json& row,
            const json& extra, const std::optional<std::string>& docDate) {
  const EntitySql& s = entitySql(entity);
  std::vector<SqlValue> values;
  values.reserve(s.columns.size() + 2);
  for (const auto& [field, column] : s.columns) {
    auto it = row.find(field);
    values.push_back(it == row.end() ? SqlValue{nullptr} : toSql(*it));
  }
  normalizeRow(s, values, nowIso());
  values.push_back(companyId);
  values.push_back(extra.dump());
  db.run(s.upsert, std::span<const SqlValue>{values});
  logChange(db, companyId, entity, std::get<std::string>(values[0]), docDate, std::nullopt);
}

void deleteRow(SqliteConnection& db, const std::string& entity, const std::string& companyId, const std::string& id) {
  const EntitySql& s = entitySql(entity);
  const std::string now = nowIso();
  if (s.softDelete)
    db.run("UPDATE " + s.table + " SET deleted_at = ? WHERE id = ? AND company_id = ?;", {now, id, companyId});
  else
    db.run("DELETE FROM " + s.table + " WHERE id = ? AND company_id = ?;", {id, companyId});
  logChange(db, companyId, entity, id, std::nullopt, now);
}

json getExtra(SqliteConnection& db, const std::string& entity, const std::string& id) {
  auto row = db.getFirst("SELECT extra FROM " + entitySql(entity).table + " WHERE id = ?;", {id});
  if (!row) return json::object();
  json extra = json::parse(row->text("extra").value_or("{}"), nullptr, false);
  return extra.is_object() ? extra : json::object();
}

// --- Seed rows --------------------------------------------------------------

namespace {

// Rows per multi-row insert: past a few dozen the statement's own cost no
// longer shows, and the parameters stay far inside SQLite's limit. The
// inserts are OR FAIL, as a failure ends the whole seed: SQLite then keeps no
// journal to undo a failed statement alone.
constexpr std::size_t BATCH_ROWS = 64;

}  // namespace

// One table's inserts: a statement of BATCH_ROWS rows and one of a single
// row (for the rest at the end), and the values of the rows not yet written.
struct SeedWriter::Table {
  SqliteConnection& db;
  std::size_t width;
  sqlite3_stmt* batch = nullptr;
  sqlite3_stmt* single = nullptr;
  std::vector<SqlValue> pending;

  Table(SqliteConnection& conn, const std::string& insertInto, std::size_t columns) : db{conn}, width{columns} {
    std::string row = "(";
    for (std::size_t i = 0; i < width; ++i) row += i ? ",?" : "?";
    row += ')';
    std::string rows = row;
    for (std::size_t i = 1; i < BATCH_ROWS; ++i) rows += "," + row;
    batch = prepare(insertInto + rows + ";");
    single = prepare(insertInto + row + ";");
    pending.reserve(width * BATCH_ROWS);
  }
  ~Table() {
    sqlite3_finalize(batch);
    sqlite3_finalize(single);
  }
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  sqlite3_stmt* prepare(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v3(db.handle(), sql.c_str(), static_cast<int>(sql.size() + 1), SQLITE_PREPARE_PERSISTENT,
                           &st, nullptr) != SQLITE_OK)
      throw SqliteError{sqlite3_extended_errcode(db.handle()), sqlite3_errmsg(db.handle())};
    return st;
  }

  // A row is `width` values added one by one, then ended: a full batch goes to the file at once.
  void add(SqlValue v) { pending.push_back(std::move(v)); }
  void endRow() {
    if (pending.size() < width * BATCH_ROWS) return;
    write(batch, 0, BATCH_ROWS);
    pending.clear();
  }

  void flush() {
    for (std::size_t r = 0; r < pending.size() / width; ++r) write(single, r, 1);
    pending.clear();
  }

  // Binds `rows` rows of pending from row `first` (text without a copy) and runs the statement.
  void write(sqlite3_stmt* st, std::size_t first, std::size_t rows) {
    const std::size_t from = first * width;
    for (std::size_t i = 0; i < rows * width; ++i) {
      const SqlValue& v = pending[from + i];
      const int at = static_cast<int>(i + 1);
      if (const auto* text = std::get_if<std::string>(&v))
        sqlite3_bind_text(st, at, text->data(), static_cast<int>(text->size()), SQLITE_STATIC);
      else if (const auto* n = std::get_if<std::int64_t>(&v))
        sqlite3_bind_int64(st, at, *n);
      else if (const auto* d = std::get_if<double>(&v))
        sqlite3_bind_double(st, at, *d);
      else
        sqlite3_bind_null(st, at);
    }
    const int rc = sqlite3_step(st);
    sqlite3_reset(st);
    if (rc != SQLITE_DONE) throw SqliteError{sqlite3_extended_errcode(db.handle()), sqlite3_errmsg(db.handle())};
  }
};

SeedWriter::SeedWriter(SqliteConnection& db)
    : db_{db},
      log_{std::make_unique<Table>(db, "INSERT OR FAIL INTO change_log (company_id, entity, row_id, doc_date) VALUES ", 4)} {}

SeedWriter::~SeedWriter() = default;

void SeedWriter::put(const std::string& entity, const std::string& companyId, std::vector<SqlValue> values,
                     std::string extra, const std::optional<std::string>& docDate) {
  const EntitySql& s = entitySql(entity);
  // The clock is read for every row, as putRow does; it is formatted again only when its millisecond moves on.
  const auto now = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
  if (now != stampedAt_) {
    stampedAt_ = now;
    stamp_ = toIsoUtc(now);
  }
  normalizeRow(s, values, stamp_);
  auto& table = tables_[entity];
  if (!table) table = std::make_unique<Table>(db_, s.insertInto, values.size() + 2);
  log_->add(companyId);
  log_->add(entity);
  log_->add(values[0]);
  log_->add(docDate ? SqlValue{*docDate} : SqlValue{nullptr});
  log_->endRow();
  for (SqlValue& v : values) table->add(std::move(v));
  table->add(companyId);
  table->add(std::move(extra));
  table->endRow();
}

void SeedWriter::flush() {
  for (auto& [entity, table] : tables_) table->flush();
  log_->flush();
}

}  // namespace kovo::standin
