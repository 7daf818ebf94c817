// SqliteConnection: the process's one connection to the local database.
// Every call runs synchronously on the thread that opened it (the app loop
// thread), so one call is in flight at a time and a transaction body cannot
// interleave with any other caller's statements.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

namespace kovo {

// One value as SQLite stores it: null, integer, real or text. Booleans never
// get here; callers turn them into 1 or 0.
using SqlValue = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

// A failure reported by SQLite, with its own words as the message, the
// operating system's errno behind an I/O error, and the file it was on.
class SqliteError : public std::runtime_error {
 public:
  SqliteError(int code, const std::string& message, int systemErrno = 0, std::string file = {})
      : std::runtime_error{message}, code_{code}, systemErrno_{systemErrno}, file_{std::move(file)} {}
  int code() const { return code_; }
  int systemErrno() const { return systemErrno_; }
  const std::string& file() const { return file_; }
  // No room left on the disk: SQLite's own SQLITE_FULL (the statement was
  // rolled back), or an I/O error the system gave as ENOSPC or EDQUOT.
  bool diskFull() const;

 private:
  int code_;
  int systemErrno_;
  std::string file_;
};

// A result row keyed by column name (as the statement names it, aliases
// included), holding the values as SQLite stored them.
class Row {
 public:
  Row(std::shared_ptr<const std::vector<std::string>> columns, std::vector<SqlValue> values)
      : columns_{std::move(columns)}, values_{std::move(values)} {}

  // The value of the named column; throws std::out_of_range for an unknown name.
  const SqlValue& at(std::string_view column) const;
  bool isNull(std::string_view column) const { return std::holds_alternative<std::nullptr_t>(at(column)); }
  // Typed reads: null gives nullopt; a value of another storage class is converted as SQLite would.
  std::optional<std::string> text(std::string_view column) const;
  std::optional<std::int64_t> integer(std::string_view column) const;
  std::optional<double> real(std::string_view column) const;

  const std::vector<std::string>& columns() const { return *columns_; }
  const std::vector<SqlValue>& values() const { return values_; }
  nlohmann::json toJson() const;

 private:
  std::shared_ptr<const std::vector<std::string>> columns_;
  std::vector<SqlValue> values_;
};

template <class T>
struct IsAwaitable : std::false_type {};
template <class T, class E>
struct IsAwaitable<asio::awaitable<T, E>> : std::true_type {};

class SqliteConnection {
 public:
  // Opens (creating when missing) the file at `path`, through the VFS named
  // (SQLite's default when empty). Throws SqliteError.
  explicit SqliteConnection(const std::string& path, std::string vfs = {});
  ~SqliteConnection();
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  // Runs SQL text exactly as given, with no parameters.
  void exec(const std::string& sql);
  // Runs one statement with `?` parameters bound in order; gives the rows changed.
  std::int64_t run(const std::string& sql, std::span<const SqlValue> params = {});
  std::int64_t run(const std::string& sql, std::initializer_list<SqlValue> params) {
    return run(sql, std::span<const SqlValue>{params.begin(), params.size()});
  }
  // Every row, in the order SQLite gives them.
  std::vector<Row> getAll(const std::string& sql, std::span<const SqlValue> params = {});
  std::vector<Row> getAll(const std::string& sql, std::initializer_list<SqlValue> params) {
    return getAll(sql, std::span<const SqlValue>{params.begin(), params.size()});
  }
  // The first row, or nullopt when there is none.
  std::optional<Row> getFirst(const std::string& sql, std::span<const SqlValue> params = {});
  std::optional<Row> getFirst(const std::string& sql, std::initializer_list<SqlValue> params) {
    return getFirst(sql, std::span<const SqlValue>{params.begin(), params.size()});
  }

  // BEGIN, the body, COMMIT. When the body or COMMIT fails: ROLLBACK (its own
  // failure swallowed) and the body's or COMMIT's error is rethrown. A call
  // made from inside a body joins the open transaction. The body is a plain
  // function: nothing may wait (co_await) between BEGIN and COMMIT.
  template <class F>
  std::invoke_result_t<F&> withTransaction(F&& body) {
    using R = std::invoke_result_t<F&>;
    static_assert(!IsAwaitable<std::remove_cvref_t<R>>::value,
                  "a transaction body must not be a coroutine: nothing may wait inside a transaction");
    if constexpr (std::is_void_v<R>) {
      transact([&] { body(); });
    } else {
      std::optional<R> result;
      transact([&] { result.emplace(body()); });
      return std::move(*result);
    }
  }

  bool inTransaction() const { return txDepth_ > 0; }
  sqlite3* handle() { return db_; }
  // Where and through which VFS it opened: a second connection to the same file opens the same way.
  const std::string& path() const { return path_; }
  const std::string& vfs() const { return vfs_; }

  // Closes and opens the file again, reading it as the disk holds it (the
  // log recovered afresh when no other connection is open). Prepared
  // statements are dropped; per-connection settings are the caller's to set
  // again. Not inside a transaction.
  void reopen();

  // SQLite found the file damaged (SQLITE_CORRUPT, SQLITE_NOTADB): from then
  // on every call fails with DAMAGED and nothing touches the file. The
  // handler hears SQLite's own words once.
  static constexpr const char* DAMAGED = "The local database is damaged; it is kept as it is for support.";
  bool damaged() const { return damaged_; }
  void setDamageHandler(std::function<void(const std::string& reason)> handler) { onDamage_ = std::move(handler); }

 private:
  struct Prepared;
  Prepared& prepare(const std::string& sql);
  void bindAll(Prepared& st, std::span<const SqlValue> params);
  void transact(const std::function<void()>& body);
  void open();
  void checkThread() const;
  [[noreturn]] void fail(int code);
  [[noreturn]] void fail(int code, const std::string& message);

  sqlite3* db_ = nullptr;
  std::thread::id owner_;
  std::string path_;
  std::string vfs_;
  int txDepth_ = 0;
  bool damaged_ = false;
  std::function<void(const std::string&)> onDamage_;
  // Prepared statements kept by SQL text for the life of the connection.
  std::unordered_map<std::string, std::unique_ptr<Prepared>> cache_;
};

}  // namespace kovo
