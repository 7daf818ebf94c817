// The searches rank rows (0: the field starts with the needle, 1: a word of
// the name does, 2: it is contained) and then order them by name; the plain
// statement reads the whole table for that. Here each rank is read on its own,
// in name order, and the results are joined rank after rank:
//
// - rank 0 from the name, SKU or phone ranges of their NOCASE indexes (every
//   value that folds to something starting with the needle lies in
//   [needle, successor)) and the barcode index;
// - rank 1 from the word list ({table}_words, every word after a space with
//   its name): each listed word the needle can begin is read in name order
//   up to the limit and the union is sorted, however many rows hold it;
// - ranks 1 and 2 from the trigram index ({table}_search, the lower-cased
//   values): " " + needle for rank 1 (a word starts right after a space), the
//   needle for rank 2, when that names few enough rows to sort;
// - otherwise by walking the first rows of the name-ordered index with the
//   exact condition: a needle matching that many rows is usually met early.
//   When none answers within its bounds, rank 1 walks the whole name order
//   (the name is tested on the index entry, the row read only when it holds);
//   rank 2 does that for the names that hold the needle and reads the other
//   column's trigram candidates, or runs the plain statement when those are
//   many too.
//
// Every candidate set is a superset (a range may take in a little more), and
// the exact condition of the plain statement is applied on top, so the rows
// and their order are the plain statement's. Needles with LIKE's wildcards are
// left to the plain statement.
#include "core/records/search_index.h"

#include <span>

#include "core/app/text.h"
#include "core/store/search_tables.h"

namespace kovo {

namespace {

// A candidate set this small is sorted outright.
constexpr std::int64_t SORT_SMALL = 2000;
// Sorting more candidates than this costs more than the plain statement.
constexpr std::int64_t SORT_AT_MOST = 20000;
// How many rows of the name order a walk reads before it gives up.
constexpr std::int64_t WALK_ROWS = 3000;
// Listed words a needle may begin before the word list stops answering: each
// is one read of at most the limit's rows.
constexpr std::size_t MAX_WORDS = 32;

bool validUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

std::size_t characters(std::string_view s) {
  std::size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// Whether the indexed path can answer this needle at all: LIKE's wildcards
// and text that is not UTF-8 are left to the plain statement.
bool indexable(const SearchNeedle& n) {
  if (n.needle.find_first_of(std::string_view{"%_\0\x01", 4}) != std::string::npos) return false;
  return validUtf8(n.needle);
}

// The smallest text above every text that starts with `s` (byte order).
std::string successor(std::string s) {
  while (!s.empty() && static_cast<unsigned char>(s.back()) == 0xFF) s.pop_back();
  if (!s.empty()) s.back() = static_cast<char>(static_cast<unsigned char>(s.back()) + 1);
  return s;
}

// A trigram query for `text` as one phrase (a substring), optionally in one column.
std::string phrase(std::string_view text, std::string_view column = {}) {
  std::string out;
  if (!column.empty()) out = std::string{column} + " : ";
  out += '"';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + '"';
}

std::int64_t countOf(SqliteConnection& db, const std::string& sql, std::span<const SqlValue> params) {
  return db.getFirst(sql, params)->integer("n").value_or(0);
}

std::int64_t ftsCount(SqliteConnection& db, const std::string& fts, const std::string& query) {
  const std::vector<SqlValue> params{query, SORT_AT_MOST + 1};
  return countOf(db, "SELECT count(*) AS n FROM (SELECT 1 FROM " + fts + " WHERE " + fts + " MATCH ?1 LIMIT ?2);",
                 params);
}

// What the trigram index can say about a text: a query naming a superset of
// the rows that contain it, and how many rows that is (at most a cap).
struct Candidates {
  std::optional<std::string> match;  // none: too many terms to name
  std::int64_t count = 0;
};

// Three characters or more: the text as a phrase. One or two: every term
// that begins with it, since each stored value ends in two marks and so every
// occurrence begins some trigram.
Candidates candidatesOf(SqliteConnection& db, const std::string& fts, const std::string& text,
                        const std::string& column = {}) {
  if (characters(text) >= 3) {
    Candidates c{phrase(text, column), 0};
    c.count = ftsCount(db, fts, *c.match);
    return c;
  }
  constexpr std::int64_t MAX_TERMS = 64;
  const std::string sql = "SELECT term, doc FROM " + fts + "_terms WHERE term >= ?1 AND term < ?2" +
                          (column.empty() ? " AND ?3 = ''" : " AND col = ?3") + " LIMIT ?4;";
  const std::vector<Row> terms = db.getAll(sql, {text, successor(text), column, MAX_TERMS + 1});
  if (std::ssize(terms) > MAX_TERMS) return {std::nullopt, SORT_AT_MOST + 1};
  std::string ors;
  std::int64_t docs = 0;
  for (const Row& t : terms) {
    ors += (ors.empty() ? "" : " OR ") + phrase(t.text("term").value_or(""));
    docs += t.integer("doc").value_or(0);
  }
  if (docs > SORT_AT_MOST) return {std::nullopt, SORT_AT_MOST + 1};
  if (ors.empty()) return {std::string{}, 0};
  return {column.empty() ? ors : column + " : (" + ors + ")", docs};
}

void append(std::vector<Row>& out, std::vector<Row> more) {
  for (Row& r : more) out.push_back(std::move(r));
}

std::vector<SqlValue> with(std::vector<SqlValue> params, std::initializer_list<SqlValue> more) {
  for (const SqlValue& v : more) params.push_back(v);
  return params;
}

// One ranked search over one table, in the plain statement's terms. The rank
// conditions are the plain rank expression taken apart: rank 0; rank 1 and not
// rank 0; matching and neither. LIKE already folds ASCII case on both sides,
// so `x LIKE ?` is `lower(x) LIKE ?` without building the lower-cased copy.
// Parameters: ?1 contains, ?2 needle, ?3 starts-with, ?4 word pattern, ?5 limit.
struct Ranked {
  std::string columns;
  std::string table;  // aliased p
  std::string join;
  std::string nameIndex;
  std::string base;  // what every row must be (active items)
  std::string ranks[3];
  std::string order;
  std::string rankZero;    // rowids: ?6 low, ?7 high
  std::string rangeCount;  // rows in the second field's range, at most ?3
  std::string fts;
  std::string nameColumn;
  std::string otherColumn;  // the second searched column
  std::string words;  // the word list, aliased w; empty: none

  std::string where(int rank) const { return base + " AND " + ranks[rank]; }
};

class RankedSearch {
 public:
  RankedSearch(SqliteConnection& db, const Ranked& r, const SearchNeedle& n, std::int64_t limit)
      : db_{db}, r_{r}, n_{n}, params_{n.contains, n.needle, n.starts, n.word, limit} {}

  std::optional<std::vector<Row>> run() {
    const std::int64_t limit = std::get<std::int64_t>(params_[4]);
    if (limit < 0) return std::nullopt;
    std::vector<Row> out;
    if (limit == 0) return out;
    if (!n_.empty() && !indexable(n_)) return std::nullopt;
    for (int rank = 0; rank <= 2 && std::ssize(out) < limit; ++rank) {
      std::optional<std::vector<Row>> rows;
      const std::int64_t rest = limit - std::ssize(out);
      if (rank == 0)
        rows = rankZero(rest);
      else
        rows = laterRank(rank, rest);
      if (!rows) return std::nullopt;
      append(out, std::move(*rows));
    }
    return out;
  }

 private:
  std::vector<SqlValue> params(std::int64_t limit, std::initializer_list<SqlValue> more = {}) const {
    std::vector<SqlValue> p = params_;
    p[4] = limit;
    return with(std::move(p), more);
  }

  // The first `limit` rows of a rank among the first WALK_ROWS of the name
  // order; nullopt when that prefix holds fewer and the table goes on.
  std::optional<std::vector<Row>> walk(int rank, std::int64_t limit) {
    const std::string sql = "SELECT " + r_.columns + " FROM (SELECT p.rowid AS w FROM " + r_.table + " INDEXED BY " +
                            r_.nameIndex + " WHERE " + r_.base + r_.order + " LIMIT ?6) JOIN " + r_.table +
                            " ON p.rowid = w" + r_.join + " WHERE " + r_.ranks[rank] + r_.order + " LIMIT ?5;";
    std::vector<Row> rows = db_.getAll(sql, params(limit, {WALK_ROWS}));
    if (std::ssize(rows) == limit || !tableGoesOn()) return rows;
    return std::nullopt;
  }

  bool tableGoesOn() {
    if (!goesOn_) {
      const std::vector<SqlValue> p{WALK_ROWS + 1};
      goesOn_ = countOf(db_,
                        "SELECT count(*) AS n FROM (SELECT 1 FROM " + r_.table + " INDEXED BY " + r_.nameIndex +
                            " WHERE " + r_.base + " LIMIT ?1);",
                        p) > WALK_ROWS;
    }
    return *goesOn_;
  }

  // The first rows of a rank among the candidate rows `rowids` names, in order.
  std::vector<Row> within(int rank, const std::string& rowids, std::span<const SqlValue> params) {
    return db_.getAll("SELECT " + r_.columns + " FROM " + r_.table + r_.join + " WHERE p.rowid IN (" + rowids +
                          ") AND " + r_.where(rank) + r_.order + " LIMIT ?5;",
                      params);
  }

  std::vector<Row> sorted(int rank, std::int64_t limit, const std::string& query) {
    return within(rank, "SELECT rowid FROM " + r_.fts + " WHERE " + r_.fts + " MATCH ?6", params(limit, {query}));
  }

  std::optional<std::vector<Row>> rankZero(std::int64_t limit) {
    if (n_.empty()) return walk(0, limit);
    const std::string high = successor(n_.needle);
    const std::vector<SqlValue> range{n_.needle, high, SORT_AT_MOST + 1};
    if (countOf(db_, r_.rangeCount, range) > SORT_AT_MOST) return walk(0, limit);
    return within(0, r_.rankZero, params(limit, {n_.needle, high}));
  }

  // The listed words in the needle's reach: the first word of a needle with a
  // space (it must be whole), or those starting with the needle, at most
  // MAX_WORDS (nullopt beyond). NOCASE folds as LIKE does, so "Cable" and
  // "cable" are one word here.
  std::optional<std::vector<std::string>> wordsInReach() {
    const std::size_t space = n_.needle.find(' ');
    if (space != std::string::npos) return std::vector<std::string>{n_.needle.substr(0, space)};
    const std::string high = successor(n_.needle);
    std::vector<std::string> words;
    for (;;) {
      // The first word in reach, then each one after the last found.
      const auto next = db_.getFirst("SELECT word FROM " + r_.words + " WHERE word " + (words.empty() ? ">=" : ">") +
                                         " ?1 AND word < ?2 ORDER BY word LIMIT 1;",
                                     {words.empty() ? n_.needle : words.back(), high});
      if (!next) return words;
      if (words.size() == MAX_WORDS) return std::nullopt;
      words.push_back(next->text("word").value_or(""));
    }
  }

  // Rank 1 from the word list: each word's first `limit` rows of the rank, in
  // name order from the list's key, and the best of their union.
  std::optional<std::vector<Row>> byWords(std::int64_t limit) {
    if (r_.words.empty() || n_.empty()) return std::nullopt;
    const std::optional<std::vector<std::string>> words = wordsInReach();
    if (!words) return std::nullopt;
    if (words->empty()) return std::vector<Row>{};
    std::vector<SqlValue> p = params(limit);
    std::string arms;
    for (const std::string& word : *words) {
      p.push_back(word);
      arms += std::string{arms.empty() ? "" : " UNION ALL "} + "SELECT row FROM (SELECT w.row FROM " + r_.words +
              " w JOIN " + r_.table + " ON p.rowid = w.row WHERE w.word = ?" + std::to_string(p.size()) + " AND " +
              r_.where(1) + " ORDER BY w.name, p.id LIMIT ?5)";
    }
    return within(1, arms, p);
  }

  // Rank 1 over the whole name order: the word pattern is tested on the
  // index's name, so a row is read only when its name holds a match.
  std::vector<Row> walkAll(std::int64_t limit) {
    return db_.getAll("SELECT " + r_.columns + " FROM " + r_.table + " INDEXED BY " + r_.nameIndex + r_.join +
                          " WHERE " + r_.where(1) + r_.order + " LIMIT ?5;",
                      params(limit));
  }

  std::optional<std::vector<Row>> laterRank(int rank, std::int64_t limit) {
    if (rank == 1)
      if (auto rows = byWords(limit)) return rows;
    std::optional<Candidates> c;
    if (!n_.empty())
      c = rank == 1 ? candidatesOf(db_, r_.fts, " " + n_.needle, r_.nameColumn) : candidatesOf(db_, r_.fts, n_.needle);
    if (c && c->match && c->count == 0) return std::vector<Row>{};
    if (c && c->match && c->count <= SORT_SMALL) return sorted(rank, limit, *c->match);
    if (auto rows = walk(rank, limit)) return rows;
    if (c && c->match && c->count <= SORT_AT_MOST) return sorted(rank, limit, *c->match);
    if (rank == 1) return walkAll(limit);
    return splitRankTwo(limit);
  }

  // Rank 2 past its bounds: the rows whose name holds the needle, walked on
  // the name index (the name tested on the index entry), and the rows whose
  // other column holds it, from its trigram candidates when few enough to
  // sort; the best of their union. nullopt when those are too many.
  std::optional<std::vector<Row>> splitRankTwo(std::int64_t limit) {
    if (n_.empty()) return std::nullopt;
    const Candidates other = candidatesOf(db_, r_.fts, n_.needle, r_.otherColumn);
    if (!other.match || other.count > SORT_AT_MOST) return std::nullopt;
    std::vector<SqlValue> p = params(limit);
    std::string arms = "SELECT row FROM (SELECT p.rowid AS row FROM " + r_.table + " INDEXED BY " + r_.nameIndex +
                       " WHERE " + r_.base + " AND p." + r_.nameColumn + " LIKE ?1 AND " + r_.ranks[2] + r_.order +
                       " LIMIT ?5)";
    if (other.count > 0) {
      p.push_back(*other.match);
      arms += " UNION ALL SELECT rowid FROM " + r_.fts + " WHERE " + r_.fts + " MATCH ?6";
    }
    return within(2, arms, p);
  }

  SqliteConnection& db_;
  const Ranked& r_;
  const SearchNeedle& n_;
  const std::vector<SqlValue> params_;
  std::optional<bool> goesOn_;
};

const Ranked& products() {
  static const std::string starts = "(p.name LIKE ?3 OR p.sku LIKE ?3 OR p.barcode = ?2)";
  static const Ranked r{
      .columns =
          "p.id, p.name, p.sku, p.unit, p.selling_price, p.tax_rate, p.stock_quantity, p.track_serial, "
          "p.hsn_code, p.category, p.mrp, p.is_service, p.barcode",
      .table = "products p",
      .join = "",
      .nameIndex = "idx_products_active_name",
      .base = "p.is_active = 1",
      .ranks = {starts, "p.name LIKE ?4 AND " + starts + " IS NOT 1",
                "(?1 = '%%' OR p.name LIKE ?1 OR p.sku LIKE ?1) AND " + starts +
                    " IS NOT 1 AND (p.name LIKE ?4) IS NOT 1"},
      .order = " ORDER BY p.name COLLATE NOCASE, p.id",
      // Only the first ?5 of the name range can reach the result: each of them is rank 0.
      .rankZero =
          "SELECT r FROM (SELECT q.rowid AS r FROM products q INDEXED BY idx_products_active_name"
          " WHERE q.is_active = 1 AND q.name COLLATE NOCASE >= ?6 AND q.name COLLATE NOCASE < ?7"
          " AND q.name LIKE ?3 ORDER BY q.name COLLATE NOCASE, q.id LIMIT ?5)"
          " UNION SELECT q.rowid FROM products q WHERE q.sku COLLATE NOCASE >= ?6 AND q.sku COLLATE NOCASE < ?7"
          " UNION SELECT q.rowid FROM products q WHERE q.barcode = ?2",
      .rangeCount =
          "SELECT count(*) AS n FROM (SELECT 1 FROM products q"
          " WHERE q.sku COLLATE NOCASE >= ?1 AND q.sku COLLATE NOCASE < ?2 LIMIT ?3);",
      .fts = "products_search",
      .nameColumn = "name",
      .otherColumn = "sku",
      .words = "products_words"};
  return r;
}

const Ranked& customers() {
  static const std::string starts = "(p.customer_name LIKE ?3 OR p.phone LIKE ?3)";
  static const Ranked r{.columns =
                            "p.id, p.customer_name, p.phone, p.gstin, p.city, p.state_code, p.billing_address, "
                            "p.address_combos, b.outstanding",
                        .table = "customers p",
                        .join = " LEFT JOIN customer_balances b ON b.id = p.id",
                        .nameIndex = "idx_customers_name_nocase",
                        .base = "1",
                        .ranks = {starts, "p.customer_name LIKE ?4 AND " + starts + " IS NOT 1",
                                  "(?1 = '%%' OR p.customer_name LIKE ?1 OR p.phone LIKE ?1) AND " + starts +
                                      " IS NOT 1 AND (p.customer_name LIKE ?4) IS NOT 1"},
                        .order = " ORDER BY p.customer_name COLLATE NOCASE, p.id",
                        .rankZero =
                            "SELECT r FROM (SELECT q.rowid AS r FROM customers q INDEXED BY idx_customers_name_nocase"
                            " WHERE q.customer_name COLLATE NOCASE >= ?6 AND q.customer_name COLLATE NOCASE < ?7"
                            " AND q.customer_name LIKE ?3 ORDER BY q.customer_name COLLATE NOCASE, q.id LIMIT ?5)"
                            " UNION SELECT q.rowid FROM customers q WHERE q.phone COLLATE NOCASE >= ?6"
                            " AND q.phone COLLATE NOCASE < ?7",
                        .rangeCount =
                            "SELECT count(*) AS n FROM (SELECT 1 FROM customers q"
                            " WHERE q.phone COLLATE NOCASE >= ?1 AND q.phone COLLATE NOCASE < ?2 LIMIT ?3);",
                        .fts = "customers_search",
                        .nameColumn = "customer_name",
                        .otherColumn = "phone",
                        .words = "customers_words"};
  return r;
}

const std::string INVOICE_COLUMNS =
    "i.id, i.invoice_number, i.invoice_date, i.due_date, i.status, i.total_amount, i.amount_paid, i.amount_due, "
    "i.customer_id, i.notes, COALESCE(c.customer_name, '') AS customer_name";
const std::string INVOICE_ORDER = " ORDER BY i.invoice_date DESC, i.invoice_number DESC, i.id DESC";

}  // namespace

std::optional<std::vector<Row>> indexedProductSearch(SqliteConnection& db, const SearchNeedle& n, std::int64_t limit) {
  if (!searchIndexReady(db)) return std::nullopt;
  return RankedSearch{db, products(), n, limit}.run();
}

std::optional<std::vector<Row>> indexedCustomerSearch(SqliteConnection& db, const SearchNeedle& n, std::int64_t limit) {
  if (!searchIndexReady(db)) return std::nullopt;
  return RankedSearch{db, customers(), n, limit}.run();
}

// Invoices are ordered by date, not by rank: the owed bills are read in that
// order when few and the filter wants only those; the candidates of a needle
// (by number, or by the name of the bill's customer) are sorted when few; else
// the newest rows are read, within a bound, until the limit is met; else the
// candidates are sorted if that is still cheaper than the plain statement.
// The customer's name is tested as "the bill's customer is one whose name
// matches" (ids are unique, and a missing customer's empty name never holds a
// non-empty needle), so rows are joined to their customer only once chosen.
std::optional<std::vector<Row>> indexedInvoiceSearch(SqliteConnection& db, const SearchNeedle& n,
                                                     const std::string& statusClause, const SqlValue& statusParam,
                                                     std::int64_t limit, bool owedOnly) {
  if (limit < 0 || !searchIndexReady(db)) return std::nullopt;
  // Few bills are still owed in most mirrors (none on a fully paid one): then
  // the owed ones are read newest first from their own index with the plain
  // conditions, whatever the needle. Through the newest-first order, a needle
  // that few owed bills hold would read the whole table.
  if (owedOnly) {
    const std::vector<SqlValue> bound{SORT_SMALL + 1};
    if (countOf(db,
                "SELECT count(*) AS n FROM (SELECT 1 FROM invoices INDEXED BY idx_invoices_owed"
                " WHERE amount_due > 0 LIMIT ?1);",
                bound) <= SORT_SMALL)
      return db.getAll("SELECT " + INVOICE_COLUMNS +
                           " FROM invoices i INDEXED BY idx_invoices_owed LEFT JOIN customers c ON c.id = i.customer_id"
                           " WHERE (?1 = '%%' OR lower(i.invoice_number) LIKE ?1"
                           " OR lower(COALESCE(c.customer_name, '')) LIKE ?1) AND " +
                           statusClause + INVOICE_ORDER + " LIMIT ?3;",
                       {n.contains, statusParam, limit});
  }
  if (n.empty() || !indexable(n)) return std::nullopt;
  const Candidates byNumber = candidatesOf(db, "invoices_search", n.needle);
  const Candidates byName = candidatesOf(db, "customers_search", n.needle, "customer_name");

  // ?1 contains, ?2 status, ?3 limit; the trigram queries follow.
  std::vector<SqlValue> params{n.contains, statusParam, limit};
  const auto bind = [&](const std::string& value) {
    params.push_back(value);
    return "?" + std::to_string(params.size());
  };
  // A needle held by many customers' names (one or two letters) is met
  // within the first few hundred of the newest bills: the walk looks up each
  // bill's customer rather than first listing every such customer.
  const bool manyNames = !byName.match || byName.count > SORT_SMALL;
  std::string nameIds = "SELECT c2.id FROM customers c2 WHERE COALESCE(c2.customer_name, '') LIKE ?1";
  if (byName.match && byName.count > 0 && !manyNames)
    nameIds += " AND c2.rowid IN (SELECT rowid FROM customers_search WHERE customers_search MATCH " +
               bind(*byName.match) + ")";
  const std::string search = byName.match && byName.count == 0
                                 ? "i.invoice_number LIKE ?1"
                                 : "(i.invoice_number LIKE ?1 OR i.customer_id IN (" + nameIds + "))";
  const std::string chosen = "SELECT i.rowid AS r FROM invoices i WHERE " + search + " AND " + statusClause;
  const std::string walked =
      manyNames ? "SELECT i.rowid AS r FROM invoices i WHERE (i.invoice_number LIKE ?1 OR EXISTS (SELECT 1 FROM"
                  " customers c2 WHERE c2.id = i.customer_id AND COALESCE(c2.customer_name, '') LIKE ?1)) AND " +
                      statusClause
                : chosen;
  const auto rowsOf = [&](const std::string& rowids, const std::vector<SqlValue>& values) {
    return db.getAll("SELECT " + INVOICE_COLUMNS + " FROM (" + rowids + INVOICE_ORDER +
                         " LIMIT ?3) JOIN invoices i ON i.rowid = r LEFT JOIN customers c ON c.id = i.customer_id" +
                         INVOICE_ORDER + ";",
                     values);
  };

  const auto countCandidates = [&]() -> std::int64_t {
    if (!byNumber.match || !byName.match || byNumber.count + byName.count > SORT_AT_MOST) return SORT_AT_MOST + 1;
    std::int64_t count = byNumber.count;
    if (byName.count > 0) {
      const std::vector<SqlValue> p{*byName.match, SORT_AT_MOST + 1};
      count += countOf(db,
                       "SELECT count(*) AS n FROM (SELECT 1 FROM invoices i2 WHERE i2.customer_id IN (SELECT c2.id"
                       " FROM customers c2 WHERE c2.rowid IN (SELECT rowid FROM customers_search"
                       " WHERE customers_search MATCH ?1)) LIMIT ?2);",
                       p);
    }
    return count;
  };
  // Counting the bills of many customers costs what the walk does: they are
  // counted only when the walk has not filled the list.
  std::int64_t candidates = manyNames ? SORT_AT_MOST + 1 : countCandidates();
  if (candidates == 0) return std::vector<Row>{};
  const auto sorted = [&] {
    std::vector<SqlValue> values = params;
    std::string within;  // an empty query names no row: its branch is left out
    if (byNumber.count > 0) {
      values.push_back(*byNumber.match);
      within = "SELECT rowid FROM invoices_search WHERE invoices_search MATCH ?" + std::to_string(values.size());
    }
    if (byName.count > 0) {
      values.push_back(*byName.match);
      within += std::string{within.empty() ? "" : " UNION "} +
                "SELECT i2.rowid FROM invoices i2 WHERE i2.customer_id IN (SELECT c2.id FROM customers c2"
                " WHERE c2.rowid IN (SELECT rowid FROM customers_search WHERE customers_search MATCH ?" +
                std::to_string(values.size()) + "))";
    }
    return rowsOf(chosen + " AND i.rowid IN (" + within + ")", values);
  };
  if (candidates <= SORT_SMALL) return sorted();

  // The newest rows down to the bound-th one (all of them in a smaller table).
  const std::int64_t bound = std::max<std::int64_t>(WALK_ROWS, 40 * limit);
  const auto last =
      db.getFirst("SELECT i.invoice_date, i.invoice_number, i.id FROM invoices i INDEXED BY idx_invoices_newest" +
                      INVOICE_ORDER + " LIMIT 1 OFFSET ?;",
                  {bound - 1});
  if (!last) return rowsOf(walked, params);
  if (!last->isNull("invoice_date") && !last->isNull("invoice_number")) {
    const std::string d = bind(*last->text("invoice_date")), num = bind(*last->text("invoice_number")),
                      id = bind(*last->text("id"));
    const std::vector<SqlValue> values = params;
    std::vector<Row> rows = rowsOf(
        walked + " AND (i.invoice_date, i.invoice_number, i.id) >= (" + d + ", " + num + ", " + id + ")", values);
    if (std::ssize(rows) == limit) return rows;
    params.resize(params.size() - 3);
  }
  if (manyNames) candidates = countCandidates();
  if (candidates == 0) return std::vector<Row>{};
  if (candidates <= SORT_AT_MOST) return sorted();
  return std::nullopt;
}

}  // namespace kovo
