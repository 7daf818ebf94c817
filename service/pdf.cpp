/*
 * Lays out a bill as an A4 PDF in memory, and formats or spells out its rupee amounts.
 * drawInvoicePdf runs render twice, first to learn the page count and then to print it in the
 * footers; each run opens its own surface, whose bytes reach the output string through appendTo.
 * drawPages moves one shared y down the page, turns the page when the next piece would cross
 * BOTTOM, and draws through Canvas. Text is measured in the font selected at that moment, so a
 * font must be chosen before text is measured, cut or wrapped.
 */
#include "service/pdf.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>

#include "core/records/arithmetic.h"

namespace kovo::standin {

namespace {

// A4 in points, and the printable area.
constexpr double PAGE_W = 595.28;
// Cairo's y grows downwards from the top edge, so BOTTOM works out at 785.89 and a larger y is
// lower on the page.
constexpr double PAGE_H = 841.89;
constexpr double LEFT = 36;
constexpr double RIGHT = PAGE_W - 36;
constexpr double TOP = 44;
constexpr double BOTTOM = PAGE_H - 56;  // the page number sits below
constexpr double ROW = 15;
constexpr const char* FONT = "DejaVu Sans";

// The line table: a left edge and width per column; text columns are drawn
// from the left, figures from the right.
struct Column {
  const char* head;
  double width;
  bool figure;
};
// The widths add up to 523 points, just inside the 523.28 between LEFT and RIGHT, so widening one
// column means narrowing another. The order is also that of the cells array in drawPages, which is
// paired with this one by index.
constexpr Column COLUMNS[] = {{"#", 20, false},    {"Item", 163, false}, {"HSN/SAC", 52, false},
                              {"Qty", 52, true},   {"Rate", 60, true},   {"Taxable value", 68, true},
                              {"GST %", 34, true}, {"Amount", 74, true}};

std::string numberText(double v, int decimals) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// "18", "12.5": a rate without trailing zeros.
std::string percentText(double v) {
  // The two decimals guarantee a point, and the point stops the stripping: 100 goes from "100.00"
  // to "100." to "100", keeping its own zeros, and 0 ends as "0".
  std::string s = numberText(v, 2);
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

// A thin layer over a borrowed cairo context. Font and colour stay set in the context until
// changed, so callers that switch to grey or red go back to black afterwards.
class Canvas {
 public:
  explicit Canvas(cairo_t* cr) : cr_{cr} {}

  void font(double size, bool bold = false) {
    cairo_select_font_face(cr_, FONT, CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr_, size);
  }
  void grey(double level) { cairo_set_source_rgb(cr_, level, level, level); }
  void colour(double r, double g, double b) { cairo_set_source_rgb(cr_, r, g, b); }

  // Measures by the advance, which counts trailing spaces too, in the font and size selected last.
  // Right-aligned and centred text depend on it.
  double width(const std::string& text) {
    cairo_text_extents_t e;
    cairo_text_extents(cr_, text.c_str(), &e);
    return e.x_advance;
  }
  // Text on the baseline `y`, from `x` (or ending at `x` when `fromRight`).
  void text(double x, double y, const std::string& text, bool fromRight = false) {
    cairo_move_to(cr_, fromRight ? x - width(text) : x, y);
    cairo_show_text(cr_, text.c_str());
  }
  void centred(double y, const std::string& text) {
    cairo_move_to(cr_, (PAGE_W - width(text)) / 2, y);
    cairo_show_text(cr_, text.c_str());
  }
  void rule(double y, double lineWidth = 0.6) {
    cairo_set_line_width(cr_, lineWidth);
    cairo_move_to(cr_, LEFT, y);
    cairo_line_to(cr_, RIGHT, y);
    cairo_stroke(cr_);
  }
  // Fills with the current colour, so the shade is set before the call.
  void band(double y, double height) {
    cairo_rectangle(cr_, LEFT, y, RIGHT - LEFT, height);
    cairo_fill(cr_);
  }

  // The text cut to `room` points, ending in "…" when it was cut (at a character boundary).
  std::string fit(const std::string& text, double room) {
    if (width(text) <= room) return text;
    std::string cut = text;
    while (!cut.empty()) {
      // Drops the last byte and any UTF-8 continuation bytes then at the end; the next step
      // removes a lead byte left without its tail. Cutting inside "₹" (three bytes) would
      // otherwise leave invalid UTF-8.
      do cut.pop_back();
      while (!cut.empty() && (static_cast<unsigned char>(cut.back()) & 0xC0) == 0x80);
      if (!cut.empty() && (static_cast<unsigned char>(cut.back()) & 0xC0) == 0xC0) cut.pop_back();
      if (width(cut + "…") <= room) return cut + "…";
    }
    // Reached when not even one character fits beside the ellipsis; this result may be wider than
    // `room`.
    return "…";
  }
  // The text's lines (its own breaks kept) wrapped at spaces to `room` points.
  std::vector<std::string> wrap(const std::string& text, double room) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // Each pass takes one line of the source text. Blank lines add nothing to the result, and an
    // empty text gives an empty list.
    while (start <= text.size()) {
      const auto end = std::min(text.find('\n', start), text.size());
      std::string line;
      std::size_t at = start;
      while (at < end) {
        while (at < end && text[at] == ' ') ++at;
        const auto space = std::min(text.find(' ', at), end);
        const std::string word = text.substr(at, space - at);
        at = space;
        if (word.empty()) continue;
        const std::string joined = line.empty() ? word : line + " " + word;
        // The first word of a line is taken whatever its width, so a word wider than `room` gets a
        // line of its own and fit() shortens it when that line is stored.
        if (line.empty() || width(joined) <= room) {
          line = joined;
        } else {
          out.push_back(fit(line, room));
          line = word;
        }
      }
      if (!line.empty()) out.push_back(fit(line, room));
      start = end + 1;
    }
    return out;
  }

 private:
  cairo_t* cr_;
};

// Draws the bill page after page; gives the number of pages. The page
// numbers read "Page n of {pages}".
int drawPages(cairo_t* cr, const InvoicePrint& b, int pages) {
  Canvas c{cr};
  int page = 1;
  // The next free height, shared by reference with the helpers below: tableHead and newPage move
  // it, so it may have changed after a call to need().
  double y = TOP;

  const auto footer = [&] {
    c.font(7.5);
    c.grey(0.4);
    c.text(LEFT, PAGE_H - 30, "Tax Invoice " + b.number);
    c.text(RIGHT, PAGE_H - 30, "Page " + std::to_string(page) + " of " + std::to_string(pages), true);
    c.grey(0);
  };
  const auto tableHead = [&] {
    c.grey(0.9);
    c.band(y, ROW + 3);
    c.grey(0);
    c.font(8, true);
    double x = LEFT;
    for (const Column& col : COLUMNS) {
      c.text(col.figure ? x + col.width - 3 : x + 3, y + 11.5, col.head, col.figure);
      x += col.width;
    }
    y += ROW + 6;
  };
  // The footer comes first, because cairo_show_page ends the page and the footer must still carry
  // the old page number.
  const auto newPage = [&](bool withTable) {
    footer();
    cairo_show_page(cr);
    ++page;
    y = TOP;
    c.font(10, true);
    c.text(LEFT, y, "Tax Invoice " + b.number + " (continued)");
    y += 14;
    if (withTable) tableHead();
  };
  // Room for `height` more on this page, else the next page.
  const auto need = [&](double height, bool withTable) {
    // With BOTTOM at 785.89, a 15-point row still fits when y is 770.89 or less.
    if (y + height > BOTTOM) newPage(withTable);
  };

  // The head: title, seller and the bill's particulars.
  c.font(17, true);
  c.centred(y, "Tax Invoice");
  if (b.status == "Cancelled") {
    c.colour(0.75, 0.1, 0.1);
    c.font(11, true);
    c.text(RIGHT, y, "CANCELLED", true);
    c.grey(0);
  }
  y += 26;
  // The left column is 310 points wide and the right one runs from here to RIGHT. Names and
  // addresses are held to 298 points, which leaves a gap of 12.
  const double split = LEFT + 310;
  // Draws one party from `top` down and returns the first free height under it. It leaves y alone,
  // so the caller can set the facts beside it and go on below the longer of the two.
  const auto party = [&](double x, double top, const std::string& heading, const InvoiceParty& p) {
    double at = top;
    c.font(7.5, true);
    c.grey(0.4);
    c.text(x, at, heading);
    c.grey(0);
    at += 14;
    c.font(11, true);
    c.text(x, at, c.fit(p.name, split - LEFT - 12));
    at += 13;
    c.font(8.5);
    for (const auto& line : c.wrap(p.address, split - LEFT - 12)) {
      c.text(x, at, line);
      at += 11;
    }
    if (!p.gstin.empty()) {
      c.text(x, at, "GSTIN: " + p.gstin);
      at += 11;
    }
    if (!p.state.empty()) {
      c.text(x, at, "State: " + p.state);
      at += 11;
    }
    if (!p.contact.empty()) {
      c.text(x, at, c.fit(p.contact, split - LEFT - 12));
      at += 11;
    }
    return at;
  };
  // Rows with an empty value take no space. The value may use the column's width less 90 points,
  // which are left for the label.
  const auto facts = [&](double top, const std::vector<std::pair<std::string, std::string>>& rows) {
    double at = top + 14;
    for (const auto& [label, value] : rows) {
      if (value.empty()) continue;
      c.font(8.5);
      c.grey(0.35);
      c.text(split, at, label);
      c.grey(0);
      c.font(9, true);
      c.text(RIGHT, at, c.fit(value, RIGHT - split - 90), true);
      at += 13;
    }
    return at;
  };
  double left = party(LEFT, y, "SOLD BY", b.seller);
  double right =
      facts(y, {{"Invoice no.", b.number}, {"Invoice date", b.date}, {"Due date", b.dueDate}, {"Status", b.status}});
  y = std::max(left, right) + 4;
  c.rule(y);
  y += 14;
  left = party(LEFT, y, "BILL TO", b.buyer);
  right = facts(y, {{"Place of supply", b.placeOfSupply}, {"Tax", b.interState ? "IGST" : "CGST + SGST"}});
  if (!b.shipTo.empty()) {
    c.font(7.5, true);
    c.grey(0.4);
    c.text(split, right + 4, "SHIP TO");
    c.grey(0);
    c.font(8.5);
    right += 16;
    for (const auto& line : c.wrap(b.shipTo, RIGHT - split)) {
      c.text(split, right, line);
      right += 11;
    }
  }
  y = std::max(left, right) + 6;

  // The lines.
  tableHead();
  int n = 0;
  for (const InvoiceLine& l : b.lines) {
    need(ROW, true);
    // Chosen again for each row, since a page break in need() leaves the table head's bold font
    // selected.
    c.font(8.5);
    const std::string cells[] = {std::to_string(++n),
                                 l.item,
                                 l.hsn,
                                 l.quantity,
                                 indianMoney(l.rate),
                                 indianMoney(l.taxable),
                                 percentText(l.gstRate),
                                 indianMoney(l.amount)};
    double x = LEFT;
    for (std::size_t i = 0; i < std::size(COLUMNS); ++i) {
      const Column& col = COLUMNS[i];
      const std::string cell = c.fit(cells[i], col.width - 6);
      c.text(col.figure ? x + col.width - 3 : x + 3, y + 10, cell, col.figure);
      x += col.width;
    }
    y += ROW;
  }
  c.rule(y + 2);
  y += 8;

  // The totals, the tax split by place of supply, and the amount in words.
  std::vector<std::pair<std::string, double>> totals = {{"Taxable value", b.taxable}};
  if (b.interState) {
    totals.emplace_back("IGST", b.tax);
  } else {
    // The second half is what the first leaves over, so both add up to the tax even when it is an
    // odd number of paise.
    const double cgst = roundMoney(b.tax / 2);
    totals.emplace_back("CGST", cgst);
    totals.emplace_back("SGST", roundMoney(b.tax - cgst));
  }
  // What the total holds beyond taxable value and tax: 1000 plus 180.40 billed as 1180 gives
  // -0.40. Floating-point residue below half a paisa adds no row.
  const double roundOff = roundMoney(b.total - b.taxable - b.tax);
  if (std::abs(roundOff) >= 0.005) totals.emplace_back("Round off", roundOff);
  totals.emplace_back("Total", b.total);
  totals.emplace_back("Amount paid", b.paid);
  totals.emplace_back("Amount due", b.due);
  for (const auto& [label, value] : totals) {
    need(ROW, false);
    const bool strong = label == "Total" || label == "Amount due";
    c.font(strong ? 10 : 9, strong);
    c.text(RIGHT - 200, y + 11, label);
    c.text(RIGHT, y + 11, indianMoney(value), true);
    y += ROW;
  }
  y += 8;
  c.font(8.5);
  // Wrapped before the space is claimed, because the height depends on the number of lines and the
  // block is kept together.
  const auto words = c.wrap("Amount in words: " + rupeesInWords(b.total), RIGHT - LEFT);
  need(11.0 * static_cast<double>(words.size()) + 4, false);
  for (const auto& line : words) {
    c.text(LEFT, y + 8, line);
    y += 11;
  }
  for (const auto& [heading, text] : {std::pair{"Notes", &b.notes}, std::pair{"Terms & Conditions", &b.terms}}) {
    if (text->empty()) continue;
    y += 8;
    // Covers the 12 points of the heading and the 11 of a first line, so a heading is not left
    // alone at the foot of a page.
    need(24, false);
    c.font(8, true);
    c.text(LEFT, y + 8, heading);
    y += 12;
    c.font(8);
    for (const auto& line : c.wrap(*text, RIGHT - LEFT)) {
      need(11, false);
      c.text(LEFT, y + 8, line);
      y += 11;
    }
  }
  y += 18;
  // The signature block reaches 36 points below y and moves to the next page as a whole.
  need(40, false);
  c.font(9, true);
  c.text(RIGHT, y + 8, c.fit("For " + b.seller.name, 260), true);
  c.font(8);
  c.text(RIGHT, y + 36, "Authorised signatory", true);
  c.grey(0.4);
  c.text(LEFT, y + 36, "This is a computer-generated invoice.");
  c.grey(0);
  // newPage has closed the earlier pages; the last one is closed here.
  footer();
  cairo_show_page(cr);
  return page;
}

// Cairo hands over the PDF in pieces, so each is appended; the length is passed on because the
// bytes may include zeros.
cairo_status_t appendTo(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// The bill drawn onto a fresh PDF surface that writes into `out`; gives the pages drawn.
int render(const InvoicePrint& b, int pages, std::string& out) {
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface{
      cairo_pdf_surface_create_for_stream(appendTo, &out, PAGE_W, PAGE_H), cairo_surface_destroy};
  cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_TITLE, ("Tax Invoice " + b.number).c_str());
  cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_CREATOR, "kovo-standin");
  // Declared after the surface, so it is released first if an exception unwinds the function.
  std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr{cairo_create(surface.get()), cairo_destroy};
  const int drawn = drawPages(cr.get(), b, pages);
  const cairo_status_t status = cairo_status(cr.get());
  cr.reset();
  // Finishing writes the rest of the document into `out`, so the bytes are complete only from
  // here, and a write error can still show up in the surface's status.
  cairo_surface_finish(surface.get());
  if (status != CAIRO_STATUS_SUCCESS || cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
    throw std::runtime_error{std::string{"drawing the invoice failed: "} + cairo_status_to_string(status)};
  return drawn;
}

const char* const UNITS[] = {"",         "One",     "Two",     "Three",     "Four",     "Five",    "Six",
                             "Seven",    "Eight",   "Nine",    "Ten",       "Eleven",   "Twelve",  "Thirteen",
                             "Fourteen", "Fifteen", "Sixteen", "Seventeen", "Eighteen", "Nineteen"};
const char* const TENS[] = {"", "", "Twenty", "Thirty", "Forty", "Fifty", "Sixty", "Seventy", "Eighty", "Ninety"};

// Takes 0 to 99, the range of the two tables; 0 gives an empty string and 42 gives "Forty-Two".
std::string belowHundred(std::int64_t n) {
  if (n < 20) return UNITS[n];
  return std::string{TENS[n / 10]} + (n % 10 ? std::string{"-"} + UNITS[n % 10] : "");
}

std::string belowThousand(std::int64_t n) {
  std::string out = n >= 100 ? std::string{UNITS[n / 100]} + " Hundred" : "";
  if (n % 100) out += (out.empty() ? "" : " ") + belowHundred(n % 100);
  return out;
}

// Crore counts read by the same rule, so 100 crore is "One Hundred Crore".
std::string wholeInWords(std::int64_t n) {
  if (n == 0) return "Zero";
  std::vector<std::string> parts;
  if (n >= 10'000'000) parts.push_back(wholeInWords(n / 10'000'000) + " Crore");
  // Lakh and thousand each stay below 100 after the modulo: 12,34,567 splits into 12, 34 and 567.
  // Groups of zero are left out.
  if (const auto lakh = n % 10'000'000 / 100'000) parts.push_back(belowHundred(lakh) + " Lakh");
  if (const auto thousand = n % 100'000 / 1'000) parts.push_back(belowHundred(thousand) + " Thousand");
  if (const auto rest = n % 1'000) parts.push_back(belowThousand(rest));
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : " ") + p;
  return out;
}

}  // namespace

std::string rupeesInWords(double amount) {
  // Infinity and NaN are read as zero and give "Rupees Zero Only".
  const double value = std::isfinite(amount) ? amount : 0;
  const auto paise = static_cast<std::int64_t>(std::llround(roundMoney(std::abs(value)) * 100));
  std::string text = "Rupees " + wholeInWords(paise / 100);
  if (paise % 100) text += " and " + belowHundred(paise % 100) + " Paise";
  text += " Only";
  // The sign is dropped when the amount rounds to no paise at all, so -0.001 is not "Minus" zero.
  return value < 0 && paise > 0 ? "Minus " + text : text;
}

std::string indianMoney(double amount) {
  const auto paise = static_cast<std::int64_t>(std::llround(roundMoney(std::abs(amount)) * 100));
  // For 12345678 the commas go in at 5, 3 and 1, from the right so that earlier positions stay
  // valid. The index is signed because a short number starts below zero.
  std::string digits = std::to_string(paise / 100);
  // The last three digits, then pairs: 1,23,45,678.
  for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 2)
    digits.insert(static_cast<std::size_t>(at), ",");
  const std::string cents = std::to_string(paise % 100);
  return std::string{amount < 0 && paise > 0 ? "-" : ""} + "₹" + digits + "." + (cents.size() < 2 ? "0" : "") + cents;
}

std::string drawInvoicePdf(const InvoicePrint& bill) {
  // Drawn twice: once to count the pages ("Page 1 of N"), then for real.
  std::string counted;
  // The bytes of this pass are thrown away. The count printed in the footer never moves y, so both
  // passes break pages at the same places.
  const int pages = render(bill, 0, counted);
  std::string out;
  render(bill, pages, out);
  return out;
}

}  // namespace kovo::standin
