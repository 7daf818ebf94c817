// Seeds for a fresh data folder: `demo`, a believable small shop in
// Maharashtra with a second company beside it, and `scale:N` for benchmarks.
// Both are deterministic (a fixed-seed generator) with dates counted back
// from today, so recent bills stay inside the pull's invoice window.
#include <chrono>
#include <cmath>
#include <cstdio>

#include "service/standin.h"

namespace kovo::standin {

namespace {

// splitmix64: small, fast and the same on every platform.
class Rng {
 public:
  // The same seed gives the same sequence, and two generators never share state, so a caller with
  // its own Rng cannot disturb another's draws.
  explicit Rng(std::uint64_t seed) : state_{seed} {}
  // The state steps by a fixed odd constant and the output is a scrambled copy of it. Unsigned
  // overflow wraps by definition, and the generator relies on that.
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Both ends are included: between(0, 9) is next() % 10, giving 0 to 9. hi must not be below lo,
  // since hi = lo - 1 would divide by zero. One draw is used even when lo equals hi.
  int between(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<std::uint64_t>(hi - lo + 1)); }
  // Uses one draw whatever p is. With p = 0.35 the draws 0 to 349999 out of a million count as
  // true.
  bool chance(double p) { return static_cast<double>(next() % 1000000) < p * 1000000.0; }
  template <class T>
  const T& pick(const std::vector<T>& v) {
    // The vector must not be empty, because the modulo would divide by zero. The result refers
    // into the vector and lives only as long as that element does.
    return v[next() % v.size()];
  }

 private:
  // Every draw moves this on, so adding, dropping or reordering a single draw changes all values
  // drawn after it.
  std::uint64_t state_;
};

// Rounds to two decimals with halves away from zero, so 10.126 becomes 10.13. The result is still
// a binary double, which is why sums of rounded values are rounded again.
double round2(double v) { return std::round(v * 100.0) / 100.0; }

// Zero-fills on the left: pad(7, 3) gives "007". A number already wider than the width is kept
// whole, not cut, so ids stay distinct past the padded range.
std::string pad(std::int64_t n, int width) {
  std::string s = std::to_string(n);
  // The test has to come first: the subtraction is unsigned and would wrap to a huge count for a
  // long number.
  if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<std::size_t>(width) - s.size(), '0');
  return s;
}

// The cast to unsigned char is needed because toupper is undefined for negative values, which a
// plain char can hold.
std::string upper(std::string s) {
  for (auto& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

// Uses exactly n draws. The result is text, so leading zeros survive.
std::string digits(Rng& rng, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>('0' + rng.between(0, 9));
  return s;
}

// Uses exactly n draws, one for each capital letter.
std::string letters(Rng& rng, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>('A' + rng.between(0, 25));
  return s;
}

// A GSTIN of the right shape with its check character.
std::string gstin(Rng& rng, const std::string& stateCode) {
  // A character's position here is its value in the checksum: '0' is 0, 'A' is 10 and 'Z' is 35.
  static const std::string chars = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  // One draw per statement: the operands of + have no set order, and the seed
  // must not change with the compiler. This is the order the recorded seeds
  // were made in (GCC's, right to left).
  const std::string check = letters(rng, 1);
  // The three draws run in the reverse of the order in which the parts are joined below. Swapping
  // these statements would change the seeded numbers.
  const std::string serial = digits(rng, 4);
  const std::string pan = letters(rng, 5);
  std::string body = stateCode + pan + serial + check + "1Z";
  // Weights alternate 1, 2, 1, 2 from the left, and each product adds its base-36 quotient and
  // remainder. A 'Z' in a doubled place gives 70, which adds 1 + 34 = 35.
  int sum = 0;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const int value = static_cast<int>(chars.find(body[i])) * (i % 2 ? 2 : 1);
    sum += value / 36 + value % 36;
  }
  // The outer modulo covers a sum that is already a multiple of 36: for 72 the inner part gives
  // 36, one past the last character, and the modulo turns it into 0. The body has 14 characters,
  // so this is the fifteenth.
  return body + chars[static_cast<std::size_t>((36 - sum % 36) % 36)];
}

// A 15-digit IMEI with its Luhn check digit.
std::string imei(Rng& rng) {
  // Two fixed digits and twelve drawn ones make 14, leaving the last place for the check digit.
  std::string body = "35" + digits(rng, 12);
  int sum = 0;
  for (std::size_t i = 0; i < body.size(); ++i) {
    int d = body[i] - '0';
    // Counted from the left at zero, the odd places are those Luhn doubles in a 15-digit number.
    // Subtracting 9 is the same as adding the two digits: 8 doubles to 16, which counts as 7.
    if (i % 2 == 1) {
      d *= 2;
      if (d > 9) d -= 9;
    }
    sum += d;
  }
  // Brings the whole number's sum to a multiple of ten: a sum of 67 gives 3. The outer modulo
  // makes a sum of 70 give 0 instead of 10.
  return body + static_cast<char>('0' + (10 - sum % 10) % 10);
}

// Values of one entity's row by field name, in the column order putValues wants.
class Vals {
 public:
  // Members are initialised in the order they are declared, so fields_ must stay above values_,
  // which takes its size from it. Each value starts as null, and a field that is never set is
  // written as null.
  explicit Vals(const char* entity) : entity_{entity}, fields_{fieldsOf(entity)}, values_(fields_.size(), nullptr) {}
  // An unknown field name throws, so a misspelt or renamed column stops the seed instead of
  // leaving a null behind. Setting a field twice keeps the later value.
  Vals& set(const std::string& field, SqlValue value) {
    const auto it = fields_.find(field);
    if (it == fields_.end()) throw std::invalid_argument{std::string{"unknown field "} + entity_ + "." + field};
    values_[it->second] = std::move(value);
    return *this;
  }
  // Booleans are stored as the integers 1 and 0, because SQLite has no boolean type of its own.
  Vals& flag(const std::string& field, bool value) { return set(field, std::int64_t{value ? 1 : 0}); }
  // Moves the values out, so it must be the last call on the object.
  std::vector<SqlValue> take() { return std::move(values_); }

 private:
  const char* entity_;
  // A reference, not a copy: the field index has to outlive this object.
  const FieldIndex& fields_;
  std::vector<SqlValue> values_;
};

// One place a party can be in. The code is the two-digit state code that a GSTIN starts with.
struct State {
  const char* code;
  const char* name;
  const char* city;
};
// The order is part of the seed. Positions 0 to 4 are Maharashtra and 5 to 11 are other states;
// demo draws by those ranges, and people() and the supplier list use fixed positions. Insert a row
// only after adjusting them.
const std::vector<State> STATES = {{"27", "Maharashtra", "Pune"},     {"27", "Maharashtra", "Mumbai"},
                                   {"27", "Maharashtra", "Nashik"},   {"27", "Maharashtra", "Nagpur"},
                                   {"27", "Maharashtra", "Thane"},    {"29", "Karnataka", "Bengaluru"},
                                   {"24", "Gujarat", "Ahmedabad"},    {"07", "Delhi", "New Delhi"},
                                   {"33", "Tamil Nadu", "Chennai"},   {"09", "Uttar Pradesh", "Lucknow"},
                                   {"30", "Goa", "Panaji"},           {"36", "Telangana", "Hyderabad"}};

// A template for products: demo makes one item for each pairing of a name with a variant, while
// scale uses only the first name and numbers it.
struct Category {
  const char* name;
  const char* hsn;
  const char* hsnDescription;
  // A percentage, so 18 means a factor of 1.18 on the price.
  double gst;
  const char* unit;
  // Prices are whole numbers drawn from priceLo to priceHi, both included.
  int priceLo;
  int priceHi;
  // Units of these goods are tracked one by one in demo: each piece in stock gets a serial unit
  // row of its own.
  bool serial;
  // A service has no stock, no barcode and no MRP, and its code is recorded as a SAC instead of an
  // HSN.
  bool service;
  std::vector<std::string> names;
  // The variants "Loose" and "Standard" still make an item but are left out of its name.
  std::vector<std::string> variants;
};

const std::vector<Category>& categories() {
  // Built on the first call and kept. The order of categories, names and variants decides item
  // numbers and draws, so a change here renumbers demo's items. Each category needs an HSN code of
  // its own, since demo builds row ids from it.
  static const std::vector<Category> all = {
      {"Mobile Phones", "8517", "Telephones for cellular networks", 18, "PCS", 7999, 45999, true, false,
       {"Zentra Z", "Novo Prime", "Orbit Neo", "Kiran Max", "Vayu Lite"},
       {"4GB/64GB", "6GB/128GB", "8GB/128GB", "8GB/256GB"}},
      {"Mobile Accessories", "8504", "Chargers and power adapters", 18, "PCS", 199, 1999, false, false,
       {"Fast Charger", "Car Charger", "Power Bank", "Wireless Charger"},
       {"18W", "25W", "33W", "65W", "10000mAh", "20000mAh"}},
      {"Cables", "8544", "Insulated wire and cable", 18, "PCS", 99, 699, false, false,
       {"USB-C Cable", "Micro USB Cable", "Lightning Cable", "HDMI Cable", "AUX Cable"},
       {"1m", "1.5m", "2m", "3m"}},
      {"Audio", "8518", "Headphones and speakers", 18, "PCS", 299, 4999, false, false,
       {"Wired Earphones", "Bluetooth Earbuds", "Neckband", "Portable Speaker", "Soundbar"},
       {"Black", "White", "Blue"}},
      {"Home Appliances", "8415", "Air conditioning machines", 28, "PCS", 24999, 52999, true, false,
       {"Split AC", "Window AC"},
       {"1 Ton 3 Star", "1.5 Ton 3 Star", "1.5 Ton 5 Star"}},
      {"Kitchen Appliances", "8509", "Electro-mechanical domestic appliances", 18, "PCS", 1499, 8999, false, false,
       {"Mixer Grinder", "Juicer", "Hand Blender", "Induction Cooktop"},
       {"500W", "750W", "1000W"}},
      {"Rice and Grains", "1006", "Rice", 0, "KG", 45, 140, false, false,
       {"Basmati Rice", "Sona Masoori Rice", "Kolam Rice", "Brown Rice"},
       {"Loose"}},
      {"Atta and Flours", "1101", "Wheat flour", 5, "PKT", 55, 480, false, false,
       {"Chakki Atta", "Besan", "Maida", "Rava"},
       {"1kg", "5kg", "10kg"}},
      {"Dairy", "0405", "Butter and ghee", 12, "PCS", 60, 650, false, false,
       {"Cow Ghee", "Table Butter"},
       {"200g", "500g", "1L"}},
      {"Biscuits and Snacks", "1905", "Biscuits and bakery products", 18, "PKT", 10, 120, false, false,
       {"Cream Biscuits", "Marie Biscuits", "Salted Crackers", "Rusk"},
       {"Small", "Family Pack", "Value Pack"}},
      {"Beverages", "2202", "Aerated and sweetened drinks", 28, "PCS", 20, 110, false, false,
       {"Cola", "Lemon Soda", "Orange Drink"},
       {"250ml", "750ml", "2L"}},
      {"Stationery", "4820", "Registers, notebooks and diaries", 12, "PCS", 20, 250, false, false,
       {"Long Notebook", "Spiral Notebook", "Account Register", "Drawing Book"},
       {"100 pages", "200 pages", "300 pages"}},
      {"Personal Care", "3305", "Hair preparations", 18, "PCS", 45, 499, false, false,
       {"Coconut Hair Oil", "Herbal Shampoo", "Anti-dandruff Shampoo"},
       {"100ml", "200ml", "400ml"}},
      {"Services", "998719", "Repair of other goods", 18, "NOS", 199, 1499, false, true,
       {"Screen Replacement", "Battery Replacement", "Software Update", "AC Installation"},
       {"Standard"}}};
  return all;
}

struct Counts {
  std::size_t rows = 0;
};

void company(SqliteConnection& db, const std::string& id, const std::string& name, const std::string& gst,
             const State& s, const std::string& address, const std::string& phone, const std::string& email) {
  db.run(
      "INSERT INTO companies (id, name, gstin, state_code, state, address, city, phone, email) VALUES (?, ?, ?, ?, ?, "
      "?, ?, ?, ?);",
      {id, name, gst, std::string{s.code}, std::string{s.name}, address, std::string{s.city}, phone, email});
}

void user(SqliteConnection& db, const std::string& id, const std::string& companyId, const std::string& email,
          const std::string& phone, const std::string& name, const std::string& role, const std::string& hash) {
  db.run(
      "INSERT INTO users (id, company_id, email, phone, name, role, password_hash) VALUES (?, ?, ?, ?, ?, ?, ?);",
      {id, companyId, email, phone, name, role, hash});
}

// The value is the first number not yet taken: after 480 bills it is 481. It must be kept in step
// with the rows seeded for that kind.
void counter(SqliteConnection& db, const std::string& companyId, const std::string& kind, std::int64_t next) {
  db.run("INSERT OR REPLACE INTO counters (company_id, kind, next) VALUES (?, ?, ?);", {companyId, kind, next});
}

// What a bill, order or challan line needs to know about a product. Kept in memory so that lines
// can be made while the product rows may still be waiting in the writer.
struct Item {
  std::string id;
  // The price before tax; line amounts add gst on top.
  double price;
  double gst;
  std::string hsn;
  bool service;
  bool serial;
};

// Names are picked by modulo of the list's size, so adding one changes the seeded people as well
// as the choice available.
const std::vector<std::string> FIRST = {"Aarav",  "Vivaan", "Aditya", "Sai",    "Arjun",  "Reyansh", "Krishna",
                                        "Ishaan", "Rohan",  "Ananya", "Diya",   "Priya",  "Sneha",   "Pooja",
                                        "Kavya",  "Meera",  "Rahul",  "Amit",   "Sunita", "Ganesh",  "Suresh",
                                        "Lata",   "Nikhil", "Tanvi",  "Omkar",  "Farhan", "Imran",   "Harpreet"};
const std::vector<std::string> LAST = {"Patil",  "Deshmukh", "Kulkarni", "Joshi", "Shinde", "Pawar",  "Jadhav",
                                       "Sharma", "Verma",    "Iyer",     "Nair",  "Reddy",  "Gupta",  "Mehta",
                                       "Shah",   "Khan",     "Singh",    "Rao",   "More",   "Gaikwad"};
const std::vector<std::string> TRADE = {"Traders", "Enterprises", "Agencies", "Stores", "Distributors",
                                        "Electronics", "Mart"};

// The shared part of demo and scale: two companies and their users.
void people(SqliteConnection& db, const std::string& password) {
  // A generator of its own, so the draws for the two GSTINs do not shift those of demo or scale.
  Rng rng{27};
  company(db, "co-demo", "Shree Ganesh Mobiles & General Stores", gstin(rng, "27"), STATES[0],
          "Shop 4, Laxmi Road, Sadashiv Peth, Pune 411030", "02024470011", "accounts@demo.test");
  company(db, "co-other", "Kaveri Home Needs", gstin(rng, "29"), STATES[5], "12 Residency Road, Bengaluru 560025",
          "08041120099", "hello@other.test");
  // Hashed once and stored for all six users, so they all sign in with the same password.
  const std::string hash = hashPassword(password);
  user(db, "usr-owner", "co-demo", "owner@demo.test", "9876500001", "Ganesh Kulkarni", "OWNER", hash);
  user(db, "usr-admin", "co-demo", "admin@demo.test", "9876500002", "Sneha Joshi", "ADMIN", hash);
  user(db, "usr-sales", "co-demo", "sales@demo.test", "9876500003", "Rohan Pawar", "SALES", hash);
  user(db, "usr-viewer", "co-demo", "viewer@demo.test", "9876500004", "Meera Iyer", "VIEWER", hash);
  user(db, "usr-driver", "co-demo", "driver@demo.test", "9876500005", "Suresh More", "DELIVERY_PERSON", hash);
  user(db, "usr-other", "co-other", "owner@other.test", "9876500101", "Kavya Reddy", "OWNER", hash);
}

void godowns(SeedWriter& writer, const std::string& companyId, const std::vector<std::string>& ids,
             const std::vector<std::string>& names) {
  // Ids and names are paired by position, so names must be at least as long as ids. The first
  // godown in the list becomes the company's default.
  for (std::size_t i = 0; i < ids.size(); ++i)
    writer.put("godowns", companyId,
              Vals{"godowns"}.set("id", ids[i]).set("name", names[i]).flag("isDefault", i == 0).flag("isActive", true).take());
}

// Bills with lines, payments and balances; gives the rows written.
struct InvoicePlan {
  std::string companyId;
  // Starts every bill id, and the line and payment ids made from it. The two companies use
  // different prefixes, which keeps their ids apart.
  std::string prefix;
  int count;
  // Bills are spread evenly from about this many days ago up to today.
  int maxDaysBack;
  int minLines;
  int maxLines;
  // When false, every bill is marked as paid in full, no payment rows are written and no draw is
  // spent on the choice.
  bool payments;
};

std::size_t invoices(SqliteConnection& db, SeedWriter& writer, Rng& rng, const InvoicePlan& plan, const std::vector<Item>& items,
                     const std::vector<std::string>& customers, std::map<std::string, double>* outstanding) {
  std::size_t rows = 0;
  // A line's extra depends on its item's HSN code and rate alone: written once for each.
  std::map<std::pair<std::string, double>, std::string> lineExtras;
  for (int n = 1; n <= plan.count; ++n) {
    // Oldest first, so numbers rise with dates.
    const double daysBack = plan.maxDaysBack - (static_cast<double>(n) * plan.maxDaysBack) / (plan.count + 1) + 0.2;
    // With 480 bills over 120 days, the first lies about 119.95 days back and the last about 0.45,
    // so no bill is dated in the future.
    const std::string date = isoDaysFromNow(-daysBack);
    const std::string id = plan.prefix + "-" + pad(n, 6);
    const std::string number = "SI-" + pad(n, 5);
    // The draw order for a bill is customer, number of lines, then item and quantity for each
    // line, and the payment state last.
    const std::string customerId = rng.pick(customers);
    const int lines = rng.between(plan.minLines, plan.maxLines);
    double total = 0;
    for (int l = 0; l < lines; ++l) {
      const Item& item = rng.pick(items);
      // Serial goods and services are billed one at a time, and then no quantity is drawn.
      const double qty = item.serial || item.service ? 1 : rng.between(1, 6);
      // Tax is included and each line is rounded before it is added, so the bill's total matches
      // the line amounts as stored. Two pieces at 100 with 18 percent tax give 236.
      const double amount = round2(qty * item.price * (1 + item.gst / 100.0));
      total += amount;
      // The insertion leaves an empty string for a new pair and reports it through fresh, so the
      // JSON text is built once and reused by all later lines with that code and rate.
      auto [extra, fresh] = lineExtras.try_emplace({item.hsn, item.gst});
      if (fresh) extra->second = "{\"gstRate\":" + std::to_string(item.gst) + ",\"hsnCode\":\"" + item.hsn + "\"}";
      writer.put("invoiceItems", plan.companyId,
                Vals{"invoiceItems"}
                    .set("id", id + "-" + std::to_string(l + 1))
                    .set("invoiceId", id)
                    .set("productId", item.id)
                    .set("quantity", qty)
                    .set("unitPrice", item.price)
                    .set("totalAmount", amount)
                    .take(),
                extra->second, date);
      ++rows;
    }
    // Clears the small binary error that adding rounded doubles can leave.
    total = round2(total);
    double paid = total;
    std::string status = "PAID";
    if (plan.payments) {
      // Of the ten outcomes, 0 to 5 leave the bill paid, 6 and 7 make it part paid, and 8 and 9
      // leave it unpaid.
      const int kind = rng.between(0, 9);
      if (kind >= 8) {
        paid = 0;
        status = "SENT";
      } else if (kind >= 6) {
        // Between 20 and 80 percent is paid: on a total of 1000, a draw of 35 gives 350 paid and
        // 650 due.
        paid = round2(total * rng.between(20, 80) / 100.0);
        status = "PARTIALLY_PAID";
      }
    }
    const double due = round2(total - paid);
    // Credit bills fall due 15 days after the bill; older unpaid ones are overdue.
    writer.put("invoices", plan.companyId,
              Vals{"invoices"}
                  .set("id", id)
                  .set("customerId", customerId)
                  .set("invoiceNumber", number)
                  .set("invoiceDate", date)
                  .set("dueDate", isoDaysFromNow(-daysBack + 15).substr(0, 10))
                  .set("status", status)
                  .set("totalAmount", total)
                  .set("amountPaid", paid)
                  .set("amountDue", due)
                  .take(),
              "{}", date);
    ++rows;
    // An unpaid bill gets no receipt. A paid or part-paid one gets a single payment for the whole
    // amount paid, dated as the bill.
    if (plan.payments && paid > 0) {
      // The receipt takes the bill's own number, so receipt numbers have gaps where bills are
      // unpaid. Every third bill number is paid by UPI, the others in cash.
      db.run(
          "INSERT INTO payments (id, company_id, invoice_id, number, amount, mode, payment_date, created_at) VALUES "
          "(?, ?, ?, ?, ?, ?, ?, ?);",
          {"pay-" + id, plan.companyId, id, "RCPT-" + pad(n, 5), paid, std::string{n % 3 ? "CASH" : "UPI"}, date,
           date});
    }
    // The caller passes null when it keeps no balances. A customer's first bill starts from zero,
    // because the map creates a missing entry with that value.
    if (outstanding) (*outstanding)[customerId] += due;
  }
  // Receipts borrow the bill numbers, so the number after the last bill is free even when some
  // were skipped.
  counter(db, plan.companyId, "payment", plan.count + 1);
  return rows;
}

// Delivery challans to bill from: one billed already, one gone out and not
// billed (a line priced, a line as the till sends it, with no rate), and one
// cancelled. The stock they took is in the seeded balances already.
std::size_t challans(SqliteConnection& db, const std::string& co, const std::vector<std::string>& businesses,
                     const std::vector<Item>& items) {
  // Takes the first three items that are neither serial nor services. The pointers refer into the
  // caller's list, which must not change while they are in use, and the lines below need all three
  // to be found.
  std::vector<const Item*> goods;
  for (const Item& item : items)
    if (!item.serial && !item.service && goods.size() < 3) goods.push_back(&item);
  // Reads the table itself, so the bills must be flushed before this runs, and the company must
  // have at least one. Numbers are zero-padded to five digits, so text order is number order here
  // and the newest bill comes first.
  const auto billed = *db.getFirst(
      "SELECT id, invoice_number, customer_id FROM invoices WHERE company_id = ? ORDER BY invoice_number DESC LIMIT 1;",
      {co});
  // An unpriced line leaves out the rate, tax and HSN keys entirely; it does not carry them as
  // zero or null.
  const auto line = [](const Item& item, double qty, bool priced) {
    json out = {{"productId", item.id}, {"quantity", qty}};
    if (priced) out.update({{"rate", item.price}, {"gstRate", item.gst}, {"hsnCode", item.hsn}});
    return out;
  };
  struct Challan {
    std::string number;
    std::string customerId;
    double daysBack;
    std::string status;
    json items;
    // Keys that only this challan has. They are merged over the common ones when the body is
    // built.
    json more;
  };
  // The billed challan takes its customer from the bill it points to, so the two agree. The other
  // two use the first two businesses, so the list must hold at least two.
  const std::vector<Challan> challans = {
      {"DC-2026-0041", *billed.text("customer_id"), 9, "DISPATCHED", json::array({line(*goods[0], 4, true)}),
       {{"invoiceId", *billed.text("id")}, {"invoiceNumber", *billed.text("invoice_number")}}},
      {"DC-2026-0042", businesses[1], 2, "DISPATCHED",
       json::array({line(*goods[1], 3, true), line(*goods[2], 5, false)}),
       {{"deliveryAddress", "Plot 14, MIDC Bhosari, Pune 411026"}, {"vehicleNumber", "MH12AB4321"}}},
      {"DC-2026-0043", businesses[0], 5, "CANCELLED", json::array({line(*goods[0], 2, true)}),
       {{"statusBeforeCancel", "DISPATCHED"}, {"cancelReason", "Customer refused the delivery"}}},
  };
  for (const Challan& c : challans) {
    const std::string date = isoDaysFromNow(-c.daysBack);
    // The customer, date and lines are kept in the JSON body, while the customer and date also go
    // into columns of their own. The godown is one that demo has seeded.
    json body = {{"customerId", c.customerId}, {"challanDate", date}, {"godownId", "gd-main"}, {"items", c.items}};
    body.update(c.more);
    // Skipping eight characters drops the "DC-2026-" part, so DC-2026-0041 gets the id dc-0041.
    db.run(
        "INSERT INTO documents (id, company_id, kind, number, party_id, doc_date, status, total_amount, body, "
        "created_at) VALUES (?, ?, 'challan', ?, ?, ?, ?, 0, ?, ?);",
        {"dc-" + c.number.substr(8), co, c.number, c.customerId, date, c.status, body.dump(), date});
  }
  return challans.size();
}

std::size_t demo(SqliteConnection& db, SeedWriter& writer) {
  // One generator runs through all of demo, second company included, so moving any step that draws
  // changes everything after it.
  Rng rng{20261215};
  std::size_t rows = 0;
  const std::string co = "co-demo";
  godowns(writer, co, {"gd-main", "gd-back", "gd-bhiwandi"}, {"Main Shop", "Back Store", "Bhiwandi Warehouse"});
  rows += 3;
  const std::vector<std::pair<std::string, std::string>> units = {
      {"PCS", "Pieces"}, {"NOS", "Numbers"}, {"KG", "Kilograms"}, {"PKT", "Packets"},
      {"LTR", "Litres"}, {"BOX", "Boxes"},   {"MTR", "Metres"},   {"DOZ", "Dozens"}};
  // The id is built from the symbol, which is also what a product stores as its unit.
  for (const auto& [symbol, name] : units) {
    writer.put("units", co,
              Vals{"units"}.set("id", "unit-" + symbol).set("name", name).set("symbol", symbol).flag("isActive", true).take());
    ++rows;
  }
  for (const auto& cat : categories()) {
    writer.put("hsnCodes", co,
              Vals{"hsnCodes"}
                  .set("id", std::string{"hsn-"} + cat.hsn)
                  .set("code", std::string{cat.hsn})
                  .set("description", std::string{cat.hsnDescription})
                  .set("gstRate", cat.gst)
                  .set("kind", std::string{cat.service ? "SAC" : "HSN"})
                  .take());
    ++rows;
  }
  const std::vector<std::string> salespeople = {"Rohan Pawar", "Amit Shinde", "Priya Deshmukh", "Imran Khan"};
  for (std::size_t i = 0; i < salespeople.size(); ++i) {
    // The first three are active and the fourth is not, which gives the data one inactive
    // salesperson.
    writer.put("salespersons", co,
              Vals{"salespersons"}.set("id", "sp-" + pad(static_cast<int>(i + 1), 2)).set("name", salespeople[i]).flag("isActive", i < 3).take());
    ++rows;
  }
  const std::vector<std::string> supplierNames = {"Metro Mobile Distributors", "Sahyadri Foods Wholesale",
                                                  "Deccan Electricals",        "Western Stationers",
                                                  "Konkan Beverages Agency",   "Bharat Appliances Depot"};
  for (std::size_t i = 0; i < supplierNames.size(); ++i) {
    // The fourth supplier is placed in Gujarat and the others in the first three Maharashtra
    // cities, so purchases can come from both inside and outside the state.
    const State& s = STATES[i % 4 == 3 ? 6 : i % 4];
    // In a chain of calls each set finishes before the next one's arguments are worked out, as
    // C++17 requires, so the phone digits are drawn before the GSTIN.
    writer.put("suppliers", co,
              Vals{"suppliers"}
                  .set("id", "sup-" + pad(static_cast<int>(i + 1), 3))
                  .set("supplierName", supplierNames[i])
                  .set("phone", "98220" + digits(rng, 5))
                  .set("email", "orders" + std::to_string(i + 1) + "@supplier.test")
                  .set("gstin", gstin(rng, s.code))
                  .set("state", std::string{s.name})
                  .set("stateCode", std::string{s.code})
                  .take());
    ++rows;
  }

  // About 300 items across the categories, with stock in the three godowns.
  std::vector<Item> items;
  std::vector<std::string> phones;
  // Runs on across all items and godowns, so no two units share an id or a serial number.
  int serialNo = 0;
  for (const auto& cat : categories()) {
    for (const auto& base : cat.names) {
      for (const auto& variant : cat.variants) {
        // Numbered from the size of the list, so each item must be added to it at the end of its
        // turn or the next one would reuse the id.
        const int n = static_cast<int>(items.size()) + 1;
        const std::string id = "item-" + pad(n, 4);
        const double price = rng.between(cat.priceLo, cat.priceHi);
        const std::string name = variant == "Loose" || variant == "Standard" ? base : base + " " + variant;
        double onHand = 0;
        if (!cat.service) {
          // Values in a braced list are worked out from left to right, so these draws have a fixed
          // order. The warehouse quantity is drawn only when the chance succeeds; otherwise it is
          // zero.
          const std::vector<std::pair<std::string, double>> stock = {
              {"gd-main", rng.between(0, cat.serial ? 6 : 60)},
              {"gd-back", rng.between(0, cat.serial ? 3 : 40)},
              {"gd-bhiwandi", rng.chance(0.5) ? rng.between(0, cat.serial ? 4 : 200) : 0}};
          for (const auto& [godown, qty] : stock) {
            if (cat.serial) {
              // One row for each piece, so the number of units in a godown equals its stock
              // balance. Only items under code 8517 get an IMEI; other serial goods have null
              // there.
              for (int u = 0; u < qty; ++u) {
                ++serialNo;
                writer.put("serialUnits", co,
                          Vals{"serialUnits"}
                              .set("id", "su-" + pad(serialNo, 5))
                              .set("productId", id)
                              .set("godownId", godown)
                              .set("serialNumber", "SN" + pad(serialNo, 7))
                              .set("imei", cat.hsn == std::string{"8517"} ? SqlValue{imei(rng)} : SqlValue{nullptr})
                              .set("status", std::string{"IN_STOCK"})
                              .take());
                ++rows;
              }
            }
            // Written even when the quantity is zero, so each stocked item has a balance in all
            // three godowns.
            writer.put("stockBalances", co,
                      Vals{"stockBalances"}.set("id", id + "@" + godown).set("productId", id).set("godownId", godown).set("quantity", qty).take());
            onHand += qty;
            ++rows;
          }
        }
        // Comes after the stock loop because stockQuantity is the sum over the godowns. The brand
        // is the first word of the name, or the whole name if it has no space. The supplier draw
        // of 1 to 6 must match the number of suppliers seeded above.
        writer.put("products", co,
                  Vals{"products"}
                      .set("id", id)
                      .set("name", name)
                      .set("sku", upper(std::string{cat.name}.substr(0, 3)) + "-" + pad(n, 4))
                      .set("hsnCode", std::string{cat.hsn})
                      .set("unit", std::string{cat.unit})
                      .set("category", std::string{cat.name})
                      .set("sellingPrice", price)
                      .set("costPrice", round2(price * 0.82))
                      .set("taxRate", cat.gst)
                      .set("stockQuantity", onHand)
                      .set("reorderLevel", cat.service ? 0.0 : 5.0)
                      .set("mrp", cat.service ? SqlValue{nullptr} : SqlValue{std::ceil(price * 1.12)})
                      .flag("isService", cat.service)
                      .set("brand", base.substr(0, base.find(' ')))
                      .set("barcode", cat.service ? SqlValue{nullptr} : SqlValue{"890" + pad(100000000 + n * 7919, 10)})
                      .set("defaultSupplierId", "sup-" + pad(rng.between(1, 6), 3))
                      .flag("trackSerial", cat.serial)
                      .flag("isActive", true)
                      .take());
        ++rows;
        items.push_back({id, price, cat.gst, cat.hsn, cat.service, cat.serial});
        if (cat.serial) phones.push_back(id);
      }
    }
  }
  // Top up to about 300 with more grocery lines.
  for (int extra = 1; items.size() < 300; ++extra) {
    const int n = static_cast<int>(items.size()) + 1;
    const std::string id = "item-" + pad(n, 4);
    const double price = rng.between(20, 400);
    // Barcodes start from a higher base than those of the category items, so the two ranges do not
    // meet. Stock is a fixed 25 pieces, all in the main shop.
    writer.put("products", co,
              Vals{"products"}
                  .set("id", id)
                  .set("name", "Masala Blend No. " + std::to_string(extra))
                  .set("sku", "MAS-" + pad(n, 4))
                  .set("hsnCode", std::string{"0910"})
                  .set("unit", std::string{"PKT"})
                  .set("category", std::string{"Spices"})
                  .set("sellingPrice", price)
                  .set("costPrice", round2(price * 0.8))
                  .set("taxRate", 5.0)
                  .set("stockQuantity", 25.0)
                  .set("reorderLevel", 5.0)
                  .set("mrp", std::ceil(price * 1.1))
                  .flag("isService", false)
                  .set("brand", std::string{"Sahyadri"})
                  .set("barcode", "890" + pad(200000000 + n * 7919, 10))
                  .flag("trackSerial", false)
                  .flag("isActive", true)
                  .take());
    writer.put("stockBalances", co,
              Vals{"stockBalances"}.set("id", id + "@gd-main").set("productId", id).set("godownId", std::string{"gd-main"}).set("quantity", 25.0).take());
    rows += 2;
    items.push_back({id, price, 5, "0910", false, false});
  }
  // The spices are not among the categories, so their code needs its own row for the products
  // above to refer to.
  writer.put("hsnCodes", co,
            Vals{"hsnCodes"}.set("id", std::string{"hsn-0910"}).set("code", std::string{"0910"}).set("description", std::string{"Spices"}).set("gstRate", 5.0).set("kind", std::string{"HSN"}).take());
  ++rows;

  // About 200 customers: walk-in buyers and registered businesses across states.
  std::vector<std::string> customers;
  std::vector<std::string> businesses;
  for (int n = 1; n <= 200; ++n) {
    const std::string id = "cust-" + pad(n, 4);
    // About 65 in 100 customers are placed in Maharashtra and the rest in other states, so that
    // bills cover both cases.
    const State& s = rng.chance(0.65) ? STATES[static_cast<std::size_t>(rng.between(0, 4))]
                                      : STATES[static_cast<std::size_t>(rng.between(5, 11))];
    const bool business = rng.chance(0.35);
    // Draws in statements of their own, in the recorded seeds' order (see gstin).
    const std::string lastName = rng.pick(LAST);
    const std::string person = rng.pick(FIRST) + " " + lastName;
    // The person's name is drawn for every customer, but the trade name only for a business. For a
    // business the person is still kept, as the contact in the extra JSON.
    const std::string name = business ? [&] {
      const std::string trade = rng.pick(TRADE);
      return rng.pick(LAST) + " " + trade;
    }()
                                      : person;
    json combos = json::array();
    // The second draw happens only for a business, because && stops at the first false. Customers
    // without a saved address pair store an empty JSON array.
    if (business && rng.chance(0.3))
      combos.push_back({{"name", "Godown delivery"},
                        {"billTo", name + ", " + s.city},
                        {"shipTo", "Plot " + std::to_string(rng.between(1, 90)) + ", MIDC, " + s.city},
                        {"shipToStateCode", s.code}});
    // The GSTIN is built with the same state code as the stateCode column, so the two agree.
    // Customers who are not businesses have no GSTIN or email and get zero credit.
    writer.put("customers", co,
              Vals{"customers"}
                  .set("id", id)
                  .set("customerName", name)
                  .set("phone", "9" + digits(rng, 9))
                  .set("email", business ? SqlValue{"accounts" + std::to_string(n) + "@customer.test"} : SqlValue{nullptr})
                  .set("gstin", business ? SqlValue{gstin(rng, s.code)} : SqlValue{nullptr})
                  .set("state", std::string{s.name})
                  .set("stateCode", std::string{s.code})
                  .set("city", std::string{s.city})
                  .set("billingAddress",
                       [&] {
                         // The street is drawn before the house number, in a statement of its own,
                         // because the operands of + have no set order.
                         const std::string street = rng.pick(LAST);
                         return std::to_string(rng.between(1, 300)) + ", " + street + " Nagar, " + s.city;
                       }())
                  .set("creditLimit", business ? rng.between(2, 20) * 10000.0 : 0.0)
                  .set("pincode", pad(rng.between(110001, 600099), 6))
                  .set("creditDays", business ? 30.0 : 0.0)
                  .set("addressCombos", combos.dump())
                  .take(),
              json{{"gstType", business ? "REGISTERED" : "UNREGISTERED"}, {"contactPerson", person}}.dump());
    customers.push_back(id);
    // Kept in order of creation; challans() later takes the first two.
    if (business) businesses.push_back(id);
    ++rows;
  }

  // 120 days of bills, so the pull's 90-day window has something to leave out.
  std::map<std::string, double> outstanding;
  rows += invoices(db, writer, rng, {co, "inv", 480, 120, 1, 4, true}, items, customers, &outstanding);
  // Must stay one above the count of bills in the plan before it.
  counter(db, co, "invoice", 481);
  // Looking up a customer without bills creates a zero entry, so every customer gets a balance
  // row.
  for (const auto& id : customers) {
    writer.put("customerBalances", co,
              Vals{"customerBalances"}.set("id", id).set("outstanding", round2(outstanding[id])).take());
    ++rows;
  }

  // Open sale orders with lines.
  for (int n = 1; n <= 15; ++n) {
    const std::string id = "so-" + pad(n, 4);
    // The first order is 19 days old and the fifteenth 5 days old, so order numbers rise with
    // dates.
    const std::string date = isoDaysFromNow(-(20 - n));
    double total = 0;
    const int lines = rng.between(1, 4);
    for (int l = 0; l < lines; ++l) {
      const Item& item = rng.pick(items);
      const double qty = rng.between(1, 10);
      // Nothing is rounded here, because the line stores a rate and not an amount; the order's
      // total is rounded once when it is written.
      total += qty * item.price * (1 + item.gst / 100.0);
      writer.put("saleOrderItems", co,
                Vals{"saleOrderItems"}
                    .set("id", id + "-" + std::to_string(l + 1))
                    .set("saleOrderId", id)
                    .set("productId", item.id)
                    .set("quantity", qty)
                    .set("rate", item.price)
                    .set("gstRate", item.gst)
                    .take(),
                "{}", date);
      ++rows;
    }
    // The customer is drawn after the lines. Orders 4, 8 and 12 are drafts and the others are
    // confirmed.
    writer.put("saleOrders", co,
              Vals{"saleOrders"}
                  .set("id", id)
                  .set("customerId", rng.pick(customers))
                  .set("orderNumber", "SO-" + pad(n, 5))
                  .set("orderDate", date)
                  .set("status", std::string{n % 4 == 0 ? "DRAFT" : "CONFIRMED"})
                  .set("totalAmount", round2(total))
                  .take(),
              "{}", date);
    ++rows;
  }
  counter(db, co, "saleorder", 16);
  writer.flush();  // the orders read the items, and the deletions below change rows
  rows += seedPurchaseOrders(db, co);
  // Needs the flush above too, since it looks up the newest bill with a query.
  rows += challans(db, co, businesses, items);

  // A customer and an item the shop has since deleted: the pull reports them as deletions.
  deleteRow(db, "customers", co, "cust-0200");
  deleteRow(db, "products", co, "item-0300");
  // The last top-up item has stock in the main shop only, so this is its one balance row.
  deleteRow(db, "stockBalances", co, "item-0300@gd-main");

  // The second company: small, in Karnataka.
  const std::string other = "co-other";
  // Ids for the second company carry an "o" of their own, so they never match an id of the first.
  godowns(writer, other, {"gd-o-main"}, {"Store"});
  std::vector<Item> otherItems;
  for (int n = 1; n <= 10; ++n) {
    const std::string id = "o-item-" + pad(n, 3);
    const double price = rng.between(50, 900);
    writer.put("products", other,
              Vals{"products"}
                  .set("id", id)
                  .set("name", "Steel Vessel " + std::to_string(n))
                  .set("hsnCode", std::string{"7323"})
                  .set("unit", std::string{"PCS"})
                  .set("category", std::string{"Kitchenware"})
                  .set("sellingPrice", price)
                  .set("taxRate", 12.0)
                  .set("stockQuantity", 10.0)
                  .flag("isService", false)
                  .flag("trackSerial", false)
                  .flag("isActive", true)
                  .take());
    writer.put("stockBalances", other,
              Vals{"stockBalances"}.set("id", id + "@gd-o-main").set("productId", id).set("godownId", std::string{"gd-o-main"}).set("quantity", 10.0).take());
    // The rate and code repeat what the product row above was given; bill lines use these copies,
    // so change both together.
    otherItems.push_back({id, price, 12, "7323", false, false});
    rows += 2;
  }
  std::vector<std::string> otherCustomers;
  for (int n = 1; n <= 5; ++n) {
    const std::string id = "o-cust-" + pad(n, 3);
    writer.put("customers", other,
              Vals{"customers"}
                  .set("id", id)
                  .set("customerName",
                       [&] {
                         // Drawn in its own statement for a fixed order, as with the first
                         // company's customers.
                         const std::string lastName = rng.pick(LAST);
                         return rng.pick(FIRST) + " " + lastName;
                       }())
                  .set("phone", "9" + digits(rng, 9))
                  .set("state", std::string{"Karnataka"})
                  .set("stateCode", std::string{"29"})
                  .set("city", std::string{"Bengaluru"})
                  .take());
    otherCustomers.push_back(id);
    ++rows;
  }
  // Passing null means that no customer balances are kept for this company. These last rows may
  // still be in the writer on return; seed() flushes them.
  rows += invoices(db, writer, rng, {other, "oinv", 6, 30, 1, 2, true}, otherItems, otherCustomers, nullptr);
  counter(db, other, "invoice", 7);
  return rows;
}

std::size_t scale(SqliteConnection& db, SeedWriter& writer, std::int64_t n) {
  // The size is part of the seed: a given N repeats exactly, while another N gives different
  // prices and bills.
  Rng rng{static_cast<std::uint64_t>(n) * 7919};
  std::size_t rows = 0;
  const std::string co = "co-demo";
  godowns(writer, co, {"gd-main", "gd-back", "gd-bhiwandi"}, {"Main Shop", "Back Store", "Bhiwandi Warehouse"});
  rows += 3;
  const auto& cats = categories();
  std::vector<Item> items;
  items.reserve(static_cast<std::size_t>(n));
  for (std::int64_t i = 1; i <= n; ++i) {
    // Goes round the categories in turn. Counting starts at 1, so the first item comes from the
    // second category, and the first category is reached at item 14.
    const Category& cat = cats[static_cast<std::size_t>(i) % cats.size()];
    const std::string id = "item-" + pad(i, 7);
    const double price = rng.between(cat.priceLo, cat.priceHi);
    // The item number in the name keeps names distinct, since only the category's first name is
    // used. Stock is a fixed 50 pieces in the main shop, for services as well.
    writer.put("products", co,
              Vals{"products"}
                  .set("id", id)
                  .set("name", std::string{cat.names[0]} + " " + std::to_string(i))
                  .set("sku", "SKU-" + pad(i, 7))
                  .set("hsnCode", std::string{cat.hsn})
                  .set("unit", std::string{cat.unit})
                  .set("category", std::string{cat.name})
                  .set("sellingPrice", price)
                  .set("taxRate", cat.gst)
                  .set("stockQuantity", 50.0)
                  .set("mrp", std::ceil(price * 1.1))
                  .flag("isService", cat.service)
                  .set("barcode", "89" + pad(i, 11))
                  .flag("trackSerial", false)
                  .flag("isActive", true)
                  .take());
    writer.put("stockBalances", co,
              Vals{"stockBalances"}.set("id", id + "@gd-main").set("productId", id).set("godownId", std::string{"gd-main"}).set("quantity", 50.0).take());
    // Marked as not serial for every category, in line with trackSerial above, so phones too are
    // billed in quantities of 1 to 6.
    items.push_back({id, price, cat.gst, cat.hsn, cat.service, false});
    rows += 2;
  }
  std::vector<std::string> customers;
  // Half as many customers as items, but at least one: with N = 1 the division gives 0, and
  // picking a customer for a bill from an empty list would divide by zero.
  for (std::int64_t i = 1; i <= std::max<std::int64_t>(1, n / 2); ++i) {
    const State& s = STATES[static_cast<std::size_t>(i) % STATES.size()];
    const std::string id = "cust-" + pad(i, 7);
    // The last name moves on only every seventh customer, which varies the pairings, and the
    // number at the end keeps each name distinct.
    writer.put("customers", co,
              Vals{"customers"}
                  .set("id", id)
                  .set("customerName", FIRST[static_cast<std::size_t>(i) % FIRST.size()] + " " +
                                           LAST[static_cast<std::size_t>(i / 7) % LAST.size()] + " " + std::to_string(i))
                  .set("phone", "9" + pad(100000000 + i, 9))
                  .set("state", std::string{s.name})
                  .set("stateCode", std::string{s.code})
                  .set("city", std::string{s.city})
                  .set("creditLimit", 50000.0)
                  .take());
    customers.push_back(id);
    ++rows;
  }
  // Two bills for each item, with two to five lines each: N = 1000 gives 2000 bills and about 7000
  // lines. The oldest is at most 89.2 days back, so all of them fall inside the 90-day window.
  rows += invoices(db, writer, rng, {co, "inv", static_cast<int>(2 * n), 89, 2, 5, false}, items, customers, nullptr);
  counter(db, co, "invoice", 2 * n + 1);
  return rows;
}

}  // namespace

// The name is checked in full before the database is touched, so a bad one throws and leaves it
// unchanged.
SeedResult seed(SqliteConnection& db, const std::string& name, const std::string& password) {
  std::int64_t scaleN = 0;
  if (name.rfind("scale:", 0) == 0) {
    try {
      std::size_t used = 0;
      scaleN = std::stoll(name.substr(6), &used);
      // The parser stops quietly at the first character that is not a digit, so the count used is
      // compared with the whole length: "12x" uses 2 of 3 and is refused. This throw is caught
      // just below, so every bad N gives the same message.
      if (used != name.size() - 6 || scaleN < 1) throw std::invalid_argument{name};
    } catch (const std::exception&) {
      throw std::invalid_argument{"--seed scale:N needs a positive whole N"};
    }
  } else if (name != "demo") {
    throw std::invalid_argument{"--seed must be demo or scale:N"};
  }
  // The time covers the inserts, the index rebuild, the commit and the return to write-ahead mode.
  const auto start = std::chrono::steady_clock::now();
  SeedResult result;
  result.what = name;
  // Into a new file in one transaction: straight into the file under a
  // rollback journal, which for pages the file did not have holds nothing,
  // rather than through the write-ahead log, which would grow as large as the
  // file and be searched on every page read of the transaction. The commit
  // syncs the file; the service then runs in write-ahead mode as ever.
  db.exec("PRAGMA journal_mode = DELETE;");
  // The journal mode is set before and after this block because SQLite does not switch to or from
  // write-ahead mode inside a transaction.
  db.withTransaction([&] {
    // The secondary indexes are set aside while the rows go in and built again
    // once they are all there: sorting a full table costs far less than keeping
    // an index in order through millions of inserts. Keys stay throughout.
    const std::vector<Row> indexes =
        db.getAll("SELECT name, sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL;");
    // Dropping an index also removes its row from sqlite_master, so the SQL needed to build it
    // again must already be in memory. The indexes SQLite makes for keys and unique columns have
    // no SQL text and cannot be dropped, which is why the query leaves them out.
    for (const Row& index : indexes) db.exec("DROP INDEX " + *index.text("name") + ";");
    // Companies and users go in first, so the rows that follow name companies that exist.
    people(db, password);
    SeedWriter writer{db};
    // Zero can only mean demo here, since a scale below 1 has been refused above.
    result.rows = scaleN ? scale(db, writer, scaleN) : demo(db, writer);
    // Rows still held by the writer must reach the tables before the indexes are built and the
    // transaction ends.
    writer.flush();
    for (const Row& index : indexes) db.exec(*index.text("sql") + ";");
    // Written in the same transaction as the rows, so the seed's name is committed together with
    // the data it describes.
    setMeta(db, "seed", name);
  });
  db.exec("PRAGMA journal_mode = WAL;");
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return result;
}

}  // namespace kovo::standin
