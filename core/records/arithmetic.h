// The pure arithmetic of documents: rounding, line and document amounts, the
// GST split decision and the state codes. No database, no network.
#pragma once

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kovo {

// `value` rounded to `decimals` places, halves going up (towards positive
// infinity). The decimal the number was written as decides, not its binary
// approximation: 2.675 (stored as 2.67499…) gives 2.68, -0.125 gives -0.12.
double roundHalfUp(double value, int decimals);
// Money figures: two decimals, halves up.
inline double roundMoney(double value) { return roundHalfUp(value, 2); }

// What the arithmetic needs of a document line, whatever form it came from.
struct LineFigures {
  double quantity = 0;
  double rate = 0;             // per unit; GST-inclusive when the document says so
  double discountPercent = 0;  // 0 to 100
  double gstRate = 0;          // GST percent
};
void from_json(const nlohmann::json& j, LineFigures& line);

// One line's amounts, unrounded, the way the service's own line table works
// them out, so the two agree to the paisa.
struct LineAmounts {
  double gross = 0;
  double discAmt = 0;
  double net = 0;  // the taxable value
  double taxAmt = 0;
  double total = 0;
};
LineAmounts lineMath(const LineFigures& line, bool inclusive = false);

// A document's sums, unrounded: sub = Σ net, disc = Σ discAmt, tax = Σ taxAmt.
struct DocAmounts {
  double sub = 0;
  double disc = 0;
  double tax = 0;
  double total = 0;  // sub + tax
};
DocAmounts docTotals(const std::vector<LineFigures>& lines, bool inclusive = false);

// Inter-state (IGST) when the two codes differ, intra-state (CGST + SGST) when
// they match; unknown when either is missing, because a guessed split on a
// tax invoice is worse than an unsplit one.
std::optional<bool> isInterState(const std::optional<std::string>& companyState, std::string_view placeOfSupply);

struct IndianState {
  std::string_view code;  // the two-digit GST state code
  std::string_view name;
};
// The GST state codes in the service's order (25, 26, 28, 31 and 35 are not in use).
inline constexpr std::array<IndianState, 33> INDIAN_STATES{{
    {"01", "Jammu & Kashmir"}, {"02", "Himachal Pradesh"}, {"03", "Punjab"},
    {"04", "Chandigarh"},      {"05", "Uttarakhand"},      {"06", "Haryana"},
    {"07", "Delhi"},           {"08", "Rajasthan"},        {"09", "Uttar Pradesh"},
    {"10", "Bihar"},           {"11", "Sikkim"},           {"12", "Arunachal Pradesh"},
    {"13", "Nagaland"},        {"14", "Manipur"},          {"15", "Mizoram"},
    {"16", "Tripura"},         {"17", "Meghalaya"},        {"18", "Assam"},
    {"19", "West Bengal"},     {"20", "Jharkhand"},        {"21", "Odisha"},
    {"22", "Chhattisgarh"},    {"23", "Madhya Pradesh"},   {"24", "Gujarat"},
    {"27", "Maharashtra"},     {"29", "Karnataka"},        {"30", "Goa"},
    {"32", "Kerala"},          {"33", "Tamil Nadu"},       {"34", "Puducherry"},
    {"36", "Telangana"},       {"37", "Andhra Pradesh"},   {"38", "Ladakh"},
}};
// The state's name for a code in INDIAN_STATES; nullopt for any other text.
std::optional<std::string_view> stateName(std::string_view code);

template <class Json>
void to_json(Json& j, const LineAmounts& a) {
  j = Json{{"gross", a.gross}, {"discAmt", a.discAmt}, {"net", a.net}, {"taxAmt", a.taxAmt}, {"total", a.total}};
}
template <class Json>
void to_json(Json& j, const DocAmounts& a) {
  j = Json{{"sub", a.sub}, {"disc", a.disc}, {"tax", a.tax}, {"total", a.total}};
}
template <class Json>
void to_json(Json& j, const IndianState& s) {
  j = Json{{"code", std::string{s.code}}, {"name", std::string{s.name}}};
}

}  // namespace kovo
