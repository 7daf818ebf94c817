#include "core/records/numbering.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string_view>

#include "core/sync/ops.h"

namespace kovo {

namespace {

// The number made by the leading decimal digits; 0 when there are none. A
// run too long for 64 bits is read as 0: no sequence this machine mints can
// reach it, so ignoring it cannot cause a repeat.
std::int64_t leadingNumber(std::string_view text) {
  const auto digitsEnd = std::find_if(text.begin(), text.end(), [](char c) { return c < '0' || c > '9'; });
  std::int64_t n = 0;
  const char* first = text.data();
  const char* last = first + (digitsEnd - text.begin());
  if (first == last) return 0;
  const auto [ptr, ec] = std::from_chars(first, last, n);
  return ec == std::errc{} && ptr == last ? n : 0;
}

struct Next {
  std::string prefix;
  std::int64_t counter;     // as stored
  std::int64_t sequence;    // the one to mint
  bool fromOffice = false;  // the mirror or synced_refs held the highest number
};

// What the queue was last read at: the prefix and the counter then.
std::string checkedMark(const std::string& prefix, std::int64_t counter) {
  return prefix + "#" + std::to_string(counter);
}

std::int64_t sequenceAfter(std::string_view number, const std::string& prefix) {
  return number.rfind(prefix, 0) == 0 ? leadingNumber(number.substr(prefix.size())) : 0;
}

// The highest sequence of `prefix` among the pulled bills, as the till writes
// numbers (four digits, or more without a leading zero): only those can be
// minted again. One seek of the number-length index per length from the
// longest an int64 holds down, so a mirror of 200 000 bills costs what an
// empty one does; a number that is not all digits is stepped over.
std::int64_t highestPulled(SqliteConnection& db, const std::string& prefix) {
  static const std::string sql =
      "SELECT invoice_number AS n FROM invoices WHERE length(invoice_number) = ? AND invoice_number >= ? "
      "AND invoice_number < ? ORDER BY invoice_number DESC LIMIT 1;";
  for (std::size_t digits = 19; digits >= 4; --digits) {
    const auto length = static_cast<std::int64_t>(prefix.size() + digits);
    // Past four digits the till writes no leading zero.
    const std::string low = prefix + (digits > 4 ? "1" : "0");
    std::string below = prefix + ":";  // ':' follows '9'
    while (const auto row = db.getFirst(sql, {length, low, below})) {
      const std::string number = *row->text("n");
      const std::string_view tail = std::string_view{number}.substr(prefix.size());
      const bool allDigits = std::all_of(tail.begin(), tail.end(), [](char c) { return c >= '0' && c <= '9'; });
      if (const std::int64_t n = allDigits ? leadingNumber(tail) : 0; n > 0) return n;
      below = number;
    }
  }
  return 0;
}

Next computeNext(Database& database, const Clock& clock, const std::string& seriesCode) {
  if (!canBillOffline(seriesCode))
    throw std::invalid_argument{
        "This computer has no valid device series, so it cannot issue invoice numbers. Connect once and it clears."};
  const std::string prefix = "INV-" + std::to_string(clock.localYear()) + "-" + seriesCode + "-";
  const std::int64_t counter = leadingNumber(database.getMeta(META.invoiceSeq).value_or(""));
  SqliteConnection& db = database.getDb();
  std::int64_t queued = 0;
  std::int64_t office = 0;
  // Every queued bill counts, whatever its status. Once a mint has read the
  // queue and stored its counter, the counter covers the queue and what the
  // office gave back for it (synced_refs is written only for queued ops):
  // bills reach them only by being issued here, in the transaction that
  // moves the counter and this mark. Anything else (an upgrade, a company
  // switch, a restored or edited file) leaves the mark behind, and they are
  // read again.
  if (database.getMeta(META.invoiceSeqChecked) != checkedMark(prefix, counter)) {
    // A bill set aside keeps its number: its paper copy may be in a customer's hands.
    static const std::string pick = std::string{"SELECT CASE WHEN json_valid(payload) THEN "} +
                                    "json_extract(payload, '$.invoiceNumber') END AS n FROM ";
    static const std::string sql = pick + "outbox WHERE op = '" + ops::invoiceCreate + "' UNION ALL " + pick +
                                   "outbox_set_aside WHERE op = '" + ops::invoiceCreate + "';";
    for (const Row& row : db.getAll(sql)) {
      if (const auto* number = std::get_if<std::string>(&row.at("n")))
        queued = std::max(queued, sequenceAfter(*number, prefix));
    }
    static const std::string synced =
        std::string{"SELECT number AS n FROM synced_refs WHERE op = '"} + ops::invoiceCreate + "';";
    for (const Row& row : db.getAll(synced)) {
      if (const auto number = row.text("n")) office = std::max(office, sequenceAfter(*number, prefix));
    }
  }
  // A pull can bring this computer's bills back at any time, for instance
  // after a restored copy minted numbers the office already holds.
  office = std::max(office, highestPulled(db, prefix));
  const std::int64_t highest = std::max({counter, queued, office});
  if (highest == std::numeric_limits<std::int64_t>::max())
    throw std::runtime_error{"This computer's invoice counter has run out; call support before billing."};
  return {prefix, counter, highest + 1, office > std::max(counter, queued)};
}

std::string formatSequence(std::int64_t sequence) {
  std::string digits = std::to_string(sequence);
  if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
  return digits;
}

std::string formatNumber(const Next& next) { return next.prefix + formatSequence(next.sequence); }

}  // namespace

bool canBillOffline(const std::optional<std::string>& seriesCode) {
  if (!seriesCode || seriesCode->empty() || seriesCode->size() > 4) return false;
  return std::all_of(seriesCode->begin(), seriesCode->end(),
                     [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

std::string nextInvoiceNumber(Database& database, const Clock& clock, const std::string& seriesCode) {
  return database.getDb().withTransaction([&] {
    const Next next = computeNext(database, clock, seriesCode);
    // The counter was behind numbers this computer had already used: say
    // which ones the jump passed over, so the missing stretch is explained.
    if (next.sequence > next.counter + 1) {
      const SkippedNumbers skipped{next.prefix + formatSequence(next.counter + 1),
                                   next.prefix + formatSequence(next.sequence - 1), formatNumber(next), clock.nowIso(),
                                   next.fromOffice ? "office" : "queue"};
      database.setMeta(META.invoiceSeqSkipped, nlohmann::json(skipped).dump());
    }
    database.setMeta(META.invoiceSeq, std::to_string(next.sequence));
    database.setMeta(META.invoiceSeqChecked, checkedMark(next.prefix, next.sequence));
    return formatNumber(next);
  });
}

std::string previewInvoiceNumber(Database& database, const Clock& clock, const std::string& seriesCode) {
  return formatNumber(computeNext(database, clock, seriesCode));
}

void to_json(nlohmann::json& j, const SkippedNumbers& s) {
  j = {{"first", s.first}, {"last", s.last}, {"next", s.next}, {"at", s.at}, {"where", s.where}};
}

std::optional<SkippedNumbers> lastSkippedNumbers(Database& database) {
  const auto text = database.getMeta(META.invoiceSeqSkipped);
  if (!text) return std::nullopt;
  // Written only here; a row that does not read back is as good as none.
  const nlohmann::json j = nlohmann::json::parse(*text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  const auto field = [&](const char* key) {
    return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : "";
  };
  return SkippedNumbers{field("first"), field("last"), field("next"), field("at"), field("where")};
}

}  // namespace kovo
