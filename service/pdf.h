// A bill drawn as a GST tax invoice on A4 with cairo's PDF surface, in DejaVu
// Sans (so "₹" and any name print as written), running on to further pages
// for a long bill.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kovo::standin {

struct InvoiceParty {
  std::string name;
  std::string address;  // may hold several lines
  std::string gstin;    // empty: unregistered
  std::string state;    // "Maharashtra (27)", or empty
  std::string contact;  // phone and e-mail, or empty
};

struct InvoiceLine {
  std::string item;
  std::string hsn;
  std::string quantity;  // with its unit, as printed
  double rate = 0;
  double taxable = 0;
  double gstRate = 0;
  double amount = 0;
};

// Everything the invoice prints, gathered from the service's records.
struct InvoicePrint {
  InvoiceParty seller;
  InvoiceParty buyer;
  std::string shipTo;  // empty when the goods go to the billing address
  std::string number;
  std::string date;     // DD-MM-YYYY
  std::string dueDate;  // DD-MM-YYYY, or empty
  std::string status;   // as shown: "Paid", "Cancelled", …
  std::string placeOfSupply;
  bool interState = false;
  std::vector<InvoiceLine> lines;
  double taxable = 0;
  double tax = 0;
  double total = 0;
  double paid = 0;
  double due = 0;
  std::string notes;
  std::string terms;
};

// The PDF file's bytes.
std::string drawInvoicePdf(const InvoicePrint& bill);

// An amount in Indian-English words, in lakh and crore:
// 1234.5 → "Rupees One Thousand Two Hundred Thirty-Four and Fifty Paise Only".
std::string rupeesInWords(double amount);

// "₹1,23,456.50": Indian digit grouping, two decimals.
std::string indianMoney(double amount);

}  // namespace kovo::standin
