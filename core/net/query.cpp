/*
 * Escapes text for query strings and paths one byte at a time, so a multi-byte UTF-8 character
 * becomes several escapes; the encoders differ in which bytes they leave as they are.
 */
#include "core/net/query.h"

#include <cctype>

namespace kovo {

namespace {

void encodeInto(std::string& out, const std::string& text) {
  static const char HEX[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '*') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      // The high half of the byte goes first: '/' is 0x2F and gives %2F.
      out += HEX[c >> 4];
      out += HEX[c & 0x0F];
    }
  }
}

}  // namespace

std::string formEncode(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    // A field adds at least its '=', so out is empty only before the first one, even when a name
    // is empty.
    if (!out.empty()) out += '&';
    encodeInto(out, name);
    out += '=';
    encodeInto(out, value);
  }
  return out;
}

namespace {

std::string percentEncode(std::string_view text, std::string_view keep) {
  static const char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (std::isalnum(c) || keep.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 0x0F];
    }
  }
  return out;
}

}  // namespace

// The dot is not among the kept characters, so ".." becomes %2E%2E.
std::string pathSegment(std::string_view text) { return percentEncode(text, "-_~"); }

std::string uriComponent(std::string_view text) { return percentEncode(text, "-_.!~*'()"); }

}  // namespace kovo
