/*
 * Checks the name cleaning from outside: a table pairs suggestions with the exact name expected,
 * and a second test covers the length cap on multi-byte text.
 */
#include "host/download_name.h"

#include <gtest/gtest.h>

namespace kovo::host {
namespace {

TEST(DownloadName, HostileSuggestionsBecomeOnePlainName) {
  // "../../etc/passwd" shows the order of the steps: the slashes give ".._.._etc_passwd", then the
  // two leading dots go, which leaves "_.._etc_passwd". Dots further in stay, since without a
  // separator they name no parent folder.
  const struct {
    std::string suggested;
    std::string saved;
  } cases[] = {
      {"Invoice INV-2026-A1-7.pdf", "Invoice INV-2026-A1-7.pdf"},
      {"INV/0001.pdf", "INV_0001.pdf"},
      {"../../etc/passwd", "_.._etc_passwd"},
      {"a/b\\c.pdf", "a_b_c.pdf"},
      {"/etc/shadow", "_etc_shadow"},
      {"", "download"},
      {".", "download"},
      {"..", "download"},
      {"...", "download"},
      {" . ", "download"},
      {".bashrc", "bashrc"},
      {"..\\..\\boot.ini", "_.._boot.ini"},
      {std::string{"bill\n\r\t\x01\x7f.pdf"}, "bill.pdf"},
      {std::string{"\x1b[31mred.pdf"}, "[31mred.pdf"},
      {"scan.pdf   ", "scan.pdf"},
      {"\u092c\u093f\u0932.pdf", "\u092c\u093f\u0932.pdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suggested);
    const std::string saved = safeDownloadName(c.suggested);
    EXPECT_EQ(saved, c.saved);
    EXPECT_EQ(saved.find('/'), std::string::npos);
    // front() needs a non-empty string; the "download" fallback gives one even for "" and "...".
    EXPECT_NE(saved.front(), '.');
  }
}

TEST(DownloadName, ALongNameIsCutOnACharacterBoundary) {
  std::string devanagari;
  for (int i = 0; i < 100; ++i) devanagari += "\u092c";  // three bytes each
  // 300 bytes of letters plus ".pdf" make 304. Byte 200 lies inside a letter, so the cut falls
  // back to 198, which is 66 whole letters, and the extension is lost.
  const std::string saved = safeDownloadName(devanagari + ".pdf");
  EXPECT_LE(saved.size(), 200u);
  EXPECT_EQ(saved.size() % 3, 0u);  // whole characters only
  EXPECT_EQ(saved, devanagari.substr(0, saved.size()));
}

}  // namespace
}  // namespace kovo::host
