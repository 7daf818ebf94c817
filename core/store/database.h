// The local database file: one shared open-and-migrate for the life of the
// process, the schema steps, the `meta` key/value rows, and the two wipes the
// session needs. Opening, upgrading or wiping never touches the outbox.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/store/checkpointer.h"
#include "core/store/connection.h"

namespace kovo {

inline constexpr const char* DB_FILENAME = "kovo.db";
// PRAGMA application_id of every file the till makes: "KOVO".
inline constexpr std::int64_t APPLICATION_ID = 0x4B4F564F;

// The only meta keys the system reads or writes, and the prefixes of the
// per-document copies kept for offline forms (the record's id follows).
struct MetaKeys {
  const char* syncCursor = "sync.cursor";
  const char* syncEntities = "sync.entities";
  const char* lastSyncAt = "sync.lastAt";
  const char* deviceId = "device.id";
  const char* seriesCode = "device.seriesCode";
  const char* invoiceSeq = "device.invoiceSeq";
  // The prefix and counter at which minting last read the queue of bills.
  const char* invoiceSeqChecked = "device.invoiceSeqChecked";
  // JSON: the numbers the counter last jumped over, already this computer's
  // elsewhere (first, last, next, at, where: "office" or "queue").
  const char* invoiceSeqSkipped = "device.invoiceSeqSkipped";
  const char* companyId = "auth.companyId";
  const char* companyName = "auth.companyName";
  const char* companyStateCode = "auth.companyStateCode";
  const char* userName = "auth.userName";
  const char* userRole = "auth.userRole";
  const char* token = "auth.token";
  const char* baseUrl = "api.baseUrl";
  // Document-side copies and lists.
  const char* transporters = "challan.transporters";
  const char* openPurchaseOrders = "grn.openPos";
  const char* purchaseOrderPrefix = "grn.po.";
  const char* fulfilmentPrefix = "so.fulfil.";
};
inline constexpr MetaKeys META{};

// What belongs to the signed-in company and goes when another company signs
// in: its device series, its name and state, and every copy or list drawn
// from its records. The user's own rows, the cursor's entity list and the
// settings of this computer stay.
inline constexpr const char* COMPANY_META_KEYS[] = {
    META.deviceId,    META.seriesCode,       META.invoiceSeq,   META.invoiceSeqChecked, META.invoiceSeqSkipped,
    META.companyName, META.companyStateCode, META.transporters, META.openPurchaseOrders};
inline constexpr const char* COMPANY_META_PREFIXES[] = {META.purchaseOrderPrefix, META.fulfilmentPrefix};

// One schema step: brings user_version from n-1 to n. `tables` are the tables
// its statements create, so a file whose version is ahead of its contents can
// be recognised and repaired.
struct Migration {
  std::vector<std::string> tables;
  std::vector<std::string> statements;
};
const std::vector<Migration>& MIGRATIONS();

// The failure of a labelled start-up step: which step, which statement, and
// the underlying reason as worded by describeDbError (the failure itself is
// kept as `cause`).
class LocalDbError : public std::runtime_error {
 public:
  LocalDbError(std::string step, std::optional<std::string> sql, std::string reason,
               std::exception_ptr cause = nullptr);
  const std::string& step() const { return step_; }
  const std::optional<std::string>& sql() const { return sql_; }
  const std::string& reason() const { return reason_; }
  const std::exception_ptr& cause() const { return cause_; }

 private:
  std::string step_;
  std::optional<std::string> sql_;
  std::string reason_;
  std::exception_ptr cause_;
};

// The one way a database failure becomes text. A full disk, wherever it was
// met (a save, a page, a step such as the reopen's settings), is named as a
// full disk with the folder the file is in, whatever SQLite called it.
std::string describeDbError(const std::exception& error);
std::string describeDbError(const std::exception_ptr& error);

// Gives an open connection for a bare file name.
using SqliteOpener = std::function<std::unique_ptr<SqliteConnection>(const std::string& fileName)>;
// The production opener: the file lives in `dataDir`, which is created when missing.
SqliteOpener openSqlite(std::filesystem::path dataDir);

class Database {
 public:
  using WarningSink = std::function<void(const std::string&)>;

  Database() = default;
  Database(Database&& other) noexcept { *this = std::move(other); }
  // The checkpointer watches the connection: it goes first, whatever replaces them.
  Database& operator=(Database&& other) noexcept;
  ~Database();

  // The thread that checkpoints the open file; null when there is none.
  Checkpointer* checkpointer() { return checkpointer_.get(); }

  // Installs the opener; call once before anything touches the database.
  void configureDb(SqliteOpener opener) { opener_ = std::move(opener); }
  // Where failures nobody at the counter can act on are reported (stderr by default).
  void setWarningSink(WarningSink sink) { warn_ = std::move(sink); }
  // Reports a failure nobody at the counter can act on.
  void warn(const std::string& warning);
  // Told once, with SQLite's words, when the file turns out to be damaged;
  // from then on the connection refuses every call (SqliteConnection::DAMAGED).
  void setDamageHandler(std::function<void(const std::string& reason)> handler) { onDamage_ = std::move(handler); }

  // The one connection, opened and fully migrated. A failed open is
  // forgotten, so the next call starts afresh. App thread only.
  SqliteConnection& getDb();
  bool isOpen() const { return conn_ != nullptr; }
  // Reads the file again as the disk holds it, after a commit whose outcome
  // is in doubt (the connection stays the same object; its statements go).
  // When its settings cannot be made again (a full disk), the next getDb
  // makes them before giving the connection.
  void reopen();

  std::optional<std::string> getMeta(const std::string& key);
  // A null value is stored as NULL; the row stays.
  void setMeta(const std::string& key, const std::optional<std::string>& value);

  // Empties the mirror and drops the cursor, in one transaction; queued work,
  // what pushed documents became (synced_refs), drafts, attachments and other
  // meta stay: a reset re-sends the same company's records.
  void resetLocalData();
  // Takes up a signed-in session; a different company wipes the mirror,
  // synced_refs, the device series and the company's kept copies. The first form leaves the stored role as it is.
  void adoptSession(const std::optional<std::string>& userName, const std::optional<std::string>& companyId);
  void adoptSession(const std::optional<std::string>& userName, const std::optional<std::string>& companyId,
                    const std::optional<std::string>& role);

 private:
  std::unique_ptr<SqliteConnection> openAndMigrate();
  void configureConnection(SqliteConnection& db);
  // The settings and the checkpointer of the open connection.
  void configureOpen();
  void watchForDamage();
  void migrate(SqliteConnection& db);
  void ensureEntities(SqliteConnection& db);
  void adopt(const std::optional<std::string>& userName, const std::optional<std::string>& companyId,
             const std::optional<std::string>* role);

  SqliteOpener opener_;
  std::unique_ptr<SqliteConnection> conn_;
  std::unique_ptr<Checkpointer> checkpointer_;  // stopped before conn_ closes
  bool configured_ = false;                     // conn_ has its settings and checkpointer
  WarningSink warn_;
  std::function<void(const std::string&)> onDamage_;
};

}  // namespace kovo
