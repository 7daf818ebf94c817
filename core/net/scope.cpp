/*
 * Decides whether a URL lies on the service's origin by parsing both with libcurl and comparing
 * scheme, effective port and host. Using the parser of the library that sends the request keeps
 * the check and the connection agreed on which host a URL names. A URL that cannot be parsed is
 * refused.
 */
#include "core/net/scope.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace kovo {

namespace {

std::optional<std::string> part(CURLU* u, CURLUPart which, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(u, which, &out, flags) != CURLUE_OK || out == nullptr) return std::nullopt;
  // libcurl allocates the text, so it is copied and then released with curl_free.
  std::string value{out};
  curl_free(out);
  return value;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool isLoopback(const std::string& host) {
  return host == "localhost" || host == "[::1]" || host == "::1" || host.rfind("127.", 0) == 0;
}

}  // namespace

std::optional<ParsedUrl> parseUrl(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u{curl_url(), curl_url_cleanup};
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  const auto scheme = part(u.get(), CURLUPART_SCHEME);
  const auto host = part(u.get(), CURLUPART_HOST);
  // A missing port is filled in from the scheme: an https URL without one gives 443 and equals one
  // that writes :443.
  const auto port = part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  ParsedUrl out{lower(*scheme), lower(*host), std::strtol(port->c_str(), nullptr, 10)};
  if (out.scheme != "https" && out.scheme != "http") return std::nullopt;
  return out;
}

HttpScope::HttpScope(const std::string& serviceOrigin) : origin_{serviceOrigin} {
  const auto parsed = parseUrl(serviceOrigin);
  if (!parsed) throw std::invalid_argument{"not a service origin: " + serviceOrigin};
  if (parsed->scheme == "http" && !isLoopback(parsed->host))
    throw std::invalid_argument{"a plain-HTTP service origin must be on the loopback: " + serviceOrigin};
  parsed_ = *parsed;
}

bool HttpScope::allows(const std::string& url) const {
  const auto u = parseUrl(url);
  if (!u) return false;
  // The host must match whole, so neither a longer name nor another subdomain passes.
  return u->scheme == parsed_.scheme && u->port == parsed_.port &&
         (u->host == parsed_.host || u->host == "www." + parsed_.host);
}

}  // namespace kovo
