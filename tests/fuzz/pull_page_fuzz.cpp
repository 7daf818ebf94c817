// A pull answer read by the streaming page reader, against a reference built
// from the whole JSON tree.
//
// Invariants: the reader either gives the whole page or throws
// std::runtime_error with one of its own sentences (never another exception,
// never part of a page). When the answer is JSON without repeated keys, the
// reader accepts exactly when the tree has the page's shape, and then gives
// the tree's cursor, flags, known entities in the answer's order, and each
// row's id and values: scalars as they are (whole numbers beyond 64 signed
// bits as their digits, never wrapped), structured values as JSON text that
// reads back as the same value.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/app/json_bounds.h"
#include "core/store/entities.h"
#include "core/sync/page_reader.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using kovo::SqlValue;
using ordered = nlohmann::ordered_json;

const std::set<std::string> REFUSALS = {
    "The server's sync answer could not be read.",
    "The server's sync answer has no cursor.",
    "The server's sync answer is malformed.",
    "The server's sync answer nests too deeply to read.",
    "The server sent a record without an id; the page was not saved.",
};

struct Row {
  std::string id;
  bool deleted = false;
  bool deletionKnown = true;  // a structured deletedAt is not judged here
  const ordered* fields = nullptr;
};
struct Entity {
  const kovo::EntityTable* table;
  std::vector<Row> rows;
};
struct Expected {
  std::string cursor;
  bool reset = false, more = false;
  std::vector<Entity> entities;
};

// The page the tree describes, or nothing when a reader must refuse it.
std::optional<Expected> expectedOf(const ordered& top) {
  if (!top.is_object() || kovo::fuzz::depthOf(top) > kovo::MAX_JSON_DEPTH) return std::nullopt;
  Expected out;
  bool sawCursor = false;
  if (const auto c = top.find("cursor"); c != top.end() && (c->is_string() || c->is_number())) {
    out.cursor = c->is_string() ? c->get<std::string>() : nlohmann::json::parse(c->dump()).dump();
    sawCursor = true;
  }
  if (!sawCursor) return std::nullopt;
  if (const auto r = top.find("reset"); r != top.end()) out.reset = r->is_boolean() && r->get<bool>();
  if (const auto m = top.find("more"); m != top.end()) out.more = m->is_boolean() && m->get<bool>();
  const auto entities = top.find("entities");
  if (entities == top.end() || entities->is_null()) return out;
  if (!entities->is_object()) return std::nullopt;
  for (const auto& [name, list] : entities->items()) {
    const auto known = kovo::ENTITY_TABLES().find(name);
    if (known == kovo::ENTITY_TABLES().end()) continue;
    if (!list.is_array()) return std::nullopt;
    Entity entity{&known->second, {}};
    for (const ordered& record : list) {
      if (!record.is_object()) return std::nullopt;
      Row row{.fields = &record};
      const auto id = record.find("id");
      if (id == record.end()) return std::nullopt;
      if (id->is_string())
        row.id = id->get<std::string>();
      else if (id->is_number_integer())  // signed or unsigned
        row.id = id->dump();
      if (row.id.empty()) return std::nullopt;
      if (const auto d = record.find("deletedAt"); d != record.end()) {
        if (d->is_structured())
          row.deletionKnown = false;
        else
          row.deleted = d->is_string() ? !d->get<std::string>().empty() : !d->is_null();
      }
      entity.rows.push_back(row);
    }
    out.entities.push_back(std::move(entity));
  }
  return out;
}

bool sameValue(const SqlValue& got, const ordered& want) {
  switch (want.type()) {
    case ordered::value_t::null:
      return std::holds_alternative<std::nullptr_t>(got);
    case ordered::value_t::boolean:
      return std::holds_alternative<std::int64_t>(got) && std::get<std::int64_t>(got) == (want.get<bool>() ? 1 : 0);
    case ordered::value_t::number_integer:
      return std::holds_alternative<std::int64_t>(got) && std::get<std::int64_t>(got) == want.get<std::int64_t>();
    case ordered::value_t::number_unsigned: {
      const auto v = want.get<std::uint64_t>();
      if (v <= static_cast<std::uint64_t>(INT64_MAX))
        return std::holds_alternative<std::int64_t>(got) && std::get<std::int64_t>(got) == static_cast<std::int64_t>(v);
      return std::holds_alternative<std::string>(got) && std::get<std::string>(got) == std::to_string(v);
    }
    case ordered::value_t::number_float:
      return std::holds_alternative<double>(got) && std::get<double>(got) == want.get<double>();
    case ordered::value_t::string:
      return std::holds_alternative<std::string>(got) && std::get<std::string>(got) == want.get<std::string>();
    default: {
      // Structured: stored as JSON text that reads back as the same value.
      if (!std::holds_alternative<std::string>(got)) return false;
      const auto back = ordered::parse(std::get<std::string>(got), nullptr, false);
      return !back.is_discarded() && back == want;
    }
  }
}

void compare(const kovo::PulledPage& page, const Expected& want) {
  FUZZ_CHECK(page.cursor == want.cursor);
  FUZZ_CHECK(page.reset == want.reset);
  FUZZ_CHECK(page.more == want.more);
  FUZZ_CHECK(page.entities.size() == want.entities.size());
  for (std::size_t e = 0; e < want.entities.size(); ++e) {
    const kovo::PulledEntity& got = page.entities[e];
    const Entity& exp = want.entities[e];
    FUZZ_CHECK(got.table == exp.table);
    FUZZ_CHECK(got.rows.size() == exp.rows.size());
    const auto& columns = got.table->columns;
    for (std::size_t r = 0; r < exp.rows.size(); ++r) {
      const kovo::PulledRow& row = got.rows[r];
      const Row& expRow = exp.rows[r];
      FUZZ_CHECK(row.values.size() == columns.size());
      FUZZ_CHECK(std::holds_alternative<std::string>(row.values[0]));
      FUZZ_CHECK(std::get<std::string>(row.values[0]) == expRow.id);
      if (expRow.deletionKnown) FUZZ_CHECK(row.deleted == expRow.deleted);
      for (std::size_t c = 1; c < columns.size(); ++c) {
        const auto field = expRow.fields->find(columns[c].first);
        if (field == expRow.fields->end())
          FUZZ_CHECK(std::holds_alternative<std::nullptr_t>(row.values[c]));
        else
          FUZZ_CHECK(sameValue(row.values[c], *field));
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body = kovo::fuzz::bytesOf(data, size);
  std::optional<kovo::PulledPage> page;
  try {
    page = kovo::readPulledPage(body);
  } catch (const std::runtime_error& e) {
    FUZZ_CHECK(REFUSALS.contains(e.what()));
  }
  // Anything else thrown ends the run here: libFuzzer reports it as a crash.

  bool repeated = false;
  const ordered tree = kovo::fuzz::parseNoting(body, repeated);
  if (tree.is_discarded()) {
    FUZZ_CHECK(!page);  // not JSON: refused whole
    return 0;
  }
  if (repeated) return 0;  // which copy of a key counts is the reader's own business
  const std::optional<Expected> expected = expectedOf(tree);
  FUZZ_CHECK(page.has_value() == expected.has_value());
  if (page) compare(*page, *expected);
  return 0;
}
