// The mirrored entities, declared once. The CREATE/ALTER/INDEX statements, the
// pull's field-to-column maps and the wipe list are all derived from ENTITIES,
// so they cannot disagree.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kovo {

enum class ColType { Text, Real, Integer };

struct ColumnDef {
  std::string field;   // the service's field name
  std::string column;  // the local column
  std::optional<ColType> type;  // TEXT when not declared
};

struct EntityDef {
  std::string entity;  // the key of this entity in a pull answer
  std::string table;
  std::vector<ColumnDef> columns;  // `id` is implicit in every table
  std::vector<std::vector<std::string>> indexes;  // keys: columns or expressions over them
};

// A pull writes one entity's rows into `table`, naming columns by `columns`
// (service field → column, `id` first, then declaration order).
struct EntityTable {
  std::string table;
  std::vector<std::pair<std::string, std::string>> columns;
  std::string upsertSql;  // every column, updating all but `id` on a conflict
  std::string deleteSql;  // by id
};

const std::vector<EntityDef>& ENTITIES();
const std::map<std::string, EntityTable>& ENTITY_TABLES();

const char* colTypeName(std::optional<ColType> type);
// CREATE TABLE, then one CREATE INDEX per declared index, in order.
std::vector<std::string> ddlFor(const EntityDef& def);
// The CREATE INDEX statements alone (the last part of ddlFor).
std::vector<std::string> indexDdlFor(const EntityDef& def);
// One ALTER … ADD COLUMN per declared column the table lacks, in declaration order.
std::vector<std::string> addMissingColumnsDdl(const EntityDef& def, const std::set<std::string>& existing);
std::vector<std::pair<std::string, std::string>> columnMap(const EntityDef& def);
// "INSERT INTO {table} ({columns}) VALUES (?, …) ON CONFLICT(id) DO UPDATE SET {col} = excluded.{col}, …;"
std::string upsertSqlFor(const EntityDef& def);

}  // namespace kovo
