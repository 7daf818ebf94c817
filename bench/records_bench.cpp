// The pickers' searches, the invoice list and the stock summary on a large
// mirror: a till synced from the stand-in's scale seed. The pickers search on
// every keystroke, so the needles are what a cashier types: the first letters
// of a name, a word, part of an SKU, a full barcode, phone digits. The
// invoice list is searched at each keystroke of a few typed texts under each
// of its four filters (everything, outstanding, overdue, paid).
//
// The mirror and its settings are bench/mirror.h's.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>

#include "bench/bench_util.h"
#include "bench/needles.h"
#include "bench/mirror.h"
#include "core/records/queries.h"
#include "tests/fakes/virtual_clock.h"

namespace {

using namespace kovo;
using bench::CUSTOMER_NEEDLES;
using bench::INVOICE_NEEDLES;
using bench::PRODUCT_NEEDLES;

constexpr int ROUNDS = 5;
// Runs of the stock summary its p99 is taken over.
constexpr int STOCK_RUNS = 100;

double msOf(const std::function<void()>& work) { return bench::secondsOf(work) * 1000.0; }

// Per needle, the best of interleaved rounds (the machine's other work only
// ever adds time); gives those bests.
std::vector<double> bestTimes(const std::vector<std::string>& needles,
                              const std::function<void(const std::string&)>& run) {
  std::vector<double> best(needles.size(), 1e300);
  for (int round = 0; round < ROUNDS; ++round)
    for (std::size_t i = 0; i < needles.size(); ++i) best[i] = std::min(best[i], msOf([&] { run(needles[i]); }));
  return best;
}

template <class R>
std::vector<std::string> idsOf(const std::vector<R>& rows) {
  std::vector<std::string> ids;
  for (const auto& r : rows) ids.push_back(r.id);
  return ids;
}

void mustAgree(bool same, const std::string& what, const std::string& needle) {
  if (!same) throw std::runtime_error{what + " differs from the plain statement for \"" + needle + "\""};
}

}  // namespace

int main() {
  testing::TempDir scratch;
  const std::filesystem::path folder = bench::mirrorFolder(scratch);

  Database database;
  database.configureDb(openSqlite(folder));
  SqliteConnection& db = database.getDb();
  asio::io_context io;
  testing::VirtualClock clock{io};

  // The plain statement and the indexed path give the same rows for every needle.
  for (const auto& n : PRODUCT_NEEDLES)
    mustAgree(idsOf(searchProducts(db, n, 12)) == idsOf(searchProductsPlain(db, n, 12)), "searchProducts", n);
  for (const auto& n : CUSTOMER_NEEDLES)
    mustAgree(idsOf(searchCustomers(db, n, 20)) == idsOf(searchCustomersPlain(db, n, 20)), "searchCustomers", n);
  for (const auto& n : INVOICE_NEEDLES) {
    const InvoiceListOpts opts{.q = n, .status = "", .limit = 300};
    mustAgree(idsOf(listInvoices(db, clock, opts)) == idsOf(listInvoicesPlain(db, clock, opts)), "listInvoices", n);
  }

  // The filters of the invoices screen's "Show" choice.
  const std::vector<std::string> filters = {"", STATUS_UNPAID, STATUS_OVERDUE, "PAID"};
  const std::vector<std::string> keystrokes = bench::keystrokesOf(bench::INVOICE_TYPED);
  for (const auto& status : filters)
    for (const auto& n : keystrokes) {
      const InvoiceListOpts opts{.q = n, .status = status, .limit = 300};
      mustAgree(idsOf(listInvoices(db, clock, opts)) == idsOf(listInvoicesPlain(db, clock, opts)),
                "listInvoices (" + status + ")", n);
    }

  const auto products = bestTimes(PRODUCT_NEEDLES, [&](const std::string& n) { searchProducts(db, n, 12); });
  const auto customers = bestTimes(CUSTOMER_NEEDLES, [&](const std::string& n) { searchCustomers(db, n, 20); });
  const auto productsPlain = bestTimes(PRODUCT_NEEDLES, [&](const std::string& n) { searchProductsPlain(db, n, 12); });
  const auto customersPlain =
      bestTimes(CUSTOMER_NEEDLES, [&](const std::string& n) { searchCustomersPlain(db, n, 20); });
  const auto invoices = bestTimes(INVOICE_NEEDLES, [&](const std::string& n) {
    listInvoices(db, clock, InvoiceListOpts{.q = n, .status = "", .limit = 300});
  });
  std::vector<double> typed;
  for (const auto& status : filters) {
    const auto times = bestTimes(keystrokes, [&](const std::string& n) {
      listInvoices(db, clock, InvoiceListOpts{.q = n, .status = status, .limit = 300});
    });
    typed.insert(typed.end(), times.begin(), times.end());
  }
  double stock = 1e300;
  for (int round = 0; round < ROUNDS; ++round) stock = std::min(stock, msOf([&] { stockInGodown(db, std::nullopt); }));
  // Every godown, no search, the default limit: the stock screen as it opens.
  std::vector<double> stockRuns;
  for (int run = 0; run < STOCK_RUNS; ++run) stockRuns.push_back(msOf([&] { stockInGodown(db, std::nullopt); }));

  std::vector<double> fast = products, plain = productsPlain;
  fast.insert(fast.end(), customers.begin(), customers.end());
  plain.insert(plain.end(), customersPlain.begin(), customersPlain.end());

  if (std::getenv("KOVO_BENCH_VERBOSE")) {
    for (std::size_t i = 0; i < PRODUCT_NEEDLES.size(); ++i)
      std::printf("product %-16s %8.3f ms  plain %8.3f ms\n", PRODUCT_NEEDLES[i].c_str(), products[i],
                  productsPlain[i]);
    for (std::size_t i = 0; i < CUSTOMER_NEEDLES.size(); ++i)
      std::printf("customer %-16s %8.3f ms  plain %8.3f ms\n", CUSTOMER_NEEDLES[i].c_str(), customers[i],
                  customersPlain[i]);
    for (std::size_t i = 0; i < INVOICE_NEEDLES.size(); ++i)
      std::printf("invoices %-16s %8.3f ms\n", INVOICE_NEEDLES[i].c_str(), invoices[i]);
    for (std::size_t f = 0; f < filters.size(); ++f)
      for (std::size_t i = 0; i < keystrokes.size(); ++i)
        std::printf("typed %-8s %-16s %8.3f ms\n", filters[f].empty() ? "(all)" : filters[f].c_str(),
                    keystrokes[i].c_str(), typed[f * keystrokes.size() + i]);
  }

  bench::figure("search_products_p99_ms", bench::p99(products), "ms");
  bench::figure("search_customers_p99_ms", bench::p99(customers), "ms");
  bench::figure("list_invoices_p99_ms", bench::p99(invoices), "ms");
  bench::figure("invoice_list_typed_p99_ms", bench::p99(typed), "ms");
  bench::figure("stock_all_godowns_ms", stock, "ms");
  bench::figure("stock_all_godowns_p99_ms", bench::p99(stockRuns), "ms");
  bench::figure("search_speedup_vs_plain", bench::p99(plain) / bench::p99(fast), "ratio");
  return 0;
}
