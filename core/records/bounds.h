// The largest figures a shop can mean on a form. A figure past them is a slip
// of the keyboard or a request that was never typed: 1e308 turns a total into
// infinity and 2^64 into a bill no shop raises, and either would reach the
// service as it stands. The document's form holds the same bounds.
#pragma once

#include <cstdint>
#include <string>

namespace kovo {

inline constexpr double MAX_LINE_QUANTITY = 1'000'000;    // units on one line
inline constexpr double MAX_RATE = 100'000'000;           // ₹10 crore a unit
inline constexpr double MAX_GRAND_TOTAL = 1'000'000'000;  // ₹100 crore a bill
inline constexpr double MAX_PAID = MAX_GRAND_TOTAL;       // no bill can take more

// A whole number with Indian digit grouping: 1000000 → "10,00,000".
std::string indianGrouped(std::uint64_t value);

// Whether a figure is finite and at most `max` (NaN and infinities are not).
bool withinBound(double value, double max);

}  // namespace kovo
