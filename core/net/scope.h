// HttpScope: the only origin requests may go to — the service origin in its
// bare and `www.` spellings, over HTTPS. A plain-HTTP origin is allowed only
// when it is the configured one and on the loopback (development and tests).
#pragma once

#include <optional>
#include <string>

namespace kovo {

struct ParsedUrl {
  std::string scheme;  // lower case
  std::string host;    // lower case
  long port = 0;       // the effective port (default filled in)
};

// Parsed with libcurl's URL parser; nullopt when it is not an absolute http(s) URL.
std::optional<ParsedUrl> parseUrl(const std::string& url);

class HttpScope {
 public:
  // Throws std::invalid_argument for an origin that cannot be a service origin.
  explicit HttpScope(const std::string& serviceOrigin);
  bool allows(const std::string& url) const;
  const std::string& origin() const { return origin_; }

 private:
  std::string origin_;
  ParsedUrl parsed_;
};

}  // namespace kovo
