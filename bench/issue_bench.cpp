// Issuing a bill at the counter with the line down: the one core call that
// checks the bill, mints its number and queues it with a durable commit, for
// a 20-line bill on a mirror synced from the stand-in's scale seed, holding a
// year of this till's own bills. The outbox grows as the bills queue, as it
// does on a long day offline. Then the same with the line up and the push
// hanging (the bill must not wait on it), and how long, on the till's own
// timers, the queue takes to reach the office once a service failing its
// pushes with 503 for 10 s recovers.
#include <asio/io_context.hpp>
#include <chrono>
#include <random>

#include "bench/bench_util.h"
#include "bench/mirror.h"
#include "core/app/ids.h"
#include "core/net/curl_transport.h"
#include "core/session/issue.h"
#include "core/session/session.h"
#include "tests/fakes/loop_driver.h"
#include "tests/fakes/virtual_clock.h"

namespace {

using namespace kovo;

constexpr int BILLS = 400;
constexpr int HANGING_BILLS = 200;
constexpr int LINES = 20;
constexpr int OWN_BILLS = 50'000;

}  // namespace

int main() {
  testing::TempDir scratch;
  const std::filesystem::path mirror = bench::mirrorFolder(scratch);
  const std::filesystem::path data = scratch.path() / "till";
  std::filesystem::create_directories(data);
  std::filesystem::copy_file(mirror / DB_FILENAME, data / DB_FILENAME);

  // A service of the same company to sign in to and take a series from. Its
  // health check says down, so every bill is queued on this computer, and
  // its pull fails, so the sign-in's sync leaves the mirror as it was.
  testing::StandinOptions options;
  options.seed = "scale:10";
  testing::StandinProcess standin{options};
  standin.admin("POST", "/__admin/health", {{"up", false}});
  standin.admin("POST", "/__admin/drop", {{"path", "/api/v1/sync/pull"}});

  asio::io_context io;
  testing::VirtualClock clock{io};
  Database database;
  auto transport = std::make_shared<CurlTransport>(io, HttpScope{standin.origin()});
  ApiClient api{database, clock, apiBaseOf(standin.origin()),
                std::make_unique<SodiumSecretBox>(keyFromFile(scratch.path() / "token.key"))};
  Session session{io.get_executor(), database, api, clock, openSqlite(data), transport};
  session.start();
  testing::drive(io, session.signIn("owner@demo.test", "test-pass-1"));
  if (!session.state().seriesCode) throw std::runtime_error{"the till was not given a series"};
  if (session.state().online) throw std::runtime_error{"the till should be offline"};
  if (database.getDb().getFirst("SELECT count(*) AS n FROM products;")->integer("n") < bench::benchItems() / 2)
    throw std::runtime_error{"the mirror was not kept"};

  // A year of this till's own bills come back from the office: minting looks
  // for the highest of its series among them before every bill.
  const std::string series = *session.state().seriesCode;
  const std::string prefix = "INV-" + std::to_string(clock.localYear()) + "-" + series + "-";
  database.getDb().withTransaction([&] {
    for (int n = 1; n <= OWN_BILLS; ++n) {
      std::string digits = std::to_string(n);
      if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
      database.getDb().run("INSERT INTO invoices (id, invoice_number) VALUES (?, ?);",
                           {"own-" + std::to_string(n), prefix + digits});
    }
  });

  std::vector<std::string> products;
  for (const Row& r : database.getDb().getAll(
           "SELECT id FROM products WHERE is_active = 1 AND is_service = 0 AND track_serial = 0 LIMIT 2000;"))
    products.push_back(*r.text("id"));
  const std::string customer =
      *database.getDb().getFirst("SELECT id FROM customers ORDER BY id LIMIT 1;")->text("id");
  std::mt19937 rng{20261216};
  std::uniform_int_distribution<std::size_t> pick(0, products.size() - 1);

  // Serves the loop in real time until `done` holds (false after 60 s).
  const auto until = [&](auto done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{60};
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      io.restart();
      io.run_for(std::chrono::milliseconds{2});
    }
    return true;
  };
  const auto billOf = [&] {
    IssueRequest request;
    request.clientKey = newUuid();
    request.bill.customerId = customer;
    for (int l = 0; l < LINES; ++l) {
      BillLineInput line;
      line.productId = products[pick(rng)];
      line.quantity = 1 + l % 3;
      line.rate = 99.5 + l;
      line.gstRate = 18;
      request.bill.lines.push_back(line);
    }
    return request;
  };
  // Timed on the loop, around the call alone, as the bridge runs it.
  const auto issueTimed = [&](std::vector<double>& into) {
    auto timed = [&](IssueRequest r) -> asio::awaitable<IssuedBill> {
      const auto start = std::chrono::steady_clock::now();
      IssuedBill bill = co_await issueInvoice(session, database, clock, std::move(r));
      into.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      co_return bill;
    };
    const IssuedBill issued = testing::drive(io, timed(billOf()));
    if (!issued.save.accepted || !issued.save.queuedOnly) throw std::runtime_error{"a bill was not queued"};
  };

  // The floor under every figure here: one durable commit of one small row
  // on the same file, taken between the bills.
  std::vector<double> ms, floorMs;
  for (int b = 0; b < BILLS; ++b) {
    floorMs.push_back(1000 * bench::secondsOf([&] { database.setMeta("bench.floor", std::to_string(b)); }));
    issueTimed(ms);
  }

  // The line comes back and the push hangs: the sync the probe starts holds
  // its first batch, and every bill's own sync waits behind it.
  standin.admin("POST", "/__admin/hang", {{"path", "/api/v1/sync/push"}});
  standin.admin("POST", "/__admin/health", {{"up", true}});
  clock.advance(OFFLINE_PROBE_MS);
  if (!until([&] { return session.state().online && session.state().pushing; }))
    throw std::runtime_error{"the push did not start"};
  std::vector<double> hangingMs;
  for (int b = 0; b < HANGING_BILLS; ++b) issueTimed(hangingMs);

  // The hang ends and the service fails every push with 503 for 10 s; the
  // loop is not served between the faults, so the till sends nothing in
  // between. The pull stays cut off throughout.
  standin.admin("POST", "/__admin/clear");
  standin.admin("POST", "/__admin/drop", {{"path", "/api/v1/sync/pull"}});
  standin.admin("POST", "/__admin/status", {{"path", "/api/v1/sync/push"}, {"status", 503}});
  // Each step of the till's clock gives the answers on the way (a probe's
  // among them) a moment of real time to arrive before the next.
  const auto settle = [&] {
    io.restart();
    io.run_for(std::chrono::milliseconds{5});
    if (!until([&] { return !session.state().syncing; })) throw std::runtime_error{"a sync did not end"};
  };
  // The bills reach the office when the service has answered for each: this
  // stand-in's catalogue is not the mirror's, so it refuses most of them.
  const auto unanswered = [&] {
    return *database.getDb()
                .getFirst("SELECT count(*) AS n FROM outbox WHERE status = 'pending' AND attempts = 0;")
                ->integer("n");
  };
  settle();
  if (unanswered() == 0) throw std::runtime_error{"the queue was answered before the failures"};
  for (int step = 0; step < 100; ++step) {
    clock.advance(std::chrono::milliseconds{100});
    settle();
  }
  standin.admin("POST", "/__admin/clear");
  standin.admin("POST", "/__admin/drop", {{"path", "/api/v1/sync/pull"}});
  int recoverySteps = 0;
  for (; unanswered() > 0 && recoverySteps < 1200; ++recoverySteps) {
    clock.advance(std::chrono::milliseconds{100});
    settle();
  }
  if (unanswered() > 0) throw std::runtime_error{"the queue did not reach the office after the recovery"};
  session.stop();
  if (std::getenv("KOVO_BENCH_VERBOSE")) {
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    std::printf("issue: median %.3f, p90 %.3f, worst five %.3f %.3f %.3f %.3f %.3f ms\n", sorted[sorted.size() / 2],
                sorted[sorted.size() * 9 / 10], sorted[sorted.size() - 1], sorted[sorted.size() - 2],
                sorted[sorted.size() - 3], sorted[sorted.size() - 4], sorted[sorted.size() - 5]);
  }
  bench::figure("issue_bill_p99_ms", bench::p99(ms), "ms");
  bench::figure("issue_bill_hanging_push_p99_ms", bench::p99(hangingMs), "ms");
  bench::figure("drain_after_recovery_s", recoverySteps / 10.0, "s");
  bench::figure("durable_commit_p99_ms", bench::p99(floorMs), "ms");
  return 0;
}
