// Invoice numbers minted on this computer from the device's own series:
// "INV-{year}-{series}-{sequence}". The device owns its series outright, so
// minting needs no service; the queue of unsent bills, what the office gave
// back for sent ones and the bills pulled into the mirror are the evidence
// that keeps a restored, reset or copied counter from handing a number out twice.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/app/clock.h"
#include "core/store/database.h"

namespace kovo {

// A series the service could have issued: 1 to 4 characters, each A–Z or 0–9.
// Anything else (none, empty, lower case, punctuation) cannot bill.
bool canBillOffline(const std::optional<std::string>& seriesCode);

// Mints the next number and advances the stored counter. The sequence is one
// past the largest of the counter and every number of this year and series
// the till holds: queued or set-aside `invoice.create` bills, synced_refs and
// the mirror's invoices; it never restarts with the year. When that jumps the
// counter, the numbers passed over are recorded (SkippedNumbers). A series
// that canBillOffline refuses throws std::invalid_argument; database errors propagate.
std::string nextInvoiceNumber(Database& database, const Clock& clock, const std::string& seriesCode);
// The number nextInvoiceNumber would give now, without storing anything.
std::string previewInvoiceNumber(Database& database, const Clock& clock, const std::string& seriesCode);

// The numbers the counter last jumped over because this computer had used
// them already (at the office, or in bills still queued here).
struct SkippedNumbers {
  std::string first;
  std::string last;
  std::string next;   // the number minted past them
  std::string at;     // when, ISO 8601 UTC
  std::string where;  // "office" or "queue"
};
void to_json(nlohmann::json& j, const SkippedNumbers& s);
std::optional<SkippedNumbers> lastSkippedNumbers(Database& database);

}  // namespace kovo
