/*
 * Filters the suggestion byte by byte into a new string, then trims both ends, caps the length and
 * falls back to a fixed name.
 */
#include "host/download_name.h"

namespace kovo::host {

namespace {

constexpr std::size_t MAX_NAME_BYTES = 200;  // under every file system's 255

}  // namespace

std::string safeDownloadName(std::string_view suggested) {
  std::string name;
  for (const char c : suggested) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) continue;
    name += (c == '/' || c == '\\') ? '_' : c;
  }
  // Looked for after the replacement above, so "../a" is first ".._a" and ends as "_a".
  const std::size_t first = name.find_first_not_of(". \t");
  name.erase(0, first == std::string::npos ? name.size() : first);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
  if (name.size() > MAX_NAME_BYTES) {
    // name[cut] is the first byte dropped. While it is a UTF-8 continuation byte the cut moves
    // back, so three-byte characters are cut at 198, not 200.
    std::size_t cut = MAX_NAME_BYTES;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  return name.empty() ? "download" : name;
}

}  // namespace kovo::host
