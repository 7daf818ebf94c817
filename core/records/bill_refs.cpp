#include "core/records/bill_refs.h"

#include <algorithm>
#include <charconv>
#include <chrono>

#include "core/app/validation.h"
#include "core/sync/ops.h"
#include "core/sync/outbox.h"

namespace kovo {

namespace {

bool hasId(const std::optional<std::string>& id) { return id && !id->empty(); }

bool mirrored(SqliteConnection& db, const std::string& table, const std::string& id) {
  return db.getFirst("SELECT 1 AS x FROM " + table + " WHERE id = ?;", {id}).has_value();
}

// A customer or item queued here under the id its payload carries.
bool queuedWithId(SqliteConnection& db, const char* op, const std::string& id) {
  const auto rows = queuedPayloads(db, op);
  return std::any_of(rows.begin(), rows.end(), [&](const QueuedPayload& row) {
    const auto it = row.payload.find("id");
    return it != row.payload.end() && it->is_string() && it->get<std::string>() == id;
  });
}

bool known(SqliteConnection& db, const std::string& table, const char* op, const std::string& id) {
  return mirrored(db, table, id) || queuedWithId(db, op, id);
}

std::optional<std::chrono::year_month_day> dayOf(const std::string& text) {
  if (text.size() < 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  int y = 0;
  unsigned m = 0;
  unsigned d = 0;
  const char* s = text.data();
  if (std::from_chars(s, s + 4, y).ptr != s + 4 || std::from_chars(s + 5, s + 7, m).ptr != s + 7 ||
      std::from_chars(s + 8, s + 10, d).ptr != s + 10)
    return std::nullopt;
  const std::chrono::year_month_day day{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
  return day.ok() ? std::optional{day} : std::nullopt;
}

// An order the mirror does not hold is gone only when the service would
// still be sending it; an older one (a reset keeps only the window) or one
// whose date the form did not say may well stand at the office.
bool orderWithinWindow(const BillSource& source, const Clock& clock) {
  const auto day = source.date ? dayOf(*source.date) : std::nullopt;
  if (!day) return false;
  const auto from = std::chrono::sys_days{clock.localToday()} - std::chrono::days{ORDER_WINDOW_DAYS};
  return std::chrono::sys_days{*day} >= from;
}

// Another bill queued here from the same challan: the office takes a
// challan's goods onto one bill only.
std::optional<std::string> challanBilledBy(SqliteConnection& db, const std::string& challanId,
                                           const std::optional<std::string>& replacing) {
  for (const QueuedPayload& row : queuedPayloads(db, ops::invoiceCreate)) {
    if (replacing && row.requestId == *replacing) continue;
    const auto challan = row.payload.find("deliveryChallanId");
    if (challan == row.payload.end() || !challan->is_string() || challan->get<std::string>() != challanId) continue;
    const auto number = row.payload.find("invoiceNumber");
    return number != row.payload.end() && number->is_string() ? number->get<std::string>()
                                                              : std::string{"another bill"};
  }
  return std::nullopt;
}

std::string lineNo(std::size_t i) { return std::to_string(i + 1); }

}  // namespace

void checkBillRefs(SqliteConnection& db, const InvoiceInput& bill, const Clock& clock,
                   const std::optional<std::string>& replacing) {
  const bool fromChallan = bill.source && bill.source->kind == "challan";
  if (!fromChallan && !known(db, "customers", ops::customerCreate, bill.customerId))
    throw ValidationError{"customerId",
                          "The customer on this bill is not on this computer any more; pick the customer again."};
  if (bill.source) {
    const BillSource& source = *bill.source;
    if (source.kind == "order" &&
        (source.id.empty() || (!mirrored(db, "sale_orders", source.id) && orderWithinWindow(source, clock))))
      throw ValidationError{"source",
                            "The sale order of this bill is not on this computer any more; it was removed at the "
                            "office. Make the bill without it."};
    if (fromChallan) {
      if (source.id.empty()) throw ValidationError{"source", "Load the delivery challan again."};
      if (const auto other = challanBilledBy(db, source.id, replacing))
        throw ValidationError{"source", source.number.value_or("This challan") + " is already on bill " + *other +
                                            ", which is waiting on this computer to reach the office."};
    }
  }
  // A bill from a challan moves no stock, so it sends no godown at all.
  if (!fromChallan && hasId(bill.godownId) && !mirrored(db, "godowns", *bill.godownId))
    throw ValidationError{"godownId",
                          "The godown of this bill is not on this computer any more; pick the godown again."};
  for (std::size_t i = 0; i < bill.lines.size(); ++i) {
    const BillLineInput& line = bill.lines[i];
    const std::string at = "lines." + std::to_string(i) + ".";
    if (!line.locked && !known(db, "products", ops::itemCreate, line.productId))
      throw ValidationError{at + "productId", "The item on line " + lineNo(i) +
                                                  " is not on this computer any more; remove the line and add "
                                                  "the item again."};
    if (!fromChallan && hasId(line.godownId) && !mirrored(db, "godowns", *line.godownId))
      throw ValidationError{at + "godownId", "The godown of line " + lineNo(i) +
                                                 " is not on this computer any more; pick the godown again."};
  }
  // The mode goes only with money taken now; without it the office never reads it.
  if (billTotals(bill).paidNow > 0 &&
      std::find(BILL_PAY_MODES.begin(), BILL_PAY_MODES.end(), bill.payMode) == BILL_PAY_MODES.end())
    throw ValidationError{"payMode", "Pick how the customer paid: cash, UPI, card, bank transfer or cheque."};
}

}  // namespace kovo
