// The support diagnosis of the local database (`kovo doctor`): schema
// version, row counts, queue counts, cursor and last sync, as one JSON object.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "core/store/database.h"

namespace kovo {

// Opens (and so migrates) the database. `path` is reported as given.
nlohmann::ordered_json diagnose(Database& database, const std::string& path);

}  // namespace kovo
