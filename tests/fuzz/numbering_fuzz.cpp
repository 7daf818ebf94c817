// Invoice numbers minted from a series the service handed out, a counter read
// back from the file, the bills still queued (or set aside) there, what the
// office gave back for sent ones and the bills pulled into the mirror.
//
// Input, one item a line: the series code; the stored counter ("-" for none);
// then queued bills' payloads, a line starting with "!" going to the set-aside
// table instead, one starting with "~" giving a number to synced_refs and one
// starting with "=" a number to the mirror's invoices.
//
// Invariants: a series that is not 1 to 4 of A-Z and 0-9 is refused with
// std::invalid_argument; otherwise the preview and the mint give the same
// number, "INV-{year}-{series}-" then at least four digits that read back as
// the sequence and format back to the same text; the sequence is one more
// than the largest of the counter, every queued or synced number of that
// prefix and every number of that prefix in the mirror written as the till
// writes them (never a number already spent); the counter stores it; a jump
// past the counter is recorded as the numbers passed over, and none
// otherwise; a second mint gives the next one, and a third mint is past a
// number pulled in after the second.
#include <asio/io_context.hpp>
#include <charconv>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/app/json_bounds.h"
#include "core/records/numbering.h"
#include "core/store/database.h"
#include "tests/fakes/virtual_clock.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using namespace kovo;

struct World {
  World() { database.configureDb(openSqlite(dir.path() / "data")); }
  fuzz::ScratchDir dir;
  Database database;
  asio::io_context io;
  testing::VirtualClock clock{io};
};

std::vector<std::string> linesOf(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    out.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Written here on its own rather than shared with the code under test.
bool seriesIsValid(const std::string& s) {
  if (s.empty() || s.size() > 4) return false;
  for (const char c : s)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

// The leading decimal digits as a number; 0 when none or beyond 64 signed bits.
std::int64_t leadingDigits(std::string_view s) {
  std::size_t n = 0;
  while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
  std::int64_t value = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const int d = s[i] - '0';
    if (value > (std::numeric_limits<std::int64_t>::max() - d) / 10) return 0;
    value = value * 10 + d;
  }
  return value;
}

std::string formatted(std::int64_t seq) {
  std::string digits = std::to_string(seq);
  while (digits.size() < 4) digits.insert(digits.begin(), '0');
  return digits;
}

// The sequence of a number written as the till writes them: four digits, or
// more with no leading zero, within 64 signed bits; 0 for any other text.
std::int64_t asTheTillWrites(const std::string& digits) {
  if (digits.size() < 4) return 0;
  for (const char c : digits)
    if (c < '0' || c > '9') return 0;
  if (digits.size() > 4 && digits[0] == '0') return 0;
  return leadingDigits(digits);
}

// The sequence a minted number carries, checking its shape.
std::int64_t sequenceOf(const std::string& number, const std::string& prefix) {
  FUZZ_CHECK(number.rfind(prefix, 0) == 0);
  const std::string digits = number.substr(prefix.size());
  FUZZ_CHECK(digits.size() >= 4);
  for (const char c : digits) FUZZ_CHECK(c >= '0' && c <= '9');
  const std::int64_t seq = leadingDigits(digits);
  FUZZ_CHECK(seq > 0);
  FUZZ_CHECK(formatted(seq) == digits);
  return seq;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World w;
  SqliteConnection& db = w.database.getDb();
  db.exec("DELETE FROM outbox; DELETE FROM outbox_set_aside; DELETE FROM synced_refs; DELETE FROM invoices;");
  w.database.setMeta(META.invoiceSeq, std::nullopt);
  w.database.setMeta(META.invoiceSeqChecked, std::nullopt);
  w.database.setMeta(META.invoiceSeqSkipped, std::nullopt);

  const std::vector<std::string> lines = linesOf(fuzz::bytesOf(data, size));
  const std::string series = lines[0];
  const std::optional<std::string> counterText =
      lines.size() > 1 && lines[1] != "-" ? std::optional<std::string>{lines[1]} : std::nullopt;
  if (counterText) w.database.setMeta(META.invoiceSeq, *counterText);
  std::vector<std::string> synced, pulled;
  for (std::size_t i = 2; i < lines.size(); ++i) {
    const char mark = lines[i].empty() ? '\0' : lines[i][0];
    if (mark == '~' || mark == '=') {
      const std::string number = lines[i].substr(1);
      (mark == '~' ? synced : pulled).push_back(number);
      if (mark == '~')
        db.run("INSERT INTO synced_refs (request_id, op, number, synced_at) VALUES (?, 'invoice.create', ?, '');",
               {"s" + std::to_string(i), number});
      else
        db.run("INSERT INTO invoices (id, invoice_number) VALUES (?, ?);", {"i" + std::to_string(i), number});
      continue;
    }
    const bool aside = mark == '!';
    const std::string payload = aside ? lines[i].substr(1) : lines[i];
    const std::string table = aside ? "outbox_set_aside" : "outbox";
    db.run("INSERT INTO " + table + " (request_id, op, payload, created_at" + (aside ? ", set_aside_at" : "") +
               ") VALUES (?, 'invoice.create', ?, '2026-12-15T06:30:00.000Z'" + (aside ? ", ''" : "") + ");",
           {"r" + std::to_string(i), payload});
  }

  FUZZ_CHECK(canBillOffline(series) == seriesIsValid(series));
  if (!seriesIsValid(series)) {
    bool refused = false;
    try {
      nextInvoiceNumber(w.database, w.clock, series);
    } catch (const std::invalid_argument&) {
      refused = true;
    }
    FUZZ_CHECK(refused);
    return 0;
  }

  const std::string prefix = "INV-" + std::to_string(w.clock.localYear()) + "-" + series + "-";
  // What the queue holds, read the way SQLite reads JSON (the numbers any
  // mint must clear), and, for text the till could have written, the way
  // the till reads JSON: both must be below the minted number.
  std::int64_t highest = leadingDigits(counterText.value_or(""));
  std::vector<std::int64_t> readByTree;
  for (const Row& row : db.getAll(
           "SELECT payload, CASE WHEN json_valid(payload) THEN json_extract(payload, '$.invoiceNumber') END AS n "
           "FROM outbox UNION ALL SELECT payload, CASE WHEN json_valid(payload) THEN "
           "json_extract(payload, '$.invoiceNumber') END FROM outbox_set_aside;")) {
    if (const auto* n = std::get_if<std::string>(&row.at("n")); n && n->rfind(prefix, 0) == 0)
      highest = std::max(highest, leadingDigits(std::string_view{*n}.substr(prefix.size())));
    bool repeated = false;
    const auto tree = fuzz::parseNoting(*row.text("payload"), repeated);
    if (tree.is_discarded() || repeated || !tree.is_object() || fuzz::depthOf(tree) > MAX_JSON_DEPTH) continue;
    const auto n = tree.find("invoiceNumber");
    if (n != tree.end() && n->is_string() && n->get<std::string>().rfind(prefix, 0) == 0)
      readByTree.push_back(leadingDigits(std::string_view{n->get_ref<const std::string&>()}.substr(prefix.size())));
  }

  for (const std::string& n : synced)
    if (n.rfind(prefix, 0) == 0) highest = std::max(highest, leadingDigits(std::string_view{n}.substr(prefix.size())));
  for (const std::string& n : pulled)
    if (n.rfind(prefix, 0) == 0) highest = std::max(highest, asTheTillWrites(n.substr(prefix.size())));

  if (highest == std::numeric_limits<std::int64_t>::max()) {
    bool refused = false;
    try {
      nextInvoiceNumber(w.database, w.clock, series);
    } catch (const std::runtime_error&) {
      refused = true;
    }
    FUZZ_CHECK(refused);
    return 0;
  }

  const std::string preview = previewInvoiceNumber(w.database, w.clock, series);
  const std::string first = nextInvoiceNumber(w.database, w.clock, series);
  FUZZ_CHECK(preview == first);
  const std::int64_t seq = sequenceOf(first, prefix);
  FUZZ_CHECK(seq == highest + 1);
  for (const std::int64_t n : readByTree) FUZZ_CHECK(seq > n);
  FUZZ_CHECK(w.database.getMeta(META.invoiceSeq) == std::to_string(seq));
  const std::int64_t counter = leadingDigits(counterText.value_or(""));
  const auto skipped = lastSkippedNumbers(w.database);
  FUZZ_CHECK(skipped.has_value() == (seq > counter + 1));
  if (skipped) {
    FUZZ_CHECK(skipped->first == prefix + formatted(counter + 1));
    FUZZ_CHECK(skipped->last == prefix + formatted(seq - 1));
    FUZZ_CHECK(skipped->next == first);
  }

  if (seq > std::numeric_limits<std::int64_t>::max() - 4) return 0;
  const std::string second = nextInvoiceNumber(w.database, w.clock, series);
  FUZZ_CHECK(sequenceOf(second, prefix) == seq + 1);
  db.run("INSERT INTO invoices (id, invoice_number) VALUES ('pulled-later', ?);", {prefix + formatted(seq + 3)});
  const std::string third = nextInvoiceNumber(w.database, w.clock, series);
  FUZZ_CHECK(sequenceOf(third, prefix) == seq + 4);
  return 0;
}
