/*
 * Builds a framed screen's address by cutting the API suffix off the base, then appending the
 * encoded path and token.
 */
#include "core/session/web_frame.h"

#include "core/net/query.h"

namespace kovo {

std::string webOrigin(const std::string& apiBase) {
  for (const std::string suffix : {"/api/v1/", "/api/v1"}) {
    // The size check comes first: on a shorter base the unsigned subtraction would wrap and
    // compare would throw.
    if (apiBase.size() >= suffix.size() && apiBase.compare(apiBase.size() - suffix.size(), suffix.size(), suffix) == 0)
      return apiBase.substr(0, apiBase.size() - suffix.size());
  }
  return apiBase;
}

std::string frameAddress(const std::string& apiBase, const std::optional<std::string>& token, const std::string& path) {
  std::string address = webOrigin(apiBase) + "/native?next=" + uriComponent(path);
  // An empty token counts as none, so no fragment is added.
  if (token && !token->empty()) address += "#nt=" + uriComponent(*token);
  return address;
}

}  // namespace kovo
