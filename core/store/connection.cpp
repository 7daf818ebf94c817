#include "core/store/connection.h"

#include <cerrno>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace kovo {

namespace {

// Fifteen significant digits drop binary noise: 0.1 + 0.2 reads as 0.3, not 0.30000000000000004.
std::string realToText(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.15g", v);
  return buf;
}

}  // namespace

bool SqliteError::diskFull() const {
  const int primary = code_ & 0xff;
  return primary == SQLITE_FULL || (primary == SQLITE_IOERR && (systemErrno_ == ENOSPC || systemErrno_ == EDQUOT));
}

const SqlValue& Row::at(std::string_view column) const {
  // From the end, so a repeated name reads as its last occurrence, as a record keyed by name would.
  for (std::size_t i = columns_->size(); i-- > 0;) {
    if ((*columns_)[i] == column) return values_[i];
  }
  throw std::out_of_range{"no column \"" + std::string{column} + "\" in this row"};
}

std::optional<std::string> Row::text(std::string_view column) const {
  const SqlValue& v = at(column);
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&v)) return realToText(*d);
  return std::nullopt;
}

// A real loses its fraction toward zero, so 2.9 gives 2; text gives its leading number, so "12 kg"
// gives 12 and "kg" gives 0.
std::optional<std::int64_t> Row::integer(std::string_view column) const {
  const SqlValue& v = at(column);
  if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (const auto* d = std::get_if<double>(&v)) return static_cast<std::int64_t>(*d);
  if (const auto* s = std::get_if<std::string>(&v)) return std::strtoll(s->c_str(), nullptr, 10);
  return std::nullopt;
}

std::optional<double> Row::real(std::string_view column) const {
  const SqlValue& v = at(column);
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
  if (const auto* s = std::get_if<std::string>(&v)) return std::strtod(s->c_str(), nullptr);
  return std::nullopt;
}

nlohmann::json Row::toJson() const {
  nlohmann::json out = nlohmann::json::object();
  // Columns are assigned left to right, so a repeated name keeps its last value, as at does.
  for (std::size_t i = 0; i < columns_->size(); ++i) {
    std::visit([&](const auto& v) { out[(*columns_)[i]] = v; }, values_[i]);
  }
  return out;
}

struct SqliteConnection::Prepared {
  sqlite3_stmt* stmt = nullptr;
  ~Prepared() { sqlite3_finalize(stmt); }
};

namespace {

// Leaves a cached statement ready for its next use, whatever happened.
struct ResetOnExit {
  sqlite3_stmt* stmt;
  ~ResetOnExit() {
    sqlite3_reset(stmt);
    // Bound text points into the caller's memory, which may be gone by the next use.
    sqlite3_clear_bindings(stmt);
  }
};

SqlValue columnValue(sqlite3_stmt* stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_column_int64(stmt, i));
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt, i);
    case SQLITE_NULL:
      return nullptr;
    default: {  // TEXT, and BLOB read as its bytes
      const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt, i));
      // A zero-length blob comes back as a null pointer and reads as an empty string, not as null.
      return std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
    }
  }
}

std::shared_ptr<const std::vector<std::string>> columnNames(sqlite3_stmt* stmt) {
  auto names = std::make_shared<std::vector<std::string>>();
  const int n = sqlite3_column_count(stmt);
  names->reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) names->emplace_back(sqlite3_column_name(stmt, i));
  return names;
}

Row readRow(sqlite3_stmt* stmt, const std::shared_ptr<const std::vector<std::string>>& names) {
  std::vector<SqlValue> values;
  values.reserve(names->size());
  for (int i = 0; i < static_cast<int>(names->size()); ++i) values.push_back(columnValue(stmt, i));
  return Row{names, std::move(values)};
}

}  // namespace

SqliteConnection::SqliteConnection(const std::string& path, std::string vfs)
    : owner_{std::this_thread::get_id()}, path_{path}, vfs_{std::move(vfs)} {
  open();
}

SqliteConnection::~SqliteConnection() {
  // Statements are finalized first, since sqlite3_close_v2 keeps the handle alive while one
  // remains.
  cache_.clear();
  sqlite3_close_v2(db_);
}

void SqliteConnection::open() {
  const int rc = sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                 vfs_.empty() ? nullptr : vfs_.c_str());
  if (rc != SQLITE_OK) {
    std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    const int systemErrno = db_ ? sqlite3_system_errno(db_) : 0;
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw SqliteError{rc, message, systemErrno, path_};
  }
  sqlite3_extended_result_codes(db_, 1);
}

void SqliteConnection::reopen() {
  checkThread();
  if (txDepth_ > 0) throw std::logic_error{"the connection cannot be reopened inside a transaction"};
  cache_.clear();
  sqlite3_close_v2(db_);
  db_ = nullptr;
  open();
}

void SqliteConnection::checkThread() const {
  if (std::this_thread::get_id() != owner_)
    throw std::logic_error{"the database connection was used off the thread that opened it"};
  if (damaged_) throw SqliteError{SQLITE_CORRUPT, DAMAGED};
  if (!db_) throw SqliteError{SQLITE_CANTOPEN, "the database could not be opened again"};
}

// The message becomes a string of its own before the other overload makes further SQLite calls
// that could replace it.
void SqliteConnection::fail(int code) { fail(code, sqlite3_errmsg(db_)); }

void SqliteConnection::fail(int code, const std::string& message) {
  const int primary = code & 0xff;
  if ((primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) && !damaged_) {
    // Nothing more is read or written: the file goes to support as it is,
    // and no checkpoint on closing carries anything into it.
    damaged_ = true;
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    if (onDamage_) onDamage_(message);
  }
  // The errno is SQLite's record of the last I/O error: only an I/O error's own.
  const int systemErrno = primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN ? sqlite3_system_errno(db_) : 0;
  throw SqliteError{code, message, systemErrno, path_};
}

SqliteConnection::Prepared& SqliteConnection::prepare(const std::string& sql) {
  if (auto it = cache_.find(sql); it != cache_.end()) return *it->second;
  auto st = std::make_unique<Prepared>();
  // Only the first statement in the text is compiled; text with several belongs in exec.
  const int rc = sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size() + 1), SQLITE_PREPARE_PERSISTENT,
                                    &st->stmt, nullptr);
  if (rc != SQLITE_OK) fail(sqlite3_extended_errcode(db_));
  if (st->stmt == nullptr) throw SqliteError{SQLITE_MISUSE, "the statement is empty"};
  // Only a compiled statement is kept, and the map holds it by pointer, so the reference survives
  // later growth of the cache.
  return *cache_.emplace(sql, std::move(st)).first->second;
}

void SqliteConnection::bindAll(Prepared& st, std::span<const SqlValue> params) {
  // SQLite reads an unbound parameter as null, so a short list would otherwise store nulls without
  // an error.
  const int expected = sqlite3_bind_parameter_count(st.stmt);
  if (static_cast<int>(params.size()) != expected)
    throw SqliteError{SQLITE_RANGE, "the statement takes " + std::to_string(expected) + " parameters, " +
                                        std::to_string(params.size()) + " were given"};
  for (int i = 0; i < expected; ++i) {
    const SqlValue& v = params[static_cast<std::size_t>(i)];
    int rc = SQLITE_OK;
    // Text is bound without a copy: the caller's values outlive the call.
    if (const auto* s = std::get_if<std::string>(&v))
      rc = sqlite3_bind_text(st.stmt, i + 1, s->data(), static_cast<int>(s->size()), SQLITE_STATIC);
    else if (const auto* n = std::get_if<std::int64_t>(&v))
      rc = sqlite3_bind_int64(st.stmt, i + 1, *n);
    else if (const auto* d = std::get_if<double>(&v))
      rc = sqlite3_bind_double(st.stmt, i + 1, *d);
    else
      rc = sqlite3_bind_null(st.stmt, i + 1);
    if (rc != SQLITE_OK) fail(rc);
  }
}

void SqliteConnection::exec(const std::string& sql) {
  checkThread();
  char* err = nullptr;
  const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string message = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    fail(sqlite3_extended_errcode(db_), message);
  }
}

// Values are bound natively with `?`; no placeholder rewriting is needed since
// nothing stands between this connection and SQLite.
std::int64_t SqliteConnection::run(const std::string& sql, std::span<const SqlValue> params) {
  checkThread();
  Prepared& st = prepare(sql);
  ResetOnExit reset{st.stmt};
  bindAll(st, params);
  int rc;
  while ((rc = sqlite3_step(st.stmt)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) fail(rc);
  // This count belongs to the last INSERT, UPDATE or DELETE, so it has meaning only after one of
  // those.
  return sqlite3_changes64(db_);
}

std::vector<Row> SqliteConnection::getAll(const std::string& sql, std::span<const SqlValue> params) {
  checkThread();
  Prepared& st = prepare(sql);
  ResetOnExit reset{st.stmt};
  bindAll(st, params);
  const auto names = columnNames(st.stmt);
  std::vector<Row> rows;
  int rc;
  while ((rc = sqlite3_step(st.stmt)) == SQLITE_ROW) rows.push_back(readRow(st.stmt, names));
  if (rc != SQLITE_DONE) fail(rc);
  return rows;
}

std::optional<Row> SqliteConnection::getFirst(const std::string& sql, std::span<const SqlValue> params) {
  checkThread();
  Prepared& st = prepare(sql);
  ResetOnExit reset{st.stmt};
  bindAll(st, params);
  const int rc = sqlite3_step(st.stmt);
  // The values are copied out before the reset; later rows are not stepped to.
  if (rc == SQLITE_ROW) return readRow(st.stmt, columnNames(st.stmt));
  if (rc != SQLITE_DONE) fail(rc);
  return std::nullopt;
}

void SqliteConnection::transact(const std::function<void()>& body) {
  checkThread();
  if (txDepth_ > 0) {  // joins the open transaction
    body();
    return;
  }
  // IMMEDIATE: the write lock is taken (or waited for) before the body
  // reads. A deferred transaction that read before another connection's
  // commit could not write afterwards, and no lock wait would help it.
  exec("BEGIN IMMEDIATE");  // a failing BEGIN runs no body
  txDepth_ = 1;
  try {
    body();
    exec("COMMIT");
  } catch (...) {
    txDepth_ = 0;
    try {
      exec("ROLLBACK");
    } catch (...) {
      // The caller needs to know why the work failed, not why the clean-up did.
    }
    throw;
  }
  txDepth_ = 0;
}

}  // namespace kovo
