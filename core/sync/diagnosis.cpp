#include "core/sync/diagnosis.h"

#include "core/sync/outbox.h"

namespace kovo {

nlohmann::ordered_json diagnose(Database& database, const std::string& path) {
  SqliteConnection& db = database.getDb();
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
  };
}

}  // namespace kovo
