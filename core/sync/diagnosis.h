// The support diagnosis of the local database (`kovo doctor`): schema
// version, row counts, queue counts, cursor, last sync and SQLite's quick
// integrity check, as one JSON object; for a damaged file only the path and
// what the check found.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "core/store/database.h"

namespace kovo {

// Opens (and so migrates) the database. `path` is reported as given.
nlohmann::ordered_json diagnose(Database& database, const std::string& path);

}  // namespace kovo
