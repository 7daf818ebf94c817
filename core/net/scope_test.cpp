/*
 * Checks which URLs an HttpScope admits and which origins it refuses to be built from, with no
 * network access, since a scope only parses and compares text.
 */
#include "core/net/scope.h"

#include <gtest/gtest.h>

namespace kovo {
namespace {

TEST(HttpScope, OnlyTheServiceOriginInBothSpellings) {
  const HttpScope https{"https://kovo.example"};
  const HttpScope loopback{"http://127.0.0.1:8123"};
  struct Case {
    const HttpScope& scope;
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {https, "https://kovo.example/api/v1/health", true},
      {https, "https://www.kovo.example/api/v1/sync/pull?since=1", true},
      {https, "https://KOVO.example:443/x", true},
      {https, "http://kovo.example/api/v1/health", false},          // another scheme
      {https, "https://kovo.example:8443/api/v1/health", false},    // another port
      {https, "https://evil.example/api/v1/health", false},         // another host
      {https, "https://kovo.example.evil.example/x", false},        // a suffix is not the host
      {https, "https://kovo.example@evil.example/x", false},        // user info hiding the host
      {https, "https://api.kovo.example/x", false},                 // only www. is the second spelling
      {https, "ftp://kovo.example/x", false},
      {https, "/api/v1/health", false},                             // not absolute
      {loopback, "http://127.0.0.1:8123/api/v1/health", true},
      {loopback, "http://127.0.0.1:8124/api/v1/health", false},
      {loopback, "https://127.0.0.1:8123/api/v1/health", false},
      {loopback, "http://localhost:8123/api/v1/health", false},
  };
  // The URL is printed with a failure, as the rows share one assertion.
  for (const Case& c : cases) EXPECT_EQ(c.scope.allows(c.url), c.allowed) << c.url;
}

// The first origin is plain HTTP off the loopback and the second does not parse; both throw from
// the constructor.
TEST(HttpScope, PlainHttpOriginMustBeLoopback) {
  EXPECT_THROW(HttpScope{"http://kovo.example"}, std::invalid_argument);
  EXPECT_THROW(HttpScope{"not a url"}, std::invalid_argument);
  EXPECT_NO_THROW(HttpScope{"http://localhost:9000"});
}

}  // namespace
}  // namespace kovo
