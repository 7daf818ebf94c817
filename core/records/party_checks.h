// What a party's or an item's fields must hold before a form may queue them:
// a GSTIN whose check character fits, an Indian phone number, a six-digit PIN
// code, a name of bounded length, a count from 0 to its bound. Each check gives the
// sentence to show, or nothing when the text can be right. The document's
// hints run the same cases (tests/vectors/party_fields.json), so what the
// form says while typing is what the core refuses on save.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kovo {

// A name longer than this breaks the bill's layout and the service's lists.
inline constexpr std::size_t NAME_MAX_CHARS = 100;

// A fault in what was typed. `shortOnly` is true when the text is right so
// far and only too short, so a form may wait until the box is left before
// saying so; the core refuses it like any other fault.
struct FieldFault {
  std::string text;
  bool shortOnly = false;
};

// The mod-36 check character of the first 14 characters of a GSTIN (digits
// and upper-case letters); '\0' when a character is outside 0-9 and A-Z.
char gstinCheckCharacter(std::string_view first14);

// `gstin` trimmed and upper-cased, as the payload sends it: the state code of
// a state the till knows, the PAN (five letters, four digits, a letter), an
// entity character, one more, then the check character.
std::optional<FieldFault> gstinFault(std::string_view gstin);

// An Indian number: ten digits not starting with 0 (a mobile, or a landline
// with its STD code), optionally after +91, 91 or 0, with spaces, hyphens and
// brackets between.
std::optional<FieldFault> phoneFault(std::string_view phone);
// The ten digits the payload sends for a phone that passes phoneFault.
std::string phoneDigits(std::string_view phone);

// Six digits, the first not 0.
std::optional<FieldFault> pincodeFault(std::string_view pincode);

// A trimmed name of more than NAME_MAX_CHARS characters (counted as Unicode
// code points, as the document counts them).
std::optional<FieldFault> nameFault(std::string_view name);

// A counted quantity below 0, or past the bound of what one godown holds.
std::optional<FieldFault> countFault(double counted);

}  // namespace kovo
