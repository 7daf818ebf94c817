/*
 * Trims and folds case byte by byte, so the bytes of UTF-8 letters outside ASCII pass through
 * unchanged.
 */
#include "core/app/text.h"

namespace kovo {

namespace {
// Spelled out because std::isspace depends on the locale and is undefined for negative char
// values.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
}  // namespace

std::string trim(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && isBlank(text[begin])) ++begin;
  while (end > begin && isBlank(text[end - 1])) --end;
  // For " a b " begin is 1 and end is 4, giving "a b"; all-blank text gives an empty string.
  return std::string{text.substr(begin, end - begin)};
}

std::string asciiLower(std::string_view text) {
  std::string out{text};
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string asciiUpper(std::string_view text) {
  std::string out{text};
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::optional<std::string> trimmedOrNone(std::string_view text) {
  std::string t = trim(text);
  if (t.empty()) return std::nullopt;
  return t;
}

// Absent and blank text both come out as nullopt.
std::optional<std::string> trimmedOrNone(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return trimmedOrNone(std::string_view{*text});
}

}  // namespace kovo
