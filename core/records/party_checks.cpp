#include "core/records/party_checks.h"

#include <algorithm>
#include <array>

#include "core/app/text.h"
#include "core/records/arithmetic.h"
#include "core/records/bounds.h"

namespace kovo {

namespace {

constexpr std::string_view ALPHABET = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::size_t GSTIN_LENGTH = 15;
// Characters 3 to 12 are the PAN: five letters, four digits, a letter.
constexpr std::string_view PAN_SHAPE = "LLLLLDDDDL";

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }

FieldFault fault(std::string text, bool shortOnly = false) { return {std::move(text), shortOnly}; }

// Whether some state code of the till's list begins with `lead` (one or two characters).
bool leadsAState(std::string_view lead) {
  return std::any_of(INDIAN_STATES.begin(), INDIAN_STATES.end(),
                     [&](const IndianState& s) { return std::string_view{s.code}.starts_with(lead); });
}

}  // namespace

char gstinCheckCharacter(std::string_view first14) {
  int sum = 0;
  for (std::size_t i = 0; i < first14.size(); ++i) {
    const std::size_t value = ALPHABET.find(first14[i]);
    if (value == std::string_view::npos) return '\0';
    const int product = static_cast<int>(value) * (i % 2 == 0 ? 1 : 2);
    sum += product / 36 + product % 36;
  }
  return ALPHABET[static_cast<std::size_t>((36 - sum % 36) % 36)];
}

std::optional<FieldFault> gstinFault(std::string_view typed) {
  const std::string gstin = asciiUpper(trim(typed));
  if (!std::all_of(gstin.begin(), gstin.end(), [](char c) { return isDigit(c) || isUpper(c); }))
    return fault("A GSTIN holds only letters and digits.");
  const std::string_view lead = std::string_view{gstin}.substr(0, 2);
  if (!lead.empty() && (!std::all_of(lead.begin(), lead.end(), isDigit) || !leadsAState(lead)))
    return fault("A GSTIN starts with the two-digit code of a state; “" + std::string{lead} + "” is not one.");
  for (std::size_t i = 0; i < PAN_SHAPE.size() && 2 + i < gstin.size(); ++i)
    if (PAN_SHAPE[i] == 'L' ? !isUpper(gstin[2 + i]) : !isDigit(gstin[2 + i]))
      return fault("Characters 3 to 12 of a GSTIN are the PAN: five letters, four digits, then a letter.");
  if (gstin.size() != GSTIN_LENGTH)
    return fault("A GSTIN has 15 characters; this one has " + std::to_string(gstin.size()) + ".",
                 gstin.size() < GSTIN_LENGTH);
  if (gstinCheckCharacter(std::string_view{gstin}.substr(0, GSTIN_LENGTH - 1)) != gstin.back())
    return fault("The last character of this GSTIN does not fit the rest: look for a mistyped character.");
  return std::nullopt;
}

namespace {

const std::string PHONE_WRONG = "Enter a 10-digit mobile number, or a landline number with its STD code.";

struct PhoneParts {
  bool plus = false;
  std::string digits;    // every digit typed
  std::string national;  // the digits after a +91, 91 or 0 in front
};

std::optional<PhoneParts> phoneParts(std::string_view typed) {
  const std::string text = trim(typed);
  PhoneParts parts;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (isDigit(c))
      parts.digits += c;
    else if (c == '+' && i == 0)
      parts.plus = true;
    else if (c != ' ' && c != '-' && c != '(' && c != ')')
      return std::nullopt;
  }
  const std::string& d = parts.digits;
  if (parts.plus)
    parts.national = d.starts_with("91") ? d.substr(2) : d;
  else if (d.size() == 12 && d.starts_with("91"))
    parts.national = d.substr(2);
  else if (d.size() == 11 && d.starts_with('0'))
    parts.national = d.substr(1);
  else
    parts.national = d;
  return parts;
}

}  // namespace

std::optional<FieldFault> phoneFault(std::string_view typed) {
  const auto parts = phoneParts(typed);
  if (!parts) return fault("A phone number holds only digits, spaces and hyphens, with +91 in front if you like.");
  const std::string& d = parts->digits;
  if (parts->plus && !d.starts_with("91")) return fault(PHONE_WRONG, std::string_view{"91"}.starts_with(d));
  const std::string& n = parts->national;
  if (n.size() == 10 && n[0] != '0') return std::nullopt;
  // Right so far: fewer than ten digits after what may come in front, the
  // first not 0 (a 0 or 91 typed first may still become that prefix).
  const std::string soFar = parts->plus ? d.substr(2) : d.starts_with('0') ? d.substr(1) : d;
  const bool growing = soFar.size() < 10 || (!parts->plus && d.size() == 11 && d.starts_with("91"));
  return fault(PHONE_WRONG, growing && (soFar.empty() || soFar[0] != '0'));
}

std::string phoneDigits(std::string_view phone) {
  const auto parts = phoneParts(phone);
  return parts ? parts->national : std::string{};
}

std::optional<FieldFault> pincodeFault(std::string_view typed) {
  const std::string pin = trim(typed);
  const bool digits = std::all_of(pin.begin(), pin.end(), isDigit);
  if (digits && pin.size() == 6 && pin[0] != '0') return std::nullopt;
  return fault("A PIN code is six digits, the first not 0.",
               digits && pin.size() < 6 && (pin.empty() || pin[0] != '0'));
}

std::optional<FieldFault> nameFault(std::string_view typed) {
  const std::string name = trim(typed);
  // UTF-8: every byte but a continuation byte starts a code point.
  const auto chars = static_cast<std::size_t>(
      std::count_if(name.begin(), name.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
  if (chars <= NAME_MAX_CHARS) return std::nullopt;
  return fault("A name can be at most " + std::to_string(NAME_MAX_CHARS) + " characters; this one has " +
               std::to_string(chars) + ".");
}

std::optional<FieldFault> countFault(double counted) {
  if (counted < 0) return fault("A count cannot be below 0.");
  if (auto words = figureFault(counted, COUNTED)) return fault(*words);
  return std::nullopt;
}

}  // namespace kovo
