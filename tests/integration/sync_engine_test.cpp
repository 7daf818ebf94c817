// One sync cycle against the real stand-in: the push's verdicts, the pull's
// pages, resets and deletions, and what a malformed answer must not do.
#include "core/sync/engine.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "core/app/ids.h"
#include "core/records/queries.h"
#include "core/store/entities.h"
#include "core/store/search_tables.h"
#include "core/sync/outbox.h"
#include "core/sync/save_policy.h"
#include "tests/fakes/loop_driver.h"
#include "tests/fakes/standin_suite.h"

namespace kovo {
namespace {

using nlohmann::json;
using testing::Till;

class SyncEngineTest : public testing::StandinSuite {
 protected:
  void SetUp() override {
    StandinSuite::SetUp();
  }

  std::string queueCustomer(const std::string& name) {
    return enqueue(till.db(), till.clock, "customer.create", json{{"id", newUuid()}, {"customerName", name}});
  }
  void answer(const std::string& path, int status, const json& body) {
    standin->admin("POST", "/__admin/status", {{"path", "/api/v1" + path}, {"status", status}, {"body", body.dump()}});
  }
  json counters() { return standin->admin("GET", "/__admin/counters"); }
  std::int64_t attemptsOf(const std::string& id) {
    return *till.db().getFirst("SELECT attempts FROM outbox WHERE request_id = ?;", {id})->integer("attempts");
  }

};

TEST_F(SyncEngineTest, FirstSyncFillsTheMirrorAndTheNextIsADelta) {
  const SyncOutcome first = till.sync(device);
  EXPECT_FALSE(first.error) << *first.error;
  EXPECT_GT(first.pulled, 1000);
  EXPECT_GE(till.count("products"), 250);
  EXPECT_GE(till.count("customers"), 150);
  EXPECT_GT(till.count("invoice_items"), till.count("invoices"));
  EXPECT_TRUE(till.database.getMeta(META.syncCursor));
  EXPECT_EQ(till.database.getMeta(META.lastSyncAt), till.clock.nowIso());
  // Structured values arrive as JSON text.
  const auto combos = till.db().getFirst("SELECT address_combos FROM customers WHERE address_combos IS NOT NULL LIMIT 1;");
  ASSERT_TRUE(combos);
  EXPECT_FALSE(json::parse(*combos->text("address_combos"), nullptr, false).is_discarded());

  // Filled without the search triggers, indexed in bulk at the end.
  EXPECT_TRUE(searchIndexReady(till.db()));
  EXPECT_FALSE(first.more);

  const SyncOutcome second = till.sync(device);
  EXPECT_FALSE(second.error);
  EXPECT_EQ(second.pulled, 0);
  EXPECT_FALSE(second.reset);

  // A delta pull writes through the triggers: what it brings is searched by the index at once.
  queueCustomer("Zubeda Textiles");
  const SyncOutcome delta = till.sync(device);
  EXPECT_EQ(delta.pushed, 1);
  EXPECT_GE(delta.pulled, 1);
  EXPECT_TRUE(searchIndexReady(till.db()));
  const auto found = searchCustomers(till.db(), "beda tex", 5);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "Zubeda Textiles");
}

TEST_F(SyncEngineTest, PushAppliesReplaysAndRefusesInOneBatch) {
  const std::string applied = queueCustomer("Meera Traders");
  const std::string replayed = queueCustomer("Sai Agencies");
  const std::string refused = enqueue(till.db(), till.clock, "customer.create", json{{"id", newUuid()}});  // no name
  // The service already applied this one, but its answer never reached the till.
  const json earlier = standin->call(
      "POST", "/sync/push",
      {{"deviceId", device},
       {"ops", json::array({{{"requestId", replayed},
                             {"op", "customer.create"},
                             {"payload", json::parse(*till.db().getFirst("SELECT payload FROM outbox WHERE request_id = ?;",
                                                                          {replayed})->text("payload"))}}})}},
      *till.api->getToken());
  ASSERT_EQ(earlier["body"]["results"][0]["status"], "applied");

  const SyncOutcome outcome = till.sync(device);
  EXPECT_EQ(outcome.pushed, 2);
  EXPECT_EQ(outcome.pushFailed, 1);
  EXPECT_EQ(till.count("outbox"), 1);
  EXPECT_EQ(attemptsOf(refused), 1);
  EXPECT_EQ(till.db().getFirst("SELECT last_error FROM outbox;")->text("last_error"), "The field customerName is required.");
  for (const auto& id : {applied, replayed}) {
    const auto ref = till.db().getFirst("SELECT * FROM synced_refs WHERE request_id = ?;", {id});
    ASSERT_TRUE(ref) << id;
    EXPECT_EQ(ref->text("op"), "customer.create");
    // The customer keeps the till's id, and the pull of the same cycle brings it back.
    EXPECT_TRUE(till.db().getFirst("SELECT 1 AS x FROM customers WHERE id = ?;", {*ref->text("record_id")}));
  }
  EXPECT_EQ(counters()["applied"][replayed], 1);
}

TEST_F(SyncEngineTest, FifthRefusalParksTheOp) {
  standin->admin("POST", "/__admin/refuse-ops", {{"op", "customer.create"}, {"error", "Party limit reached"}});
  const std::string id = queueCustomer("Kiran Stores");
  for (int cycle = 1; cycle <= 5; ++cycle) {
    till.sync(device);
    EXPECT_EQ(attemptsOf(id), cycle);
  }
  EXPECT_EQ(till.db().getFirst("SELECT status FROM outbox;")->text("status"), "failed");
  const auto pushes = counters()["pushRequests"].get<int>();
  EXPECT_EQ(till.sync(device).pushFailed, 0);  // a parked op is not sent again
  EXPECT_EQ(counters()["pushRequests"].get<int>(), pushes);
}

// A refusal is the service answering, so the drain goes on past it: 120
// refused entries ahead of a good one hold it back by no cycle.
TEST_F(SyncEngineTest, RefusalsAheadOfAGoodEntryDoNotHoldItBack) {
  std::vector<std::string> refused;
  for (int i = 0; i < 120; ++i)
    refused.push_back(enqueue(till.db(), till.clock, "item.create",
                              json{{"id", newUuid()}, {"name", "Renumbered " + std::to_string(i)}}));
  const std::string good = queueCustomer("Behind the refusals");
  standin->admin("POST", "/__admin/refuse-ops", {{"op", "item.create"}, {"error", "Item codes are being renumbered"}});
  const int pushes = counters()["pushRequests"];
  const SyncOutcome outcome = till.sync(device);
  EXPECT_EQ(outcome.pushFailed, 120);
  EXPECT_EQ(outcome.pushed, 1);
  EXPECT_EQ(counters()["pushRequests"].get<int>(), pushes + 3);  // 50, 50, 21
  EXPECT_EQ(counters()["applied"][good], 1);
  EXPECT_TRUE(till.db().getFirst("SELECT 1 AS x FROM synced_refs WHERE request_id = ?;", {good}));
  for (const std::string& id : {refused.front(), refused[50], refused.back()}) EXPECT_EQ(attemptsOf(id), 1) << id;

  standin->admin("POST", "/__admin/clear");
  EXPECT_EQ(till.sync(device).pushed, 120);
  EXPECT_EQ(till.count("outbox"), 0);
}

// A cycle drains the rows queued when it began: one saved while its push is
// on the way waits for the next cycle, so a till busy at the counter never
// keeps one cycle going.
TEST_F(SyncEngineTest, ACycleEndsAtTheLastRowQueuedWhenItBegan) {
  std::vector<std::string> ids;
  for (int i = 0; i < BATCH; ++i) ids.push_back(queueCustomer("Queued before " + std::to_string(i)));
  standin->admin("POST", "/__admin/latency", {{"path", "/api/v1/sync/push"}, {"ms", 300}});
  const int pushes = counters()["pushRequests"];
  testing::Pending<SyncOutcome> cycle{till.io, till.engine->runSync(device)};
  for (int i = 0; i < 400 && !till.engine->sending(ids.front()); ++i) cycle.serveFor(Millis{1});
  ASSERT_TRUE(till.engine->sending(ids.front()));
  till.clock.advance(Millis{5});
  const std::string later = queueCustomer("Saved during the push");
  const SyncOutcome outcome = cycle.get();
  EXPECT_EQ(outcome.pushed, BATCH);
  EXPECT_EQ(counters()["pushRequests"].get<int>(), pushes + 1);
  EXPECT_EQ(attemptsOf(later), 0);
  EXPECT_EQ(till.sync(device).pushed, 1);
}

// A refused op stays pending and the oldest; every later batch of the same
// drain must not send it again, or one passing refusal parks it in seconds.
TEST_F(SyncEngineTest, AnOpIsSentAtMostOnceACycle) {
  standin->admin("POST", "/__admin/refuse-ops", {{"op", "item.*"}, {"error", "Item codes are being renumbered"}});
  const std::string refused =
      enqueue(till.db(), till.clock, "item.create", json{{"id", newUuid()}, {"name", "Waits a cycle"}});
  for (int i = 0; i < 259; ++i) queueCustomer("Party " + std::to_string(i));
  const int pushes = counters()["pushRequests"];
  const SyncOutcome outcome = till.sync(device);
  EXPECT_EQ(outcome.pushed, 259);
  EXPECT_EQ(outcome.pushFailed, 1);
  EXPECT_EQ(counters()["pushRequests"].get<int>(), pushes + 6);  // 50 × 5, then 10
  EXPECT_EQ(till.count("outbox"), 1);
  EXPECT_EQ(attemptsOf(refused), 1);

  // Attempts count cycles that reached the service.
  till.sync(device);
  EXPECT_EQ(attemptsOf(refused), 2);
}

// An answer whose body stops half-way (a dying link, a captive portal) must
// end the cycle, not hold it, and every save waiting on it, until a restart.
TEST_F(SyncEngineTest, ABodyThatStopsHalfWayEndsTheCycleAndTheNextRunsCleanly) {
  // Runs a cycle against a stalled answer: once half of it is held, virtual
  // time moves a second at a time until the stalled request gives up (the
  // cycle ends, or its pull begins); gives the outcome and that second.
  const auto stalledCycle = [&] {
    const int stalled = counters()["stalledAnswers"];
    testing::Pending<SyncOutcome> cycle{till.io, till.engine->runSync(device)};
    for (int i = 0; i < 400 && counters()["stalledAnswers"].get<int>() == stalled; ++i) cycle.serveFor(Millis{50});
    cycle.serveFor(Millis{500});  // the head and the half reach the till
    const int pulls = counters()["pullRequests"];
    int second = 0;
    while (second < 120 && !cycle.serveFor(Millis{50}) && counters()["pullRequests"].get<int>() == pulls) {
      till.clock.advance(Millis{1000});
      ++second;
    }
    EXPECT_TRUE(cycle.serveFor(Millis{60000}));
    return std::pair{cycle.get(), second};
  };

  // The pull: past the wait for the head, the body stands still; its page is
  // rolled back with its cursor.
  standin->admin("POST", "/__admin/stall", {{"path", "/api/v1/sync/pull"}});
  const auto [pull, pullEndedAt] = stalledCycle();
  EXPECT_EQ(pull.error, "The server took too long to respond.");
  EXPECT_GE(pullEndedAt, 30);  // never at the head's 20 s: the head had come
  EXPECT_LE(pullEndedAt, 35);
  EXPECT_FALSE(till.database.getMeta(META.syncCursor));
  EXPECT_EQ(till.count("products"), 0);
  EXPECT_FALSE(till.database.getMeta(META.lastSyncAt));

  // The push: the service applied the op but its answer stalled, so the row
  // stays, uncounted; the pull still runs, and the next cycle's push is
  // answered "replayed".
  standin->admin("POST", "/__admin/clear");
  standin->admin("POST", "/__admin/stall", {{"path", "/api/v1/sync/push"}});
  const std::string id = queueCustomer("Answer lost on the way");
  const auto [push, pushEndedAt] = stalledCycle();
  EXPECT_EQ(push.error, "The server took too long to respond.");
  EXPECT_GE(pushEndedAt, 30);
  EXPECT_LE(pushEndedAt, 35);
  EXPECT_GT(push.pulled, 1000);
  EXPECT_EQ(attemptsOf(id), 0);
  standin->admin("POST", "/__admin/clear");
  const SyncOutcome next = till.sync(device);
  EXPECT_FALSE(next.error);
  EXPECT_EQ(next.pushed, 1);
  EXPECT_EQ(till.count("outbox"), 0);
  EXPECT_EQ(counters()["applied"][id], 1);
}

TEST_F(SyncEngineTest, ResetWipesOnlyWhenACursorWasSent) {
  till.sync(device);
  till.db().exec("INSERT INTO products (id, name) VALUES ('stale-item', 'Gone on the service');");
  queueCustomer("Kept in the queue");
  standin->admin("POST", "/__admin/refuse-ops", {{"op", "*"}, {"error", "Busy"}});
  standin->admin("POST", "/__admin/reset-device", {{"deviceId", device}});
  const std::int64_t products = till.count("products") - 1;
  const SyncOutcome outcome = till.sync(device);
  EXPECT_TRUE(outcome.reset);
  EXPECT_FALSE(till.db().getFirst("SELECT 1 AS x FROM products WHERE id = 'stale-item';"));
  EXPECT_EQ(till.count("products"), products);
  EXPECT_EQ(till.count("outbox"), 1);

  // A reset answered to a request without a cursor has nothing older to drop.
  Till fresh{standin->origin()};
  const std::string other = fresh.signInAndRegister("admin@demo.test", "test-pass-1");
  fresh.db().exec("INSERT INTO products (id, name) VALUES ('local', 'x');");
  answer("/sync/pull", 200, {{"cursor", "c1"}, {"reset", true}, {"entities", json::object()}});
  EXPECT_TRUE(fresh.sync(other).reset);
  EXPECT_EQ(fresh.count("products"), 1);
}

TEST_F(SyncEngineTest, PagesSkipUnknownEntitiesDeleteAndStop) {
  till.db().exec("INSERT INTO products (id, name) VALUES ('old', 'Discontinued');");
  // The same page served for ever: more is always true, so only the cap stops it.
  answer("/sync/pull", 200,
         {{"cursor", "c77"},
          {"more", true},
          {"entities",
           {{"gizmos", json::array({{{"id", "g1"}}})},
            {"customers", json::array()},
            {"products", json::array({{{"id", "new"}, {"name", "Tea"}, {"isActive", true}, {"mrp", 12.5}},
                                      {{"id", "old"}, {"deletedAt", "2026-12-14T10:00:00.000Z"}},
                                      {{"id", "never-held"}, {"deletedAt", "2026-12-14T10:00:00.000Z"}}})}}}});
  const SyncOutcome capped = till.sync(device);
  EXPECT_FALSE(capped.error);
  EXPECT_EQ(capped.pulled, 3 * MAX_PAGES);  // three rows counted on each of 60 pages
  EXPECT_EQ(till.database.getMeta(META.syncCursor), "c77");
  const Row item = *till.db().getFirst("SELECT * FROM products WHERE id = 'new';");
  EXPECT_EQ(item.integer("is_active"), 1);
  EXPECT_EQ(item.real("mrp"), 12.5);
  EXPECT_TRUE(item.isNull("sku"));
  EXPECT_EQ(till.count("products"), 1);

  // More promised, nothing sent: the cursor is kept and the pull ends.
  answer("/sync/pull", 200, {{"cursor", "c78"}, {"more", true}, {"entities", json::object()}});
  EXPECT_EQ(till.sync(device).pulled, 0);
  EXPECT_EQ(till.database.getMeta(META.syncCursor), "c78");
}

TEST_F(SyncEngineTest, MalformedPagesAreRolledBackWithTheirCursor) {
  till.database.setMeta(META.syncCursor, "c5");
  struct Case {
    const char* name;
    std::string body;
    const char* error;
  };
  const std::vector<Case> cases{
      {"not JSON", "<html>proxy error</html>", "The server's sync answer could not be read."},
      {"no cursor", json{{"entities", json::object()}}.dump(), "The server's sync answer has no cursor."},
      {"entities not an object", json{{"cursor", "c9"}, {"entities", json::array()}}.dump(),
       "The server's sync answer is malformed."},
      {"a row without an id",
       json{{"cursor", "c9"},
            {"entities", {{"products", json::array({{{"id", "p1"}, {"name", "A"}}, {{"name", "B"}}})}}}}
           .dump(),
       "The server sent a record without an id; the page was not saved."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = queueCustomer(std::string{"Before "} + c.name);
    standin->admin("POST", "/__admin/status", {{"path", "/api/v1/sync/pull"}, {"status", 200}, {"body", c.body}});
    const auto lastAt = till.database.getMeta(META.lastSyncAt);
    const SyncOutcome outcome = till.sync(device);
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_EQ(outcome.pushed, 1);  // the push's result is kept
    EXPECT_FALSE(till.db().getFirst("SELECT 1 AS x FROM outbox WHERE request_id = ?;", {id}));
    EXPECT_EQ(till.database.getMeta(META.syncCursor), "c5");
    EXPECT_EQ(till.database.getMeta(META.lastSyncAt), lastAt);
    EXPECT_EQ(till.count("products"), 0);  // no half page
  }
}

TEST_F(SyncEngineTest, PushFailuresAndStrayResultsChangeNothing) {
  const std::string id = queueCustomer("Anand Stores");
  till.db().exec(
      "INSERT INTO outbox (request_id, op, payload, created_at) VALUES ('0-damaged', 'item.create', '{\"name\": ', "
      "'2026-01-01T00:00:00.000Z');");

  answer("/sync/push", 200, {{"results", json::array({{{"requestId", "not-ours"}, {"status", "applied"}}})}});
  SyncOutcome outcome = till.sync(device);
  EXPECT_EQ(outcome.pushed, 0);
  EXPECT_EQ(outcome.pushFailed, 1);  // the damaged row, parked at once
  EXPECT_EQ(attemptsOf(id), 0);
  EXPECT_FALSE(till.db().getFirst("SELECT 1 AS x FROM synced_refs WHERE request_id = 'not-ours';"));
  const Row damaged = *till.db().getFirst("SELECT * FROM outbox WHERE request_id = '0-damaged';");
  EXPECT_EQ(damaged.text("status"), "failed");
  EXPECT_EQ(damaged.text("last_error"), "This entry is damaged on this computer and cannot be sent.");

  // A refused push request counts against no op, and the pull still runs.
  answer("/sync/push", 500, {{"error", "Maintenance"}});
  outcome = till.sync(device);
  EXPECT_EQ(outcome.error, "Maintenance");
  EXPECT_EQ(till.database.getMeta(META.lastSyncAt), till.clock.nowIso());
  EXPECT_EQ(attemptsOf(id), 0);

  standin->admin("POST", "/__admin/clear");
  standin->admin("POST", "/__admin/drop", {{"path", "/api/v1/sync/pull"}});
  till.clock.advance(std::chrono::minutes{2});
  outcome = till.sync(device);
  EXPECT_EQ(outcome.error, "No connection.");
  EXPECT_EQ(outcome.pushed, 1);
  EXPECT_NE(till.database.getMeta(META.lastSyncAt), till.clock.nowIso());
}

// What the session retries soon: failures of the service's part, never a
// request it refused nor a cycle that went through.
TEST_F(SyncEngineTest, WhetherAFailureIsTheServicesPart) {
  queueCustomer("Anand Stores");
  struct Case {
    const char* name;
    std::function<void()> fault;
    bool serviceFault;
    bool fails = true;
  };
  const std::vector<Case> cases{
      {"a push answered 503",
       [&] {
         answer("/sync/push", 503, {{"error", "Busy"}});
       },
       true},
      {"a pull answered 502",
       [&] {
         answer("/sync/pull", 502, {{"error", "Bad gateway"}});
       },
       true},
      {"a pull whose line drops",
       [&] {
         standin->admin("POST", "/__admin/drop", {{"path", "/api/v1/sync/pull"}});
       },
       true},
      {"a pull page that cannot be read",
       [&] {
         answer("/sync/pull", 200, json::array({1, 2}));
       },
       true},
      {"a push refused as a request",
       [&] {
         answer("/sync/push", 400, {{"error", "Bad request"}});
       },
       false},
      {"nothing wrong", [] {}, false, false},
  };
  for (const Case& c : cases) {
    standin->admin("POST", "/__admin/clear");
    c.fault();
    const SyncOutcome outcome = till.sync(device);
    EXPECT_EQ(outcome.serviceFault, c.serviceFault) << c.name;
    EXPECT_EQ(outcome.error.has_value(), c.fails) << c.name;
    // The entry goes in the last case; the others keep one to push.
    if (till.count("outbox") == 0) queueCustomer("Bharat Traders");
  }
}

// An answer the till cannot read is the service's fault: a push answered so
// is the cycle's error (even with a good pull after it) and counts against no
// op; a page that never ends is dropped at its bound and ends the pull with
// its cursor kept.
TEST_F(SyncEngineTest, AnUnreadableAnswerIsTheCyclesErrorAndCountsAgainstNoOp) {
  const auto endless = [&](const char* path) {
    return [this, path] { standin->admin("POST", "/__admin/endless", {{"path", std::string{"/api/v1"} + path}}); };
  };
  struct Case {
    const char* name;
    std::function<void()> fault;
    bool pullFails;
  };
  const std::vector<Case> cases{
      {"a page of HTML",
       [&] {
         standin->admin("POST", "/__admin/status",
                        {{"path", "/api/v1/sync/push"}, {"status", 200}, {"body", "<html>proxy</html>"}});
       },
       false},
      {"an object without results",
       [&] {
         answer("/sync/push", 200, {{"ok", true}});
       },
       false},
      {"results that are no list",
       [&] {
         answer("/sync/push", 200, {{"results", "all done"}});
       },
       false},
      {"no body at all", [&] { answer("/sync/push", 204, nullptr); }, false},
      {"a push answer that never ends", endless("/sync/push"), false},
      {"a pull page that never ends", endless("/sync/pull"), true},
  };
  till.sync(device);  // the mirror in, so each case's pull is a delta
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standin->admin("POST", "/__admin/clear");
    const std::string id = queueCustomer(std::string{"Unread "} + c.name);
    c.fault();
    till.clock.advance(std::chrono::minutes{1});
    const auto cursor = till.database.getMeta(META.syncCursor);
    const auto lastAt = till.database.getMeta(META.lastSyncAt);
    const SyncOutcome outcome = till.sync(device);
    EXPECT_EQ(outcome.error, "The server's sync answer could not be read.");
    if (c.pullFails) {
      EXPECT_FALSE(till.db().getFirst("SELECT 1 AS x FROM outbox WHERE request_id = ?;", {id}));  // the push stood
      EXPECT_EQ(till.database.getMeta(META.syncCursor), cursor);
      EXPECT_EQ(till.database.getMeta(META.lastSyncAt), lastAt);
    } else {
      EXPECT_EQ(outcome.pushFailed, 0);
      EXPECT_EQ(attemptsOf(id), 0);
      EXPECT_EQ(till.db().getFirst("SELECT status FROM outbox WHERE request_id = ?;", {id})->text("status"), "pending");
      EXPECT_EQ(till.database.getMeta(META.lastSyncAt), till.clock.nowIso());  // the pull ran
    }
  }
}

// Found by the push-answer fuzzer: one result whose status was not text threw
// inside the results' transaction, undoing every other result of the batch
// (the applied ops went again next cycle) and showing the JSON library's words.
// A record id past 64 signed bits was stored as a negative number.
TEST_F(SyncEngineTest, AMistypedResultIsARefusalAndTheOthersStand) {
  const std::string odd = queueCustomer("Anand Stores");
  const std::string fine = queueCustomer("Bharat Traders");
  answer("/sync/push", 200,
         {{"results", json::array({{{"requestId", odd}, {"status", 5}},
                                   {{"requestId", fine}, {"status", "applied"}, {"recordId", 18446744073709551615ULL}}})}});
  const SyncOutcome outcome = till.sync(device);
  EXPECT_EQ(outcome.error, std::nullopt);
  EXPECT_EQ(outcome.pushed, 1);
  EXPECT_EQ(outcome.pushFailed, 1);
  const Row refused = *till.db().getFirst("SELECT attempts, last_error FROM outbox WHERE request_id = ?;", {odd});
  EXPECT_EQ(refused.integer("attempts"), 1);
  EXPECT_EQ(refused.text("last_error"), "Unknown error");
  EXPECT_FALSE(till.db().getFirst("SELECT 1 AS x FROM outbox WHERE request_id = ?;", {fine}));
  const auto ref = till.db().getFirst("SELECT record_id FROM synced_refs WHERE request_id = ?;", {fine});
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->text("record_id"), "18446744073709551615");
}

}  // namespace
}  // namespace kovo

namespace kovo {
namespace {

// Each page's request goes as soon as the page before it names its cursor,
// before that page is read; the page's own cursor has the last word. Here
// every page leads with a cursor it then overrides: what was asked for after
// the leading one is never written, and each page is asked for after the
// cursor its page really ends at.
TEST(SyncEnginePull, ThePagesOwnCursorDecidesWhatIsAskedForNext) {
  httplib::Server server;
  std::mutex mutex;
  std::vector<std::string> asked;
  server.Get("/api/v1/sync/pull", [&](const httplib::Request& req, httplib::Response& res) {
    const std::string since = req.has_param("since") ? req.get_param_value("since") : "";
    {
      std::lock_guard lock{mutex};
      asked.push_back(since);
    }
    // "c3" after "c2"; a cursor the service never ends a page at gets a row that must never be kept.
    const bool real = since.empty() || since[0] == 'c';
    const int page = since.empty() ? 1 : std::atoi(since.c_str() + 1) + 1;
    const std::string id = real ? "p-" + std::to_string(page) : "stray-" + since;
    const std::string cursor = "c" + std::to_string(page);
    res.set_content(R"({"cursor":"lead-)" + std::to_string(page) + R"(","entities":{"products":[{"id":")" + id +
                        R"(","name":"Tea"}]},"cursor":")" + cursor + R"(","more":)" + (page < 8 ? "true" : "false") + "}",
                    "application/json");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving{[&] { server.listen_after_bind(); }};
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds{1});
  {
    Till till{"http://127.0.0.1:" + std::to_string(port)};
    till.api->setToken("tok");
    const SyncOutcome outcome = till.sync("d1");
    ASSERT_FALSE(outcome.error) << *outcome.error;
    EXPECT_EQ(outcome.pulled, 8);
    std::vector<std::string> ids;
    for (const Row& r : till.db().getAll("SELECT id FROM products ORDER BY rowid;")) ids.push_back(*r.text("id"));
    EXPECT_EQ(ids, (std::vector<std::string>{"p-1", "p-2", "p-3", "p-4", "p-5", "p-6", "p-7", "p-8"}));
    EXPECT_EQ(till.database.getMeta(META.syncCursor), "c8");
  }
  server.stop();
  serving.join();
  std::set<std::string> real;
  for (const auto& since : asked)
    if (since.rfind("lead-", 0) != 0) real.insert(since);
  EXPECT_EQ(real, (std::set<std::string>{"", "c1", "c2", "c3", "c4", "c5", "c6", "c7"}));
}

TEST(SyncEngineCap, SixtyPagesACycleAndTheNextCycleCarriesOn) {
  testing::StandinProcess standin{{.seed = "scale:6000"}};
  testing::Till till{standin.origin()};
  const std::string device = till.signInAndRegister("owner@demo.test", "test-pass-1");
  std::int64_t total = 0;
  std::vector<std::int64_t> cycles;
  const std::vector<std::string> needles{"1", "23", "sku-00001", "a", "5 kg", "zz"};
  // The search tables' rows: a capped cycle leaves the trigram tables as
  // they were before it, since only the bulk build at the end fills them.
  const auto indexed = [&] {
    return *till.db().getFirst("SELECT count(*) AS n FROM products_search_terms;")->integer("n");
  };
  for (int cycle = 0; cycle < 10; ++cycle) {
    const int before = standin.admin("GET", "/__admin/counters")["pullRequests"];
    const SyncOutcome outcome = till.sync(device);
    ASSERT_FALSE(outcome.error) << *outcome.error;
    const int requests = standin.admin("GET", "/__admin/counters")["pullRequests"].get<int>() - before;
    EXPECT_LE(requests, MAX_PAGES);
    cycles.push_back(outcome.pulled);
    total += outcome.pulled;
    // Until the pull reaches its end the searches read the plain statements;
    // after it, the index; the rows are the same either way.
    EXPECT_EQ(searchIndexReady(till.db()), !outcome.more) << "cycle " << cycle;
    if (outcome.more) {
      EXPECT_EQ(indexed(), 0) << "cycle " << cycle;
    }
    for (const auto& n : needles) {
      std::vector<std::string> a, b;
      for (const auto& r : searchProducts(till.db(), n, 20)) a.push_back(r.id);
      for (const auto& r : searchProductsPlain(till.db(), n, 20)) b.push_back(r.id);
      EXPECT_EQ(a, b) << "cycle " << cycle << " needle " << n;
    }
    if (outcome.pulled == 0) break;
  }
  EXPECT_GT(indexed(), 0);
  ASSERT_GE(cycles.size(), 3u);
  EXPECT_EQ(cycles[0], MAX_PAGES * 500);  // a full cycle of full pages
  EXPECT_EQ(cycles[1], MAX_PAGES * 500);
  EXPECT_EQ(cycles.back(), 0);
  std::int64_t mirrored = 0;
  for (const EntityDef& def : ENTITIES()) mirrored += till.count(def.table);
  EXPECT_EQ(mirrored, total);  // nothing lost or doubled across the cycles
}

}  // namespace
}  // namespace kovo

namespace kovo {
namespace {

using nlohmann::json;
using namespace std::chrono;

// The save policy over the real outbox, with the engine's cycle as its sync.
class SaveAgainstStandinTest : public SyncEngineTest {
 protected:
  testing::Pending<SaveResult> save(const json& payload) {
    SaveOptions options{true, [this]() -> asio::awaitable<void> { co_await till.engine->runSync(device); }};
    std::string op = "customer.create";
    return testing::Pending<SaveResult>{till.io, saveQueuedWithId(till.db(), till.clock, std::move(op), payload,
                                                                  std::move(options))};
  }
};

TEST_F(SaveAgainstStandinTest, TheServicesVerdictWithinTheWait) {
  SaveResult taken = save(json{{"id", newUuid()}, {"customerName", "Lakshmi Textiles"}}).get();
  EXPECT_TRUE(taken.accepted);
  EXPECT_FALSE(taken.queuedOnly);
  EXPECT_TRUE(till.db().getFirst("SELECT 1 AS x FROM synced_refs WHERE request_id = ?;", {taken.requestId}));

  SaveResult refused = save(json{{"id", newUuid()}, {"customerName", "Bad GSTIN"}, {"gstin", "27ABC"}}).get();
  EXPECT_FALSE(refused.accepted);
  EXPECT_FALSE(refused.parked);
  EXPECT_EQ(refused.error, "The GSTIN 27ABC must be 15 characters.");
}

TEST_F(SaveAgainstStandinTest, ASlowServiceLeavesTheBillOnThisComputer) {
  standin->admin("POST", "/__admin/hang", {{"path", "/api/v1/sync/push"}});
  auto pending = save(json{{"id", newUuid()}, {"customerName", "Slow Line Stores"}});
  EXPECT_FALSE(pending.serveFor(milliseconds{300}));
  till.clock.advance(SAVE_WAIT_MS);
  const SaveResult result = pending.get();
  EXPECT_TRUE(result.accepted);
  EXPECT_TRUE(result.queuedOnly);
  // The sync was not cancelled: once the service answers, the op lands.
  standin->admin("POST", "/__admin/clear");
  for (int i = 0; i < 400 && till.count("outbox") > 0; ++i) {
    till.io.restart();
    till.io.run_for(milliseconds{10});
  }
  EXPECT_EQ(till.count("outbox"), 0);
  EXPECT_EQ(standin->admin("GET", "/__admin/counters")["applied"][result.requestId], 1);
}

}  // namespace
}  // namespace kovo
