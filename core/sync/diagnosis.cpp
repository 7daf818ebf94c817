#include "core/sync/diagnosis.h"

#include "core/sync/outbox.h"

namespace kovo {

namespace {

// "ok", or what SQLite's quick check found (at most its first 20 findings).
nlohmann::ordered_json integrityOf(SqliteConnection& db) {
  try {
    const std::vector<Row> rows = db.getAll("PRAGMA quick_check(20);");
    if (rows.size() == 1 && rows.front().text("quick_check") == "ok") return "ok";
    nlohmann::ordered_json found = nlohmann::ordered_json::array();
    for (const Row& row : rows) found.push_back(row.text("quick_check").value_or(""));
    return found;
  } catch (const SqliteError& e) {
    return nlohmann::ordered_json::array({e.what()});
  }
}

}  // namespace

nlohmann::ordered_json diagnose(Database& database, const std::string& path) {
  SqliteConnection& db = database.getDb();
  // First, and alone when the file is damaged: nothing more is read from it.
  const nlohmann::ordered_json integrity = integrityOf(db);
  if (integrity != "ok") return {{"path", path}, {"integrity", integrity}};
  nlohmann::ordered_json tables = nlohmann::ordered_json::object();
  for (const Row& row : db.getAll("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' "
                                  "ESCAPE '\\' ORDER BY name;")) {
    const std::string name = *row.text("name");
    // Table names come from the file's own catalogue; quote them as identifiers.
    std::string quoted = "\"";
    for (char c : name) quoted += c == '"' ? std::string{"\"\""} : std::string{c};
    quoted += "\"";
    tables[name] = *db.getFirst("SELECT COUNT(*) AS n FROM " + quoted + ";")->integer("n");
  }
  const auto lastSyncAt = database.getMeta(META.lastSyncAt);
  using J = nlohmann::ordered_json;
  return {
      {"path", path},
      {"userVersion", *db.getFirst("PRAGMA user_version;")->integer("user_version")},
      {"tables", tables},
      {"queue", queueStatus(db)},
      {"cursorHeld", database.getMeta(META.syncCursor).has_value()},
      {"lastSyncAt", lastSyncAt ? J(*lastSyncAt) : J(nullptr)},
      {"integrity", integrity},
  };
}

}  // namespace kovo
