// The name a file is saved under when the document hands one over: the page
// suggests it (a bill number, a file's own name from the service), so it is
// reduced to one plain file name before it meets the file system.
#pragma once

#include <string>
#include <string_view>

namespace kovo::host {

// Path separators ("/" and "\") become "_", control characters are dropped,
// leading dots and blanks go (no hidden file, no ".."), trailing blanks go, and
// the name is kept within 200 bytes (cut on a UTF-8 boundary). Nothing left
// gives "download".
std::string safeDownloadName(std::string_view suggested);

}  // namespace kovo::host
