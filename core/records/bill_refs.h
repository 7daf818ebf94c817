// Whether the office will know everything a bill names. A bill takes its
// number the moment it is issued and the number can never be given back, so a
// bill the office is bound to refuse (its customer, item or godown gone, its
// order deleted, its challan already billed here) is stopped before it takes
// one, in words that say what to pick again.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/app/clock.h"
#include "core/records/payloads.h"
#include "core/store/connection.h"

namespace kovo {

// How a payment taken with the bill may be made, in the order the form offers them.
inline constexpr std::array<std::string_view, 5> BILL_PAY_MODES{"CASH", "UPI", "CARD", "BANK_TRANSFER", "CHEQUE"};

// The service sends the sale orders of the last ORDER_WINDOW_DAYS days, so
// only within them does an order missing from the mirror mean it is gone.
inline constexpr int ORDER_WINDOW_DAYS = 90;

// Throws ValidationError naming the first field at fault ("customerId",
// "source", "godownId", "lines.2.productId", "lines.2.godownId", "payMode").
// A customer or item made on this computer and still queued counts as known;
// one set aside does not, as it will never reach the office. What a challan
// brought (its customer, its locked lines) is the office's own answer and is
// not looked for here. `replacing` is the queued bill being corrected, which
// does not count against its own challan.
void checkBillRefs(SqliteConnection& db, const InvoiceInput& bill, const Clock& clock,
                   const std::optional<std::string>& replacing = std::nullopt);

}  // namespace kovo
