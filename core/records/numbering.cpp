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
  std::int64_t sequence;
};

// What the queue was last read at: the prefix and the counter then.
std::string checkedMark(const std::string& prefix, std::int64_t counter) {
  return prefix + "#" + std::to_string(counter);
}

Next computeNext(Database& database, const Clock& clock, const std::string& seriesCode) {
  if (!canBillOffline(seriesCode))
    throw std::invalid_argument{
        "This computer has no valid device series, so it cannot issue invoice numbers. Connect once and it clears."};
  const std::string prefix = "INV-" + std::to_string(clock.localYear()) + "-" + seriesCode + "-";
  const std::int64_t counter = leadingNumber(database.getMeta(META.invoiceSeq).value_or(""));
  std::int64_t highest = counter;
  // Every queued bill counts, whatever its status. Once a mint has read the
  // queue and stored its counter, the counter covers the queue: bills reach
  // it only by being issued here, in the transaction that moves the counter
  // and this mark. Anything else (an upgrade, a company switch, a restored or
  // edited file) leaves the mark behind, and the queue is read again.
  if (database.getMeta(META.invoiceSeqChecked) != checkedMark(prefix, counter)) {
    // A bill set aside keeps its number: its paper copy may be in a customer's hands.
    static const std::string pick = std::string{"SELECT CASE WHEN json_valid(payload) THEN "} +
                                    "json_extract(payload, '$.invoiceNumber') END AS n FROM ";
    static const std::string sql = pick + "outbox WHERE op = '" + ops::invoiceCreate + "' UNION ALL " + pick +
                                   "outbox_set_aside WHERE op = '" + ops::invoiceCreate + "';";
    for (const Row& row : database.getDb().getAll(sql)) {
      if (const auto* number = std::get_if<std::string>(&row.at("n")); number && number->rfind(prefix, 0) == 0)
        highest = std::max(highest, leadingNumber(std::string_view{*number}.substr(prefix.size())));
    }
  }
  if (highest == std::numeric_limits<std::int64_t>::max())
    throw std::runtime_error{"This computer's invoice counter has run out; call support before billing."};
  return {prefix, highest + 1};
}

std::string formatNumber(const Next& next) {
  std::string digits = std::to_string(next.sequence);
  if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
  return next.prefix + digits;
}

}  // namespace

bool canBillOffline(const std::optional<std::string>& seriesCode) {
  if (!seriesCode || seriesCode->empty() || seriesCode->size() > 4) return false;
  return std::all_of(seriesCode->begin(), seriesCode->end(),
                     [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

std::string nextInvoiceNumber(Database& database, const Clock& clock, const std::string& seriesCode) {
  return database.getDb().withTransaction([&] {
    const Next next = computeNext(database, clock, seriesCode);
    database.setMeta(META.invoiceSeq, std::to_string(next.sequence));
    database.setMeta(META.invoiceSeqChecked, checkedMark(next.prefix, next.sequence));
    return formatNumber(next);
  });
}

std::string previewInvoiceNumber(Database& database, const Clock& clock, const std::string& seriesCode) {
  return formatNumber(computeNext(database, clock, seriesCode));
}

}  // namespace kovo
