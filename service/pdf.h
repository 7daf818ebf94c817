// A small PDF writer: pages of text in Helvetica, enough for a bill to be
// shown and printed by any reader (pdf.js included). Text is given as UTF-8
// and written in the standard fonts' WinAnsi encoding.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kovo::standin {

// A4 in points.
inline constexpr double PDF_PAGE_WIDTH = 595;
inline constexpr double PDF_PAGE_HEIGHT = 842;

struct PdfText {
  double x = 0;  // from the page's left edge, in points
  double y = 0;  // the baseline, from the page's bottom edge
  double size = 10;
  bool bold = false;
  std::string text;  // UTF-8
};

class PdfWriter {
 public:
  void addPage(std::vector<PdfText> texts) { pages_.push_back(std::move(texts)); }
  // The whole file: header, objects, cross-reference table and trailer.
  // `title` goes in the document information.
  std::string finish(std::string_view title) const;

 private:
  std::vector<std::vector<PdfText>> pages_;
};

// `text` as the body of a PDF literal string in WinAnsi: parentheses and
// backslashes escaped, bytes outside printable ASCII as octal escapes, a
// character the encoding lacks as "?" (the rupee sign as "Rs.").
std::string pdfLiteral(std::string_view utf8);

}  // namespace kovo::standin
