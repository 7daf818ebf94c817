#include "host/bridge.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "core/app/validation.h"
#include "core/net/curl_transport.h"
#include "core/net/errors.h"
#include "core/net/scope.h"
#include "core/records/payloads.h"
#include "core/records/server_files.h"
#include "core/session/lifecycle.h"
#include "core/store/database.h"
#include "core/sync/ops.h"
#include "host/core_methods.h"
#include "tests/fakes/temp_dir.h"
#include "tests/fakes/virtual_clock.h"

namespace kovo::host {
namespace {

using nlohmann::json;

// A bridge over a loop the test drives; replies are collected in order.
struct Harness {
  explicit Harness(BridgeRegistry registry) : bridge{io.get_executor(), std::move(registry)} {}

  json call(const std::string& request) {
    std::optional<std::string> reply;
    bridge.handle(request, [&](std::string text) { reply = std::move(text); });
    // Up to 1000 rounds of 5 ms, so a handler that never replies fails the test after about 5 s
    // instead of hanging it.
    for (int i = 0; i < 1000 && !reply; ++i) {
      // The loop stops when it runs out of work, and a stopped loop returns from run_for at once;
      // restart() clears that before each round and each later call.
      io.restart();
      io.run_for(std::chrono::milliseconds{5});
    }
    if (!reply) throw std::runtime_error{"no reply"};
    return json::parse(*reply);
  }

  // Declared before the bridge, whose constructor takes this loop's executor.
  asio::io_context io;
  Bridge bridge;
};

// A whole till's core with nothing started: what the host registers.
struct Core {
  Core()
      : transport{std::make_shared<CurlTransport>(io, HttpScope{"http://127.0.0.1:9"})},
        api{database, clock, apiBaseOf("http://127.0.0.1:9"),
            std::make_unique<SodiumSecretBox>(keyFromFile(dir.path() / "token.key"))},
        session{io.get_executor(), database, api, clock, openSqlite(dir.path() / "data"), transport},
        services{
            database, api,    clock, session, HostConfig{dir.path() / "data", "http://127.0.0.1:9", "https://pay.test"},
            "serve",  nullptr} {
    database.configureDb(openSqlite(dir.path() / "data"));
  }

  // Members are built in this order, whatever the initializer list says: the directory before the
  // key file and data placed in it, the loop before the clock and transport, and the services last
  // because they refer to nearly all the rest. Destruction goes the other way.
  testing::TempDir dir;
  asio::io_context io;
  testing::VirtualClock clock{io};
  Database database;
  std::shared_ptr<CurlTransport> transport;
  ApiClient api;
  Session session;
  CoreServices services;
};

TEST(BridgeRegistry, RefusesUndeclaredAndDuplicateNames) {
  BridgeRegistry registry;
  const BridgeRegistry::Handler handler = [](json) -> asio::awaitable<json> { co_return json{}; };
  registry.add("app.info", handler);
  EXPECT_THROW(registry.add("app.info", handler), std::logic_error);
  EXPECT_THROW(registry.add("app.shell", handler), std::logic_error);
  EXPECT_THROW(registry.add("", handler), std::logic_error);
  // The three refused calls have left nothing behind in the registry.
  EXPECT_EQ(registry.names(), std::set<std::string>{"app.info"});
}

TEST(BridgeRegistry, TheCoreRegistersExactlyTheDeclaredMethods) {
  Core core;
  BridgeRegistry registry;
  registerCoreMethods(registry, core.services);
  // Equality catches the direction add() cannot: a method that is declared but has no handler. An
  // undeclared one would already have thrown during registration.
  EXPECT_EQ(registry.names(), declaredMethods());
  // Events have no handlers to compare with, so their names are written out here.
  EXPECT_EQ(declaredEvents(), (std::set<std::string>{"session", "shellKey"}));
}

// The words of a declared union of string literals: "\"a\" | \"b\"" gives {a, b}.
std::set<std::string> literalsOf(const std::string& type) {
  const json& declared = declaredType(type);
  // An undeclared type comes back as null and one declared by its fields is no string, so both
  // throw here rather than give an empty set.
  if (!declared.is_string()) throw std::runtime_error{type + " is not declared as a union"};
  std::set<std::string> out;
  const std::string text = declared.get<std::string>();
  // For "a" | "b" the first quotes are at 0 and 2 and give a; the search goes on from 3, finds 6
  // and 8 and gives b; from 9 there is nothing left.
  for (std::size_t open = text.find('"'); open != std::string::npos; open = text.find('"', open)) {
    const std::size_t close = text.find('"', open + 1);
    out.insert(text.substr(open + 1, close - open - 1));
    // Going past the closing quote keeps it from being taken for the next opening one.
    open = close + 1;
  }
  return out;
}

// Copies a list into a set of strings, so order and repeats play no part in the comparisons.
template <class List>
std::set<std::string> setOf(const List& list) {
  return {list.begin(), list.end()};
}

// The unions the screens are typed against name exactly what the core accepts.
TEST(BridgeSchema, DeclaredUnionsAreTheCoresOwnLists) {
  // One set serves two checks, so the erase has to stay between them: QueueOp must still contain
  // invoiceCreate, SaveOp must not.
  std::set<std::string> saveable = setOf(ops::QUEUEABLE);
  EXPECT_EQ(literalsOf("QueueOp"), saveable);
  saveable.erase(ops::invoiceCreate);  // minted where it is queued, never saved as given
  EXPECT_EQ(literalsOf("SaveOp"), saveable);
  EXPECT_EQ(literalsOf("LifecycleDoctype"), setOf(LIFECYCLE_DOCTYPES));
  EXPECT_EQ(literalsOf("LifecycleVerb"), setOf(LIFECYCLE_VERBS));
  EXPECT_EQ(literalsOf("DocOwnerType"), setOf(DOC_OWNER_TYPES));
  EXPECT_EQ(literalsOf("DocOpName"),
            (std::set<std::string>{ops::quotationCreate, ops::saleOrderCreate, ops::challanCreate}));
}

// Catches what real code throws, so that errorToJson is tried on the core's own exceptions and not
// just on ones made by hand. It gives null when nothing is thrown, and null must not reach
// std::rethrow_exception, so the work passed in has to throw.
std::exception_ptr failureOf(const std::function<void()>& work) {
  try {
    work();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

TEST(BridgeErrors, EachCoreFailureKeepsItsKind) {
  testing::TempDir fullDir;
  struct Case {
    std::exception_ptr error;
    json expected;
  };
  const Case cases[] = {
      {std::make_exception_ptr(OfflineError{"The server took too long to respond."}),
       {{"kind", "OfflineError"}, {"message", "The server took too long to respond."}}},
      {std::make_exception_ptr(ApiError{409, "Invoice number already used"}),
       {{"kind", "ApiError"}, {"message", "Invoice number already used"}, {"status", 409}}},
      {std::make_exception_ptr(LocalDbError{"open", std::nullopt, "disk I/O error"}),
       {{"kind", "LocalDbError"}, {"message", describeDbError(LocalDbError{"open", std::nullopt, "disk I/O error"})}}},
      {std::make_exception_ptr(std::runtime_error{"1 unsynced entry would be lost."}),
       {{"kind", "Error"}, {"message", "1 unsynced entry would be lost."}}},
      {std::make_exception_ptr(42), {{"kind", "Error"}, {"message", "Unknown failure."}}},
      {failureOf([] { buildCustomerPayload(CustomerInput{}); }),
       {{"kind", "ValidationError"}, {"message", "Enter the customer name."}, {"field", "customerName"}}},
      {failureOf([] {
         SystemClock clock;
         buildStockCountPayload(StockCountInput{}, clock);
       }),
       {{"kind", "ValidationError"}, {"message", "Type at least one count."}, {"field", "lines"}}},
      // A store that runs out of room under a write: a store failure, named as a full disk with its folder.
      {failureOf([&] {
         SqliteConnection db{(fullDir.path() / "full.db").string()};
         db.exec("CREATE TABLE t (x TEXT); PRAGMA max_page_count = 3;");
         for (;;) db.run("INSERT INTO t VALUES (?);", {std::string(2000, 'x')});
       }),
       {{"kind", "LocalDbError"},
        {"message", "The disk holding " + fullDir.path().string() +
                        " is full. Free some space and try again; nothing was lost."}}},
  };
  for (const auto& c : cases) EXPECT_EQ(errorToJson(c.error), c.expected);
}

TEST(Bridge, RepliesCarryTheRequestIdAndEveryFailureBecomesAnErrorReply) {
  BridgeRegistry registry;
  registry.add("app.info", [](json params) -> asio::awaitable<json> { co_return json{{"echo", params}}; });
  registry.add("session.sync", [](json) -> asio::awaitable<json> {
    throw ApiError{503, "Down for maintenance"};
    co_return json{};
  });
  // Throws before any coroutine exists.
  registry.add("session.get", [](json) -> asio::awaitable<json> { throw std::invalid_argument{"early"}; });
  Harness h{std::move(registry)};

  EXPECT_EQ(h.call(R"({"id":7,"method":"app.info","params":{"a":1}})"),
            json::parse(R"({"id":7,"result":{"echo":{"a":1}}})"));
  EXPECT_EQ(h.call(R"({"id":"x","method":"app.info"})")["result"]["echo"], json::object());
  EXPECT_EQ(h.call(R"({"id":8,"method":"session.sync","params":{}})"),
            json::parse(R"({"id":8,"error":{"kind":"ApiError","message":"Down for maintenance","status":503}})"));
  EXPECT_EQ(h.call(R"({"id":9,"method":"session.get"})")["error"]["message"], "early");

  const auto unknown = h.call(R"({"id":10,"method":"sql.exec","params":{}})");
  EXPECT_EQ(unknown["id"], 10);
  EXPECT_EQ(unknown["error"]["kind"], "Error");
  // Nested 100 000 deep: refused with words, and the bridge goes on answering.
  const std::string deep =
      R"({"id":13,"method":"app.info","params":{"x":)" + std::string(100000, '[') + std::string(100000, ']') + "}}";
  const auto refused = h.call(deep);
  EXPECT_EQ(refused["error"]["message"], "This request is nested too deeply.");
  EXPECT_TRUE(h.call(R"({"id":14,"method":"app.info"})").contains("result"));
  for (const char* garbage : {"not json", "[1,2]", R"({"id":11})", R"({"id":12,"method":5})"}) {
    const auto reply = h.call(garbage);
    EXPECT_EQ(reply["error"]["kind"], "Error") << garbage;
    EXPECT_FALSE(reply.contains("result")) << garbage;
  }
}

// The native window's check before the bridge: only an object carrying the
// run's secret is passed on, and without the secret.
TEST(Bridge, WindowMessagesPassOnlyWithTheRunsSecret) {
  const std::string secret = "s3cr3t-of-this-run";
  // The deeply nested message carries the right secret, which shows that depth is judged first.
  // The two wrong secrets have 17 and 19 characters against 18, so a matching beginning is not
  // enough.
  const std::pair<std::string, const char*> refused[] = {
      {"", "it is not a JSON object of a sane depth"},
      {R"(["secret"])", "it is not a JSON object of a sane depth"},
      {"{\"secret\": \"" + secret + "\", \"a\": " + std::string(70, '[') + std::string(70, ']') + "}",
       "it is not a JSON object of a sane depth"},
      {R"({"id": 1, "method": "session.get"})", "it carries no secret"},
      {R"({"secret": 7, "method": "session.get"})", "it carries no secret"},
      {R"({"secret": "s3cr3t-of-this-ru", "method": "session.get"})", "its secret is wrong"},
      {R"({"secret": "s3cr3t-of-this-run!", "method": "session.get"})", "its secret is wrong"},
  };
  for (const auto& [message, why] : refused) {
    const WindowMessage m = windowRequest(message, secret);
    EXPECT_FALSE(m.request) << message.substr(0, 80);
    // EXPECT_STREQ compares the characters; the pointers come from different places and need not
    // be equal.
    EXPECT_STREQ(m.refusal, why) << message.substr(0, 80);
  }
  const WindowMessage ok =
      windowRequest(R"({"id": "w-1", "secret": "s3cr3t-of-this-run", "method": "session.get", "params": {}})", secret);
  ASSERT_TRUE(ok.request);
  EXPECT_EQ(ok.refusal, nullptr);
  // Compared as parsed JSON, because the request is written out anew once the secret is removed
  // and its spacing and key order may differ from the input.
  EXPECT_EQ(json::parse(*ok.request), (json{{"id", "w-1"}, {"method", "session.get"}, {"params", json::object()}}));
}

TEST(Bridge, EventsReachEverySinkUntilItIsRemoved) {
  Harness h{BridgeRegistry{}};
  std::vector<std::string> first, second;
  const int a = h.bridge.addEventSink([&](const std::string& e) { first.push_back(e); });
  h.bridge.addEventSink([&](const std::string& e) { second.push_back(e); });
  h.bridge.emit("session", json{{"ready", true}});
  // From here only the second sink listens, which is why the first ends with one message and the
  // second with two.
  h.bridge.removeEventSink(a);
  h.bridge.emit("session", json{{"ready", false}});
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(json::parse(first[0]), json::parse(R"({"event":"session","data":{"ready":true}})"));
  EXPECT_EQ(second.size(), 2u);
  // The check is on the event's name and comes before any sink is called.
  EXPECT_THROW(h.bridge.emit("sql", json{}), std::logic_error);
}

TEST(CoreMethods, ApiPathsStayUnderTheApiBase) {
  for (const char* good : {"/invoices", "/invoices/INV-1/pdf", "/reports?from=2026-04-01&q=a/b", "/doc/x..y/state"})
    EXPECT_NO_THROW(checkApiPath(good)) << good;
  for (const char* bad : {"", "invoices", "//evil.example/x", "/../admin", "/a/./b", "/a/%2e%2E/b", "/a/.%2e", "/a\\b",
                          "/a#b", "/a\nb", "/a/..", "/ health", "/items?q=chai latte", "/caf\xc3\xa9"})
    EXPECT_THROW(checkApiPath(bad), ValidationError) << bad;
}

TEST(CoreMethods, FormsAreBuiltAndQueuedByTheCore) {
  Core core;
  BridgeRegistry registry;
  registerCoreMethods(registry, core.services);
  Harness h{std::move(registry)};
  core.database.getDb();

  // The session was never started, so it is offline: the save is queued only.
  const auto saved = h.call(R"({"id":1,"method":"records.saveQuickCustomer",
      "params":{"customer":{"customerName":"  Meena Stores ","gstin":"29abcde1234f1zw"}}})");
  ASSERT_TRUE(saved.contains("result")) << saved.dump();
  const std::string id = saved["result"]["id"];
  EXPECT_FALSE(id.empty());
  EXPECT_TRUE(saved["result"]["save"]["accepted"]);
  EXPECT_TRUE(saved["result"]["save"]["queuedOnly"]);

  const auto row = core.database.getDb().getFirst("SELECT op, payload FROM outbox;");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->text("op"), "customer.create");
  const auto payload = json::parse(*row->text("payload"));
  EXPECT_EQ(payload["id"], id);
  EXPECT_EQ(payload["customerName"], "Meena Stores");

  // The queued customer is found by the picker before the queue drains; a
  // whole number written as 1e1 is still the limit 10.
  const auto found = h.call(R"({"id":2,"method":"queries.searchCustomers","params":{"query":"meena","limit":1e1}})");
  ASSERT_EQ(found["result"].size(), 1u) << found.dump();
  EXPECT_EQ(found["result"][0]["id"], id);

  struct Refusal {
    const char* request;
    const char* message;
  };
  const Refusal refusals[] = {
      {R"({"id":3,"method":"queries.countableInGodown","params":{"query":"x"}})", "Missing parameter: godownId."},
      {R"({"id":4,"method":"queries.invoiceLines","params":{"invoiceId":5}})",
       "Parameter invoiceId has the wrong type."},
      {R"({"id":5,"method":"session.save","params":{"op":"user.delete","payload":{}}})",
       "Not an op this till queues: user.delete"},
      {R"({"id":6,"method":"window.open","params":{"label":"full","url":"https://x","title":"Kovo","width":1,"height":1}})",
       "This till has no window of its own; the browser opens windows."},
      // A bill's number is minted where it is queued: never handed in, never minted for another series.
      {R"({"id":7,"method":"session.save","params":{"op":"invoice.create","payload":{"invoiceNumber":"INV-2026-A-0001"}}})",
       "Bills are issued with records.issueInvoice."},
      {R"({"id":8,"method":"numbering.next","params":{"seriesCode":"ZZ"}})",
       "Only this computer's own series is numbered here."},
      {R"({"id":9,"method":"records.issueInvoice","params":{"clientKey":"k","bill":{"customerId":"c","lines":[]}}})",
       "This computer is not registered yet, so it cannot issue invoice numbers. Connect once and it clears."},
      // Whole numbers that are none, or that no 64-bit integer holds.
      {R"({"id":10,"method":"queries.searchProducts","params":{"query":"tea","limit":518446744073709551615}})",
       "Parameter limit has the wrong type."},
      {R"({"id":11,"method":"queries.searchProducts","params":{"query":"tea","limit":18446744073709551615}})",
       "Parameter limit has the wrong type."},
      {R"({"id":12,"method":"queries.searchCustomers","params":{"query":"tea","limit":2.5}})",
       "Parameter limit has the wrong type."},
      {R"({"id":13,"method":"queries.searchCustomers","params":{"query":"tea","limit":-1e300}})",
       "Parameter limit has the wrong type."},
  };
  for (const auto& r : refusals) {
    const auto reply = h.call(r.request);
    EXPECT_EQ(reply["error"]["message"], r.message) << r.request;
  }
}

// A figure no shop means, sent as a request would carry it, is refused with
// the field it names before anything is queued.
TEST(CoreMethods, AbsurdFiguresAreRefusedBeforeAnythingIsQueued) {
  Core core;
  BridgeRegistry registry;
  registerCoreMethods(registry, core.services);
  Harness h{std::move(registry)};
  core.database.getDb();
  const std::pair<const char*, const char*> requests[] = {
      {R"({"method":"records.savePayment","params":{"payment":{"invoiceId":"i1","amount":1e308,"paymentDate":"2026-12-14"}}})",
       "amount"},
      {R"({"method":"records.saveCustomer","params":{"customer":{"customerName":"Asha","creditLimit":18446744073709551616}}})",
       "creditLimit"},
      {R"({"method":"records.saveCustomer","params":{"customer":{"customerName":"Asha","openingBalance":"-1e308"}}})",
       "openingBalance"},
      {R"({"method":"records.saveItem","params":{"item":{"name":"Tea","openingStock":18446744073709551616}}})",
       "openingStock"},
      {R"({"method":"records.saveItem","params":{"item":{"name":"Tea","sellingPrice":1e308}}})", "sellingPrice"},
      {R"({"method":"records.saveStockCount","params":{"count":{"godownId":"g1",
          "lines":[{"productId":"p1","countedQty":1e308,"countedAgainstQty":0}]}}})",
       "lines.0.countedQty"},
      {R"({"method":"records.saveReceipt","params":{"receipt":{"supplierId":"s1","receiptDate":"2026-12-14",
          "lines":[{"productId":"p1","received":18446744073709551616,"rate":1}]}}})",
       "lines.0.received"},
  };
  int id = 0;
  for (const auto& [request, field] : requests) {
    json message = json::parse(request);
    message["id"] = ++id;
    const auto reply = h.call(message.dump());
    EXPECT_EQ(reply["error"]["kind"], "ValidationError") << request;
    EXPECT_EQ(reply["error"]["field"], field) << request;
  }
  EXPECT_EQ(core.database.getDb().getFirst("SELECT count(*) AS n FROM outbox;")->integer("n"), 0);
}

}  // namespace
}  // namespace kovo::host
