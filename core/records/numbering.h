// Invoice numbers minted on this computer from the device's own series:
// "INV-{year}-{series}-{sequence}". The device owns its series outright, so
// minting needs no service; the queue of unsent bills is the evidence that
// keeps a restored or reinstalled counter from handing a number out twice.
#pragma once

#include <optional>
#include <string>

#include "core/app/clock.h"
#include "core/store/database.h"

namespace kovo {

// A series the service could have issued: 1 to 4 characters, each A–Z or 0–9.
// Anything else (none, empty, lower case, punctuation) cannot bill.
bool canBillOffline(const std::optional<std::string>& seriesCode);

// Mints the next number and advances the stored counter. The sequence is the
// larger of the counter and the highest queued `invoice.create` number of this
// year and series, plus one; it never restarts with the year. A series that
// canBillOffline refuses throws std::invalid_argument; database errors propagate.
std::string nextInvoiceNumber(Database& database, const Clock& clock, const std::string& seriesCode);
// The number nextInvoiceNumber would give now, without storing anything.
std::string previewInvoiceNumber(Database& database, const Clock& clock, const std::string& seriesCode);

}  // namespace kovo
