// PageReader: reads one pull answer as a stream, straight into the values the
// page's upserts bind, in each entity's column order. A page is hundreds of
// rows; building a JSON tree of it first doubled the cost of a first sync.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/connection.h"
#include "core/store/entities.h"

namespace kovo {

struct PulledRow {
  bool deleted = false;
  std::vector<SqlValue> values;  // in the entity's column order, `id` first
};

struct PulledEntity {
  const EntityTable* table = nullptr;
  std::vector<PulledRow> rows;
};

struct PulledPage {
  std::string cursor;
  bool reset = false;
  bool more = false;
  std::vector<PulledEntity> entities;  // known entities only, in the answer's order
  std::int64_t rows() const;
};

// Parses and checks a pull answer. Throws std::runtime_error with the words
// the sync reports when it is unreadable, has no cursor, is malformed, or
// carries a record without an id. Values: null → null, booleans → 1/0,
// numbers → numbers (a whole number past 64 signed bits → its digits as
// text), text → text, structured values → their JSON text.
PulledPage readPulledPage(std::string_view body);

}  // namespace kovo
