// The search index of the pickers and the invoice list: trigram tables over
// the searched text ({table}_search), kept in step with the mirror by
// triggers, NOCASE indexes for prefix ranges and name order, and for the
// pickers a list of the words of each name ({table}_words: every word after a
// space, with the name, so one word's rows are read in name order).
//
// The trigram tables name no mirrored column, so a schema step creates them.
// Everything that reads a mirrored column (indexes, triggers, the first fill)
// is built with the entity indexes, after the column pass has widened an
// older file, and a failure there leaves the till opening with the plain
// searches. The triggers are present exactly when the trigram tables hold
// the whole mirror: they are created in the transaction that fills them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/store/connection.h"

namespace kovo {

struct SearchTable {
  std::string table;                 // the mirrored table
  std::vector<std::string> columns;  // its searched columns, lower-cased in the index
  std::string words;                 // the name column whose words are listed; empty: none
};
const std::vector<SearchTable>& SEARCH_TABLES();

// Schema step: the trigram tables, their term lists, and `search_wipe`.
std::vector<std::string> searchTableDdl();

// Schema step: the word lists.
std::vector<std::string> searchWordDdl();

// Builds what the searches read over mirrored columns; a table whose triggers
// were missing is indexed afresh in the same transaction. One transaction per
// table; the first failure is thrown after the others were tried.
void ensureSearchIndex(SqliteConnection& db);

// The same build in steps of at most `rows` mirror rows, each its own
// transaction, so a caller on the app loop can let screens in between; then
// steps that merge the table's segments a bounded piece at a time. A table's
// triggers are created by its last step: until then its searches read the
// plain statements, and a build cut short is started again from nothing.
// Only the pull writes the mirror, so it must not run between the steps; a
// wipe may (it empties the table and its index alike).
//
// With a budget, the fill steps are sized by time instead: the first takes
// `rows` rows and each later one as many as the last step's pace fits in the
// budget (at most twice the last, at least MIN_STEP_ROWS). A step's commit
// writes one segment, so fewer, longer steps build the same index with less
// merging, while no step holds the caller longer than about the budget.
class SearchIndexBuild {
 public:
  static constexpr std::int64_t MIN_STEP_ROWS = 100;
  SearchIndexBuild(SqliteConnection& db, std::int64_t rows, std::chrono::microseconds budget = {});
  // Runs the next step; false once every table is indexed. A failing step
  // throws and leaves its table for the next build.
  bool step();

 private:
  SqliteConnection& db_;
  std::int64_t rows_;
  std::chrono::microseconds budget_;
  std::vector<std::size_t> pending_;  // indexes into SEARCH_TABLES()
  std::optional<std::int64_t> filledTo_;  // the current table's highest indexed rowid
  bool merging_ = false;                  // the current table is filled; its segments are being merged
};

// Drops the triggers and the NOCASE indexes (all but the name order the stock
// screens walk), so rows written from here on cost the index little; the
// searches read the plain statements until a
// build (ensureSearchIndex, SearchIndexBuild) makes them again, the trigram
// tables filled in bulk. Joins the caller's transaction.
void dropSearchIndex(SqliteConnection& db);

// Creates the NOCASE indexes that are missing, one transaction per table:
// the part of a build that cannot be cut into steps, for a connection other
// than the loop's to run (reads go on meanwhile; writes wait for the table).
void createSearchOrderIndexes(SqliteConnection& db);

// Empties every trigram table whole and runs `deleteRows` with the per-row
// delete triggers held off. Joins the caller's transaction.
void wipeSearchIndex(SqliteConnection& db, const std::function<void()>& deleteRows);

// Whether every index and trigger the indexed searches rely on is present;
// when not, the searches run their plain statements. One read of the schema
// table, a few microseconds: cheap enough for every keystroke.
bool searchIndexReady(SqliteConnection& db);

}  // namespace kovo
