/*
 * Checks frameAddress against a table of whole expected addresses, so a change in how the query or
 * the fragment is encoded fails on the exact string.
 */
#include "core/session/web_frame.h"

#include <gtest/gtest.h>

namespace kovo {
namespace {

TEST(FrameAddress, EncodesThePathWholeAndCarriesTheTokenOnlyInTheFragment) {
  struct Case {
    std::string base;
    std::optional<std::string> token;
    std::string path;
    std::string expected;
  };
  // A null and an empty token both leave out the fragment. A base ending in /api/v1, with or
  // without a last slash, or with no path at all, gives /native on the same host and port.
  const Case cases[] = {
      {"https://kovo.example/api/v1", "tok/en+=", "/reports/gst/gstr1",
       "https://kovo.example/native?next=%2Freports%2Fgst%2Fgstr1#nt=tok%2Fen%2B%3D"},
      {"https://kovo.example/api/v1", std::nullopt, "/reports/gst/gstr1",
       "https://kovo.example/native?next=%2Freports%2Fgst%2Fgstr1"},
      {"https://kovo.example/api/v1", "", "/dashboard", "https://kovo.example/native?next=%2Fdashboard"},
      {"https://kovo.example/api/v1/", "t", "/setup?section=settings&x=a b",
       "https://kovo.example/native?next=%2Fsetup%3Fsection%3Dsettings%26x%3Da%20b#nt=t"},
      {"http://127.0.0.1:8080/api/v1", "t", "/invoices/INV-1", "http://127.0.0.1:8080/native?next=%2Finvoices%2FINV-1#nt=t"},
      {"https://www.kovo.example", "t", "/chat", "https://www.kovo.example/native?next=%2Fchat#nt=t"},
  };
  for (const auto& c : cases) EXPECT_EQ(frameAddress(c.base, c.token, c.path), c.expected) << c.base << " " << c.path;
}

}  // namespace
}  // namespace kovo
