// What a cashier types into the pickers and the invoice list, keystroke by
// keystroke: the needle tables the search benchmarks share.
#pragma once

#include <string>
#include <vector>

namespace kovo::bench {

// Keystroke by keystroke as well as whole words; case as typed.
inline const std::vector<std::string> PRODUCT_NEEDLES = {"c",
                                                  "ca",
                                                  "cab",
                                                  "cabl",
                                                  "cable",
                                                  "usb",
                                                  "usb-c",
                                                  "b",
                                                  "ba",
                                                  "bas",
                                                  "basmati",
                                                  "rice",
                                                  "ri",
                                                  "z",
                                                  "ze",
                                                  "zentra",
                                                  "Zentra Z 12",
                                                  "fast ch",
                                                  "charger",
                                                  "ghee",
                                                  "cow",
                                                  "hair oil",
                                                  "oil",
                                                  "note",
                                                  "notebook",
                                                  "screen",
                                                  "repl",
                                                  "Mixer",
                                                  "grinder",
                                                  "atta",
                                                  "biscuits",
                                                  "cola",
                                                  "s",
                                                  "sk",
                                                  "sku",
                                                  "sku-",
                                                  "SKU-00",
                                                  "sku-0004",
                                                  "SKU-0012345",
                                                  "0012345",
                                                  "4567",
                                                  "99",
                                                  "1",
                                                  "12",
                                                  "123",
                                                  "1234",
                                                  "12345",
                                                  "98765",
                                                  "8900000012345",
                                                  "8900000099999",
                                                  "x",
                                                  "q",
                                                  "qz",
                                                  "xyz",
                                                  "nothing",
                                                  "é",
                                                  "ac",
                                                  "split",
                                                  "wired e",
                                                  "earphones",
                                                  "long n"};

// The records benchmark runs these through both searchCustomers and searchCustomersPlain with a
// limit of 20, and throws before timing anything if the returned ids or their order differ. A
// needle added here must therefore pass that comparison too. Timings are matched to needles by
// position, and each of the 52 entries gives one value to the p99, so adding or removing entries
// changes what the figure is taken over and makes it hard to compare with earlier runs. The
// customer timings are also pooled with the product ones for the speedup ratio.
inline const std::vector<std::string> CUSTOMER_NEEDLES = {
    "a",      "aa",     "aar",        "aarav",      "aarav p", "p",    "pa",     "pat", "patil",
    "joshi",  "kul",    "kulkarni",   "sai",        "s",       "sh",   "shinde", "v",   "vi",
    "vivaan", "arjun",  "krishna",    "reyansh",    "de",      "desh", "9",      "91",  "910",
    "9100",   "91000",  "9100012345", "9100049999", "12345",   "4999", "0001",   "7",   "77",
    "777",    "1",      "10",         "100",        "2500",    "z",    "zz",     "xyz", "nobody",
    "é",      "aditya", "jadhav",     "pawar",      "r",       "re",   "rey"};

// Searched with no status filter and a limit of 300, after the same check against the plain
// statement. The plain invoice search is never timed, so these 30 entries don't affect the speedup
// ratio. Mixed case, as in "si-00012" and "SI-12345", puts both spellings of the prefix through
// that check.
inline const std::vector<std::string> INVOICE_NEEDLES = {
    "",      "s",     "si",      "si-",     "si-0",  "si-00012", "SI-12345", "12345", "999",   "1",
    "a",     "aarav", "patil",   "joshi",   "kul",   "sai",      "9",        "xyz",   "zz",    "nobody",
    "arjun", "kr",    "krishna", "reyansh", "pawar", "de",       "desh",     "si-1",  "si-19", "0"};

// What is typed into the invoice list's search, whole: part of a bill's
// number, the digits alone, a customer's name. Each is searched at every
// keystroke (`keystrokesOf`).
inline const std::vector<std::string> INVOICE_TYPED = {"SI-12345", "98765", "Aarav Patil", "kulkarni", "Reyansh J",
                                                        "sai 4"};

// Every prefix of every typed text, in typing order.
inline std::vector<std::string> keystrokesOf(const std::vector<std::string>& typed) {
  // Prefixes of all the texts go into one flat list, with nothing marking where one text ends and
  // the next begins. A prefix shared by two texts would be kept twice, and so checked and timed
  // twice.
  std::vector<std::string> out;
  // Prefixes are cut by bytes, which equals keystrokes only while the typed texts are ASCII; an
  // "é" in UTF-8 would be split into an invalid half. Counting starts at 1, so no empty search is
  // produced and an empty text adds nothing. "sai 4" gives "s", "sa", "sai", "sai " and "sai 4",
  // the trailing space included.
  for (const std::string& text : typed)
    for (std::size_t n = 1; n <= text.size(); ++n) out.push_back(text.substr(0, n));
  // For INVOICE_TYPED this is 8 + 5 + 11 + 8 + 9 + 5 = 46 searches. The records benchmark repeats
  // them under four filters, giving 184 timings, and finds the one for filter f and keystroke i at
  // f * 46 + i, so the order must stay the same for every filter.
  return out;
}

}  // namespace kovo::bench
