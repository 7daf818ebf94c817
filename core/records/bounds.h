// The largest figures a shop can mean on a form. A figure past them is a slip
// of the keyboard or a request that was never typed: 1e308 turns a total into
// infinity and 2^64 into a bill no shop raises, and either would reach the
// service as it stands. The document's form holds the same bounds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kovo {

inline constexpr double MAX_LINE_QUANTITY = 1'000'000;      // units on one line
inline constexpr double MAX_RATE = 100'000'000;             // ₹10 crore a unit
inline constexpr double MAX_GRAND_TOTAL = 1'000'000'000;    // ₹100 crore a bill
inline constexpr double MAX_PAID = MAX_GRAND_TOTAL;         // no bill can take more
inline constexpr double MAX_PARTY_MONEY = MAX_GRAND_TOTAL;  // a party's opening balance or credit limit
inline constexpr double MAX_CREDIT_DAYS = 365;              // sent days are held within it
inline constexpr double MAX_STOCK_QUANTITY = 10'000'000;    // units of one item held, counted or reordered
inline constexpr double MAX_PERCENT = 100;

// A whole number with Indian digit grouping: 1000000 → "10,00,000".
std::string indianGrouped(std::uint64_t value);

// Whether a figure is finite and at most `max` (NaN and infinities are not).
bool withinBound(double value, double max);

// "Quantity on line 2 must be at most 10,00,000." — the bound as a shop writes it.
std::string atMost(const std::string& what, double max, bool rupees);

// A figure a form sends on its own, with the words that name it. A figure
// that is not `signedFigure` may still not be -1e308: the bound holds its size.
struct FigureBound {
  const char* what;  // "Opening stock"
  double max;
  bool rupees = false;
  bool signedFigure = false;  // either sign is meant, as in an opening balance
};

// The sentence refusing `value`, or nothing when it is finite and within the bound.
std::optional<std::string> figureFault(double value, const FigureBound& bound);

// The figures of the forms that send them, in one place so the refusals and
// the document's hints cannot drift.
inline constexpr FigureBound PAYMENT_AMOUNT{"Amount received", MAX_PAID, true};
inline constexpr FigureBound OPENING_BALANCE{"Opening balance", MAX_PARTY_MONEY, true, true};
inline constexpr FigureBound CREDIT_LIMIT{"Credit limit", MAX_PARTY_MONEY, true};
inline constexpr FigureBound SELLING_PRICE{"Selling price", MAX_RATE, true};
inline constexpr FigureBound COST_PRICE{"Cost price", MAX_RATE, true};
inline constexpr FigureBound MRP{"MRP", MAX_RATE, true};
inline constexpr FigureBound OPENING_STOCK{"Opening stock", MAX_STOCK_QUANTITY};
inline constexpr FigureBound REORDER_LEVEL{"Reorder level", MAX_STOCK_QUANTITY};
inline constexpr FigureBound CONVERSION_RATE{"Conversion rate", MAX_LINE_QUANTITY};
inline constexpr FigureBound PERCENT_DISCOUNT{"Discount", MAX_PERCENT};
inline constexpr FigureBound FLAT_DISCOUNT{"Discount", MAX_RATE, true};
inline constexpr FigureBound PERCENT_COMMISSION{"Commission rate", MAX_PERCENT};
inline constexpr FigureBound FIXED_COMMISSION{"Commission rate", MAX_RATE, true};
inline constexpr FigureBound COUNTED{"A count", MAX_STOCK_QUANTITY};

}  // namespace kovo
