#include "service/pdf.h"

#include <cstdint>
#include <cstdio>

namespace kovo::standin {

namespace {

// The next code point of UTF-8 text, or U+FFFD for a malformed sequence.
char32_t nextCodePoint(std::string_view s, std::size_t& i) {
  const auto c = static_cast<unsigned char>(s[i++]);
  if (c < 0x80) return c;
  const int len = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (len == 0) return 0xFFFD;
  char32_t cp = c & (0x3F >> (len - 1));
  for (int k = 1; k < len; ++k) {
    if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
  }
  return cp;
}

// The WinAnsi codes of the characters outside Latin-1 a bill may carry.
int winAnsiOf(char32_t cp) {
  if (cp >= 0x20 && cp < 0x7F) return static_cast<int>(cp);
  if (cp >= 0xA0 && cp <= 0xFF) return static_cast<int>(cp);
  switch (cp) {
    case 0x20AC: return 0x80;  // euro
    case 0x2018: return 0x91;
    case 0x2019: return 0x92;
    case 0x201C: return 0x93;
    case 0x201D: return 0x94;
    case 0x2022: return 0x95;  // bullet
    case 0x2013: return 0x96;  // en dash
    case 0x2014: return 0x97;  // em dash
    default: return -1;
  }
}

std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

}  // namespace

std::string pdfLiteral(std::string_view utf8) {
  std::string out;
  std::size_t i = 0;
  while (i < utf8.size()) {
    const char32_t cp = nextCodePoint(utf8, i);
    if (cp == 0x20B9) {
      out += "Rs.";
      continue;
    }
    int code = winAnsiOf(cp);
    if (code < 0) code = (cp < 0x20) ? ' ' : '?';
    if (code == '(' || code == ')' || code == '\\') {
      out += '\\';
      out += static_cast<char>(code);
    } else if (code < 0x80) {
      out += static_cast<char>(code);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", code);
      out += buf;
    }
  }
  return out;
}

std::string PdfWriter::finish(std::string_view title) const {
  // Objects: 1 catalogue, 2 page tree, 3 and 4 the fonts, 5 the document
  // information, then each page followed by its content stream.
  const std::size_t pages = pages_.empty() ? 1 : pages_.size();
  const std::size_t count = 6 + 2 * pages;  // object 0 (the free list's head) included
  std::vector<std::size_t> offsets(count, 0);
  // The second line's high bytes mark the file as binary for transfer tools.
  std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  const auto object = [&](std::size_t n, const std::string& body) {
    offsets[n] = out.size();
    out += std::to_string(n) + " 0 obj\n" + body + "\nendobj\n";
  };
  object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (std::size_t p = 0; p < pages; ++p) kids += (p ? " " : "") + std::to_string(6 + 2 * p) + " 0 R";
  object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  object(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>");
  object(5, "<< /Title (" + pdfLiteral(title) + ") /Producer (kovo-standin) >>");
  for (std::size_t p = 0; p < pages; ++p) {
    std::string content;
    if (p < pages_.size())
      for (const PdfText& t : pages_[p])
        content += "BT /" + std::string{t.bold ? "F2" : "F1"} + " " + number(t.size) + " Tf " + number(t.x) + " " +
                   number(t.y) + " Td (" + pdfLiteral(t.text) + ") Tj ET\n";
    const std::size_t page = 6 + 2 * p;
    object(page, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + number(PDF_PAGE_WIDTH) + " " +
                     number(PDF_PAGE_HEIGHT) + "] /Resources << /Font << /F1 3 0 R /F2 4 0 R >> >> /Contents " +
                     std::to_string(page + 1) + " 0 R >>");
    object(page + 1, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
  }
  const std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(count) + "\n0000000000 65535 f \n";
  for (std::size_t n = 1; n < count; ++n) {
    char entry[24];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offsets[n]);
    out += entry;
  }
  out += "trailer\n<< /Size " + std::to_string(count) + " /Root 1 0 R /Info 5 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

}  // namespace kovo::standin
