// The session against the real stand-in over loopback, with time moved by
// hand: boot with and without the service, the probe and the timer, sign-in
// and sign-out, company switches, device registration, saves and retries.
#include "core/session/session.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>

#include "core/app/ids.h"
#include "core/app/validation.h"
#include "core/net/curl_transport.h"
#include "core/records/numbering.h"
#include "core/records/payloads.h"
#include "core/records/queries.h"
#include "core/session/issue.h"
#include "core/store/entities.h"
#include "core/store/search_tables.h"
#include "core/sync/ops.h"
#include "core/sync/outbox.h"
#include "tests/fakes/damaged_file.h"
#include "tests/fakes/faulty_disk.h"
#include "tests/fakes/loop_driver.h"
#include "tests/fakes/standin_process.h"
#include "tests/fakes/temp_dir.h"
#include "tests/fakes/virtual_clock.h"

namespace kovo {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* PASSWORD = "test-pass-1";

// One till process: its data folder, loop, clock, client and session. A
// second Till over the same folder is the same machine started again.
struct Till {
  Till(const std::string& origin, const std::filesystem::path& folder, SqliteOpener opener = {})
      : transport{std::make_shared<CurlTransport>(io, HttpScope{origin})},
        api{database, clock, apiBaseOf(origin), std::make_unique<SodiumSecretBox>(keyFromFile(folder / "token.key"))},
        session{io.get_executor(), database, api, clock, opener ? opener : openSqlite(folder / "data"), transport} {
    session.subscribe([this](const SessionState& s) {
      ++notices;
      heard = s;
    });
  }

  // Serves the loop (real network completions, no virtual time) until `done`
  // holds; false after 10 s of real time.
  template <class P>
  bool until(P done) {
    const auto deadline = std::chrono::steady_clock::now() + testing::hangLimit(10s);
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      io.restart();
      io.run_for(5ms);
    }
    return true;
  }
  void serve(std::chrono::milliseconds d) {
    const auto end = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < end) {
      io.restart();
      io.run_for(5ms);
    }
  }
  template <class T>
  T run(asio::awaitable<T> work) {
    return testing::drive(io, std::move(work));
  }
  SqliteConnection& db() { return database.getDb(); }
  std::int64_t count(const std::string& table) {
    return *db().getFirst("SELECT COUNT(*) AS n FROM " + table + ";")->integer("n");
  }
  const SessionState& state() const { return session.state(); }

  asio::io_context io;
  testing::VirtualClock clock{io};
  Database database;
  std::shared_ptr<CurlTransport> transport;
  ApiClient api;
  Session session;
  int notices = 0;
  SessionState heard;
};

class SessionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { standin = new testing::StandinProcess{}; }
  static void TearDownTestSuite() { delete standin; }
  void SetUp() override { standin->admin("POST", "/__admin/clear"); }

  std::unique_ptr<Till> startTill() {
    auto till = std::make_unique<Till>(standin->origin(), dir.path());
    till->session.start();
    return till;
  }
  // A till signed in to the demo company and synced once, then closed; the
  // next startTill() finds its token and mirror.
  void signedInBefore(const std::string& email = "owner@demo.test") {
    auto till = startTill();
    ASSERT_TRUE(till->until([&] { return till->state().online && !till->state().syncing; }));
    till->run(till->session.signIn(email, PASSWORD));
    ASSERT_TRUE(till->state().signedIn);
    ASSERT_TRUE(till->until([&] { return !till->state().syncing; }));
    till->session.stop();
  }
  void health(bool up) { standin->admin("POST", "/__admin/health", {{"up", up}}); }
  int pulls() { return standin->admin("GET", "/__admin/counters")["pullRequests"].get<int>(); }
  int pushes() { return standin->admin("GET", "/__admin/counters")["pushRequests"].get<int>(); }
  // Opens the till's file in `data` through the disk that fails on demand.
  static SqliteOpener faultyDisk(const std::filesystem::path& data) {
    testing::FaultyDisk::install();
    return [data](const std::string& name) {
      std::filesystem::create_directories(data);
      return std::make_unique<SqliteConnection>((data / name).string(), testing::FaultyDisk::VFS);
    };
  }
  std::string queueCustomer(Till& till, const std::string& name) {
    return enqueue(till.db(), till.clock, "customer.create", json{{"id", newUuid()}, {"customerName", name}});
  }

  // A one-line bill to the first customer of the mirror, under a new key.
  IssueRequest billFrom(Till& till) {
    const auto product = till.db().getFirst(
        "SELECT id FROM products WHERE is_active = 1 AND is_service = 0 AND track_serial = 0 ORDER BY id LIMIT 1;");
    const auto customer = till.db().getFirst("SELECT id FROM customers ORDER BY id LIMIT 1;");
    EXPECT_TRUE(product && customer);
    IssueRequest r;
    r.clientKey = newUuid();
    r.bill.customerId = customer ? *customer->text("id") : "";
    BillLineInput line;
    line.productId = product ? *product->text("id") : "";
    line.quantity = 1;
    line.rate = 250;
    line.gstRate = 18;
    r.bill.lines.push_back(line);
    return r;
  }
  // Signs the started till in once the service answers, and lets its sync end.
  void signInOnline(Till& till) {
    ASSERT_TRUE(till.until([&] { return till.state().online; }));
    till.run(till.session.signIn("owner@demo.test", PASSWORD));
    ASSERT_TRUE(till.until([&] { return !till.state().syncing; }));
  }
  // Moves the till's clock and lets whatever that starts run to its end.
  void step(Till& till, Millis d) {
    till.clock.advance(d);
    till.serve(30ms);
    ASSERT_TRUE(till.until([&] { return !till.state().syncing; }));
  }

  static testing::StandinProcess* standin;
  testing::TempDir dir;
};
testing::StandinProcess* SessionTest::standin = nullptr;

TEST(SessionRules, IdentifierAndSignOutWording) {
  struct Case {
    const char* typed;
    const char* sent;
  };
  for (const Case& c : std::vector<Case>{{"  Owner@Demo.TEST ", "owner@demo.test"},
                                         {" 98765 00001 ", "98765 00001"},
                                         {"+91-98765-00001", "+91-98765-00001"}})
    EXPECT_EQ(normaliseIdentifier(c.typed), c.sent) << c.typed;
  EXPECT_EQ(unsyncedWorkMessage(1),
            "1 unsynced entry would be lost. Connect to the internet and let the queue empty first.");
  EXPECT_EQ(unsyncedWorkMessage(3),
            "3 unsynced entries would be lost. Connect to the internet and let the queue empty first.");
}

TEST_F(SessionTest, AStoredTokenSignsInAtOnceAndTheFirstProbeDecidesTheSync) {
  signedInBefore();
  const int pullsBefore = pulls();

  // Service down: signed in from what is stored, no sync, the mirror readable.
  health(false);
  {
    auto till = startTill();
    EXPECT_TRUE(till->state().ready);
    EXPECT_TRUE(till->state().signedIn);
    EXPECT_TRUE(till->state().companyName);
    EXPECT_TRUE(till->state().seriesCode);
    // The role stored at sign-in comes back with the record, for the forms' role rules.
    EXPECT_EQ(till->state().userRole, "OWNER");
    till->serve(300ms);
    EXPECT_FALSE(till->state().online);
    EXPECT_EQ(pulls(), pullsBefore);
    EXPECT_GT(till->count("products"), 0);
    // The timer fires while the probe says down: nothing happens.
    till->clock.advance(SYNC_MS);
    till->serve(300ms);
    EXPECT_EQ(pulls(), pullsBefore);

    // The probe flips to up: a sync starts within that tick.
    health(true);
    till->clock.advance(OFFLINE_PROBE_MS);
    // The stored lastSyncAt is already set: wait for the pull itself.
    ASSERT_TRUE(till->until([&] { return till->state().online && pulls() > pullsBefore && !till->state().syncing; }));
    // Up to up starts none.
    const int afterFlip = pulls();
    till->clock.advance(PROBE_MS);
    till->serve(300ms);
    EXPECT_EQ(pulls(), afterFlip);
    till->session.stop();
  }

  // Service up at start: the first probe (at once) starts a sync, no 120 s wait.
  const int beforeStart = pulls();
  auto till = startTill();
  ASSERT_TRUE(till->until([&] { return pulls() > beforeStart && !till->state().syncing; }));
  EXPECT_FALSE(till->state().syncError) << *till->state().syncError;
  // Every change reaches listeners, coalesced: the last notice is the record.
  till->serve(50ms);
  EXPECT_GT(till->notices, 0);
  EXPECT_EQ(json(till->heard), json(till->state()));
  till->session.stop();
}

TEST_F(SessionTest, SignInWithoutATokenStoresNothing) {
  auto till = startTill();
  standin->admin("POST", "/__admin/status", {{"path", "/api/v1/auth/login"}, {"status", 200}, {"body", "{}"}});
  try {
    till->run(till->session.signIn("owner@demo.test", PASSWORD));
    FAIL() << "sign-in passed";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Sign-in did not return a session.");
  }
  EXPECT_FALSE(till->state().signedIn);
  EXPECT_FALSE(till->api.getToken());
  EXPECT_FALSE(till->database.getMeta(META.token));
  till->session.stop();
}

TEST_F(SessionTest, AnotherCompanyWipesTheMirrorAndTheSeriesBeforeRegistering) {
  signedInBefore("owner@demo.test");
  auto till = startTill();
  const auto oldDevice = till->state().deviceId;
  const auto oldName = till->state().companyName;
  ASSERT_TRUE(oldDevice);
  ASSERT_TRUE(till->until([&] { return till->state().online && !till->state().syncing; }));
  ASSERT_NO_THROW(till->session.signOut());
  EXPECT_FALSE(till->state().signedIn);
  EXPECT_EQ(till->state().deviceId, oldDevice);  // sign-out keeps the device

  // The new company's registration is refused: the machine must stay without
  // a series rather than keep the old one, and show no old company name.
  standin->admin("POST", "/__admin/status",
                 {{"path", "/api/v1/sync/devices"}, {"status", 403}, {"body", R"({"error":"No devices left"})"}});
  standin->admin("POST", "/__admin/latency", {{"path", "/api/v1/auth/me"}, {"ms", 1500}});
  auto signIn = std::make_unique<testing::Pending<void>>(till->io, till->session.signIn("owner@other.test", PASSWORD));
  ASSERT_TRUE(till->until([&] { return till->state().signedIn; }));
  EXPECT_FALSE(till->state().deviceId);
  EXPECT_FALSE(till->state().seriesCode);
  EXPECT_FALSE(till->state().companyName);  // not the previous company's, while /auth/me is unanswered
  EXPECT_EQ(till->count("products"), 0);
  EXPECT_THROW(signIn->get(), ApiError);
  EXPECT_FALSE(till->state().seriesCode);
  EXPECT_NE(till->state().companyName, oldName);
  EXPECT_TRUE(till->state().companyName);

  // Registered at last: a new id and series, not the old ones.
  standin->admin("POST", "/__admin/clear");
  const auto device = till->run(till->session.ensureDevice());
  ASSERT_TRUE(device);
  EXPECT_NE(device, oldDevice);
  EXPECT_TRUE(till->state().seriesCode);
  till->session.stop();
}

TEST_F(SessionTest, RegistrationOfflineUsesTheStoredIdOrSkipsTheCycle) {
  signedInBefore();
  auto till = startTill();
  ASSERT_TRUE(till->until([&] { return !till->state().syncing && till->state().online; }));
  const auto stored = till->state().deviceId;
  standin->admin("POST", "/__admin/drop", {{"path", "/api/v1/sync/devices"}});
  EXPECT_EQ(till->run(till->session.ensureDevice()), stored);

  // No id stored and the service unreachable: the sync ends without a cycle
  // and leaves syncError alone.
  till->database.setMeta(META.deviceId, std::nullopt);
  till->session.stop();
  till.reset();
  till = startTill();
  const int before = pulls();
  health(false);
  standin->admin("POST", "/__admin/drop", {{"path", "/api/v1/sync/devices"}});
  till->run(till->session.sync());
  EXPECT_EQ(pulls(), before);
  EXPECT_FALSE(till->state().syncError);
  EXPECT_FALSE(till->state().syncing);
  till->session.stop();
}

TEST_F(SessionTest, SignOutIsRefusedWhileWorkIsQueued) {
  signedInBefore();
  auto till = startTill();
  health(false);
  queueCustomer(*till, "A");
  try {
    till->session.signOut();
    FAIL() << "sign-out passed";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string{e.what()}, unsyncedWorkMessage(1));
  }
  queueCustomer(*till, "B");
  const std::string failed = queueCustomer(*till, "C");
  till->db().run("UPDATE outbox SET status = 'failed' WHERE request_id = ?;", {failed});
  EXPECT_THROW(till->session.signOut(), std::runtime_error);
  EXPECT_TRUE(till->state().signedIn);
  EXPECT_TRUE(till->api.getToken());

  // Retry while offline: both counted back, no sync.
  const std::string failed2 = queueCustomer(*till, "D");
  till->db().run("UPDATE outbox SET status = 'failed', attempts = 5 WHERE request_id = ?;", {failed2});
  const int before = pushes();
  EXPECT_EQ(till->run(till->session.retryQueue()), 2);
  EXPECT_EQ(till->state().queue.failed, 0);
  EXPECT_EQ(till->state().queue.pending, 4);
  EXPECT_EQ(pushes(), before);
  till->session.stop();
}

TEST_F(SessionTest, A401SignsOutAndKeepsTheQueue) {
  signedInBefore();
  auto till = startTill();
  ASSERT_TRUE(till->until([&] { return !till->state().syncing && till->state().online; }));
  queueCustomer(*till, "Kept");
  standin->admin("POST", "/__admin/status",
                 {{"path", "/api/v1/sync/push"}, {"status", 401}, {"body", R"({"error":"Session expired"})"}});
  till->run(till->session.sync());
  EXPECT_FALSE(till->state().signedIn);
  EXPECT_FALSE(till->api.getToken());
  EXPECT_EQ(till->count("outbox"), 1);
  // The periodic sync has stopped.
  standin->admin("POST", "/__admin/clear");
  const int before = pushes();
  till->clock.advance(SYNC_MS * 2);
  till->serve(300ms);
  EXPECT_EQ(pushes(), before);
  till->session.stop();
}

TEST_F(SessionTest, SaveOutcomes) {
  signedInBefore();
  auto till = startTill();
  ASSERT_TRUE(till->until([&] { return !till->state().syncing && till->state().online; }));
  const json customer{{"id", newUuid()}, {"customerName", "Saved Online"}};

  // Online and applied.
  SaveResult applied = till->run(till->session.save("customer.create", customer));
  EXPECT_TRUE(applied.accepted);
  EXPECT_FALSE(applied.queuedOnly);
  EXPECT_EQ(till->state().queue.pending, 0);

  // Refused by the service.
  standin->admin("POST", "/__admin/refuse-ops", {{"op", "customer.create"}, {"error", "Party limit reached"}});
  json refusedPayload{{"id", newUuid()}, {"customerName", "Refused"}};
  SaveResult refused = till->run(till->session.save("customer.create", refusedPayload));
  EXPECT_FALSE(refused.accepted);
  EXPECT_EQ(refused.error, "Party limit reached");
  standin->admin("POST", "/__admin/clear");
  till->db().run("DELETE FROM outbox;");

  // Past the save wait: queued only; the push goes on and the queue empties.
  standin->admin("POST", "/__admin/hang", {{"path", "/api/v1/sync/push"}});
  json slowPayload{{"id", newUuid()}, {"customerName", "Slow"}};
  testing::Pending<SaveResult> slow{till->io, till->session.save("customer.create", slowPayload)};
  ASSERT_TRUE(till->until([&] { return till->state().syncing; }));
  till->clock.advance(SAVE_WAIT_MS);
  const SaveResult late = slow.get();
  EXPECT_TRUE(late.accepted);
  EXPECT_TRUE(late.queuedOnly);
  standin->admin("POST", "/__admin/clear");
  ASSERT_TRUE(till->until([&] { return !till->state().syncing; }));
  EXPECT_EQ(till->state().queue.pending, 0);

  // Offline: queued at once, no network call, the count rises.
  health(false);
  till->clock.advance(PROBE_MS);
  ASSERT_TRUE(till->until([&] { return !till->state().online; }));
  const int before = pushes();
  json offlinePayload{{"id", newUuid()}, {"customerName", "Offline"}};
  const SaveResult offline = till->run(till->session.save("customer.create", offlinePayload));
  EXPECT_TRUE(offline.accepted && offline.queuedOnly);
  EXPECT_EQ(till->state().queue.pending, 1);
  EXPECT_EQ(pushes(), before);
  till->session.stop();
}

TEST_F(SessionTest, ASaveDuringASyncWaitsForItAndPushesItsOwnOp) {
  signedInBefore();
  auto till = startTill();
  ASSERT_TRUE(till->until([&] { return !till->state().syncing && till->state().online; }));
  // A sync is in flight, held in its pull, having pushed an empty queue.
  standin->admin("POST", "/__admin/hang", {{"path", "/api/v1/sync/pull"}});
  testing::Pending<void> running{till->io, till->session.sync()};
  ASSERT_TRUE(till->until([&] { return till->state().syncing; }));
  till->serve(200ms);

  json payload{{"id", newUuid()}, {"customerName", "During Sync"}};
  testing::Pending<SaveResult> saving{till->io, till->session.save("customer.create", payload)};
  till->serve(200ms);
  standin->admin("POST", "/__admin/clear");
  const SaveResult result = saving.get();
  running.get();
  EXPECT_TRUE(result.accepted);
  EXPECT_FALSE(result.queuedOnly);  // the service's verdict, not a false refusal or a guess
  EXPECT_EQ(till->count("outbox"), 0);
  till->session.stop();
}

TEST_F(SessionTest, SignOutWithAnEmptyQueueKeepsTheDeviceAndTheSameCompanyKeepsTheMirror) {
  signedInBefore();
  auto till = startTill();
  ASSERT_TRUE(till->until([&] { return till->state().online && !till->state().syncing; }));
  const auto device = till->state().deviceId;
  const auto series = till->state().seriesCode;
  const std::int64_t products = till->count("products");
  ASSERT_GT(products, 0);
  till->session.signOut();
  EXPECT_FALSE(till->state().signedIn);
  EXPECT_FALSE(till->state().userName);
  EXPECT_FALSE(till->state().userRole);
  EXPECT_FALSE(till->state().companyName);
  EXPECT_FALSE(till->api.getToken());
  EXPECT_FALSE(till->database.getMeta(META.token));
  EXPECT_EQ(till->state().deviceId, device);
  EXPECT_EQ(till->state().seriesCode, series);

  // Another user of the same company: the record carries that user's role.
  till->run(till->session.signIn("viewer@demo.test", PASSWORD));
  EXPECT_EQ(till->state().userRole, "VIEWER");
  EXPECT_EQ(json(till->state())["userRole"], "VIEWER");
  EXPECT_EQ(till->state().deviceId, device);
  EXPECT_EQ(till->state().seriesCode, series);
  EXPECT_EQ(till->count("products"), products);
  till->session.stop();
}

// Online the probe keeps its 20 s pace; the first request that finds no
// connection asks for a probe at once (no tick is due, no time passes), and
// offline a probe runs every second, so the line coming back shows within one.
TEST_F(SessionTest, ALostConnectionProbesAtOnceAndOfflineTheProbeRunsEverySecond) {
  auto till = startTill();
  ASSERT_TRUE(till->until([&] { return till->state().online; }));
  till->run(till->session.signIn("owner@demo.test", PASSWORD));
  ASSERT_TRUE(till->until([&] { return !till->state().syncing; }));

  health(false);
  till->clock.advance(PROBE_MS - OFFLINE_PROBE_MS);
  till->serve(300ms);
  EXPECT_TRUE(till->state().online) << "probed before its 20 s were up";
  till->clock.advance(OFFLINE_PROBE_MS);
  ASSERT_TRUE(till->until([&] { return !till->state().online; }));

  health(true);
  till->clock.advance(OFFLINE_PROBE_MS);
  ASSERT_TRUE(till->until([&] { return till->state().online && !till->state().syncing; }));

  // The line drops mid-answer: the sync's pull finds it, and the probe it asks for says so.
  health(false);
  standin->admin("POST", "/__admin/drop", {{"path", "/api/v1/sync"}});
  till->run(till->session.sync());
  EXPECT_TRUE(till->state().syncError);
  ASSERT_TRUE(till->until([&] { return !till->state().online; }));

  standin->admin("POST", "/__admin/clear");
  till->clock.advance(OFFLINE_PROBE_MS);
  ASSERT_TRUE(till->until([&] { return till->state().online && !till->state().syncing; }));
  EXPECT_FALSE(till->state().syncError);
  till->session.stop();
}

// At the counter a bill is answered once it is durable here, whatever the
// push is doing; the office's verdict follows through the session's record.
TEST_F(SessionTest, ABillIsAnsweredOnceDurableAndItsVerdictFollowsThroughTheRecord) {
  auto till = startTill();
  ASSERT_NO_FATAL_FAILURE(signInOnline(*till));

  // The line is up and the push hangs: no virtual time passes, yet the bill is answered.
  standin->admin("POST", "/__admin/hang", {{"path", "/api/v1/sync/push"}});
  testing::Pending<IssuedBill> issuing{till->io,
                                       issueInvoice(till->session, till->database, till->clock, billFrom(*till))};
  ASSERT_TRUE(issuing.serveFor(testing::hangLimit(5s))) << "the bill waited on the push";
  const IssuedBill bill = issuing.get();
  EXPECT_TRUE(bill.save.accepted && bill.save.queuedOnly);
  EXPECT_FALSE(bill.invoiceNumber.empty());
  EXPECT_EQ(json(docSyncState(till->db(), bill.requestId)), (json{{"state", "local"}}));  // queued, durable
  ASSERT_TRUE(till->until([&] { return till->heard.pushing; }));

  // The service answers: the record tells listeners, and the bill has its office record.
  standin->admin("POST", "/__admin/clear");
  ASSERT_TRUE(till->until([&] { return !till->heard.pushing && till->heard.queue.pending == 0; }));
  EXPECT_EQ(json(docSyncState(till->db(), bill.requestId))["state"], "synced");
  ASSERT_TRUE(till->until([&] { return !till->state().syncing; }));

  // A refusal reaches the bill the same way, with the service's words.
  standin->admin("POST", "/__admin/refuse-ops", {{"op", "invoice.create"}, {"error", "Invoice number already used"}});
  const IssuedBill refused = till->run(issueInvoice(till->session, till->database, till->clock, billFrom(*till)));
  EXPECT_TRUE(refused.save.accepted && refused.save.queuedOnly);
  ASSERT_TRUE(till->until([&] { return !till->state().syncing && !till->heard.pushing; }));
  EXPECT_EQ(json(docSyncState(till->db(), refused.requestId)),
            (json{{"state", "pending"}, {"attempts", 1}, {"error", "Invoice number already used"}}));
  till->session.stop();
}

// A sync the service fails (503, its /health still green) is tried again on
// a short backoff: the till stays online, and a bill issued in the spell
// reaches the office within seconds of the service's recovery, on the till's
// own timers.
TEST_F(SessionTest, ASyncTheServiceFailsIsTriedAgainSoonAndDrainsAfterItsRecovery) {
  auto till = startTill();
  ASSERT_NO_FATAL_FAILURE(signInOnline(*till));

  standin->admin("POST", "/__admin/status",
                 {{"path", "/api/v1/sync/"}, {"status", 503}, {"body", R"({"error": "The service is busy."})"}});
  const IssuedBill bill = till->run(issueInvoice(till->session, till->database, till->clock, billFrom(*till)));
  ASSERT_TRUE(till->until([&] { return !till->state().syncing && till->state().nextRetryAt.has_value(); }));
  const WallTime failedAt = till->clock.wallNow();
  EXPECT_EQ(till->state().nextRetryAt, toIsoUtc(failedAt + RETRY_FIRST_MS));
  EXPECT_EQ(till->state().syncError, "The service is busy.");
  // Another sync failing meanwhile (a save's) leaves the retry as it was set.
  const SaveResult saved =
      till->run(till->session.save("customer.create", json{{"id", newUuid()}, {"customerName", "During the outage"}}));
  EXPECT_TRUE(saved.accepted && saved.queuedOnly);
  EXPECT_EQ(till->state().nextRetryAt, toIsoUtc(failedAt + RETRY_FIRST_MS));

  // Ten seconds of 503s, never shown as offline: tried at 2 s and at 6 s,
  // each wait twice the last, so the next try is due at 14 s.
  for (int s = 0; s < 10; ++s) {
    step(*till, 1s);
    EXPECT_TRUE(till->state().online) << "at " << s + 1 << " s";
  }
  EXPECT_EQ(till->state().nextRetryAt, toIsoUtc(failedAt + 14s));
  EXPECT_EQ(till->state().queue.pending, 2);

  // The service recovers: the bill goes within ten seconds, and the backoff ends.
  standin->admin("POST", "/__admin/clear");
  Millis waited{0};
  while (till->state().queue.pending > 0 && waited < 20s) {
    step(*till, 500ms);
    waited += 500ms;
  }
  EXPECT_LE(waited, 10s);
  EXPECT_EQ(json(docSyncState(till->db(), bill.requestId))["state"], "synced");
  EXPECT_FALSE(till->state().nextRetryAt);
  EXPECT_FALSE(till->state().syncError);

  // Signing out drops a retry that was due.
  standin->admin("POST", "/__admin/status", {{"path", "/api/v1/sync/"}, {"status", 503}});
  till->run(till->session.sync());
  ASSERT_TRUE(till->state().nextRetryAt);
  till->session.signOut();
  EXPECT_FALSE(till->state().nextRetryAt);
  till->session.stop();
}

// A push the till cannot read shows on the Sync screen as the sync's error,
// though the pull after it went well; the next clean sync clears it.
TEST_F(SessionTest, AnUnreadablePushAnswerIsASyncError) {
  signedInBefore();
  auto till = startTill();
  ASSERT_TRUE(till->until([&] { return till->state().online && !till->state().syncing; }));
  queueCustomer(*till, "Pushed into a proxy page");
  standin->admin(
      "POST", "/__admin/status",
      {{"path", "/api/v1/sync/push"}, {"status", 200}, {"body", "<html>Welcome</html>"}, {"contentType", "text/html"}});
  const int pullsBefore = pulls();
  till->run(till->session.sync());
  EXPECT_GT(pulls(), pullsBefore);
  EXPECT_EQ(till->state().syncError, "The server's sync answer could not be read.");
  EXPECT_EQ(till->state().queue.pending, 1);

  standin->admin("POST", "/__admin/clear");
  till->run(till->session.sync());
  EXPECT_FALSE(till->state().syncError);
  EXPECT_EQ(till->state().queue.pending, 0);
  till->session.stop();
}

// The road of one bill issued with the line down, through the core alone.
TEST_F(SessionTest, ABillIssuedOfflineReachesTheServiceOnceAndComesBackInThePull) {
  auto till = startTill();
  ASSERT_TRUE(till->until([&] { return till->state().online; }));
  till->run(till->session.signIn("owner@demo.test", PASSWORD));
  ASSERT_TRUE(till->state().seriesCode);
  ASSERT_TRUE(till->state().lastSyncAt);
  const auto product = till->db().getFirst(
      "SELECT id, selling_price, tax_rate FROM products WHERE is_active = 1 AND is_service = 0 ORDER BY id LIMIT 1;");
  const auto customer = till->db().getFirst("SELECT id FROM customers ORDER BY id LIMIT 1;");
  ASSERT_TRUE(product && customer);

  // The line drops: the probe says so and the API does not answer.
  health(false);
  standin->admin("POST", "/__admin/drop", {{"path", "/api/v1/sync"}});
  till->clock.advance(PROBE_MS);
  ASSERT_TRUE(till->until([&] { return !till->state().online; }));

  IssueRequest request;
  request.clientKey = newUuid();
  request.bill.customerId = *customer->text("id");
  BillLineInput line;
  line.productId = *product->text("id");
  line.quantity = 2;
  line.rate = product->real("selling_price").value_or(100);
  line.gstRate = product->real("tax_rate").value_or(0);
  request.bill.lines.push_back(line);
  const IssuedBill issued = till->run(issueInvoice(till->session, till->database, till->clock, request));
  const SaveResult& saved = issued.save;
  const std::string& number = issued.invoiceNumber;
  EXPECT_EQ(number, "INV-2026-" + *till->state().seriesCode + "-0001");
  EXPECT_TRUE(saved.accepted);
  EXPECT_TRUE(saved.queuedOnly);
  EXPECT_EQ(till->state().queue.pending, 1);

  // The line returns: the next probe flips and its sync pushes the bill.
  standin->admin("POST", "/__admin/clear");
  till->clock.advance(OFFLINE_PROBE_MS);
  ASSERT_TRUE(
      till->until([&] { return till->state().online && till->state().queue.pending == 0 && !till->state().syncing; }));
  const auto ref =
      till->db().getFirst("SELECT record_id, number FROM synced_refs WHERE request_id = ?;", {saved.requestId});
  ASSERT_TRUE(ref);
  ASSERT_TRUE(ref->text("record_id"));
  EXPECT_EQ(ref->text("number"), number);
  const auto mirrored =
      till->db().getFirst("SELECT invoice_number FROM invoices WHERE id = ?;", {*ref->text("record_id")});
  ASSERT_TRUE(mirrored);
  EXPECT_EQ(mirrored->text("invoice_number"), number);
  EXPECT_EQ(standin->admin("GET", "/__admin/counters")["applied"][saved.requestId], 1);
  till->session.stop();
}

// Issuing through the one core call, offline: the checks come first, the
// number is spent exactly when the bill is queued, and the form's key makes a
// repeated issue give back the same bill.
TEST_F(SessionTest, IssuingABillSpendsItsNumberOnlyWithTheBillAndOnceForItsKey) {
  auto till = startTill();
  ASSERT_TRUE(till->until([&] { return till->state().online; }));
  till->run(till->session.signIn("owner@demo.test", PASSWORD));
  ASSERT_TRUE(till->until([&] { return !till->state().syncing; }));
  const std::string series = *till->state().seriesCode;
  health(false);
  till->clock.advance(PROBE_MS);
  ASSERT_TRUE(till->until([&] { return !till->state().online; }));
  const auto product = till->db().getFirst(
      "SELECT id FROM products WHERE is_active = 1 AND is_service = 0 AND track_serial = 0 ORDER BY id LIMIT 1;");
  ASSERT_TRUE(product);

  const auto request = [&](const std::string& key) {
    IssueRequest r;
    r.clientKey = key;
    r.bill.customerId = "cust-0001";
    BillLineInput line;
    line.productId = *product->text("id");
    line.quantity = 1;
    line.rate = 250;
    line.gstRate = 18;
    r.bill.lines.push_back(line);
    return r;
  };
  const auto refusalOf = [&](IssueRequest r) -> std::string {
    try {
      till->run(issueInvoice(till->session, till->database, till->clock, std::move(r)));
    } catch (const ValidationError& e) {
      return e.field() + ": " + e.what();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "issued";
  };

  // Refusals before the transaction, and one inside it (a file too large):
  // none spends a number or leaves a row.
  IssueRequest noCustomer = request("k-0");
  noCustomer.bill.customerId.clear();
  EXPECT_EQ(refusalOf(noCustomer), "customerId: Choose the customer \u2014 a GST invoice needs one.");
  IssueRequest negative = request("k-0");
  negative.bill.lines[0].rate = -5;
  EXPECT_EQ(refusalOf(negative), "lines.0.rate: The rate cannot be below zero.");
  // Figures no shop means: 1e308 would make the total infinite, 2^64 a bill of ₹2 × 10^21.
  IssueRequest absurd = request("k-0");
  absurd.bill.lines[0].quantity = 1e308;
  EXPECT_EQ(refusalOf(absurd), "lines.0.quantity: Quantity on line 1 must be at most 10,00,000.");
  absurd.bill.lines[0].quantity = 18446744073709551616.0;
  EXPECT_EQ(refusalOf(absurd), "lines.0.quantity: Quantity on line 1 must be at most 10,00,000.");
  IssueRequest tooLarge = request("k-0");
  tooLarge.files.push_back({"scan.pdf", "application/pdf", std::string(MAX_ATTACHMENT_BYTES + 1, 'x')});
  EXPECT_EQ(refusalOf(tooLarge), "files: This file is larger than 15 MB and cannot be attached.");
  EXPECT_EQ(till->count("outbox"), 0);
  EXPECT_FALSE(till->database.getMeta(META.invoiceSeq));

  // The bill, its file and the end of its draft land together.
  saveLocalDraft(till->db(), till->clock, "bill", "k-1", "Draft for Meera", json::object());
  IssueRequest first = request("k-1");
  first.files.push_back({"signed.pdf", "application/pdf", "%PDF signed"});
  const IssuedBill one = till->run(issueInvoice(till->session, till->database, till->clock, first));
  EXPECT_EQ(one.invoiceNumber, "INV-2026-" + series + "-0001");
  EXPECT_FALSE(one.repeated);
  EXPECT_TRUE(one.save.accepted && one.save.queuedOnly);
  EXPECT_EQ(listPendingAttachments(till->db(), one.requestId).size(), 1u);
  EXPECT_TRUE(listLocalDrafts(till->db(), "bill").empty());

  // Pressed again (a retry, a reload, Ctrl+Enter twice): the same bill.
  const IssuedBill again = till->run(issueInvoice(till->session, till->database, till->clock, request("k-1")));
  EXPECT_TRUE(again.repeated);
  EXPECT_EQ(again.requestId, one.requestId);
  EXPECT_EQ(again.invoiceNumber, one.invoiceNumber);
  EXPECT_EQ(till->count("outbox"), 1);
  const IssuedBill next = till->run(issueInvoice(till->session, till->database, till->clock, request("k-2")));
  EXPECT_EQ(next.invoiceNumber, "INV-2026-" + series + "-0002");

  // A role that may only look issues nothing.
  till->database.setMeta(META.userRole, "VIEWER");
  EXPECT_EQ(refusalOf(request("k-3")), "Your role can view bills but not raise them.");
  EXPECT_EQ(till->count("outbox"), 2);
  till->session.stop();
}

// Offline, a bill naming what the office no longer holds, or holds for
// another bill already, is refused before it takes a number; what the office
// would still take is issued. The demo's first pull deletes cust-0200 and
// item-0300, as the office had deleted them.
TEST_F(SessionTest, ABillTheOfficeWouldRefuseTakesNoNumber) {
  auto till = startTill();
  ASSERT_NO_FATAL_FAILURE(signInOnline(*till));
  ASSERT_FALSE(till->db().getFirst("SELECT 1 AS x FROM customers WHERE id = 'cust-0200';"));
  ASSERT_FALSE(till->db().getFirst("SELECT 1 AS x FROM products WHERE id = 'item-0300';"));
  const auto order = till->db().getFirst("SELECT id FROM sale_orders ORDER BY id LIMIT 1;");
  ASSERT_TRUE(order);
  health(false);
  till->clock.advance(PROBE_MS);
  ASSERT_TRUE(till->until([&] { return !till->state().online; }));

  // A customer made here and still queued is known; one set aside never reaches the office.
  QuickCustomerInput walkIn;
  walkIn.customerName = "Walk-in Ravi";
  const json walkInPayload = buildQuickCustomerPayload(walkIn);
  till->run(till->session.save(ops::customerCreate, walkInPayload));
  till->db().run(
      "INSERT INTO outbox_set_aside (request_id, op, payload, created_at, attempts, last_error, set_aside_at) "
      "VALUES ('aside-1', 'customer.create', '{\"id\":\"cust-aside\",\"customerName\":\"Gone\"}', "
      "'2026-12-01T00:00:00.000Z', 5, 'refused', '2026-12-02T00:00:00.000Z');");

  const auto bill = [&] {
    IssueRequest r;
    r.clientKey = newUuid();
    r.bill.customerId = "cust-0001";
    r.bill.godownId = "gd-main";
    BillLineInput line;
    line.productId = "item-0001";
    line.quantity = 1;
    line.rate = 100;
    line.gstRate = 18;
    r.bill.lines.push_back(line);
    return r;
  };
  const auto daysAgo = [&](int days) {
    const auto day =
        std::chrono::year_month_day{std::chrono::sys_days{till->clock.localToday()} - std::chrono::days{days}};
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                  static_cast<unsigned>(day.day()));
    return std::string{text};
  };
  const auto challanBill = [&] {
    IssueRequest r = bill();
    // The challan's customer and lines came from the office itself, moments ago.
    r.bill.source = BillSource{"challan", "dc-0042", "DC-2026-0042", std::nullopt};
    r.bill.customerId = "cust-made-at-office";
    r.bill.lines[0].productId = "item-made-at-office";
    r.bill.lines[0].locked = true;
    return r;
  };
  struct Case {
    std::string name;
    std::function<void(IssueRequest&)> change;
    std::string expected;  // "issued", or the field and the words
  };
  const std::vector<Case> cases = {
      {"customer deleted at the office", [](IssueRequest& r) { r.bill.customerId = "cust-0200"; },
       "customerId: The customer on this bill is not on this computer any more; pick the customer again."},
      {"customer set aside here", [](IssueRequest& r) { r.bill.customerId = "cust-aside"; },
       "customerId: The customer on this bill is not on this computer any more; pick the customer again."},
      {"customer still queued here",
       [&](IssueRequest& r) { r.bill.customerId = walkInPayload.at("id").get<std::string>(); }, "issued"},
      {"item deleted at the office",
       [](IssueRequest& r) {
         r.bill.lines.push_back(r.bill.lines[0]);
         r.bill.lines[1].productId = "item-0300";
       },
       "lines.1.productId: The item on line 2 is not on this computer any more; remove the line and add the item "
       "again."},
      {"bill's godown unknown", [](IssueRequest& r) { r.bill.godownId = "gd-gone"; },
       "godownId: The godown of this bill is not on this computer any more; pick the godown again."},
      {"line's godown unknown", [](IssueRequest& r) { r.bill.lines[0].godownId = "gd-gone"; },
       "lines.0.godownId: The godown of line 1 is not on this computer any more; pick the godown again."},
      {"recent order gone from the mirror",
       [&](IssueRequest& r) {
         r.bill.source = BillSource{"order", "so-gone", "SO-0099", daysAgo(10)};
       },
       "source: The sale order of this bill is not on this computer any more; it was removed at the office. Make "
       "the bill without it."},
      {"order older than the mirror keeps",
       [&](IssueRequest& r) {
         r.bill.source = BillSource{"order", "so-old", "SO-0001", daysAgo(200)};
       },
       "issued"},
      {"order the mirror holds",
       [&](IssueRequest& r) {
         r.bill.source = BillSource{"order", *order->text("id"), "SO", daysAgo(10)};
       },
       "issued"},
      {"first bill from a challan", [&](IssueRequest& r) { r = challanBill(); }, "issued"},
      {"second bill from the same challan", [&](IssueRequest& r) { r = challanBill(); },
       "source: DC-2026-0042 is already on bill INV-2026-" + *till->state().seriesCode +
           "-0004, which is waiting on this computer to reach the office."},
      {"paid by a mode the bill does not offer", [](IssueRequest& r) { r.bill.payMode = "NEFT"; },
       "payMode: Pick how the customer paid: cash, UPI, card, bank transfer or cheque."},
      {"mode unread when nothing is paid",
       [](IssueRequest& r) {
         r.bill.payMode = "NEFT";
         r.bill.invoiceType = "CREDIT";
       },
       "issued"},
  };
  for (const Case& c : cases) {
    IssueRequest r = bill();
    c.change(r);
    const auto counterBefore = till->database.getMeta(META.invoiceSeq);
    const std::int64_t queuedBefore = till->count("outbox");
    std::string got = "issued";
    try {
      till->run(issueInvoice(till->session, till->database, till->clock, std::move(r)));
    } catch (const ValidationError& e) {
      got = e.field() + ": " + e.what();
    }
    EXPECT_EQ(got, c.expected) << c.name;
    if (c.expected == "issued") continue;
    EXPECT_EQ(till->database.getMeta(META.invoiceSeq), counterBefore) << c.name;
    EXPECT_EQ(till->count("outbox"), queuedBefore) << c.name;
  }
  till->session.stop();
}

// A bill the office refuses for a real reason (its challan billed meanwhile
// on the shop's other counter) is corrected on this till and lands under its
// own number: one bill at the office, nothing left queued, no number spent.
TEST_F(SessionTest, ARefusedBillCorrectedLandsOnceUnderItsOwnNumber) {
  auto till = startTill();
  ASSERT_NO_FATAL_FAILURE(signInOnline(*till));
  const std::string token = *till->api.getToken();
  const json challan = standin->call("GET", "/delivery-challans/dc-0042", nullptr, token)["body"];
  const std::string customerId = challan["customerId"].get<std::string>();
  const auto fromChallan = [&] {
    InvoiceInput bill;
    bill.source = BillSource{"challan", "dc-0042", "DC-2026-0042", std::nullopt};
    bill.customerId = customerId;
    for (const json& item : challan["items"]) {
      BillLineInput line;
      line.productId = item["productId"].get<std::string>();
      line.quantity = item["quantity"].get<double>();
      line.rate = 100;
      line.gstRate = 18;
      line.locked = true;
      bill.lines.push_back(line);
    }
    return bill;
  };

  // The other counter bills the challan first.
  const json other = standin->call("POST", "/sync/devices", {{"label", "Counter 2"}, {"platform", "windows"}}, token);
  json otherBill = {{"invoiceNumber", "INV-2026-ZZ-0001"},
                    {"issuedAt", till->clock.nowIso()},
                    {"customerId", customerId},
                    {"deliveryChallanId", "dc-0042"},
                    {"items", json::array()}};
  for (const BillLineInput& line : fromChallan().lines)
    otherBill["items"].push_back(
        {{"productId", line.productId}, {"quantity", line.quantity}, {"unitPrice", 100}, {"gstRate", 18}});
  const json pushed = standin->call(
      "POST", "/sync/push",
      {{"deviceId", other["body"]["deviceId"]},
       {"ops", json::array({{{"requestId", "other-1"}, {"op", "invoice.create"}, {"payload", otherBill}}})}},
      token);
  ASSERT_EQ(pushed["body"]["results"][0]["status"], "applied") << pushed.dump();

  IssueRequest request;
  request.clientKey = newUuid();
  request.bill = fromChallan();
  request.form = json{{"draftId", request.clientKey}, {"note", "as the form held it"}};
  const IssuedBill issued = till->run(issueInvoice(till->session, till->database, till->clock, request));
  // The bill is answered once durable; the office's refusal follows in the queue.
  ASSERT_TRUE(issued.save.accepted && issued.save.queuedOnly);
  ASSERT_TRUE(till->until([&] { return outboxOutcome(till->db(), issued.requestId).attempts == 1; }));
  ASSERT_TRUE(till->until([&] { return !till->state().syncing; }));
  EXPECT_EQ(outboxOutcome(till->db(), issued.requestId).error, "DC-2026-0042 is already billed as INV-2026-ZZ-0001.");
  EXPECT_EQ(issuedForm(till->db(), issued.requestId), request.form);
  const std::string issuedAt =
      json::parse(*till->db().getFirst("SELECT payload FROM outbox;")->text("payload"))["issuedAt"].get<std::string>();
  const auto counter = till->database.getMeta(META.invoiceSeq);

  const auto correct = [&](InvoiceInput bill) {
    CorrectionRequest c;
    c.requestId = issued.requestId;
    c.bill = std::move(bill);
    c.form = json{{"draftId", request.clientKey}, {"note", "corrected"}};
    return till->run(correctInvoice(till->session, till->database, till->clock, std::move(c)));
  };
  const auto refusalOf = [&](InvoiceInput bill) -> std::string {
    try {
      correct(std::move(bill));
    } catch (const ValidationError& e) {
      return e.field() + ": " + e.what();
    }
    return "corrected";
  };

  // A correction goes through the issue's checks: one naming a deleted
  // customer changes nothing.
  InvoiceInput direct = fromChallan();
  direct.source.reset();
  direct.godownId = "gd-main";
  for (BillLineInput& line : direct.lines) line.locked = false;
  InvoiceInput gone = direct;
  gone.customerId = "cust-0200";
  EXPECT_EQ(refusalOf(gone),
            "customerId: The customer on this bill is not on this computer any more; pick the customer again.");
  EXPECT_EQ(outboxOutcome(till->db(), issued.requestId).attempts, 1);

  // Made a direct bill, it is sent again under the same request id and number.
  const IssuedBill corrected = correct(direct);
  EXPECT_EQ(corrected.requestId, issued.requestId);
  EXPECT_EQ(corrected.invoiceNumber, issued.invoiceNumber);
  EXPECT_TRUE(corrected.save.accepted);
  EXPECT_FALSE(corrected.save.queuedOnly);
  EXPECT_EQ(till->count("outbox"), 0);
  EXPECT_EQ(till->database.getMeta(META.invoiceSeq), counter);
  EXPECT_EQ(standin->admin("GET", "/__admin/counters")["applied"][issued.requestId], 1);
  const json found =
      standin->call("GET", "/invoices/search?limit=200&q=" + issued.invoiceNumber, nullptr, token)["body"];
  ASSERT_EQ(found.size(), 1u) << found.dump();
  EXPECT_EQ(found[0]["invoiceNumber"], issued.invoiceNumber);
  EXPECT_EQ(found[0]["invoiceDate"], issuedAt);

  // Landed, it cannot be corrected again: that would be a second bill.
  EXPECT_EQ(refusalOf(direct), std::string{"replaces: "} + REPLACE_REACHED);
  till->session.stop();
}

// A cycle begun for one company must not write a page into the next one's
// mirror: the switch stops it, and the new company's first sync follows it.
TEST_F(SessionTest, ACompanySwitchDuringAPullLeavesOnlyTheNewCompanysMirror) {
  // What the other company's mirror is, pulled by a till of its own.
  testing::TempDir otherDir;
  std::set<std::string> otherProducts;
  {
    Till other{standin->origin(), otherDir.path()};
    other.session.start();
    ASSERT_TRUE(other.until([&] { return other.state().online; }));
    other.run(other.session.signIn("owner@other.test", PASSWORD));
    ASSERT_TRUE(other.until([&] { return !other.state().syncing; }));
    for (const Row& r : other.db().getAll("SELECT id FROM products;")) otherProducts.insert(*r.text("id"));
    other.session.stop();
  }
  ASSERT_FALSE(otherProducts.empty());

  signedInBefore("owner@demo.test");
  auto till = startTill();
  ASSERT_TRUE(till->until([&] { return till->state().online && !till->state().syncing; }));
  till->database.resetLocalData();  // the demo company's full pull again, slowly, page by page
  standin->admin("POST", "/__admin/latency", {{"path", "/api/v1/sync/pull"}, {"ms", 300}});
  testing::Pending<void> running{till->io, till->session.sync()};
  ASSERT_TRUE(till->until([&] { return till->count("products") > 0; }));
  ASSERT_TRUE(till->state().syncing);

  testing::Pending<void> signIn{till->io, till->session.signIn("owner@other.test", PASSWORD)};
  signIn.get();
  running.get();
  ASSERT_TRUE(till->until([&] { return !till->state().syncing; }));
  std::set<std::string> products;
  for (const Row& r : till->db().getAll("SELECT id FROM products;")) products.insert(*r.text("id"));
  EXPECT_EQ(products, otherProducts);
  EXPECT_FALSE(till->state().syncError);
  EXPECT_TRUE(till->database.getMeta(META.syncCursor));
  // The cursor is the new company's: the next pull brings nothing new and resets nothing.
  standin->admin("POST", "/__admin/clear");
  till->run(till->session.sync());
  EXPECT_FALSE(till->state().syncError);
  EXPECT_EQ(till->count("products"), std::ssize(otherProducts));
  till->session.stop();
}

// A first sync longer than one cycle runs to its end in one sync, its
// progress published as it goes (rows and pages only ever growing, across
// cycles) and cleared when it ends.
TEST(SessionSync, ALargeFirstSyncRunsToItsEndWithItsProgressShown) {
  testing::StandinProcess standin{{.seed = "scale:6000"}};
  testing::TempDir dir;
  Till till{standin.origin(), dir.path()};
  std::vector<SyncProgress> shown;
  till.session.subscribe([&](const SessionState& s) {
    if (s.syncProgress) shown.push_back(*s.syncProgress);
  });
  till.session.start();
  ASSERT_TRUE(till.until([&] { return till.state().online; }));
  const int before = standin.admin("GET", "/__admin/counters")["pullRequests"].get<int>();
  till.run(till.session.signIn("owner@demo.test", PASSWORD));
  ASSERT_TRUE(till.until([&] { return !till.state().syncing; }));
  const int pages = standin.admin("GET", "/__admin/counters")["pullRequests"].get<int>() - before;
  EXPECT_GT(pages, MAX_PAGES);  // more than one cycle's worth, all in this sync
  std::int64_t mirrored = 0;
  for (const EntityDef& def : ENTITIES()) mirrored += till.count(def.table);
  EXPECT_FALSE(till.state().syncError);
  EXPECT_FALSE(till.state().syncProgress);
  EXPECT_TRUE(searchIndexReady(till.db()));
  ASSERT_FALSE(shown.empty());
  for (std::size_t i = 1; i < shown.size(); ++i) {
    EXPECT_GT(shown[i].rows, shown[i - 1].rows);
    EXPECT_GT(shown[i].pages, shown[i - 1].pages);
  }
  EXPECT_GT(shown.back().pages, MAX_PAGES);
  EXPECT_LE(shown.back().rows, mirrored);
  EXPECT_FALSE(shown.back().entity.empty());
  till.session.stop();
}

// A wrong password typed while a session is held answers the sign-in only:
// the session, its token and the guard over its queue stay as they were.
TEST_F(SessionTest, AWrongPasswordWhileSignedInLeavesTheSessionAsItWas) {
  signedInBefore();
  auto till = startTill();
  ASSERT_TRUE(till->until([&] { return till->state().online && !till->state().syncing; }));
  const auto token = till->api.getToken();
  ASSERT_TRUE(token);
  queueCustomer(*till, "Queued before the slip");
  till->session.refreshQueue();
  try {
    till->run(till->session.signIn("owner@demo.test", "not-the-password"));
    ADD_FAILURE() << "a wrong password signed in";
  } catch (const ApiError& e) {
    EXPECT_EQ(e.status(), 401);
  }
  EXPECT_TRUE(till->state().signedIn);
  EXPECT_EQ(till->api.getToken(), token);
  EXPECT_TRUE(till->database.getMeta(META.token));
  EXPECT_THROW(till->session.signOut(), std::runtime_error);  // one entry is still owed
  till->run(till->session.sync());                            // and the session still pushes it
  EXPECT_EQ(till->count("outbox"), 0);
  till->session.stop();
}

// A save whose commit fails for the disk answers what the disk holds: the
// same row is there after a restart exactly when the save said "saved".
TEST_F(SessionTest, ASaveWhoseCommitFailsAnswersWhatTheDiskHolds) {
  const auto data = dir.path() / "data";
  const SqliteOpener faulty = faultyDisk(data);
  struct Case {
    const char* fault;
    std::atomic<bool>* trip;
    bool saved;  // what the disk turns out to hold, and so what the save must say
  };
  const Case cases[] = {
      {"the sync of the log fails after its pages were written", &testing::FaultyDisk::failSync, true},
      {"the pages never reach the log", &testing::FaultyDisk::failLogWrite, false},
  };
  health(false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    const std::string name = std::string{"Disk test: "} + c.fault;
    bool answeredSaved = false;
    {
      Till till{standin->origin(), dir.path(), faulty};
      till.session.start();
      ASSERT_TRUE(till.until([&] { return till.state().ready; }));
      *c.trip = true;
      const auto started = std::chrono::steady_clock::now();
      try {
        const SaveResult r =
            till.run(till.session.save("customer.create", json{{"id", newUuid()}, {"customerName", name}}));
        answeredSaved = r.accepted && r.queuedOnly;
      } catch (const SqliteError&) {
        answeredSaved = false;
      }
      std::printf("a save whose commit failed (%s) answered in %.1f ms\n", c.fault,
                  std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
      testing::FaultyDisk::heal();
      EXPECT_EQ(answeredSaved, c.saved);
      // The till goes on saving once the disk is well again.
      EXPECT_TRUE(
          till.run(till.session.save("customer.create", json{{"id", newUuid()}, {"customerName", "after"}})).accepted);
      till.session.stop();
    }
    Database restarted;
    restarted.configureDb(openSqlite(data));
    const auto rows =
        restarted.getDb().getFirst("SELECT count(*) AS n FROM outbox WHERE payload LIKE ?;", {"%" + name + "%"});
    EXPECT_EQ(*rows->integer("n"), answeredSaved ? 1 : 0);
  }
}

// A full disk is named as one, with the folder to free space in, and the
// save it refused is not on the disk; once there is room again the till saves
// as before, its settings made again after the reopen that met the full disk.
TEST_F(SessionTest, AFullDiskIsNamedWithItsFolder) {
  const auto data = dir.path() / "data";
  const SqliteOpener faulty = faultyDisk(data);
  health(false);
  {
    Till till{standin->origin(), dir.path(), faulty};
    till.session.start();
    ASSERT_TRUE(till.until([&] { return till.state().ready; }));
    testing::FaultyDisk::full = true;
    std::string words = "no failure";
    try {
      till.run(till.session.save("customer.create", json{{"id", newUuid()}, {"customerName", "No room for this"}}));
    } catch (const std::exception& e) {
      words = describeDbError(e);  // as the bridge words it for the form
    }
    testing::FaultyDisk::heal();
    EXPECT_EQ(words,
              "The disk holding " + data.string() + " is full. Free some space and try again; nothing was lost.");
    EXPECT_EQ(till.db().getFirst("PRAGMA foreign_keys;")->integer("foreign_keys"), 1);
    EXPECT_EQ(till.db().getFirst("PRAGMA synchronous;")->integer("synchronous"), 2);
    EXPECT_TRUE(
        till.run(till.session.save("customer.create", json{{"id", newUuid()}, {"customerName", "After"}})).accepted);
    till.session.stop();
  }
  Database restarted;
  restarted.configureDb(openSqlite(data));
  EXPECT_EQ(
      *restarted.getDb().getFirst("SELECT count(*) AS n FROM outbox WHERE payload LIKE '%No room%';")->integer("n"), 0);
  EXPECT_EQ(*restarted.getDb().getFirst("SELECT count(*) AS n FROM outbox WHERE payload LIKE '%After%';")->integer("n"),
            1);
}

// Damage found while the till runs: the boot-error screen, and from then on
// nothing more is written into the file, so it can go to support as it is.
TEST_F(SessionTest, DamageFoundAtRunTimeEndsOnTheBootErrorScreen) {
  const auto file = dir.path() / "data" / DB_FILENAME;
  {
    Database first;
    first.configureDb(openSqlite(dir.path() / "data"));
    first.getDb();
  }
  testing::damageAQueuePage(file);
  std::ifstream in{file, std::ios::binary};
  const std::string before{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};

  auto till = startTill();
  ASSERT_TRUE(till->state().ready);
  ASSERT_FALSE(till->state().bootError);
  // A picker reads the queued customers, across the damaged page.
  EXPECT_THROW(searchCustomers(till->db(), "party", 20), SqliteError);
  ASSERT_TRUE(till->until([&] { return till->state().bootError.has_value(); }));
  EXPECT_NE(till->state().bootError->find("damaged while the till was running"), std::string::npos);
  try {
    till->run(till->session.save("customer.create", json{{"id", newUuid()}, {"customerName", "Not written"}}));
    ADD_FAILURE() << "a save went into a damaged file";
  } catch (const SqliteError& e) {
    EXPECT_STREQ(e.what(), SqliteConnection::DAMAGED);
  }
  till->session.stop();
  till.reset();
  std::ifstream again{file, std::ios::binary};
  EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(again), std::istreambuf_iterator<char>()) == before);
}

TEST_F(SessionTest, BootErrorIsWordedAndFinal) {
  std::filesystem::create_directories(dir.path() / "data" / "kovo.db");  // a folder where the file should be
  auto till = startTill();
  EXPECT_TRUE(till->state().ready);
  ASSERT_TRUE(till->state().bootError);
  EXPECT_FALSE(till->state().bootError->empty());
  EXPECT_FALSE(till->state().signedIn);
  till->session.stop();
}

// --- Mending the queue: a stuck entry set aside, a refused op replaced ---------

// A bill of the demo company with money still due, from the mirror.
struct DueBill {
  std::string id;
  double due = 0;
};
DueBill dueBill(SqliteConnection& db) {
  const auto row = db.getFirst(
      "SELECT id, CAST(amount_due AS REAL) AS due FROM invoices WHERE amount_due > 1 "
      "AND status NOT IN ('DRAFT', 'CANCELLED') ORDER BY id LIMIT 1;");
  if (!row) return {};
  return {*row->text("id"), *row->real("due")};
}

json paymentOf(const DueBill& bill, double amount, const Clock& clock) {
  PaymentInput input;
  input.invoiceId = bill.id;
  input.amount = amount;
  input.paymentDate = "2026-12-15";
  return json::parse(buildPaymentPayload(input, clock).dump());
}

// The sentence of a refusal thrown as `E`, or "" when the work ended without one.
template <class E, class T>
std::string refusalOf(Till& till, asio::awaitable<T> work) {
  try {
    till.run(std::move(work));
  } catch (const E& e) {
    return e.what();
  }
  return "";
}

int appliedTimes(testing::StandinProcess& standin, const std::string& requestId) {
  const json applied = standin.admin("GET", "/__admin/counters")["applied"];
  return applied.contains(requestId) ? applied[requestId].get<int>() : 0;
}

TEST_F(SessionTest, AStuckEntrySetAsideIsKeptNeverSentAndNoLongerOwed) {
  signedInBefore();
  auto till = startTill();
  ASSERT_TRUE(till->until([&] { return !till->state().syncing && till->state().online; }));
  const DueBill bill = dueBill(till->db());
  ASSERT_FALSE(bill.id.empty());

  // The service refuses a payment above what is due, at every push.
  const SaveResult refused =
      till->run(till->session.save("payment.create", paymentOf(bill, bill.due + 1000, till->clock)));
  ASSERT_FALSE(refused.accepted);
  ASSERT_FALSE(refused.parked);
  const std::string id = refused.requestId;
  try {
    till->session.setAside(id);
    ADD_FAILURE() << "a waiting entry was set aside";
  } catch (const ValidationError& e) {
    EXPECT_EQ(std::string{e.what()}, SET_ASIDE_NOT_STUCK);
  }
  for (int i = 0; i < MAX_ATTEMPTS - 1; ++i) till->run(till->session.sync());
  ASSERT_EQ(till->state().queue.failed, 1);
  const Row stuck = *till->db().getFirst("SELECT * FROM outbox WHERE request_id = ?;", {id});

  // Only a role that may delete, as stored at sign-in, whatever a screen shows.
  for (const std::optional<std::string>& role : {std::optional<std::string>{"SALES"}, std::optional<std::string>{}}) {
    till->database.setMeta(META.userRole, role);
    try {
      till->session.setAside(id);
      ADD_FAILURE() << "set aside for role " << role.value_or("(none)");
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string{e.what()}, SET_ASIDE_ROLE);
    }
  }
  till->database.setMeta(META.userRole, std::string{"OWNER"});

  // One transaction: when the row cannot leave the outbox, no copy is kept either.
  till->db().exec("CREATE TEMP TRIGGER hold_outbox BEFORE DELETE ON outbox BEGIN SELECT RAISE(ABORT, 'held'); END;");
  EXPECT_THROW(till->session.setAside(id), SqliteError);
  till->db().exec("DROP TRIGGER hold_outbox;");
  EXPECT_EQ(till->count("outbox"), 1);
  EXPECT_EQ(till->count("outbox_set_aside"), 0);

  till->session.setAside(id);
  EXPECT_EQ(till->count("outbox"), 0);
  const Row aside = *till->db().getFirst("SELECT * FROM outbox_set_aside WHERE request_id = ?;", {id});
  for (const char* column : {"op", "payload", "created_at", "attempts", "last_error"})
    EXPECT_EQ(aside.at(column), stuck.at(column)) << column;
  EXPECT_EQ(aside.integer("attempts"), MAX_ATTEMPTS);
  EXPECT_NE(aside.text("last_error")->find("is more than the balance"), std::string::npos);
  EXPECT_EQ(aside.text("set_aside_at"), till->clock.nowIso());
  // Not owed any more: the session's counts, the sums over queued ops.
  EXPECT_EQ(till->state().queue, (QueueStatus{0, 0, std::nullopt}));
  ASSERT_TRUE(till->until([&] { return till->heard.queue == QueueStatus{0, 0, std::nullopt}; }));
  EXPECT_FALSE(queuedPaymentsByInvoice(till->db()).contains(bill.id));

  // Never sent again, and a corrected form cannot bring it back under its id.
  const int before = pushes();
  till->run(till->session.sync());
  EXPECT_EQ(pushes(), before);
  EXPECT_EQ(appliedTimes(*standin, id), 0);
  EXPECT_EQ(
      refusalOf<ValidationError>(*till, till->session.save("payment.create", paymentOf(bill, 1, till->clock), id)),
      REPLACE_SET_ASIDE);
  EXPECT_EQ(till->count("outbox"), 0);

  // It was all that was owed: the till may be left.
  till->session.signOut();
  EXPECT_FALSE(till->state().signedIn);
  till->session.stop();
}

TEST_F(SessionTest, ACorrectedPaymentTakesThePlaceOfItsRefusedOpAndIsAppliedOnce) {
  signedInBefore();
  auto till = startTill();
  ASSERT_TRUE(till->until([&] { return !till->state().syncing && till->state().online; }));
  const DueBill bill = dueBill(till->db());
  ASSERT_FALSE(bill.id.empty());
  const std::string id =
      till->run(till->session.save("payment.create", paymentOf(bill, bill.due + 1000, till->clock))).requestId;
  ASSERT_EQ(till->count("outbox"), 1);

  // Refusals that queue nothing: another kind of record, and a push holding the row.
  EXPECT_EQ(refusalOf<ValidationError>(
                *till, till->session.save("customer.create", json{{"id", newUuid()}, {"customerName", "X"}}, id)),
            REPLACE_OTHER_OP);
  standin->admin("POST", "/__admin/hang", {{"path", "/api/v1/sync/push"}});
  testing::Pending<void> sending{till->io, till->session.sync()};
  ASSERT_TRUE(till->until([&] { return till->state().syncing; }));
  till->serve(300ms);
  EXPECT_EQ(
      refusalOf<ValidationError>(*till, till->session.save("payment.create", paymentOf(bill, 1, till->clock), id)),
      REPLACE_SENDING);
  standin->admin("POST", "/__admin/clear");
  sending.get();
  EXPECT_EQ(till->count("outbox"), 1);
  EXPECT_EQ(appliedTimes(*standin, id), 0);

  // Corrected and saved again: the same request, applied once, nothing left behind.
  const int appliedBefore = static_cast<int>(standin->admin("GET", "/__admin/counters")["applied"].size());
  const SaveResult corrected = till->run(till->session.save("payment.create", paymentOf(bill, 1, till->clock), id));
  EXPECT_TRUE(corrected.accepted);
  EXPECT_FALSE(corrected.queuedOnly);
  EXPECT_EQ(corrected.requestId, id);
  EXPECT_EQ(till->count("outbox"), 0);
  EXPECT_EQ(appliedTimes(*standin, id), 1);
  EXPECT_EQ(standin->admin("GET", "/__admin/counters")["applied"].size(), appliedBefore + 1u);
  EXPECT_TRUE(till->db().getFirst("SELECT 1 AS x FROM synced_refs WHERE request_id = ?;", {id}));

  // Once applied it cannot be saved again under its id.
  const int pushesBefore = pushes();
  EXPECT_EQ(
      refusalOf<ValidationError>(*till, till->session.save("payment.create", paymentOf(bill, 2, till->clock), id)),
      REPLACE_REACHED);
  EXPECT_EQ(till->count("outbox"), 0);
  EXPECT_EQ(pushes(), pushesBefore);
  EXPECT_EQ(appliedTimes(*standin, id), 1);
  till->session.stop();
}

}  // namespace
}  // namespace kovo
