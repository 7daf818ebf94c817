#include "core/records/bounds.h"

#include <cmath>
#include <cstddef>

namespace kovo {

std::string indianGrouped(std::uint64_t value) {
  const std::string digits = std::to_string(value);
  const std::size_t n = digits.size();
  // The last three digits stand alone; every two before them are grouped.
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t left = n - i;  // digits from here to the end
    if (i > 0 && left >= 3 && (left == 3 || (left - 3) % 2 == 0)) out += ',';
    out += digits[i];
  }
  return out;
}

bool withinBound(double value, double max) { return std::isfinite(value) && value <= max; }

std::string atMost(const std::string& what, double max, bool rupees) {
  return what + " must be at most " + (rupees ? "\u20b9" : "") + indianGrouped(static_cast<std::uint64_t>(max)) + ".";
}

std::optional<std::string> figureFault(double value, const FigureBound& bound) {
  if (withinBound(std::fabs(value), bound.max)) return std::nullopt;
  if (!bound.signedFigure) return atMost(bound.what, bound.max, bound.rupees);
  const std::string figure =
      std::string{bound.rupees ? "\u20b9" : ""} + indianGrouped(static_cast<std::uint64_t>(bound.max));
  return std::string{bound.what} + " must be between \u2212" + figure + " and " + figure + ".";
}

}  // namespace kovo
