/*
 * Computes rounding, line amounts, document sums and GST state questions as plain functions with
 * no shared state. lineMath() works out one line and docTotals() adds those lines up; neither
 * rounds, so rounding is left to the caller through roundHalfUp(). That function works on decimal
 * text: it prints the number, cuts the digits, carries by hand and parses the result back.
 */
#include "core/records/arithmetic.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace kovo {

double roundHalfUp(double value, int decimals) {
  if (!std::isfinite(value)) return value;
  // The shortest decimal that reads back as `value` is what the user typed or
  // the service sent; rounding that text avoids the binary error of value*100.
  char buf[512];
  // The shortest fixed text of any finite double fits in 512 characters. to_chars writes no
  // terminator, so `end` marks where the text stops.
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc{}) return value;
  std::string text{buf, end};
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) text.erase(0, 1);
  const auto dot = text.find('.');
  std::string whole = dot == std::string::npos ? text : text.substr(0, dot);
  std::string fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
  // Nothing to drop, so the value goes back untouched. Past this line `rest` has at least one
  // digit, which rest[0] relies on.
  if (fraction.size() <= static_cast<std::size_t>(decimals)) return value;
  const std::string rest = fraction.substr(static_cast<std::size_t>(decimals));
  std::string digits = whole + fraction.substr(0, static_cast<std::size_t>(decimals));
  // Compare the dropped digits with one half.
  int cmp = rest[0] > '5' ? 1 : rest[0] < '5' ? -1 : 0;
  if (cmp == 0 && rest.find_first_not_of('0', 1) != std::string::npos) cmp = 1;
  // `up` means growing the magnitude, so a negative tie stays put: -0.125 keeps 012 and gives
  // -0.12, while -0.126 goes to -0.13.
  const bool up = cmp > 0 || (cmp == 0 && !negative);
  if (up) {
    int i = static_cast<int>(digits.size()) - 1;
    while (i >= 0 && digits[static_cast<std::size_t>(i)] == '9') digits[static_cast<std::size_t>(i--)] = '0';
    // All digits were nines: 9.995 leaves 999, which turns to 000 and then 1000.
    if (i < 0)
      digits.insert(digits.begin(), '1');
    else
      ++digits[static_cast<std::size_t>(i)];
  }
  std::string out = negative ? "-" : "";
  // Counted from the right, so an extra carried digit lands in the whole part: 1000 splits into 10
  // and 00.
  const std::size_t split = digits.size() - static_cast<std::size_t>(decimals);
  out += digits.substr(0, split);
  if (decimals > 0) out += "." + digits.substr(split);
  const double result = std::strtod(out.c_str(), nullptr);
  return result == 0 ? 0.0 : result;  // never -0
}

}  // namespace kovo

namespace kovo {

// Only quantity is required. The others fall back to 0 when the key is absent, but a null under
// them throws.
void from_json(const nlohmann::json& j, LineFigures& line) {
  line.quantity = j.at("quantity").get<double>();
  line.rate = j.value("rate", 0.0);
  line.discountPercent = j.value("discountPercent", 0.0);
  line.gstRate = j.value("gstRate", 0.0);
}

// With `inclusive` the tax is taken out of the price: 118 at 18% gives net 118 / 1.18 = 100, tax
// 18, total 118.
LineAmounts lineMath(const LineFigures& line, bool inclusive) {
  LineAmounts a;
  a.gross = line.quantity * line.rate;
  a.discAmt = a.gross * line.discountPercent / 100;
  const double afterDiscount = a.gross - a.discAmt;
  a.net = inclusive ? afterDiscount / (1 + line.gstRate / 100) : afterDiscount;
  a.taxAmt = a.net * line.gstRate / 100;
  a.total = a.net + a.taxAmt;
  return a;
}

DocAmounts docTotals(const std::vector<LineFigures>& lines, bool inclusive) {
  DocAmounts d;
  for (const LineFigures& line : lines) {
    const LineAmounts a = lineMath(line, inclusive);
    d.sub += a.net;
    d.disc += a.discAmt;
    d.tax += a.taxAmt;
  }
  d.total = d.sub + d.tax;
  return d;
}

// Codes are compared as text, so both sides need the same two-digit form.
std::optional<bool> isInterState(const std::optional<std::string>& companyState, std::string_view placeOfSupply) {
  if (!companyState || companyState->empty() || placeOfSupply.empty()) return std::nullopt;
  return *companyState != placeOfSupply;
}

std::optional<std::string_view> stateName(std::string_view code) {
  for (const IndianState& s : INDIAN_STATES)
    if (s.code == code) return s.name;
  return std::nullopt;
}

}  // namespace kovo
