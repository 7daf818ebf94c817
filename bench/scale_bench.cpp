// A million items: the first sync of a `scale:N` account end to end (the
// search index built at its end included), the product search over the
// pickers' needle table, a scanned barcode looked up as the till looks up a
// scan, and a sync that pulls nothing.
// Minutes long, so `./dev bench` runs it only when named.
#include <algorithm>
#include <fstream>
#include <random>

#include "bench/bench_util.h"
#include "bench/mirror.h"
#include "bench/needles.h"
#include "core/records/queries.h"
#include "core/store/search_tables.h"
#include "tests/fakes/standin_process.h"
#include "tests/fakes/till_harness.h"

namespace {

using namespace kovo;

const int ITEMS = std::getenv("KOVO_BENCH_ITEMS") ? std::atoi(std::getenv("KOVO_BENCH_ITEMS")) : 1000000;
constexpr int ROUNDS = 5;

double peakRssMb() {
  std::ifstream status{"/proc/self/status"};
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// Per needle, the best of interleaved rounds (the machine's other work only ever adds time).
std::vector<double> bestTimes(const std::vector<std::string>& needles,
                              const std::function<void(const std::string&)>& run) {
  std::vector<double> best(needles.size(), 1e300);
  for (int round = 0; round < ROUNDS; ++round)
    for (std::size_t i = 0; i < needles.size(); ++i)
      best[i] = std::min(best[i], bench::secondsOf([&] { run(needles[i]); }) * 1000.0);
  return best;
}

// The seed's barcodes are "89" and the item number in 11 digits.
std::string barcodeOf(std::int64_t item) {
  std::string digits = std::to_string(item);
  return "89" + std::string(11 - digits.size(), '0') + digits;
}

}  // namespace

int main() {
  testing::StandinProcess standin{bench::scaleStandin(ITEMS)};
  testing::Till till{standin.origin()};
  const std::string device = till.signInAndRegister("owner@demo.test", "test-pass-1");

  std::int64_t rows = 0;
  const double syncSeconds = bench::secondsOf([&] {
    for (;;) {
      const SyncOutcome outcome = till.sync(device, std::chrono::minutes{30});
      if (outcome.error) throw std::runtime_error{*outcome.error};
      rows += outcome.pulled;
      if (!outcome.more) break;
    }
  });
  SqliteConnection& db = till.db();
  if (!searchIndexReady(db)) throw std::runtime_error{"the search index was not built at the end of the sync"};

  const auto products =
      bestTimes(bench::PRODUCT_NEEDLES, [&](const std::string& n) { searchProducts(db, n, 12); });

  // Scans spread over the catalogue, and a few codes it does not hold.
  std::mt19937 random{1000000};
  std::vector<std::string> scans;
  for (int i = 0; i < 200; ++i) scans.push_back(barcodeOf(std::uniform_int_distribution<std::int64_t>{1, ITEMS}(random)));
  for (int i = 0; i < 10; ++i) scans.push_back(barcodeOf(ITEMS + 1 + i));
  for (std::size_t i = 0; i < 200; ++i)
    if (!productByCode(db, scans[i])) throw std::runtime_error{"barcode " + scans[i] + " not found"};
  const auto barcodes = bestTimes(scans, [&](const std::string& code) { productByCode(db, code); });

  // A sync with nothing to push or pull: the median of a few.
  std::vector<double> noop;
  for (int i = 0; i < 5; ++i)
    noop.push_back(bench::secondsOf([&] {
                     const SyncOutcome outcome = till.sync(device);
                     if (outcome.error) throw std::runtime_error{"the delta sync failed: " + *outcome.error};
                     if (outcome.pulled != 0) throw std::runtime_error{"the delta sync pulled rows"};
                   }) *
                   1000.0);
  std::sort(noop.begin(), noop.end());

  if (std::getenv("KOVO_BENCH_VERBOSE"))
    for (std::size_t i = 0; i < bench::PRODUCT_NEEDLES.size(); ++i)
      std::printf("product %-16s %8.3f ms\n", bench::PRODUCT_NEEDLES[i].c_str(), products[i]);

  bench::figure("scale_rows", static_cast<double>(rows), "rows");
  bench::figure("scale_first_sync_s", syncSeconds, "s");
  bench::figure("scale_first_sync_rows_per_s", rows / syncSeconds, "rows/s");
  bench::figure("scale_peak_rss_mb", peakRssMb(), "MB");
  bench::figure("scale_search_products_p99_ms", bench::p99(products), "ms");
  bench::figure("scale_barcode_p99_ms", bench::p99(barcodes), "ms");
  bench::figure("scale_noop_delta_sync_ms", noop[noop.size() / 2], "ms");
  return 0;
}
