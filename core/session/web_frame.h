// The address a framed web screen loads: the service's /native hand-over with
// the screen's path and, when signed in, the token in the fragment (which a
// browser never sends to the server).
#pragma once

#include <optional>
#include <string>

namespace kovo {

// The API base without a trailing /api/v1 or /api/v1/.
std::string webOrigin(const std::string& apiBase);
// webOrigin + "/native?next=" + the path encoded whole + "#nt=" + the encoded token (when one is held).
std::string frameAddress(const std::string& apiBase, const std::optional<std::string>& token, const std::string& path);

}  // namespace kovo
