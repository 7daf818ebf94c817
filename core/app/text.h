// Small text helpers shared by the records and the payload builders: the
// trimming and case rules of what a form sends and what a search matches.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kovo {

// Without surrounding white space (ASCII blanks, tabs and line breaks).
std::string trim(std::string_view text);
// ASCII letters lower- or upper-cased; every other byte kept. This is the
// folding SQLite's lower() and LIKE apply, so a needle folded here matches
// the way the statement compares.
std::string asciiLower(std::string_view text);
std::string asciiUpper(std::string_view text);
// The trimmed text, or nullopt when nothing is left: a field "sent when set".
std::optional<std::string> trimmedOrNone(std::string_view text);
inline std::optional<std::string> trimmedOrNone(const std::string& text) { return trimmedOrNone(std::string_view{text}); }
inline std::optional<std::string> trimmedOrNone(const char* text) { return trimmedOrNone(std::string_view{text}); }
std::optional<std::string> trimmedOrNone(const std::optional<std::string>& text);

}  // namespace kovo
