// The scope check every request passes before libcurl sees its URL.
//
// Input: one byte choosing the service origin (an https name, or the plain-
// HTTP loopback origin development uses), then the URL.
//
// Invariant: an allowed URL goes to the service and nowhere else. Two parses
// made apart from the check must agree: libcurl's URL parser called with the
// flags a transfer applies to CURLOPT_URL (where the request really goes),
// and, when it can read the URL, a plain split of the authority (after the
// last "@", before the port); each must find the service's host or its www.
// spelling, its scheme and its port.
#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/net/scope.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

struct Origin {
  const char* origin;
  const char* scheme;
  const char* host;
  long port;
};
constexpr Origin ORIGINS[] = {
    {"https://kovo.example", "https", "kovo.example", 443},
    {"http://127.0.0.1:8123", "http", "127.0.0.1", 8123},
    {"https://[::1]:9443", "https", "[::1]", 9443},
};

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

struct Target {
  std::string scheme, host;
  long port = 0;
};

// As a transfer reads CURLOPT_URL (libcurl 7.88: guess the scheme, keep
// unknown ones for the protocol check to refuse).
std::optional<Target> asTransferReadsIt(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u{curl_url(), curl_url_cleanup};
  if (curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  Target t;
  char* part = nullptr;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &part, 0) != CURLUE_OK) return std::nullopt;
  t.scheme = lower(part);
  curl_free(part);
  if (curl_url_get(u.get(), CURLUPART_HOST, &part, CURLU_URLDECODE) != CURLUE_OK) return std::nullopt;
  t.host = lower(part);
  curl_free(part);
  if (curl_url_get(u.get(), CURLUPART_PORT, &part, CURLU_DEFAULT_PORT) != CURLUE_OK) return std::nullopt;
  t.port = std::strtol(part, nullptr, 10);
  curl_free(part);
  return t;
}

// A host that is an IPv4 address in any of the forms inet_aton takes (one to
// four parts, each decimal, 0x hex or 0 octal; the last fills the rest), as
// libcurl reads it: dotted decimal. Anything else as it is.
std::string ipv4Normalised(const std::string& host) {
  std::vector<std::uint64_t> parts;
  std::size_t i = 0;
  while (i <= host.size()) {
    const std::size_t end = std::min(host.find('.', i), host.size());
    std::string p = host.substr(i, end - i);
    if (p.empty() || parts.size() == 4) return host;
    int base = 10;
    if (p.size() > 1 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
      base = 16;
      p = p.substr(2);
    } else if (p.size() > 1 && p[0] == '0') {
      base = 8;
      p = p.substr(1);
    }
    std::uint64_t v = 0;
    for (const char c : p) {
      const int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                    : std::isxdigit(static_cast<unsigned char>(c)) ? std::tolower(c) - 'a' + 10
                                                                    : 99;
      if (d >= base || v > (1ull << 32)) return host;
      v = v * base + d;
    }
    parts.push_back(v);
    i = end + 1;
  }
  std::uint64_t address = 0;
  for (std::size_t k = 0; k + 1 < parts.size(); ++k) {
    if (parts[k] > 255) return host;
    address |= parts[k] << (8 * (3 - k));
  }
  if (parts.back() >= (1ull << (8 * (5 - parts.size())))) return host;
  address |= parts.back();
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
         std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

// libcurl decodes %XX in a host name before it looks the name up.
std::string percentDecoded(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// "scheme:/[/[/]][userinfo@]host[:port][/?#…]" (libcurl takes one to three
// slashes), split by hand.
std::optional<Target> bySplitting(const std::string& url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string::npos) return std::nullopt;
  Target t;
  t.scheme = lower(url.substr(0, colon));
  std::size_t start = colon + 1;
  while (start < url.size() && url[start] == '/' && start - colon <= 3) ++start;
  if (start == colon + 1) return std::nullopt;
  std::string authority = url.substr(start);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // A zone may hold an "@" that libcurl reads as part of it: such an address
  // is left to the transfer's own parse.
  if (authority.find('[') != std::string::npos && authority.find('%') != std::string::npos) return std::nullopt;
  if (const std::size_t at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
  std::string port;
  if (!authority.empty() && authority[0] == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string::npos) return std::nullopt;
    // A zone ("%25eth0") names the interface, not the host; the address is
    // compared in its canonical spelling ([::01] is [::1]).
    const std::size_t zone = authority.find('%');
    const std::string address = authority.substr(1, std::min(zone, close) - 1);
    in6_addr bytes{};
    char canonical[INET6_ADDRSTRLEN] = {};
    if (inet_pton(AF_INET6, address.c_str(), &bytes) != 1 ||
        inet_ntop(AF_INET6, &bytes, canonical, sizeof canonical) == nullptr)
      return std::nullopt;
    t.host = std::string{"["} + canonical + "]";
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return std::nullopt;
      port = authority.substr(close + 2);
    }
  } else {
    const std::size_t c = authority.find(':');
    t.host = authority.substr(0, c);
    if (c != std::string::npos) port = authority.substr(c + 1);
  }
  t.host = ipv4Normalised(lower(percentDecoded(t.host)));
  if (port.empty()) {
    t.port = t.scheme == "https" ? 443 : t.scheme == "http" ? 80 : -1;
  } else {
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }))
      return std::nullopt;
    t.port = std::stol(port);
  }
  return t;
}

bool isTheService(const std::optional<Target>& t, const Origin& o) {
  return t && t->scheme == o.scheme && t->port == o.port && (t->host == o.host || t->host == std::string{"www."} + o.host);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Origin& o = ORIGINS[data[0] % std::size(ORIGINS)];
  static const kovo::HttpScope scopes[] = {kovo::HttpScope{ORIGINS[0].origin}, kovo::HttpScope{ORIGINS[1].origin},
                                           kovo::HttpScope{ORIGINS[2].origin}};
  const kovo::HttpScope& scope = scopes[data[0] % std::size(ORIGINS)];
  // libcurl is handed the URL as a C string: it ends at the first NUL.
  const std::string given{kovo::fuzz::bytesOf(data + 1, size - 1)};
  const std::string url = given.substr(0, given.find('\0'));
  if (!scope.allows(given)) return 0;
  FUZZ_CHECK(isTheService(asTransferReadsIt(url), o));
  if (const auto split = bySplitting(url)) FUZZ_CHECK(isTheService(split, o));
  return 0;
}
