// The indexed paths of the picker and list searches. Each gives exactly the
// rows, in exactly the order, of the plain statement in queries.cpp, or
// nullopt when it cannot answer the needle, or the search index is not
// whole (the caller then runs the plain statement).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/connection.h"

namespace kovo {

// The query text as every search uses it: trimmed and lower-cased, with the
// LIKE patterns built from it.
struct SearchNeedle {
  explicit SearchNeedle(std::string_view query);
  bool empty() const { return needle.empty(); }

  std::string needle;
  std::string contains;  // "%" + needle + "%"
  std::string starts;    // needle + "%"
  std::string word;      // "% " + needle + "%": a word of the name starts with the needle
};

// Rows with the product columns of the plain statement.
std::optional<std::vector<Row>> indexedProductSearch(SqliteConnection& db, const SearchNeedle& n, std::int64_t limit);
// The mirrored customers only, with the customer columns of the plain statement.
std::optional<std::vector<Row>> indexedCustomerSearch(SqliteConnection& db, const SearchNeedle& n, std::int64_t limit);
// `statusClause` is one of the list's fixed status conditions over `i` with
// its parameter ?2; `owedOnly` when it implies `amount_due > 0` (UNPAID, OVERDUE).
std::optional<std::vector<Row>> indexedInvoiceSearch(SqliteConnection& db, const SearchNeedle& n,
                                                     const std::string& statusClause, const SqlValue& statusParam,
                                                     std::int64_t limit, bool owedOnly);

}  // namespace kovo
