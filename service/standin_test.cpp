// kovo-standin over loopback: the protocol the till relies on, against the
// real process with the demo seed.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <fstream>
#include <future>
#include <httplib.h>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "tests/fakes/standin_process.h"
#include "tests/fakes/temp_dir.h"

namespace {

using kovo::testing::StandinProcess;
using nlohmann::json;

// The fixture signs in with this, so it has to match what the server process was seeded with. The
// StandinData tests and the StandinStart test spell the same literal out again; changed here
// alone, the first would fail to sign in and the last would prove nothing.
const std::string PASSWORD = "test-pass-1";
// Payments and orders are read back and compared with this text as a whole, milliseconds and
// trailing Z included, so another spelling of the same moment would fail those expectations.
const std::string NOW_ISO = "2026-12-15T06:30:00.000Z";  // a document time; the service does not compare it to today

// What one run of pullAll gathered, merged over its pages. An entity gets a key in `rows` when its
// first row arrives, so an entity whose lists came back empty is absent: at() then throws, and
// count() giving 0 means that nothing of that kind changed.
struct Pulled {
  std::map<std::string, std::map<std::string, json>> rows;  // entity → id → row
  // The cursor of the last page read, which is where the next pull carries on.
  std::string cursor;
  int pages = 0;
  // The reset flag of the first page alone. That page answers the cursor the pull began with,
  // while later pages answer cursors handed out on the way.
  bool firstReset = false;
  // Rows whose entity and id had already arrived in the same run. The later copy replaces the
  // earlier one in `rows`, so this count is the one trace of a repeat.
  int duplicates = 0;
};

// Runs SQL straight on the service's file, behind the service's back, to put it in states the
// protocol offers no way to reach, such as an expired session. ASSERT in a helper ends the helper
// and not the test that called it, so the test goes on after a failed open.
void execSql(const std::filesystem::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  // The service may be running with the same file open, so a lock is waited out for up to two
  // seconds. Without this SQLite would answer busy at once and the test would fail now and then.
  sqlite3_busy_timeout(db, 2000);
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// GoogleTest builds a new fixture object for each test, and the server process with it. The exact
// row counts, counters and document numbers expected below depend on that: SO-00016, for example,
// is right only while no earlier test has pushed an order into the same store. The helpers record
// a failure and return what they got, so callers that need a good answer assert on it themselves.
class StandinTest : public ::testing::Test {
 protected:
  // call() takes paths below /api/v1 and gives an object with `status` and the parsed `body`,
  // whatever the status was. admin() takes the full path, gives the body itself, and throws
  // std::runtime_error when the control is refused.
  StandinProcess server;

  // Gives the session token, or an empty text when the answer holds none. The check does not stop
  // the caller, so after a failed sign-in the calls that follow fail too, with 401; the first
  // failure in the log is the one to read.
  std::string login(const std::string& email = "owner@demo.test") {
    const json r = server.call("POST", "/auth/login", {{"email", email}, {"password", PASSWORD}});
    EXPECT_EQ(r["status"], 200) << r.dump();
    return r["body"].value("token", "");
  }

  // The default body names no device id, so each such call registers a further device with its own
  // id. Tests use this freely where a push or pull merely needs some device of the caller's
  // company.
  std::string registerDevice(const std::string& token, const json& body = {{"label", "Windows till"}, {"platform", "windows"}}) {
    const json r = server.call("POST", "/sync/devices", body, token);
    EXPECT_EQ(r["status"], 200) << r.dump();
    return r["body"].value("deviceId", "");
  }

  // Sends the ops as one batch and gives the results in the order of the ops. The status checked
  // here is that of the request: a refused op still comes inside a 200 answer, so callers have to
  // look at the `status` of the result itself.
  json push(const std::string& token, const std::string& device, const json& ops) {
    const json r = server.call("POST", "/sync/push", {{"deviceId", device}, {"ops", ops}}, token);
    EXPECT_EQ(r["status"], 200) << r.dump();
    return r["body"]["results"];
  }

  // A batch of one. `requestId` is what the service recognises a repeat by: reusing one that was
  // applied gives `replayed` and changes nothing, so tests need a new id per op unless the repeat
  // is the point.
  json pushOne(const std::string& token, const std::string& device, const std::string& requestId,
               const std::string& op, const json& payload) {
    // json::array is spelled out because nlohmann turns a brace list into an object when its
    // elements are all pairs that start with a string. Naming the array keeps the shape
    // independent of what the list holds.
    const json results = push(token, device, json::array({{{"requestId", requestId}, {"op", op}, {"payload", payload}}}));
    EXPECT_EQ(results.size(), 1u);
    // An answer without results becomes a null value, so the caller's own assertion on `status`
    // fails instead of an index running past the end.
    return results.empty() ? json{} : results[0];
  }

  // Reads a single page. No cursor and an empty cursor are different requests: nullopt leaves
  // `since` out, which is a first pull, while an empty text is sent as `since=` and has to be
  // answered with a reset.
  json pullPage(const std::string& token, const std::string& device, const std::optional<std::string>& since) {
    std::string path = "/sync/pull?deviceId=" + device;
    // The cursor is opaque to the tests, and some of them pass text the service did not issue, so
    // it is encoded and reaches the service unchanged whatever characters it holds.
    if (since) path += "&since=" + httplib::detail::encode_query_param(*since);
    const json r = server.call("GET", path, nullptr, token);
    EXPECT_EQ(r["status"], 200) << r.dump();
    return r["body"];
  }

  // Pages to the end as the till does; `between` runs after the first page.
  Pulled pullAll(const std::string& token, const std::string& device, std::optional<std::string> since = std::nullopt,
                 const std::function<void()>& between = {}) {
    // Each page is merged into `out`, its cursor becomes the next `since`, and the loop ends at
    // the page that says `more` is false. An empty page with `more` false is therefore a complete
    // pull of one page, not an error.
    Pulled out;
    for (;;) {
      const json page = pullPage(token, device, since);
      // Read before the page count goes up, so the condition holds for the first page and for no
      // later one.
      if (out.pages == 0) out.firstReset = page["reset"].get<bool>();
      ++out.pages;
      for (const auto& [entity, list] : page["entities"].items())
        for (const auto& row : list) {
          // The look-up has to come before the assignment below, which would make it true for each
          // row. Indexing `rows` here is also what creates the entity's key, and it happens only
          // once a row is in hand.
          if (out.rows[entity].contains(row["id"].get<std::string>())) ++out.duplicates;
          out.rows[entity][row["id"].get<std::string>()] = row;
        }
      out.cursor = page["cursor"].get<std::string>();
      since = out.cursor;
      // Runs once the first page is merged but before `more` is looked at and the second page is
      // requested, so a change made by the callback falls in the middle of the pull. The second
      // half of the condition covers the default, an empty std::function, which must not be
      // called.
      if (out.pages == 1 && between) between();
      if (!page["more"].get<bool>()) break;
      // A bound against a cursor that stands still. If the 201st page still promises more, the
      // pull counts as failed and the loop ends on the next line, so the run does not hang; the
      // rows gathered so far are returned.
      if (out.pages > 200) ADD_FAILURE() << "the pull never ended";
      if (out.pages > 200) break;
    }
    return out;
  }
};

// --- Health and sign-in -----------------------------------------------------

TEST_F(StandinTest, HealthAnswersWhileUpAnd503WhenToldDown) {
  EXPECT_EQ(server.call("GET", "/health")["status"], 200);
  // This turns one answer, not the server: the process keeps serving, which is why the 503 below
  // still carries a JSON error and why the clear can be sent at all.
  server.admin("POST", "/__admin/health", {{"up", false}});
  const json down = server.call("GET", "/health");
  EXPECT_EQ(down["status"], 503);
  EXPECT_TRUE(down["body"]["error"].is_string());
  server.admin("POST", "/__admin/clear");
  EXPECT_EQ(server.call("GET", "/health")["status"], 200);
}

// The table pairs what is typed with the account it must find: an address in another case and a
// phone number lead to the same owner, and a second company's user gets that company. A wrong
// password and an unknown name get the same 401.
TEST_F(StandinTest, SignInByAddressOrPhone) {
  struct Case {
    std::string identifier;
    std::string password;
    int status;
    std::string role;
    std::string companyId;
  };
  const std::vector<Case> cases = {
      {"owner@demo.test", PASSWORD, 200, "OWNER", "co-demo"},
      {"OWNER@Demo.Test", PASSWORD, 200, "OWNER", "co-demo"},
      {"9876500001", PASSWORD, 200, "OWNER", "co-demo"},
      {"driver@demo.test", PASSWORD, 200, "DELIVERY_PERSON", "co-demo"},
      {"viewer@demo.test", PASSWORD, 200, "VIEWER", "co-demo"},
      {"owner@other.test", PASSWORD, 200, "OWNER", "co-other"},
      {"owner@demo.test", "wrong", 401, "", ""},
      {"nobody@demo.test", PASSWORD, 401, "", ""},
      {"9876500099", PASSWORD, 401, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.identifier + " / " + c.password);
    // A phone number travels in the `email` field too; the service tells the two apart.
    const json r = server.call("POST", "/auth/login", {{"email", c.identifier}, {"password", c.password}});
    // ASSERT, because the branches below read fields that exist for one status and not for the
    // other.
    ASSERT_EQ(r["status"], c.status) << r.dump();
    if (c.status == 200) {
      EXPECT_GE(r["body"]["token"].get<std::string>().size(), 32u);
      EXPECT_EQ(r["body"]["user"]["role"], c.role);
      EXPECT_EQ(r["body"]["user"]["companyId"], c.companyId);
      EXPECT_FALSE(r["body"]["user"]["name"].get<std::string>().empty());
    } else {
      EXPECT_TRUE(r["body"]["error"].is_string());
      EXPECT_FALSE(r["body"].contains("token"));
    }
  }
}

// The client here is a bare one that sends no X-Client header. The service then keeps the token
// out of the body and gives it as a cookie, whereas the fixture's login() finds it in the body.
TEST_F(StandinTest, BrowserSignInGetsOnlyAnHttpOnlyCookieThatAuthenticates) {
  httplib::Client client{"127.0.0.1", server.port()};
  auto res = client.Post("/api/v1/auth/login", json{{"email", "owner@demo.test"}, {"password", PASSWORD}}.dump(),
                         "application/json");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  EXPECT_FALSE(json::parse(res->body).contains("token"));
  const std::string cookie = res->get_header_value("Set-Cookie");
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
  // Keeps the part before the first semicolon. From `name=value; HttpOnly` it takes `name=value`,
  // which is what a browser sends back; the attributes after it are for the browser and do not
  // belong in a Cookie header.
  const std::string pair = cookie.substr(0, cookie.find(';'));
  auto me = client.Get("/api/v1/auth/me", {{"Cookie", pair}});
  ASSERT_TRUE(me);
  EXPECT_EQ(me->status, 200);
}

// Two sign-ins at two companies, read through the same routes: the company comes from the session
// and not from the request, so the state codes must differ.
TEST_F(StandinTest, MeAndCompanyDescribeTheCallersCompany) {
  const json me = server.call("GET", "/auth/me", nullptr, login());
  ASSERT_EQ(me["status"], 200);
  EXPECT_EQ(me["body"]["companyName"], "Shree Ganesh Mobiles & General Stores");
  EXPECT_EQ(me["body"]["role"], "OWNER");
  EXPECT_FALSE(me["body"]["name"].get<std::string>().empty());
  const json demo = server.call("GET", "/company", nullptr, login());
  EXPECT_EQ(demo["body"]["stateCode"], "27");
  // The GSTIN has to open with the same state code as the line above, 27, followed by five
  // letters, four digits, a letter, `1Z` and a last character. Seed data that changed one of the
  // two without the other would fail here.
  EXPECT_TRUE(std::regex_match(demo["body"]["gstin"].get<std::string>(), std::regex{"27[A-Z]{5}[0-9]{4}[A-Z]1Z[0-9A-Z]"}));
  EXPECT_EQ(server.call("GET", "/company", nullptr, login("owner@other.test"))["body"]["stateCode"], "29");
}

TEST_F(StandinTest, EveryAuthenticatedCallAnswers401WithoutAValidToken) {
  const std::string token = login();
  // Age this token past its expiry directly in the service's file.
  execSql(server.dataDir() / "standin.db", "UPDATE sessions SET expires_at = '2020-01-01T00:00:00.000Z';");
  // Routes from three areas, so that a route registered without authentication would show. The
  // pull names a device that does not exist, and the posts carry an empty body.
  const std::vector<std::pair<std::string, std::string>> calls = {
      {"GET", "/auth/me"}, {"GET", "/company"}, {"POST", "/sync/devices"}, {"POST", "/sync/push"},
      {"GET", "/sync/pull?deviceId=x"}};
  for (const auto& [method, path] : calls) {
    // The three ways to have no session: no token, one that was not issued, and one that was
    // issued but has run out. The third is the real token from above, now past the expiry written
    // into the file.
    for (const std::string& bad : {std::string{}, std::string{"not-a-token"}, token}) {
      SCOPED_TRACE(method + " " + path + " token=" + bad);
      // The expected 401 also fixes the order of the checks. An empty push body would earn a 400
      // and an unknown device a 404, so the session has to be looked at before either of them.
      const json r = server.call(method, path, method == "POST" ? json::object() : json(nullptr), bad);
      EXPECT_EQ(r["status"], 401);
      EXPECT_TRUE(r["body"]["error"].is_string());
    }
  }
}

// Broken input has to come back as a status with a JSON error, even where no handler ran. The
// cases are an unknown route, text that is not JSON, valid JSON that is not an object, a field of
// the wrong type and a query parameter left out.
TEST_F(StandinTest, MalformedRequestsAreRefusedInJson) {
  const std::string token = login();
  // A plain client, since the fixture's call() builds its body from a json value and could not
  // send text that fails to parse.
  httplib::Client client{"127.0.0.1", server.port()};
  const httplib::Headers auth{{"X-Client", "native"}, {"Authorization", "Bearer " + token}};
  struct Case {
    std::string method;
    std::string path;
    std::string body;
    int status;
  };
  const std::vector<Case> cases = {
      {"GET", "/api/v1/no/such/route", "", 404},
      {"POST", "/api/v1/auth/login", "{not json", 400},
      {"POST", "/api/v1/auth/login", "[1, 2]", 400},
      {"POST", "/api/v1/sync/push", R"({"deviceId": "d", "ops": "all of them"})", 400},
      {"GET", "/api/v1/sync/pull", "", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + " " + c.body);
    auto res = c.method == "GET" ? client.Get(c.path, auth) : client.Post(c.path, auth, c.body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    // Parsing with exceptions turned off gives a discarded value for bad text. is_object() is then
    // false, and the assertion can print what came instead of the test ending in an exception.
    const json body = json::parse(res->body, nullptr, false);
    ASSERT_TRUE(body.is_object()) << res->body;
    EXPECT_TRUE(body["error"].is_string());
  }
}

// --- Devices ----------------------------------------------------------------

TEST_F(StandinTest, DevicesGetDistinctSeriesAndAReassertKeepsThem) {
  // A device has an id and a short series code, and both must be distinct within the company. The
  // steps cover a first registration, a second one, the same device coming back, and two ids the
  // caller has no claim to.
  const std::string token = login();
  const json a = server.call("POST", "/sync/devices", {{"label", "Till 1"}, {"platform", "windows"}}, token)["body"];
  const json b = server.call("POST", "/sync/devices", {{"label", "Till 2"}, {"platform", "windows"}}, token)["body"];
  const std::regex series{"[A-Z0-9]{1,4}"};
  EXPECT_TRUE(std::regex_match(a["seriesCode"].get<std::string>(), series));
  EXPECT_TRUE(std::regex_match(b["seriesCode"].get<std::string>(), series));
  EXPECT_NE(a["deviceId"], b["deviceId"]);
  EXPECT_NE(a["seriesCode"], b["seriesCode"]);

  // Sending back an id that was issued to this company changes nothing: the same id and the same
  // code return. A till that lost the answer to its first registration, or starts again, keeps its
  // series.
  const json again =
      server.call("POST", "/sync/devices", {{"deviceId", a["deviceId"]}, {"label", "Till 1"}, {"platform", "windows"}}, token)["body"];
  EXPECT_EQ(again["deviceId"], a["deviceId"]);
  EXPECT_EQ(again["seriesCode"], a["seriesCode"]);

  // An id issued to another company, or never issued, is not re-asserted: the caller gets its own.
  const json other = server.call("POST", "/sync/devices", {{"deviceId", a["deviceId"]}, {"label", "x"}}, login("owner@other.test"))["body"];
  EXPECT_NE(other["deviceId"], a["deviceId"]);
  const json unknown = server.call("POST", "/sync/devices", {{"deviceId", "dev_never"}, {"label", "x"}}, token)["body"];
  EXPECT_NE(unknown["deviceId"], "dev_never");
  // The made-up id led to a third device, so its code has to differ from both codes given out
  // above; reusing one would let two devices number their bills alike.
  EXPECT_NE(unknown["seriesCode"], a["seriesCode"]);
  EXPECT_NE(unknown["seriesCode"], b["seriesCode"]);
}

// --- Push -------------------------------------------------------------------

json merged(json base, const json& more) {
  // Works on a copy, so the caller's `base` is untouched. update() replaces whole values key by
  // key: a nested object or list given in `more` takes the place of the one in `base` and is not
  // merged into it.
  base.update(more);
  return base;
}

// The smallest bill the service accepts when `items` has a line: finalised at once, prices without
// tax, nothing paid, no godown named. Tests lay other fields over it with merged(), for example an
// `intent` of draft or a counter payment.
json invoicePayload(const std::string& number, const std::string& customerId, const json& items) {
  return {{"invoiceNumber", number}, {"issuedAt", NOW_ISO},   {"customerId", customerId},
          {"intent", "finalise"},    {"taxInclusive", false}, {"items", items}};
}

// Sends the same op from several threads at once and demands that one of them applies it. The
// answers are compared with each other, and the server's own counters are then read, because a
// service that applied twice but reported it well would pass the first part.
TEST_F(StandinTest, ConcurrentRepeatsOfOneRequestApplyOnce) {
  const std::string token = login();
  const std::string device = registerDevice(token);
  const json op = {{"requestId", "race-1"},
                   {"op", "invoice.create"},
                   {"payload", invoicePayload("INV-2026-A-1", "cust-0001",
                                              {{{"productId", "item-0031"}, {"quantity", 1}, {"unitPrice", 100}, {"gstRate", 18}}})}};
  constexpr int THREADS = 8;
  std::promise<void> go;
  // A starting gate: each thread blocks on its copy of the shared future until set_value below, so
  // the requests leave together. Without it the first could be finished before the last thread
  // exists, and nothing would race.
  std::shared_future<void> start = go.get_future().share();
  std::vector<std::future<json>> answers;
  for (int i = 0; i < THREADS; ++i)
    answers.push_back(std::async(std::launch::async, [&, start] {
      start.wait();
      return server.call("POST", "/sync/push", {{"deviceId", device}, {"ops", {op}}}, token);
    }));
  // Must come after the loop that starts the threads and before the first get(): a thread waits
  // for this, and get() waits for the thread.
  go.set_value();
  int applied = 0;
  std::set<std::string> records;
  std::set<std::string> numbers;
  for (auto& a : answers) {
    const json r = a.get();
    ASSERT_EQ(r["status"], 200) << r.dump();
    const json& result = r["body"]["results"][0];
    const std::string status = result["status"];
    EXPECT_TRUE(status == "applied" || status == "replayed") << result.dump();
    // The comparison adds 1 or 0. With eight answers the sum has to be 1, which leaves seven that
    // were replayed.
    applied += status == "applied";
    records.insert(result["recordId"].get<std::string>());
    numbers.insert(result["number"].get<std::string>());
  }
  // The sets below shrink equal values to one entry, so a size of 1 means that the replays named
  // the very record and number the first application made.
  EXPECT_EQ(applied, 1);
  EXPECT_EQ(records.size(), 1u);
  EXPECT_EQ(numbers, std::set<std::string>{"INV-2026-A-1"});
  const json counters = server.admin("GET", "/__admin/counters");
  // Counted by the server per request id when an op is really applied, independent of what it
  // answered.
  EXPECT_EQ(counters["applied"]["race-1"], 1);
  // Shows that all eight requests reached the push handler. If some had failed earlier, the single
  // application above would prove less than it seems to.
  EXPECT_EQ(counters["pushRequests"], THREADS);
}

// After each op, the pull from the cursor held before it shows the records it made.
TEST_F(StandinTest, EveryOpIsAppliedAndComesBackInThePull) {
  const std::string token = login();
  const std::string device = registerDevice(token);
  // The baseline: the whole seed is pulled and set aside, so the pulls that follow bring what the
  // ops changed and not the seeded rows.
  std::string cursor = pullAll(token, device).cursor;

  // One op with what it should give back: the form of its number, and a check that sees the rows
  // pulled so far together with the result.
  struct Case {
    std::string op;
    json payload;
    std::regex number;  // of the result; "" for none
    std::function<void(const Pulled&, const json& result)> check;
  };
  // The order of the cases matters, since later ones use the customer and the item made by the
  // first two. The item's stock in gd-main runs 12 at the start, 10 after the bill of 2, 13 after
  // the count, 9 after the challan of 4; the receipt then adds 2 in gd-back, for 11 in both
  // together.
  const std::vector<Case> cases = {
      {"customer.create",
       {{"id", "8f14e45f-ceea-4e7b-9f6a-000000000001"}, {"customerName", "Asha \"Didi\" P\u00e4til\\\tKothrud"}, {"phone", "9822000001"},
        {"gstin", "27ABCDE1234F1Z5"}, {"gstType", "REGISTERED"}, {"stateCode", "27"}, {"state", "Maharashtra"},
        {"openingBalance", 150}, {"addressCombos", {{{"name", "Shop"}, {"billTo", "A"}, {"shipTo", "B"}}}}},
       std::regex{""},
       [](const Pulled& p, const json& r) {
         // The id was chosen by the sender and has to be kept, because the till refers to the
         // record by it before the service has answered.
         EXPECT_EQ(r["recordId"], "8f14e45f-ceea-4e7b-9f6a-000000000001");
         const json& c = p.rows.at("customers").at("8f14e45f-ceea-4e7b-9f6a-000000000001");
         EXPECT_EQ(c["customerName"], "Asha \"Didi\" P\u00e4til\\\tKothrud");  // escaped and read back whole
         EXPECT_EQ(c["gstin"], "27ABCDE1234F1Z5");
         // Stored as text in the file but served as a list. ASSERT guards the index on the next
         // line.
         ASSERT_TRUE(c["addressCombos"].is_array());
         EXPECT_EQ(c["addressCombos"][0]["name"], "Shop");
         // The opening balance of 150 becomes the customer's outstanding amount. The bill and the
         // payment further down are reckoned from this figure.
         EXPECT_EQ(p.rows.at("customerBalances").at("8f14e45f-ceea-4e7b-9f6a-000000000001")["outstanding"], 150.0);
       }},
      {"item.create",
       {{"id", "8f14e45f-ceea-4e7b-9f6a-000000000002"}, {"name", "Tempered Glass"}, {"sellingPrice", 199},
        {"taxRate", 18}, {"hsnCode", "7007"}, {"stockQuantity", 12}, {"trackSerial", true}},
       std::regex{""},
       [](const Pulled& p, const json& r) {
         EXPECT_EQ(r["recordId"], "8f14e45f-ceea-4e7b-9f6a-000000000002");
         const json& item = p.rows.at("products").at("8f14e45f-ceea-4e7b-9f6a-000000000002");
         EXPECT_EQ(item["name"], "Tempered Glass");
         EXPECT_EQ(item["trackSerial"], true);
         EXPECT_EQ(item["isService"], false);
         EXPECT_EQ(item["stockQuantity"], 12.0);
         // Opening stock lands in gd-main though the op names no godown. A balance row is keyed by
         // item id, `@` and godown id, a form the later checks build by hand.
         EXPECT_EQ(p.rows.at("stockBalances").at("8f14e45f-ceea-4e7b-9f6a-000000000002@gd-main")["quantity"], 12.0);
       }},
      {"invoice.create",
       merged(invoicePayload("INV-2026-A-7", "8f14e45f-ceea-4e7b-9f6a-000000000001",
                             {{{"productId", "8f14e45f-ceea-4e7b-9f6a-000000000002"}, {"quantity", 2}, {"unitPrice", 100}, {"gstRate", 18}},
                              {{"productId", "item-0031"}, {"quantity", 1}, {"unitPrice", 50}, {"gstRate", 5}, {"discountPercent", 10}}}),
              {{"counterPaymentMode", "UPI"}, {"counterPaymentAmount", 100}, {"godownId", "gd-main"}}),
       std::regex{"INV-2026-A-7"},
       [](const Pulled& p, const json& r) {
         const json& inv = p.rows.at("invoices").at(r["recordId"].get<std::string>());
         EXPECT_EQ(inv["invoiceNumber"], "INV-2026-A-7");
         // The first line is 2 × 100 plus 18%, which is 236. The second is 50 less 10%, so 45,
         // plus 5%, which is 47.25: the discount comes off before the tax goes on.
         EXPECT_DOUBLE_EQ(inv["totalAmount"].get<double>(), 283.25);  // 236 + 45 × 1.05
         EXPECT_DOUBLE_EQ(inv["amountPaid"].get<double>(), 100);
         // 283.25 less the 100 paid at the counter.
         EXPECT_DOUBLE_EQ(inv["amountDue"].get<double>(), 183.25);
         EXPECT_EQ(inv["status"], "PARTIALLY_PAID");
         int lines = 0;
         // Lines are rows of their own in the pull and carry the id of their bill, so they are
         // counted by that id. Adding the comparison adds 1 for a match.
         for (const auto& [id, line] : p.rows.at("invoiceItems")) lines += line["invoiceId"] == r["recordId"];
         EXPECT_EQ(lines, 2);
         EXPECT_EQ(p.rows.at("stockBalances").at("8f14e45f-ceea-4e7b-9f6a-000000000002@gd-main")["quantity"], 10.0);
         // 150 from the opening balance plus 183.25, the unpaid part of the bill. The 100 paid at
         // the counter does not pass through the balance.
         EXPECT_DOUBLE_EQ(p.rows.at("customerBalances").at("8f14e45f-ceea-4e7b-9f6a-000000000001")["outstanding"].get<double>(),
                          333.25);
       }},
      {"stock.count",
       {{"reason", "PHYSICAL_COUNT"}, {"godownId", "gd-main"}, {"countedAt", NOW_ISO},
        {"lines", {{{"productId", "8f14e45f-ceea-4e7b-9f6a-000000000002"}, {"countedQty", 13}, {"countedAgainstQty", 10}}}}},
       std::regex{""},
       [](const Pulled& p, const json&) {
         // Counted 13 against 10, a difference of 3. The balance stood at 10 when the count
         // arrived, so it becomes 13, and the item's total on the next line has to follow.
         EXPECT_EQ(p.rows.at("stockBalances").at("8f14e45f-ceea-4e7b-9f6a-000000000002@gd-main")["quantity"], 13.0);
         EXPECT_EQ(p.rows.at("products").at("8f14e45f-ceea-4e7b-9f6a-000000000002")["stockQuantity"], 13.0);
       }},
      {"saleorder.create",
       {{"customerId", "cust-0002"}, {"orderDate", NOW_ISO}, {"status", "CONFIRMED"},
        {"items", {{{"productId", "item-0031"}, {"quantity", 3}, {"rate", 100}, {"gstRate", 18}, {"remarks", "gift wrap"}}}}},
       std::regex{"SO-[0-9]{5}"},
       [](const Pulled& p, const json& r) {
         const json& so = p.rows.at("saleOrders").at(r["recordId"].get<std::string>());
         EXPECT_EQ(so["orderNumber"], r["number"]);
         EXPECT_EQ(so["status"], "CONFIRMED");
         // 3 × 100 plus 18%.
         EXPECT_DOUBLE_EQ(so["totalAmount"].get<double>(), 354);
         int lines = 0;
         for (const auto& [id, line] : p.rows.at("saleOrderItems"))
           if (line["saleOrderId"] == r["recordId"]) {
             ++lines;
             EXPECT_EQ(line["remarks"], "gift wrap");
           }
         EXPECT_EQ(lines, 1);
       }},
      {"quotation.create",
       {{"customerId", "cust-0003"}, {"quotationDate", NOW_ISO},
        {"items", {{{"productId", "item-0031"}, {"quantity", 1}, {"rate", 10}, {"gstRate", 18}}}}},
       std::regex{"QT-[0-9]{5}"},
       [](const Pulled&, const json& r) { EXPECT_FALSE(r["recordId"].get<std::string>().empty()); }},
      {"challan.create",
       {{"customerId", "cust-0004"}, {"challanDate", NOW_ISO}, {"status", "DISPATCHED"}, {"godownId", "gd-main"},
        {"items", {{{"productId", "8f14e45f-ceea-4e7b-9f6a-000000000002"}, {"quantity", 4}}}}},
       std::regex{"DC-[0-9]{5}"},
       [](const Pulled& p, const json&) {
         // 13 less the 4 that went out with the challan. Being DISPATCHED is what moves them; a
         // draft challan leaves the stock alone, as the lifecycle tests show.
         EXPECT_EQ(p.rows.at("stockBalances").at("8f14e45f-ceea-4e7b-9f6a-000000000002@gd-main")["quantity"], 9.0);
       }},
      {"purchase.receipt.create",
       {{"supplierId", "sup-001"}, {"receiptDate", NOW_ISO}, {"godownId", "gd-back"}, {"partyInvoiceNo", "MMD/881"},
        {"items", {{{"productId", "8f14e45f-ceea-4e7b-9f6a-000000000002"}, {"quantity", 2}, {"rate", 120}, {"gstRate", 18},
                    {"rejectedQty", 1}, {"rejectReason", "cracked"}, {"serialNumbers", json::array({"TG-0001", "TG-0002"})}}}}},
       std::regex{"GRN-[0-9]{5}"},
       [](const Pulled& p, const json&) {
         // `quantity` is what was accepted, and the rejected unit is told apart from it: with 2
         // accepted and 1 rejected the balance rises by 2, matching the two serial numbers given.
         EXPECT_EQ(p.rows.at("stockBalances").at("8f14e45f-ceea-4e7b-9f6a-000000000002@gd-back")["quantity"], 2.0);
         // 9 in the main godown and 2 in the back one.
         EXPECT_EQ(p.rows.at("products").at("8f14e45f-ceea-4e7b-9f6a-000000000002")["stockQuantity"], 11.0);
         std::set<std::string> serials;
         for (const auto& [id, unit] : p.rows.at("serialUnits"))
           if (unit["productId"] == "8f14e45f-ceea-4e7b-9f6a-000000000002") serials.insert(unit["serialNumber"]);
         EXPECT_EQ(serials, (std::set<std::string>{"TG-0001", "TG-0002"}));
       }},
  };
  // The deltas laid over each other, so a check can read a row that an earlier op made as well as
  // those of its own op. Where a row came more than once, the newest version counts.
  Pulled sinceStart;
  std::string invoiceId;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    const json result = pushOne(token, device, "op-" + std::to_string(++n), c.op, c.payload);
    ASSERT_EQ(result["status"], "applied") << result.dump();
    ASSERT_TRUE(result["recordId"].is_string());
    // regex_match wants the whole text to fit. For an op without a number the pattern is empty,
    // which matches the empty text alone, so a number that was not expected fails here and an
    // expected one that is absent fails in the other branch.
    if (result["number"].is_string())
      EXPECT_TRUE(std::regex_match(result["number"].get<std::string>(), c.number)) << result.dump();
    else
      EXPECT_TRUE(std::regex_match("", c.number)) << "a number was expected";
    if (c.op == "invoice.create") invoiceId = result["recordId"];
    // Starts from the cursor held before the op. The baseline cannot serve here: pulling from it
    // again would hide a change that failed to appear after this particular op.
    const Pulled delta = pullAll(token, device, cursor);
    EXPECT_FALSE(delta.firstReset);
    for (const auto& [entity, rows] : delta.rows)
      for (const auto& [id, row] : rows) sinceStart.rows[entity][id] = row;
    c.check(sinceStart, result);
    // Moves on after the check, so the next case sees its own changes and none of this one's.
    cursor = delta.cursor;
  }

  // A payment against the bill above lowers what is due, and brings the bill back in the pull.
  const json paid = pushOne(token, device, "op-pay", "payment.create",
                            {{"invoiceId", invoiceId}, {"amount", 183.25}, {"mode", "CASH"}, {"paymentDate", NOW_ISO}});
  // 183.25 is to the paisa what was left on the bill, which is why it turns PAID below instead of
  // staying partly paid.
  ASSERT_EQ(paid["status"], "applied") << paid.dump();
  EXPECT_TRUE(std::regex_match(paid["number"].get<std::string>(), std::regex{"RCPT-[0-9]{5}"}));
  const Pulled after = pullAll(token, device, cursor);
  // Read from the last delta and not from the gathered rows: at() would throw if the payment had
  // changed the bill without logging that change for the pull.
  const json& inv = after.rows.at("invoices").at(invoiceId);
  EXPECT_EQ(inv["status"], "PAID");
  EXPECT_DOUBLE_EQ(inv["amountDue"].get<double>(), 0);
  // 333.25 less 183.25, back to the opening balance.
  EXPECT_DOUBLE_EQ(after.rows.at("customerBalances").at("8f14e45f-ceea-4e7b-9f6a-000000000001")["outstanding"].get<double>(), 150);
}

// Sends a batch of ops that must be refused, checks the wording of the refusals, and then pulls
// from a cursor taken just before to show that not a single row changed. The wording counts
// because it is what the till puts in front of its user.
TEST_F(StandinTest, RefusalsAreWordedAndLeaveNothingBehind) {
  const std::string token = login();
  const std::string device = registerDevice(token);
  // One unit at 10 plus 18% makes a bill of 11.80, the amount against which the payment cases
  // below are measured.
  const json goodLine = {{"productId", "item-0031"}, {"quantity", 1}, {"unitPrice", 10}, {"gstRate", 18}};
  const json taken = pushOne(token, device, "taken", "invoice.create", invoicePayload("INV-2026-A-1", "cust-0001", json::array({goodLine})));
  ASSERT_EQ(taken["status"], "applied") << taken.dump();
  // A counter payment with a mode and no amount settles the whole bill, which the case of paying a
  // settled bill relies on.
  const std::string settled =
      pushOne(token, device, "settled", "invoice.create",
              merged(invoicePayload("INV-2026-A-2", "cust-0001", json::array({goodLine})), {{"counterPaymentMode", "CASH"}}))["recordId"];
  // Left unpaid, so 11.80 is due: a payment of 12 is too much, while a payment of 1 could be
  // refused for its mode alone.
  const std::string open = pushOne(token, device, "open", "invoice.create", invoicePayload("INV-2026-A-3", "cust-0001", json::array({goodLine})))["recordId"];
  // Taken after the three bills above and before the refusals, so whatever appears after it was
  // left behind by an op that should have left nothing.
  const std::string cursor = pullAll(token, device).cursor;

  struct Case {
    std::string name;
    json op;
    std::string errorHas;
  };
  // The request id is made from the op's name, so several cases share one. That works because a
  // refusal does not use the id up; had it been recorded, the second case would be answered with
  // the error of the first.
  auto op = [](const std::string& name, const json& payload) {
    return json{{"requestId", "refuse-" + name}, {"op", name}, {"payload", payload}};
  };
  // The first line is good and the second is not. A service that wrote lines as it read them would
  // have a bill, a line and a stock movement in place when it reached the bad one, and the pull
  // below would show them.
  json badSecondLine = invoicePayload("INV-2026-A-9", "cust-0001", {goodLine, {{"productId", "no-such-item"}, {"quantity", 1}, {"unitPrice", 10}, {"gstRate", 18}}});
  const std::vector<Case> cases = {
      {"missing customer", op("invoice.create", merged(invoicePayload("INV-2026-A-9", "", json::array({goodLine})), {{"customerId", nullptr}})), "customerId"},
      {"unknown customer", op("invoice.create", invoicePayload("INV-2026-A-9", "cust-9999", json::array({goodLine}))), "cust-9999"},
      {"unknown item on a later line", op("invoice.create", badSecondLine), "no-such-item"},
      {"no lines", op("invoice.create", invoicePayload("INV-2026-A-9", "cust-0001", json::array())), "items"},
      {"quantity as text", op("invoice.create", invoicePayload("INV-2026-A-9", "cust-0001", json::array({merged(goodLine, {{"quantity", "1"}})}))), "quantity"},
      {"number already used", op("invoice.create", invoicePayload("INV-2026-A-1", "cust-0001", json::array({goodLine}))), "INV-2026-A-1"},
      {"payment of a settled bill", op("payment.create", {{"invoiceId", settled}, {"amount", 1}, {"mode", "CASH"}, {"paymentDate", NOW_ISO}}), "fully paid"},
      {"payment above the balance", op("payment.create", {{"invoiceId", open}, {"amount", 12}, {"mode", "CASH"}, {"paymentDate", NOW_ISO}}), "more than"},
      {"payment in an unknown mode", op("payment.create", {{"invoiceId", open}, {"amount", 1}, {"mode", "BARTER"}, {"paymentDate", NOW_ISO}}), "BARTER"},
      {"customer without a name", op("customer.create", {{"id", "c-x"}}), "customerName"},
      {"customer id taken", op("customer.create", {{"id", "cust-0001"}, {"customerName", "Dup"}}), "cust-0001"},
      {"count in an unknown godown", op("stock.count", {{"reason", "X"}, {"godownId", "gd-nowhere"}, {"countedAt", NOW_ISO}, {"lines", {{{"productId", "item-0031"}, {"countedQty", 1}, {"countedAgainstQty", 0}}}}}), "gd-nowhere"},
      {"receipt from an unknown supplier", op("purchase.receipt.create", {{"supplierId", "sup-999"}, {"receiptDate", NOW_ISO}, {"items", {{{"productId", "item-0031"}, {"quantity", 1}, {"rate", 1}, {"gstRate", 5}}}}}), "sup-999"},
      {"sale order with a bad status", op("saleorder.create", {{"customerId", "cust-0001"}, {"orderDate", NOW_ISO}, {"status", "SHIPPED"}, {"items", {{{"productId", "item-0031"}, {"quantity", 1}, {"rate", 1}, {"gstRate", 5}}}}}), "SHIPPED"},
      {"unknown op", op("invoice.delete", json::object()), "invoice.delete"},
      {"payload not an object", op("invoice.create", "text"), "payload"},
      {"no request id", json{{"op", "invoice.create"}, {"payload", json::object()}}, "requestId"},
  };
  json ops = json::array();
  for (const auto& c : cases) ops.push_back(c.op);
  const json results = push(token, device, ops);
  // One result per op, whatever became of its neighbours. The loop depends on it, since it pairs
  // results with cases by index.
  ASSERT_EQ(results.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(results[i]["status"], "refused") << results[i].dump();
    // Looks for the part of the wording that tells the user what to correct: the field, the id or
    // the number concerned. An answer without an error yields an empty text and fails.
    EXPECT_NE(results[i].value("error", "").find(cases[i].errorHas), std::string::npos) << results[i].dump();
    EXPECT_FALSE(results[i].contains("recordId"));
  }
  // Nothing of the refused ops reached the records: the pull since shows no change at all.
  const Pulled delta = pullAll(token, device, cursor);
  for (const auto& [entity, rows] : delta.rows) EXPECT_TRUE(rows.empty()) << entity;
  // And a refused request id is not spent: corrected, the same request applies.
  const json fixed = pushOne(token, device, "refuse-invoice.create", "invoice.create",
                             invoicePayload("INV-2026-A-9", "cust-0001", json::array({goodLine})));
  EXPECT_EQ(fixed["status"], "applied") << fixed.dump();
}

// The goods have already left the shop when a till pushes its bill, so short stock does not refuse
// it. The balance goes below zero and the mismatch is kept as a conflict for someone to look at.
TEST_F(StandinTest, AnInvoiceBeyondTheStockIsKeptNotRefused) {
  const std::string token = login();
  const std::string device = registerDevice(token);
  const std::string cursor = pullAll(token, device).cursor;
  // item-0300-range masala packets hold 25 in the main godown; bill 40.
  const json r = pushOne(token, device, "short", "invoice.create",
                         invoicePayload("INV-2026-A-5", "cust-0001",
                                        {{{"productId", "item-0299"}, {"quantity", 40}, {"unitPrice", 10}, {"gstRate", 5}}}));
  ASSERT_EQ(r["status"], "applied") << r.dump();
  const Pulled delta = pullAll(token, device, cursor);
  // 25 less 40. The balance must not be stopped at zero, or the shortage of 15 would be lost.
  EXPECT_EQ(delta.rows.at("stockBalances").at("item-0299@gd-main")["quantity"], -15.0);
  EXPECT_EQ(server.admin("GET", "/__admin/counters")["syncConflicts"], 1);
}

TEST_F(StandinTest, AdminRefusalAppliesToMatchingOpsOnly) {
  const std::string token = login();
  const std::string device = registerDevice(token);
  // The pattern is matched against the op's name: `customer.*` takes in customer.create and leaves
  // item.create alone. The given error is passed on word for word.
  server.admin("POST", "/__admin/refuse-ops", {{"op", "customer.*"}, {"error", "Party master is locked."}});
  // Both ops share one batch, so this also shows that a refusal of the first does not hold up the
  // second.
  const json results = push(token, device,
                            {{{"requestId", "a"}, {"op", "customer.create"}, {"payload", {{"id", "c-a"}, {"customerName", "A"}}}},
                             {{"requestId", "b"}, {"op", "item.create"}, {"payload", {{"id", "i-b"}, {"name", "B"}}}}});
  EXPECT_EQ(results[0]["status"], "refused");
  EXPECT_EQ(results[0]["error"], "Party master is locked.");
  EXPECT_EQ(results[1]["status"], "applied");
  server.admin("POST", "/__admin/clear");
  // The same request id as the refused op. It applies now, so a refusal set by the admin control
  // spends the id no more than an ordinary one does.
  EXPECT_EQ(pushOne(token, device, "a", "customer.create", {{"id", "c-a"}, {"customerName", "A"}})["status"], "applied");
}

// A device belongs to the company that registered it. To another company it does not exist, hence
// 404 and not a refusal that would confirm the id. The last call has the right device and no
// `ops`, which is a plain 400.
TEST_F(StandinTest, PushAndPullNeedADeviceOfTheCallersCompany) {
  const std::string demoDevice = registerDevice(login());
  const std::string other = login("owner@other.test");
  EXPECT_EQ(server.call("GET", "/sync/pull?deviceId=" + demoDevice, nullptr, other)["status"], 404);
  EXPECT_EQ(server.call("POST", "/sync/push", {{"deviceId", demoDevice}, {"ops", json::array()}}, other)["status"], 404);
  EXPECT_EQ(server.call("POST", "/sync/push", {{"deviceId", demoDevice}}, login())["status"], 400);
}

// --- Pull -------------------------------------------------------------------

TEST_F(StandinTest, AFullPullPagesToTheEndWithoutLosingOrRepeatingARow) {
  const std::string token = login();
  const std::string device = registerDevice(token);
  // A record added while the pull is under way still arrives, once.
  const Pulled all = pullAll(token, device, std::nullopt, [&] {
    // Runs between the first and the second page. The new customer is logged after the point the
    // pull has reached, so it has to turn up on a later page, and once.
    pushOne(token, device, "mid", "customer.create", {{"id", "c-mid"}, {"customerName", "Mid Pull"}});
  });
  EXPECT_GT(all.pages, 5);
  EXPECT_FALSE(all.firstReset);
  // A pull that moved rows while paging, for example by sorting on a time that a write changes,
  // would send some of them twice.
  EXPECT_EQ(all.duplicates, 0);
  // Includes item-0300, which the seed deletes: a soft-deleted row is still served, marked with
  // `deletedAt`.
  EXPECT_EQ(all.rows.at("products").size(), 300u);
  EXPECT_EQ(all.rows.at("customers").size(), 201u);  // 200 seeded (one deleted) + the one added mid-pull
  EXPECT_TRUE(all.rows.at("customers").contains("c-mid"));
  EXPECT_EQ(all.rows.at("godowns").size(), 3u);
  EXPECT_EQ(all.rows.at("units").size(), 8u);
  EXPECT_EQ(all.rows.at("salespersons").size(), 4u);
  EXPECT_EQ(all.rows.at("suppliers").size(), 6u);
  EXPECT_EQ(all.rows.at("saleOrders").size(), 15u);
  // 200 balances from the seed and one for the customer added on the way, who gets a balance
  // without having bought anything.
  EXPECT_EQ(all.rows.at("customerBalances").size(), 201u);
  for (const char* entity : {"serialUnits", "stockBalances", "hsnCodes", "saleOrderItems"})
    EXPECT_FALSE(all.rows.at(entity).empty()) << entity;

  // Only the last 90 days of bills, each with its lines.
  const auto& invoices = all.rows.at("invoices");
  // The two bounds are loose. The upper one matters more: seeded bill ids reach inv-000480, so
  // fewer than 480 rows means that the window really left older bills out.
  EXPECT_GT(invoices.size(), 300u);
  EXPECT_LT(invoices.size(), 480u);
  // Built in the service's layout, in UTC and down to the second, so the dates can be compared as
  // text: in ISO 8601 of one zone the alphabetical order is the order in time. The missing
  // fraction does no harm, because a text sorts before a longer one that begins with it.
  const std::string cutoff = [] {
    // A minute of slack for the time between the service's reading of the clock and this one.
    const auto t = std::chrono::system_clock::now() - std::chrono::hours{24 * 90} - std::chrono::minutes{1};
    const std::time_t tt = std::chrono::system_clock::to_time_t(t);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", std::gmtime(&tt));
    return std::string{buf};
  }();
  std::set<std::string> statuses;
  for (const auto& [id, inv] : invoices) {
    EXPECT_GE(inv["invoiceDate"].get<std::string>(), cutoff) << id;
    statuses.insert(inv["status"].get<std::string>());
  }
  // The whole set is compared, so it says two things: the seed has bills in these three states,
  // and it puts no draft or cancelled bill in the window.
  EXPECT_EQ(statuses, (std::set<std::string>{"PAID", "PARTIALLY_PAID", "SENT"}));
  for (const auto& [id, line] : all.rows.at("invoiceItems"))
    EXPECT_TRUE(invoices.contains(line["invoiceId"].get<std::string>())) << id;

  // Types as the mirror wants them.
  const json& phone = all.rows.at("products").at("item-0001");
  EXPECT_TRUE(phone["trackSerial"].is_boolean());
  EXPECT_TRUE(phone["sellingPrice"].is_number());
  EXPECT_TRUE(all.rows.at("customers").at("cust-0001")["addressCombos"].is_array());

  // The last page says so, and a pull from its cursor brings nothing.
  const json tail = pullPage(token, device, all.cursor);
  EXPECT_FALSE(tail["more"].get<bool>());
  for (const auto& [entity, list] : tail["entities"].items()) EXPECT_TRUE(list.empty()) << entity;
}

TEST_F(StandinTest, DeletionsArriveWithDeletedAt) {
  const std::string token = login();
  const std::string device = registerDevice(token);
  const Pulled all = pullAll(token, device);
  // A customer, an item, and the stock balance of that same item: removing the item has to carry
  // through to the rows that hang on it.
  for (const auto& [entity, id] : std::vector<std::pair<std::string, std::string>>{
           {"customers", "cust-0200"}, {"products", "item-0300"}, {"stockBalances", "item-0300@gd-main"}}) {
    SCOPED_TRACE(id);
    const json& row = all.rows.at(entity).at(id);
    ASSERT_TRUE(row["deletedAt"].is_string());
    EXPECT_FALSE(row["deletedAt"].get<std::string>().empty());
  }
  // A live row has the field too, with null in it, so a reader can tell the two by the value and
  // need not test whether the field exists.
  EXPECT_TRUE(all.rows.at("customers").at("cust-0001")["deletedAt"].is_null());
}

TEST_F(StandinTest, ACursorItCannotTrustStartsOverWithReset) {
  const std::string token = login();
  const std::string device = registerDevice(token);
  const std::string end = pullAll(token, device).cursor;
  // Three cursors of different kinds: text in no known form, one with the look of a cursor that
  // points past the end of the log, and an empty one. Each is answered from the start with
  // `reset`, which tells the till to drop what it holds.
  for (const std::string& cursor : {std::string{"garbage"}, std::string{"c99999999"}, std::string{""}}) {
    SCOPED_TRACE(cursor);
    const json page = pullPage(token, device, cursor);
    EXPECT_TRUE(page["reset"].get<bool>());
    EXPECT_EQ(page["entities"]["godowns"].size(), 3u);  // served from the start
  }
  // No cursor at all is a first pull, not a reset.
  EXPECT_FALSE(pullPage(token, device, std::nullopt)["reset"].get<bool>());
  // A forced reset applies to the next pull of that device only.
  server.admin("POST", "/__admin/reset-device", {{"deviceId", device}});
  // `end` is a good cursor that would bring nothing. The forced reset overrides it, so the page
  // starts over and there is more to come.
  const json forced = pullPage(token, device, end);
  EXPECT_TRUE(forced["reset"].get<bool>());
  EXPECT_TRUE(forced["more"].get<bool>());
  // The cursor from the reset page is an ordinary one. If the mark stayed set, the till would
  // start over on each page and not reach the end.
  EXPECT_FALSE(pullPage(token, device, forced["cursor"].get<std::string>())["reset"].get<bool>());
  // The old cursor is good again as well: the reset was used up by the one pull above and did not
  // spoil the cursors given out before it.
  EXPECT_FALSE(pullPage(token, device, end)["reset"].get<bool>());
}

TEST_F(StandinTest, ACompanySeesOnlyItsOwnRecords) {
  const std::string token = login("owner@other.test");
  const std::string device = registerDevice(token);
  const Pulled all = pullAll(token, device);
  EXPECT_EQ(all.rows.at("products").size(), 10u);
  EXPECT_EQ(all.rows.at("customers").size(), 5u);
  EXPECT_EQ(all.rows.at("godowns").size(), 1u);
  for (const auto& [entity, rows] : all.rows)
    for (const auto& [id, row] : rows) {
      // rfind with position 0 is a test for a prefix. `o-item-001` does contain `item-`, but
      // further in, so the other company's own ids pass and an id of the demo company would fail.
      EXPECT_NE(id.rfind("item-", 0), 0u) << entity << " " << id;
      EXPECT_NE(id.rfind("cust-", 0), 0u) << entity << " " << id;
      EXPECT_NE(id.rfind("inv-", 0), 0u) << entity << " " << id;
    }
  // Another company's records cannot be referred to either.
  const json r = pushOne(token, device, "x", "invoice.create",
                         invoicePayload("INV-2026-A-1", "cust-0001",
                                        {{{"productId", "o-item-001"}, {"quantity", 1}, {"unitPrice", 1}, {"gstRate", 12}}}));
  EXPECT_EQ(r["status"], "refused");
}

// --- Purchase orders and documents -------------------------------------------

TEST_F(StandinTest, PurchaseOrdersListDetailAndReceiptsAgainstThem) {
  // Reads the seeded purchase orders as a list and one by one, then books goods against one of
  // them in two deliveries and watches its lines and status follow.
  const std::string token = login();
  struct ListCase {
    std::string query;
    int status;
    std::vector<std::string> numbers;  // newest first
  };
  // The expected order is by date and does not follow the numbers, so sorting by number would
  // fail. A page holds from 1 to 200 orders: 0, 201 and a word are refused instead of being
  // brought into range.
  const std::vector<ListCase> lists = {
      {"?status=ORDERED&pageSize=200", 200, {"PO-00003", "PO-00001"}},
      {"?status=PARTIALLY_RECEIVED&pageSize=200", 200, {"PO-00005", "PO-00002"}},
      {"?status=RECEIVED", 200, {"PO-00004"}},
      {"", 200, {"PO-00003", "PO-00001", "PO-00005", "PO-00002", "PO-00004"}},
      {"?pageSize=2", 200, {"PO-00003", "PO-00001"}},
      {"?pageSize=0", 400, {}},
      {"?pageSize=201", 400, {}},
      {"?pageSize=ten", 400, {}},
  };
  for (const auto& c : lists) {
    SCOPED_TRACE(c.query);
    const json r = server.call("GET", "/purchase-orders" + c.query, nullptr, token);
    // ASSERT, as the rows are read from the answer next; the refused sizes leave the loop on the
    // line below.
    ASSERT_EQ(r["status"], c.status) << r.dump();
    if (c.status != 200) continue;
    std::vector<std::string> numbers;
    for (const json& po : r["body"]["data"]) {
      numbers.push_back(po["orderNumber"]);
      for (const char* field : {"id", "supplierId", "supplierName", "orderDate", "expectedDate", "status"})
        EXPECT_TRUE(po[field].is_string()) << field;
      EXPECT_GT(po["grandTotal"].get<double>(), 0);
    }
    EXPECT_EQ(numbers, c.numbers);
  }
  // A status rule can single out one query of a path.
  server.admin("POST", "/__admin/status", {{"path", "/api/v1/purchase-orders?status=ORDERED"}, {"status", 500}});
  EXPECT_EQ(server.call("GET", "/purchase-orders?status=ORDERED", nullptr, token)["status"], 500);
  EXPECT_EQ(server.call("GET", "/purchase-orders?status=RECEIVED", nullptr, token)["status"], 200);
  // The rule would otherwise stay in force for the rest of the test.
  server.admin("POST", "/__admin/clear");

  auto detail = [&](const std::string& id) {
    return server.call("GET", "/purchase-orders/" + id + "/detail", nullptr, token);
  };
  const json po = detail("po-00002")["body"];
  EXPECT_EQ(po["orderNumber"], "PO-00002");
  EXPECT_EQ(po["supplierId"], "sup-003");
  EXPECT_EQ(po["supplier"]["name"], "Deccan Electricals");
  EXPECT_EQ(po["supplier"]["stateCode"], "27");
  EXPECT_EQ(po["storedStatus"], "PARTIALLY_RECEIVED");
  EXPECT_EQ(po["godownId"], "gd-back");
  ASSERT_EQ(po["items"].size(), 2u);
  // Ordered 4 and received 2, so 2 are pending. The pending figure is served ready-made and has to
  // agree with the other two.
  const json& ac = po["items"][0];
  EXPECT_EQ(ac["productId"], "item-0080");
  EXPECT_TRUE(ac["productName"].is_string());
  EXPECT_TRUE(ac["product"]["sku"].is_string());
  EXPECT_EQ(ac["unit"], "PCS");
  EXPECT_EQ(ac["quantity"], 4.0);
  EXPECT_EQ(ac["receivedQty"], 2.0);
  EXPECT_EQ(ac["pendingQty"], 2.0);
  EXPECT_EQ(ac["gstRate"], 28.0);
  EXPECT_EQ(detail("po-99999")["status"], 404);
  EXPECT_EQ(server.call("GET", "/purchase-orders/po-00002/detail", nullptr, login("owner@other.test"))["status"], 404);

  // Receipts raise what was received by the accepted quantity; rejected units stay pending.
  const std::string device = registerDevice(token);
  // Each call is a receipt of its own and needs its own request id; with a repeated id the second
  // delivery would be taken for a replay and the order would not move.
  auto receive = [&](const std::string& requestId, const std::string& orderId, const json& items) {
    return pushOne(
        token, device, requestId, "purchase.receipt.create",
        {{"supplierId", "sup-001"}, {"receiptDate", NOW_ISO}, {"purchaseOrderId", orderId}, {"items", items}});
  };
  // The goods of one delivery and what the order has to show afterwards. Item 0 of po-00001 is the
  // phone and item 1 the charger, which is how the figures are looked up below.
  struct Step {
    json items;
    std::string status;
    double phoneReceived, chargerReceived, chargerPending;
  };
  // The first delivery brings 4 chargers accepted and 1 rejected, so 4 are received and 6 of the
  // 10 are pending. The second brings the other 6 and the 5 phones, and with no line left open the
  // order becomes RECEIVED.
  const std::vector<Step> steps = {
      {{{{"productId", "item-0021"},
         {"quantity", 4},
         {"rate", 150},
         {"gstRate", 18},
         {"rejectedQty", 1},
         {"rejectReason", "dented"}}},
       "PARTIALLY_RECEIVED",
       0,
       4,
       6},
      {{{{"productId", "item-0021"}, {"quantity", 6}, {"rate", 150}, {"gstRate", 18}},
        {{"productId", "item-0001"},
         {"quantity", 5},
         {"rate", 9000},
         {"gstRate", 18},
         {"serialNumbers", {"P1", "P2", "P3", "P4", "P5"}}}},
       "RECEIVED",
       5,
       10,
       0},
  };
  int n = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.status);
    // The steps build on one another in the store: the figures expected after the second include
    // what the first had received.
    ASSERT_EQ(receive("grn-" + std::to_string(++n), "po-00001", step.items)["status"], "applied");
    const json after = detail("po-00001")["body"];
    EXPECT_EQ(after["storedStatus"], step.status);
    EXPECT_EQ(after["items"][0]["receivedQty"], step.phoneReceived);
    EXPECT_EQ(after["items"][1]["receivedQty"], step.chargerReceived);
    EXPECT_EQ(after["items"][1]["pendingQty"], step.chargerPending);
  }
  const json unknown =
      receive("grn-x", "po-99999", {{{"productId", "item-0021"}, {"quantity", 1}, {"rate", 1}, {"gstRate", 18}}});
  // An unknown order refuses the whole receipt; the goods are not booked as if no order had been
  // named.
  EXPECT_EQ(unknown["status"], "refused");
  EXPECT_NE(unknown["error"].get<std::string>().find("po-99999"), std::string::npos);
}

// Uploads to records of three kinds, with the edges of the size limit among them, and then checks
// that a file can be neither attached nor seen from another company.
TEST_F(StandinTest, DocumentsAreAttachedOnlyToTheCallersRecordsAndWithinTheCap) {
  const std::string token = login();
  const std::string device = registerDevice(token);
  // Made by a push so that the record exists in the service alone and not in the seed. The same id
  // is used again below as a sale order, which must not find it.
  const std::string challan = pushOne(token, device, "dc-1", "challan.create",
                                      {{"customerId", "cust-0004"},
                                       {"challanDate", NOW_ISO},
                                       {"items", {{{"productId", "item-0031"}, {"quantity", 1}}}}})["recordId"];
  httplib::Client client{"127.0.0.1", server.port()};
  // An empty file name leaves the file part out of the form entirely, which is a different thing
  // from a file of zero bytes. The size alone decides the content, since these cases are about
  // limits and not about what is stored.
  auto upload = [&](const std::string& bearer, const std::string& ownerType, const std::string& ownerId,
                    std::size_t size, const std::string& fileName) {
    httplib::MultipartFormDataItems form = {{"label", "Signed copy", "", ""},
                                            {"category", "Delivery Challan", "", ""},
                                            {"ownerType", ownerType, "", ""},
                                            {"ownerId", ownerId, "", ""}};
    if (!fileName.empty()) form.push_back({"file", std::string(size, 'x'), fileName, "image/jpeg"});
    auto res = client.Post("/api/v1/documents", {{"Authorization", "Bearer " + bearer}}, form);
    EXPECT_TRUE(res);
    // Gives the answer in the shape that the server helper's call() uses. A body that is not JSON
    // becomes a discarded value, and no answer at all becomes null.
    return res ? json{{"status", res->status}, {"body", json::parse(res->body, nullptr, false)}} : json{};
  };
  struct Case {
    std::string name;
    std::string ownerType, ownerId;
    std::size_t size;
    std::string fileName;
    int status;
    std::string error;
  };
  // 15 × 1,048,576, or 15,728,640 bytes. The limit is inclusive: a file of exactly this size is
  // kept, and one byte more is answered with 413.
  const std::size_t cap = 15u * 1024u * 1024u;
  const std::vector<Case> cases = {
      {"a sale order", "SALE_ORDER", "so-0001", 10, "pod.jpg", 201, ""},
      {"a bill", "INVOICE", "inv-000480", 10, "bill.jpg", 201, ""},
      {"a challan pushed by the till", "DELIVERY_CHALLAN", challan, 10, "lr.jpg", 201, ""},
      {"exactly at the cap", "SALE_ORDER", "so-0001", cap, "big.jpg", 201, ""},
      {"over the cap", "SALE_ORDER", "so-0001", cap + 1, "huge.jpg", 413, "larger than 15 MB"},
      {"no such record", "SALE_ORDER", "so-9999", 10, "pod.jpg", 404, "no such record"},
      {"a challan id as a sale order", "SALE_ORDER", challan, 10, "pod.jpg", 404, "no such record"},
      {"an unknown owner type", "SPACESHIP", "so-0001", 10, "pod.jpg", 400, "SPACESHIP"},
      {"no file", "SALE_ORDER", "so-0001", 0, "", 400, "file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json r = upload(token, c.ownerType, c.ownerId, c.size, c.fileName);
    // The answer is cut to 300 characters in the failure message.
    ASSERT_EQ(r["status"], c.status) << r["body"].dump().substr(0, 300);
    if (c.status != 201) {
      EXPECT_NE(r["body"]["error"].get<std::string>().find(c.error), std::string::npos) << r["body"].dump();
      continue;
    }
    const json& doc = r["body"];
    EXPECT_TRUE(doc["id"].is_string());
    EXPECT_EQ(doc["fileName"], c.fileName);
    EXPECT_EQ(doc["label"], "Signed copy");
    EXPECT_EQ(doc["category"], "Delivery Challan");
    EXPECT_EQ(doc["ownerType"], c.ownerType);
    EXPECT_EQ(doc["ownerId"], c.ownerId);
    // The answer to an upload calls the length `size`; the list calls it `fileSize`.
    EXPECT_EQ(doc["size"], c.size);
    EXPECT_TRUE(doc["createdAt"].is_string());
  }
  const json listed = server.call("GET", "/documents?ownerType=SALE_ORDER&ownerId=so-0001", nullptr, token);
  ASSERT_EQ(listed["status"], 200);
  // Of the accepted uploads two went to so-0001, the small one and the one at the cap. The refused
  // ones left no entry, and the list is in the order of upload.
  ASSERT_EQ(listed["body"].size(), 2u);
  EXPECT_EQ(listed["body"][0]["fileName"], "pod.jpg");
  EXPECT_EQ(listed["body"][1]["fileName"], "big.jpg");

  // Another company can neither attach to these records nor see their files.
  const std::string other = login("owner@other.test");
  EXPECT_EQ(upload(other, "SALE_ORDER", "so-0001", 10, "pod.jpg")["status"], 404);
  // The list answers another company with no files, as it would for a record that has none, so the
  // answer does not tell whether the order exists.
  EXPECT_EQ(server.call("GET", "/documents?ownerType=SALE_ORDER&ownerId=so-0001", nullptr, other)["body"], json::array());
  EXPECT_EQ(server.call("GET", "/documents?ownerType=SALE_ORDER", nullptr, token)["status"], 400);
}

TEST_F(StandinTest, AttachedFilesAreListedFetchedAsStoredAndDeletedByTheirCompanyOnly) {
  const std::string token = login();
  httplib::Client client{"127.0.0.1", server.port()};
  const httplib::Headers auth = {{"Authorization", "Bearer " + token}};
  // Bytes no text handling would keep: a NUL, a high byte, a CR LF.
  const std::string pdf = std::string("%PDF-1.4\0\xff\r\n", 12) + std::string(3000, 'p');
  // Sends the bytes as they are and gives the id of the stored file, which the later steps use in
  // their paths. A request that got no answer gives an empty id.
  auto upload = [&](const std::string& fileName, const std::string& content, const std::string& type) {
    httplib::MultipartFormDataItems form = {{"label", "Copy of " + fileName, "", ""},
                                            {"ownerType", "SALE_ORDER", "", ""},
                                            {"ownerId", "so-0001", "", ""},
                                            {"file", content, fileName, type}};
    auto res = client.Post("/api/v1/documents", auth, form);
    EXPECT_TRUE(res && res->status == 201);
    return res ? json::parse(res->body)["id"].get<std::string>() : std::string{};
  };
  const std::string first = upload("Bill 0001 \u20b9.pdf", pdf, "application/pdf");
  const std::string second = upload("photo.png", "png-bytes", "image/png");

  const json listed = server.call("GET", "/documents?ownerType=SALE_ORDER&ownerId=so-0001", nullptr, token);
  ASSERT_EQ(listed["status"], 200);
  ASSERT_TRUE(listed["body"].is_array()) << listed.dump();
  ASSERT_EQ(listed["body"].size(), 2u);
  const json& file = listed["body"][0];
  EXPECT_EQ(file["id"], first);
  EXPECT_EQ(file["label"], "Copy of Bill 0001 \u20b9.pdf");
  EXPECT_EQ(file["fileName"], "Bill 0001 \u20b9.pdf");
  EXPECT_EQ(file["mimeType"], "application/pdf");
  // 3,012 bytes: a head of 12, built with its length stated so that the NUL in it does not end the
  // text, and 3,000 of filler. A length cut at the NUL would come out as 8.
  EXPECT_EQ(file["fileSize"], pdf.size());
  EXPECT_TRUE(file["uploadedAt"].is_string());
  // The form sent no category, so this is the service's default.
  EXPECT_EQ(file["category"], "Other");
  // Seven fields and no more. A field added to the list has to be added to this test on purpose.
  EXPECT_EQ(file.size(), 7u) << file.dump();

  // The file name holds a rupee sign, which is three bytes in UTF-8. That is why the plain name in
  // the header expected below has three underscores where the sign stood.
  auto download = client.Get("/api/v1/documents/" + first + "/download", auth);
  ASSERT_TRUE(download);
  EXPECT_EQ(download->status, 200);
  EXPECT_EQ(download->body, pdf);
  EXPECT_EQ(download->get_header_value("Content-Type"), "application/pdf");
  // The plain name holds no quote or byte outside ASCII; the full name rides in
  // filename* (cpp-httplib's client hands header values back percent-decoded).
  EXPECT_EQ(download->get_header_value("Content-Disposition"),
            "attachment; filename=\"Bill 0001 ___.pdf\"; filename*=UTF-8''Bill 0001 \u20b9.pdf");

  // Another company's caller finds no such file, and changes nothing.
  const std::string other = login("owner@other.test");
  const httplib::Headers otherAuth = {{"Authorization", "Bearer " + other}};
  auto foreignGet = client.Get("/api/v1/documents/" + first + "/download", otherAuth);
  ASSERT_TRUE(foreignGet);
  EXPECT_EQ(foreignGet->status, 404);
  // Word for word the answer for an id that does not exist, so it gives nothing away about other
  // companies' files.
  EXPECT_EQ(json::parse(foreignGet->body)["error"], "There is no such file.");
  auto foreignDelete = client.Delete("/api/v1/documents/" + first, otherAuth);
  ASSERT_TRUE(foreignDelete);
  EXPECT_EQ(foreignDelete->status, 404);

  auto removed = client.Delete("/api/v1/documents/" + first, auth);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->status, 204);
  const json after = server.call("GET", "/documents?ownerType=SALE_ORDER&ownerId=so-0001", nullptr, token);
  ASSERT_EQ(after["body"].size(), 1u);
  EXPECT_EQ(after["body"][0]["id"], second);
  auto gone = client.Get("/api/v1/documents/" + first + "/download", auth);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->status, 404);
  // Deleting a second time is a 404 and not another 204: the file is gone, and the answer says so.
  auto again = client.Delete("/api/v1/documents/" + first, auth);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 404);
  auto unknown = client.Delete("/api/v1/documents/doc_nothing", auth);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
  // Without a session nothing is read or removed.
  auto anonymous = client.Get("/api/v1/documents/" + second + "/download");
  ASSERT_TRUE(anonymous);
  EXPECT_EQ(anonymous->status, 401);
}

// --- Bills read online -------------------------------------------------------

// One company's bills for a customer no seed holds, and the same customer at another company.
class StandinBillsTest : public StandinTest {
 protected:
  // Leaves the customer with four bills of 200 each: ZB-1 unpaid, ZB-2 a draft, ZB-3 paid in full
  // at the counter and ZB-4 with 50 paid. The tests name them by number. The bills also use up the
  // stock of item-0031, which the test of the conflicts counts on.
  void SetUp() override {
    token = login();
    const std::string device = registerDevice(token);
    const json customer{{"id", "8f14e45f-ceea-4e7b-9f6a-0000000000b1"}, {"customerName", "Zorba (Bhau) Traders"},
                        {"phone", "9000011111"}, {"stateCode", "27"}};
    ASSERT_EQ(pushOne(token, device, "zb-c", "customer.create", customer)["status"], "applied");
    const json line = {{{"productId", "item-0031"}, {"quantity", 2}, {"unitPrice", 100}, {"gstRate", 0}}};
    // The request id is made from the bill's number, so the numbers used in the fixture have to
    // differ. What is given in `more` wins over the defaults.
    const auto bill = [&](const std::string& number, const std::string& issuedAt, const json& more) {
      json payload = merged(invoicePayload(number, customer["id"], line), {{"issuedAt", issuedAt}});
      const json r = pushOne(token, device, "req-" + number, "invoice.create", merged(payload, more));
      EXPECT_EQ(r["status"], "applied") << r.dump();
      return r.value("recordId", "");
    };
    // Older than anything the pull serves, and still owed.
    oldest = bill("ZB-1", "2026-05-01T06:30:00.000Z", json::object());
    // A draft has a number and lines but asks for no money, so it must stay out of the unpaid
    // list.
    bill("ZB-2", "2026-12-11T06:30:00.000Z", {{"intent", "draft"}});
    bill("ZB-3", "2026-12-12T06:30:00.000Z", {{"counterPaymentMode", "CASH"}});
    partPaid = bill("ZB-4", "2026-12-13T06:30:00.000Z", {{"dueDate", "2026-12-20"}});
    const json payment{{"invoiceId", partPaid}, {"amount", 50}, {"mode", "UPI"}, {"paymentDate", NOW_ISO}};
    // A fatal failure in SetUp keeps GoogleTest from running the body of the test, which would
    // otherwise fail in confusing ways on half a fixture.
    ASSERT_EQ(pushOne(token, device, "zb-pay", "payment.create", payment)["status"], "applied");

    const std::string other = login("owner@other.test");
    const std::string otherDevice = registerDevice(other);
    // The same name and phone under another id at the other company. A search that forgot to limit
    // itself to the caller's company would find ZB-9 by either of them.
    json theirs = customer;
    theirs["id"] = "8f14e45f-ceea-4e7b-9f6a-0000000000b2";
    ASSERT_EQ(pushOne(other, otherDevice, "zb-oc", "customer.create", theirs)["status"], "applied");
    const json r = pushOne(other, otherDevice, "zb-o9", "invoice.create",
                           invoicePayload("ZB-9", theirs["id"], {{{"productId", "o-item-001"}, {"quantity", 1},
                                                                  {"unitPrice", 100}, {"gstRate", 0}}}));
    ASSERT_EQ(r["status"], "applied") << r.dump();
    otherBill = r["recordId"];
  }

  // Gives the list itself. It is for searches that should succeed; the limits that are refused go
  // through server.call directly.
  json search(const std::string& query) {
    const json r = server.call("GET", "/invoices/search?" + query, nullptr, token);
    EXPECT_EQ(r["status"], 200) << query << " " << r.dump();
    return r["body"];
  }
  std::vector<std::string> numbersFor(const std::string& q) {
    std::vector<std::string> out;
    // The text is encoded so that spaces, quotes and percent signs reach the search as typed and
    // are not taken for a part of the query string.
    for (const json& d : search("onlyDue=1&limit=200&q=" + httplib::detail::encode_query_param(q)))
      out.push_back(d["invoiceNumber"]);
    return out;
  }

  std::string token;
  std::string oldest;
  std::string partPaid;
  std::string otherBill;
};

TEST_F(StandinBillsTest, UnpaidBillsAreFoundByNumberNameOrPhoneInTheCallersCompanyOnly) {
  // 200 and 150 are still owed on these two, and the newer one comes first.
  const std::vector<std::string> both{"ZB-4", "ZB-1"};  // newest first; the draft and the paid bill are not due
  // What is typed is plain text, matched anywhere in the number, the name or the phone without
  // regard to case. `%` and `_` stand for themselves: taken as SQL wildcards, `%` would match the
  // lot and `_b-` would find the ZB numbers.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"zorba", both},
      {"ZORBA (bhau", both},         // any case; brackets are plain text
      {"zb-", both},                 // part of the number
      {"0011111", both},             // part of the phone
      {"  zb-1 \t", {"ZB-1"}},       // trimmed
      {"zb-4", {"ZB-4"}},
      {"zb-2", {}},                  // a draft is owed nothing
      {"zb-3", {}},                  // paid at the counter
      {"zb-9", {}},                  // another company's
      {"%", {}},                     // no wildcard: no name holds a %
      {"_b-", {}},
      {"zb' OR 1=1 --", {}},
  };
  for (const auto& [q, expected] : cases) EXPECT_EQ(numbersFor(q), expected) << q;

  const json listed = search("onlyDue=1&limit=200&q=zb-4");
  ASSERT_EQ(listed.size(), 1u);
  const json& due = listed[0];
  EXPECT_EQ(due["id"], partPaid);
  EXPECT_EQ(due["customerName"], "Zorba (Bhau) Traders");
  EXPECT_EQ(due["customerPhone"], "9000011111");
  EXPECT_EQ(due["invoiceDate"], "2026-12-13T06:30:00.000Z");
  EXPECT_EQ(due["dueDate"], "2026-12-20");
  EXPECT_DOUBLE_EQ(due["totalAmount"].get<double>(), 200);
  EXPECT_DOUBLE_EQ(due["amountPaid"].get<double>(), 50);  // the payment applied here
  EXPECT_DOUBLE_EQ(due["amountDue"].get<double>(), 150);
  // Nine fields exactly, the ones read above and the bill's number; an extra one fails the test.
  EXPECT_EQ(due.size(), 9u) << due.dump();
  EXPECT_TRUE(search("onlyDue=1&q=zb-1")[0]["dueDate"].is_null());

  // Settled by a later payment, it leaves the list.
  const json settle{{"invoiceId", partPaid}, {"amount", 150}, {"mode", "CASH"}, {"paymentDate", NOW_ISO}};
  // 50 and 150 make up the 200, so nothing is due any more. The payment comes from a newly
  // registered device, which may settle a bill that another one pushed.
  ASSERT_EQ(pushOne(token, registerDevice(token), "zb-pay-2", "payment.create", settle)["status"], "applied");
  EXPECT_EQ(numbersFor("zorba"), std::vector<std::string>{"ZB-1"});
}

TEST_F(StandinBillsTest, TheUnpaidListIsNewestFirstUpToTheLimit) {
  // An empty search text matches each bill, so this is the list of what is owed, the seeded bills
  // included.
  const json all = search("onlyDue=1&limit=200&q=");
  ASSERT_GT(all.size(), 2u);
  for (std::size_t i = 1; i < all.size(); ++i) {
    // Neighbours are compared for `not older than`, which lets two bills of the same moment stand
    // in either order.
    EXPECT_GE(all[i - 1]["invoiceDate"].get<std::string>(), all[i]["invoiceDate"].get<std::string>());
    EXPECT_GT(all[i]["amountDue"].get<double>(), 0);
  }
  // A shorter list has to be the top of the longer one. A limit applied before sorting would give
  // two arbitrary bills instead.
  const json two = search("onlyDue=1&limit=2&q=");
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0]["id"], all[0]["id"]);
  EXPECT_EQ(two[1]["id"], all[1]["id"]);
  // The limit runs from 1 to 200. A figure outside it, or no figure at all, is refused and not
  // quietly replaced by a default.
  for (const char* limit : {"0", "201", "-1", "x"})
    EXPECT_EQ(server.call("GET", std::string{"/invoices/search?onlyDue=1&q=&limit="} + limit, nullptr, token)["status"],
              400)
        << limit;
  EXPECT_EQ(server.call("GET", "/invoices/search?onlyDue=1&q=zb", nullptr, "")["status"], 401);
}

// The text of a PDF as pdftotext lays it out, pages separated by form feeds and
// each run of spaces or line breaks within a page made one space.
std::vector<std::string> pdfPages(const std::string& pdf) {
  kovo::testing::TempDir dir;
  const auto file = dir.path() / "bill.pdf";
  // The stream is a temporary that is destroyed at the end of this statement, which flushes and
  // closes the file. pdftotext, started next, therefore finds it complete.
  std::ofstream{file, std::ios::binary} << pdf;
  // Closed by pclose on the way out if something throws while the text is being read. The quotes
  // keep a temporary path with spaces in one argument.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe{
      popen(("pdftotext -layout -enc UTF-8 '" + file.string() + "' -").c_str(), "r"), pclose};
  std::string text;
  char buf[4096];
  while (pipe && std::fgets(buf, sizeof buf, pipe.get())) text += buf;
  // The pipe is taken out of the pointer and closed by hand because its exit status is wanted
  // here. release() also keeps the deleter from closing the same pipe a second time.
  EXPECT_EQ(pclose(pipe.release()), 0) << "pdftotext (poppler-utils) could not read the PDF";
  std::vector<std::string> pages;
  std::string page;
  for (const char ch : text) {
    // pdftotext ends each page with a form feed, the last one included, so a page is complete when
    // the mark is seen and nothing is left over after the loop.
    if (ch == '\f') {
      pages.push_back(page);
      page.clear();
    } else if (ch == ' ' || ch == '\n') {
      // One space for a run of blanks, and none at the start of a page. Columns set wide apart in
      // the layout thus read as `Total ₹200.00`, and the tests need not know the spacing.
      if (!page.empty() && page.back() != ' ') page += ' ';
    } else {
      page += ch;
    }
  }
  return pages;
}

// Checks what is common to the PDFs, the status, the type and the signature at the start, and
// gives the bytes. Without an answer it returns an empty text, so the reading of the PDF fails
// next and the cause stands first in the log.
std::string fetchPdf(StandinProcess& server, const std::string& token, const std::string& id) {
  httplib::Client client{"127.0.0.1", server.port()};
  auto res = client.Get("/api/v1/invoices/" + id + "/pdf", httplib::Headers{{"Authorization", "Bearer " + token}});
  EXPECT_TRUE(res);
  if (!res) return "";
  EXPECT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/pdf");
  EXPECT_TRUE(res->body.starts_with("%PDF-"));
  return res->body;
}

// A space after each page keeps the last word of one from running into the first word of the next.
std::string joined(const std::vector<std::string>& pages) {
  std::string out;
  for (const auto& p : pages) out += p + " ";
  return out;
}

TEST_F(StandinBillsTest, ABillsPdfIsATaxInvoiceDrawnFromTheStoredBill) {
  const std::string text = joined(pdfPages(fetchPdf(server, token, partPaid)));
  // The letterhead is compared with what the service says about the company, so the two must come
  // from the same record and the seed's address need not be repeated here.
  const json company = server.call("GET", "/company", nullptr, token)["body"];
  // The amounts are those of the fixture: 2 × 100 without tax is 200, of which 50 is paid and 150
  // due. The words have to agree with the total and not with what is due.
  for (const std::string& expected :
       {std::string{"Tax Invoice"}, company["name"].get<std::string>(), company["address"].get<std::string>(),
        "GSTIN: " + company["gstin"].get<std::string>(), std::string{"Zorba (Bhau) Traders"},
        std::string{"Invoice no. ZB-4"}, std::string{"Invoice date 13-12-2026"}, std::string{"Due date 20-12-2026"},
        std::string{"Status Partly paid"}, std::string{"Place of supply Maharashtra (27)"},
        std::string{"Amount paid ₹50.00"}, std::string{"Amount due ₹150.00"}, std::string{"Total ₹200.00"},
        std::string{"Rupees Two Hundred Only"}, std::string{"Page 1 of 1"}})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;

  // Another company's bill, an unknown one and an id that would climb out of its segment are no bill.
  httplib::Client client{"127.0.0.1", server.port()};
  const httplib::Headers auth = {{"Authorization", "Bearer " + token}};
  // The third path holds an encoded slash, which makes it one long id that no bill has; decoded
  // too early it would lead to a different bill. The last has a segment too many.
  for (const std::string& path :
       {"/api/v1/invoices/" + otherBill + "/pdf", std::string{"/api/v1/invoices/inv-none/pdf"},
        "/api/v1/invoices/" + partPaid + "%2F..%2F" + oldest + "/pdf", "/api/v1/invoices/x/" + partPaid + "/pdf"}) {
    auto refused = client.Get(path, auth);
    ASSERT_TRUE(refused) << path;
    EXPECT_EQ(refused->status, 404) << path;
    EXPECT_EQ(json::parse(refused->body)["error"], "There is no such bill.") << path;
  }
  auto named = client.Get("/api/v1/invoices/" + partPaid + "/pdf", auth);
  ASSERT_TRUE(named);
  // The file is offered under the bill's number and not under its id.
  EXPECT_NE(named->get_header_value("Content-Disposition").find("filename=\"ZB-4.pdf\""), std::string::npos);
}

// The tax split by place of supply, the lines' figures, the date on India's
// calendar, Indian digit grouping and the amount in words.
TEST_F(StandinBillsTest, APdfSplitsTheTaxByThePlaceOfSupplyAndSaysTheTotalInWords) {
  // Three bills are pushed and their PDFs read as text. Each case lists what must be in it and
  // what must not, since a tax split of the wrong kind would otherwise go unnoticed beside the
  // right total.
  const std::string device = registerDevice(token);
  ASSERT_EQ(pushOne(token, device, "pdf-item", "item.create",
                    {{"id", "pdf-widget"},
                     {"name", "Brass Widget"},
                     {"unit", "PCS"},
                     {"hsnCode", "7412"},
                     {"stockQuantity", 100}})["status"],
            "applied");
  // `more` is laid over the plain invoice payload, and `line` becomes its one line.
  struct Case {
    std::string number;
    json more;
    json line;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  // P1 is 4 × 250 with 18% on top: 1,000, 180 of tax in two halves of 90, 1,180. P2 is supplied to
  // another state at a price that includes tax: 1,180 / 1.18 gives 1,000, and the 180 is a single
  // IGST. P3 groups its digits by three and then by twos, and is put into words with crores and
  // lakhs.
  const std::vector<Case> cases = {
      {"ZB-P1",
       {{"issuedAt", "2026-12-13T20:00:00.000Z"}},  // 01:30 on the 14th in India
       {{"productId", "pdf-widget"}, {"quantity", 4}, {"unitPrice", 250}, {"gstRate", 18}},
       {"Invoice date 14-12-2026", "1 Brass Widget 7412 4 PCS ₹250.00 ₹1,000.00 18 ₹1,180.00",
        "Taxable value ₹1,000.00", "CGST ₹90.00 SGST ₹90.00", "Total ₹1,180.00",
        "Rupees One Thousand One Hundred Eighty Only"},
       {"IGST"}},
      {"ZB-P2",
       {{"placeOfSupplyStateCode", "29"},
        {"billingGstin", "29ABCDE1234F1Z5"},
        {"taxInclusive", true},
        {"shippingAddress", "Door 7, Indiranagar, Bengaluru"},
        {"counterPaymentMode", "CASH"}},
       {{"productId", "pdf-widget"}, {"quantity", 1}, {"unitPrice", 1180}, {"gstRate", 18}},
       {"Place of supply Karnataka (29)", "GSTIN: 29ABCDE1234F1Z5", "Door 7, Indiranagar, Bengaluru",
        "1 Brass Widget 7412 1 PCS ₹1,180.00 ₹1,000.00 18 ₹1,180.00", "IGST ₹180.00", "Amount paid ₹1,180.00",
        "Amount due ₹0.00", "Status Paid"},
       {"CGST ₹", "SGST ₹"}},
      {"ZB-P3",
       json::object(),
       {{"productId", "pdf-widget"}, {"quantity", 1}, {"unitPrice", 12345678.9}, {"gstRate", 0}},
       {"Total ₹1,23,45,678.90",
        "Rupees One Crore Twenty-Three Lakh Forty-Five Thousand Six Hundred Seventy-Eight and Ninety Paise Only"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    // The payload is rebuilt for each case; the customer is the fixture's, from the company's own
    // state, so P2 becomes inter-state through the place of supply it names.
    const json r = pushOne(
        token, device, "pdf-" + c.number, "invoice.create",
        merged(invoicePayload(c.number, "8f14e45f-ceea-4e7b-9f6a-0000000000b1", json::array({c.line})), c.more));
    ASSERT_EQ(r["status"], "applied") << r.dump();
    const std::string text = joined(pdfPages(fetchPdf(server, token, r["recordId"])));
    for (const auto& expected : c.present)
      EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    for (const auto& unexpected : c.absent)
      EXPECT_EQ(text.find(unexpected), std::string::npos) << unexpected << "\n" << text;
  }
}

// Ninety lines do not fit on one page. The test counts the rows over the pages, so a line lost or
// drawn twice at a page break shows, and checks what has to be repeated on a further page.
TEST_F(StandinBillsTest, ABillOfManyLinesRunsOnToFurtherPages) {
  const std::string device = registerDevice(token);
  ASSERT_EQ(pushOne(token, device, "long-item", "item.create",
                    {{"id", "long-widget"}, {"name", "Long Bill Widget"}})["status"],
            "applied");
  json lines = json::array();
  for (int i = 0; i < 90; ++i)
    lines.push_back({{"productId", "long-widget"}, {"quantity", 1}, {"unitPrice", 10}, {"gstRate", 0}});
  const json r = pushOne(token, device, "zb-long", "invoice.create",
                         invoicePayload("ZB-LONG", "8f14e45f-ceea-4e7b-9f6a-0000000000b1", lines));
  ASSERT_EQ(r["status"], "applied") << r.dump();
  const auto pages = pdfPages(fetchPdf(server, token, r["recordId"]));
  // ASSERT, because with a single page the checks on the headings of continued pages would not run
  // at all.
  ASSERT_GT(pages.size(), 1u);
  std::size_t rows = 0;
  const std::string count = std::to_string(pages.size());
  for (std::size_t p = 0; p < pages.size(); ++p) {
    SCOPED_TRACE("page " + std::to_string(p + 1));
    // The footer states the total number of pages, which can be known only when the whole bill has
    // been laid out.
    EXPECT_NE(pages[p].find("Page " + std::to_string(p + 1) + " of " + count), std::string::npos) << pages[p];
    // From the second page on, the heading names the bill again, so that a loose sheet can be put
    // back.
    if (p > 0) EXPECT_NE(pages[p].find("Tax Invoice ZB-LONG (continued)"), std::string::npos) << pages[p];
    // Counts the item's name on the page. Each search starts one character after the previous
    // match began, and the loop ends when find gives npos. The continued heading holds the bill's
    // number and not the item's name, so only rows are counted.
    for (std::size_t at = 0; (at = pages[p].find("Long Bill Widget", at)) != std::string::npos; ++at) ++rows;
  }
  EXPECT_EQ(rows, 90u);  // every line drawn once
  // The last page carries the row numbered 90, which shows that the numbering runs on and does not
  // start afresh on each page.
  EXPECT_NE(pages.back().find("90 Long Bill Widget"), std::string::npos);
  // 90 × 10 without tax.
  EXPECT_NE(pages.back().find("Total ₹900.00"), std::string::npos) << pages.back();
}

// The id of one of this company's bills, found by its number.
std::string billId(StandinProcess& server, const std::string& token, const std::string& number) {
  // Leaves `onlyDue` out, so drafts and paid bills are found as well. The match is on part of the
  // text and the first hit is taken: the number has to be distinctive, and no hit gives an empty
  // id.
  const json r = server.call("GET", "/invoices/search?q=" + number, nullptr, token);
  return r["body"].empty() ? "" : r["body"][0]["id"].get<std::string>();
}

// Keeps the service's order, newest first, because the tests compare the sequence and not just the
// set.
std::vector<std::string> actionsOf(const json& audit) {
  std::vector<std::string> out;
  for (const json& row : audit) out.push_back(row["action"]);
  return out;
}

TEST_F(StandinBillsTest, ABillIsReadWithItsLivePaymentsConflictsAndActivity) {
  const json r = server.call("GET", "/invoices/" + partPaid, nullptr, token);
  ASSERT_EQ(r["status"], 200) << r.dump();
  // The answer without its conflicts and payments, which are checked one by one because they hold
  // generated ids and numbers. What remains is compared as a whole, so an additional field fails
  // as surely as a wrong one.
  const json expected = {{"id", partPaid},
                         {"invoiceNumber", "ZB-4"},
                         {"status", "PARTIALLY_PAID"},
                         {"invoiceDate", "2026-12-13T06:30:00.000Z"},
                         {"totalAmount", 200.0},
                         {"amountPaid", 50.0},
                         {"amountDue", 150.0},
                         {"dueDate", "2026-12-20"},
                         {"saleOrderId", nullptr},
                         {"deliveryChallanId", nullptr},
                         {"customer",
                          {{"id", "8f14e45f-ceea-4e7b-9f6a-0000000000b1"},
                           {"customerName", "Zorba (Bhau) Traders"},
                           {"email", nullptr},
                           {"phone", "9000011111"},
                           {"gstin", nullptr}}},
                         {"salesReturns", json::array()}};
  // A copy that can be taken apart: the checked parts are erased from it until only the fields in
  // `expected` are left.
  json detail = r["body"];
  // The fixture's bills outran item-0031's stock by this one.
  ASSERT_EQ(detail["syncConflicts"].size(), 1u) << detail.dump();
  EXPECT_EQ(detail["syncConflicts"][0]["kind"], "stock");
  // The item had 2 in stock. ZB-1 took them, the draft ZB-2 moved nothing, and ZB-3 brought the
  // balance to -2, which is what ZB-4 found when it billed 2 more.
  EXPECT_EQ(detail["syncConflicts"][0]["detail"], "Invoice ZB-4: Car Charger 10000mAh in Main Shop had -2, billed 2.");
  detail.erase("syncConflicts");
  ASSERT_EQ(detail["payments"].size(), 1u) << detail.dump();
  // Taken by value, since the list it comes from is erased a few lines down.
  const json payment = detail["payments"][0];
  EXPECT_TRUE(payment["id"].is_string());
  EXPECT_TRUE(payment["paymentNumber"].get<std::string>().starts_with("RCPT-")) << payment.dump();
  EXPECT_EQ(payment["amount"], 50.0);
  EXPECT_EQ(payment["paymentDate"], NOW_ISO);
  EXPECT_EQ(payment["mode"], "UPI");
  detail.erase("payments");
  EXPECT_EQ(detail, expected);

  // Newest first, by whom: the payment after the push; a verb run on the bill after both.
  const json audit = server.call("GET", "/invoices/" + partPaid + "/audit", nullptr, token)["body"];
  EXPECT_EQ(actionsOf(audit), (std::vector<std::string>{"PAYMENT_RECORDED", "CREATED"}));
  for (const json& row : audit) {
    EXPECT_EQ(row["userName"], "Ganesh Kulkarni");
    EXPECT_TRUE(row["id"].is_string());
    EXPECT_TRUE(std::regex_match(row["createdAt"].get<std::string>(), std::regex{R"(\d{4}-\d\d-\d\dT.*Z)"}));
  }
  // Paid at the counter, so one op left two entries: the bill comes into being first and the
  // payment is recorded on it, which puts the payment on top.
  const std::string paidAtCounter = billId(server, token, "ZB-3");
  EXPECT_EQ(actionsOf(server.call("GET", "/invoices/" + paidAtCounter + "/audit", nullptr, token)["body"]),
            (std::vector<std::string>{"PAYMENT_RECORDED", "CREATED"}));
  const std::string draft = billId(server, token, "ZB-2");
  // Submitting goes through the lifecycle route and not through a push, yet has to leave its entry
  // in the same history.
  ASSERT_EQ(server.call("POST", "/doc/sales-invoice/" + draft + "/submit", json::object(), token)["status"], 200);
  EXPECT_EQ(actionsOf(server.call("GET", "/invoices/" + draft + "/audit", nullptr, token)["body"]),
            (std::vector<std::string>{"SUBMITTED", "CREATED"}));

  // Cancelled, its payment is reversed and no longer listed.
  ASSERT_EQ(server.call("POST", "/doc/sales-invoice/" + partPaid + "/cancel", {{"reason", "wrong customer"}},
                        token)["status"],
            200);
  const json cancelled = server.call("GET", "/invoices/" + partPaid, nullptr, token)["body"];
  EXPECT_EQ(cancelled["status"], "CANCELLED");
  // The payment is reversed and not merely left standing on a cancelled bill, so both the list and
  // the amount due are empty.
  EXPECT_EQ(cancelled["payments"], json::array());
  EXPECT_EQ(cancelled["amountDue"], 0.0);
  EXPECT_EQ(server.call("GET", "/invoices/" + partPaid + "/audit", nullptr, token)["body"][0]["action"], "CANCELLED");

  // A bill pushed beyond the stock, with a serial nobody knows, says what was kept when it landed.
  const json line = {{{"productId", "item-0031"},
                      {"quantity", 100000},
                      {"unitPrice", 1},
                      {"gstRate", 0},
                      {"serialNumbers", {"NO-SUCH-SERIAL"}}}};
  // One push that goes wrong in two ways and is still applied: far more than the stock, and a
  // serial number the service does not know.
  const json pushed = pushOne(token, registerDevice(token), "zb-short", "invoice.create",
                              invoicePayload("ZB-SHORT", "8f14e45f-ceea-4e7b-9f6a-0000000000b1", line));
  ASSERT_EQ(pushed["status"], "applied") << pushed.dump();
  const json conflicts =
      server.call("GET", "/invoices/" + pushed["recordId"].get<std::string>(), nullptr, token)["body"]["syncConflicts"];
  // One entry per problem, the stock first and the serial after it, each naming what it is about.
  // Reading by index below depends on that order.
  ASSERT_EQ(conflicts.size(), 2u) << conflicts.dump();
  EXPECT_EQ(conflicts[0]["kind"], "stock");
  EXPECT_NE(conflicts[0]["detail"].get<std::string>().find("ZB-SHORT"), std::string::npos) << conflicts.dump();
  EXPECT_EQ(conflicts[1]["kind"], "serial");
  EXPECT_NE(conflicts[1]["detail"].get<std::string>().find("NO-SUCH-SERIAL"), std::string::npos) << conflicts.dump();
  EXPECT_EQ(conflicts[0].size(), 2u);
  // The first bill found the stock it billed.
  EXPECT_EQ(server.call("GET", "/invoices/" + oldest, nullptr, token)["body"]["syncConflicts"], json::array());

  // Another company's bill, an unknown one, a discarded draft and a path beyond the bill are no bill.
  const std::string discarded = billId(server, token, "ZB-2");
  // A draft is made only to be discarded, so that there is an id which once led to a bill.
  const json discardable =
      pushOne(token, registerDevice(token), "zb-d", "invoice.create",
              merged(invoicePayload("ZB-D", "8f14e45f-ceea-4e7b-9f6a-0000000000b1",
                                    {{{"productId", "item-0031"}, {"quantity", 1}, {"unitPrice", 1}, {"gstRate", 0}}}),
                     {{"intent", "draft"}}));
  const std::string gone = discardable["recordId"];
  ASSERT_EQ(server.call("POST", "/doc/sales-invoice/" + gone + "/discard", json::object(), token)["status"], 200);
  // The paths are refused with one and the same text, whether the bill belongs elsewhere, was
  // discarded or did not exist. The encoded path ends in the id of ZB-2, which was submitted above
  // and can be read, so taking the slashes apart would give a 200.
  for (const std::string& path :
       {"/invoices/" + otherBill, "/invoices/" + otherBill + "/audit", std::string{"/invoices/inv-none"},
        "/invoices/" + gone, "/invoices/" + gone + "/audit", "/invoices/" + oldest + "/payments",
        "/invoices/" + oldest + "%2F..%2F" + discarded, "/invoices/" + oldest + "/audit/x"}) {
    const json refused = server.call("GET", path, nullptr, token);
    EXPECT_EQ(refused["status"], 404) << path;
    EXPECT_EQ(refused["body"]["error"], "There is no such bill.") << path;
  }
  // The same bill read by its own company: the 404s above came from the caller and not from the
  // bill.
  EXPECT_EQ(server.call("GET", "/invoices/" + otherBill, nullptr, login("owner@other.test"))["status"], 200);
}

TEST_F(StandinBillsTest, AnEmailGoesToTheTypedOrTheCustomersAddressAndIsRecorded) {
  // The table covers which address is used and which are turned away; afterwards the service's
  // record of mails has to match the accepted cases one for one.
  const std::string device = registerDevice(token);
  const json customer{{"id", "8f14e45f-ceea-4e7b-9f6a-0000000000b3"},
                      {"customerName", "Mailing Mart"},
                      {"email", "bills@mailing.test"},
                      {"stateCode", "27"}};
  ASSERT_EQ(pushOne(token, device, "zb-mc", "customer.create", customer)["status"], "applied");
  const json pushed =
      pushOne(token, device, "zb-m1", "invoice.create",
              invoicePayload("ZB-M1", customer["id"],
                             {{{"productId", "item-0031"}, {"quantity", 1}, {"unitPrice", 10}, {"gstRate", 0}}}));
  const std::string mailable = pushed["recordId"];

  struct Case {
    json body;
    int status;
    std::string error;  // or the address it went to
  };
  // A typed address is trimmed and goes before the customer's own. Spaces alone count as nothing
  // typed, so the customer's address is used, and without one the answer is a 400. Line breaks,
  // two addresses in one field and text without an @ are refused. Where `error` is empty only the
  // status is checked.
  const std::vector<Case> cases = {
      {{{"type", "invoice"}, {"id", partPaid}}, 400, "The customer has no e-mail address."},
      {{{"type", "invoice"}, {"id", partPaid}, {"to", "   "}}, 400, "The customer has no e-mail address."},
      {{{"type", "invoice"}, {"id", partPaid}, {"to", " zorba@bhau.test "}}, 200, "zorba@bhau.test"},
      {{{"type", "invoice"}, {"id", mailable}}, 200, "bills@mailing.test"},
      {{{"type", "invoice"}, {"id", mailable}, {"to", "owner@mailing.test"}}, 200, "owner@mailing.test"},
      {{{"type", "invoice"}, {"id", partPaid}, {"to", "a@b.test\r\nBcc: all@else.test"}}, 400, ""},
      {{{"type", "invoice"}, {"id", partPaid}, {"to", "a@b.test, c@d.test"}}, 400, ""},
      {{{"type", "invoice"}, {"id", partPaid}, {"to", "nobody"}}, 400, ""},
      {{{"type", "quotation"}, {"id", partPaid}, {"to", "zorba@bhau.test"}}, 400, ""},
      {{{"id", partPaid}, {"to", "zorba@bhau.test"}}, 400, ""},
      {{{"type", "invoice"}, {"id", otherBill}, {"to", "zorba@bhau.test"}}, 404, "There is no such bill."},
      {{{"type", "invoice"}, {"id", "inv-none"}, {"to", "zorba@bhau.test"}}, 404, "There is no such bill."},
  };
  json sent = json::array();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.dump());
    const json r = server.call("POST", "/send-email", c.body, token);
    ASSERT_EQ(r["status"], c.status) << r.dump();
    if (c.status == 200) {
      EXPECT_EQ(r["body"], (json{{"ok", true}}));
      // In an accepted case `error` holds the address, so the expected record is built from the
      // same table that drives the requests.
      sent.push_back({{"companyId", "co-demo"}, {"type", "invoice"}, {"id", c.body["id"]}, {"to", c.error}});
    } else if (!c.error.empty()) {
      EXPECT_EQ(r["body"]["error"], c.error);
    }
  }
  // Only what was sent is on record, in order.
  json recorded = server.admin("GET", "/__admin/emails");
  // The time of sending cannot be foretold. It is checked for its type and taken out, and then the
  // lists can be compared whole.
  for (json& mail : recorded) {
    EXPECT_TRUE(mail["at"].is_string());
    mail.erase("at");
  }
  EXPECT_EQ(recorded, sent);
  // Two mails went out for this bill, one to the customer's address and one to a typed one, and
  // each left an entry.
  EXPECT_EQ(actionsOf(server.call("GET", "/invoices/" + mailable + "/audit", nullptr, token)["body"]),
            (std::vector<std::string>{"EMAILED", "EMAILED", "CREATED"}));
  httplib::Client client{"127.0.0.1", server.port()};
  auto unkeyed = client.Get("/__admin/emails");
  ASSERT_TRUE(unkeyed);
  EXPECT_EQ(unkeyed->status, 401);
}

// The service sends nothing itself here. It gives back a link that opens a chat with the text
// filled in, so the test takes the link apart: the number in its path and the message in its
// query.
TEST_F(StandinBillsTest, WhatsAppAnswersALinkToTheCustomersChatWithTheBill) {
  const std::string device = registerDevice(token);
  struct Case {
    std::optional<std::string> phone;
    std::string chat;  // wa.me's path
  };
  // A number is reduced to its digits and given the country code 91: ten digits get it in front, a
  // leading 0 is dropped first, and one that has the code already keeps it. What is no mobile
  // number leaves the path empty.
  const std::vector<Case> cases = {
      {"9000011111", "919000011111"},
      {"+91 98765-43210", "919876543210"},
      {"098765 43210", "919876543210"},
      {"12345", ""},  // not a mobile number: the user picks the chat
      {std::nullopt, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phone.value_or("no phone"));
    const std::string number = "ZB-W" + std::to_string(++n);
    json customer{{"id", "8f14e45f-ceea-4e7b-9f6a-00000000w00" + std::to_string(n)},
                  {"customerName", "Chat " + number}};
    // Without a phone the field is left out of the payload altogether, not sent as null.
    if (c.phone) customer["phone"] = *c.phone;
    ASSERT_EQ(pushOne(token, device, "c-" + number, "customer.create", customer)["status"], "applied");
    const json pushed = pushOne(
        token, device, "i-" + number, "invoice.create",
        merged(invoicePayload(number, customer["id"],
                              {{{"productId", "item-0031"}, {"quantity", 3}, {"unitPrice", 100}, {"gstRate", 18}}}),
               {{"counterPaymentMode", "UPI"}, {"counterPaymentAmount", 100}}));
    const std::string id = pushed["recordId"];
    const json r = server.call("POST", "/whatsapp/send-bill/" + id, json::object(), token);
    ASSERT_EQ(r["status"], 200) << r.dump();
    EXPECT_EQ(r["body"]["sent"], false);
    const std::string url = r["body"]["waUrl"];
    const std::string head = "https://wa.me/" + c.chat + "?text=";
    ASSERT_TRUE(url.starts_with(head)) << url;
    const std::string text = url.substr(head.size());
    // The message is one query value. A bare `&` or `#` in it, such as the one in the company's
    // name, would cut the text short at that point.
    EXPECT_EQ(text.find_first_of(" &#?/"), std::string::npos) << "one encoded value: " << text;
    // 3 × 100 plus 18% is 354, and 100 was paid at the counter, so 254 is due. The false leaves a
    // plus sign as it is, so spaces have to arrive as percent codes.
    EXPECT_EQ(httplib::detail::decode_url(text, false),
              "Bill " + number + " from Shree Ganesh Mobiles & General Stores: total ₹354.00, due ₹254.00.");
    // Recorded when the link is handed out, since the service cannot see whether the message was
    // sent.
    EXPECT_EQ(server.call("GET", "/invoices/" + id + "/audit", nullptr, token)["body"][0]["action"], "WHATSAPP_SENT");
  }
  for (const std::string& id : {otherBill, std::string{"inv-none"}, partPaid + "%2Fx"})
    EXPECT_EQ(server.call("POST", "/whatsapp/send-bill/" + id, json::object(), token)["status"], 404) << id;
}

// --- Document lifecycle -------------------------------------------------------

// A shop with one of each document in each interesting state, pushed as a till would.
class StandinLifecycleTest : public StandinTest {
 protected:
  // The order of the pushes is part of the fixture. Later documents name earlier ones, and the
  // numbers expected in the tests, such as DC-00001 for the dispatched challan and DC-00002 for
  // the draft, come from the order in which they were made. The goods receipt here takes the first
  // GRN number.
  void SetUp() override {
    token = login();
    device = registerDevice(token);
    auto apply = [&](const std::string& op, const json& payload) {
      // The counter makes each request id new. A repeated id would be answered as a replay and the
      // document would not be made.
      const json r = pushOne(token, device, "setup-" + std::to_string(++pushed), op, payload);
      EXPECT_EQ(r["status"], "applied") << op << " " << r.dump();
      return r.value("recordId", "");
    };
    apply("item.create", {{"id", "lc-phone"}, {"name", "Lifecycle Phone"}, {"trackSerial", true}, {"taxRate", 18}});
    // 20 cables in the main shop; the challan below takes 3, so 17 are left when the tests begin.
    apply("item.create", {{"id", "lc-cable"}, {"name", "Lifecycle Cable"}, {"stockQuantity", 20}});
    // Two phones with the serials LC-1 and LC-2 go into the back store. The bill then sells LC-1,
    // and a sold serial is what keeps this receipt from being cancelled.
    grn = apply("purchase.receipt.create", {{"supplierId", "sup-001"},
                                            {"receiptDate", NOW_ISO},
                                            {"godownId", "gd-back"},
                                            {"items",
                                             {{{"productId", "lc-phone"},
                                               {"quantity", 2},
                                               {"rate", 100},
                                               {"gstRate", 18},
                                               {"serialNumbers", {"LC-1", "LC-2"}}}}}});
    // 118.00, 50.00 paid at the counter, LC-1 sold out of the back store.
    bill = apply("invoice.create",
                 merged(invoicePayload("INV-2026-A-1", "cust-0001",
                                       {{{"productId", "lc-phone"},
                                         {"quantity", 1},
                                         {"unitPrice", 100},
                                         {"gstRate", 18},
                                         {"serialNumbers", {"LC-1"}}}}),
                        {{"godownId", "gd-back"}, {"counterPaymentMode", "CASH"}, {"counterPaymentAmount", 50}}));
    draftBill = apply("invoice.create", merged(invoicePayload("INV-2026-A-2", "cust-0001", json::array({cableLine(2)})),
                                               {{"intent", "draft"}}));
    order = apply("saleorder.create",
                  {{"customerId", "cust-0002"},
                   {"orderDate", NOW_ISO},
                   {"status", "CONFIRMED"},
                   {"items", {{{"productId", "lc-cable"}, {"quantity", 5}, {"rate", 10}, {"gstRate", 18}}}}});
    // Dispatched, so its goods leave the stock now. The bill made from it later must not take them
    // a second time.
    challan = apply("challan.create", {{"customerId", "cust-0002"},
                                       {"challanDate", NOW_ISO},
                                       {"status", "DISPATCHED"},
                                       {"saleOrderId", order},
                                       {"godownId", "gd-main"},
                                       {"items", {{{"productId", "lc-cable"}, {"quantity", 3}}}}});
    draftChallan = apply("challan.create", {{"customerId", "cust-0002"},
                                            {"challanDate", NOW_ISO},
                                            {"saleOrderId", order},
                                            {"items", {{{"productId", "lc-cable"}, {"quantity", 1}}}}});
    // Billed from the challan: 35.40 on credit, and no stock of its own.
    challanBill =
        apply("invoice.create", merged(invoicePayload("INV-2026-A-3", "cust-0002", json::array({cableLine(3)})),
                                       {{"deliveryChallanId", challan}}));
    const Pulled all = pullAll(token, device);
    cursor = all.cursor;
    // Keeps its own copy of the pull, so the figure it gives is the one at the end of SetUp
    // however far the test has moved the books since.
    outstanding = [all](const std::string& customer) {
      return all.rows.at("customerBalances").at(customer)["outstanding"].get<double>();
    };
  }

  // One cable costs 11.80 with tax; the 3 on the challan's bill make 35.40, which the tests on the
  // customer's balance use.
  static json cableLine(double qty) {
    return {{"productId", "lc-cable"}, {"quantity", qty}, {"unitPrice", 10}, {"gstRate", 18}};
  }
  // An empty `bearer` stands for the fixture's owner. It cannot be used to send a request without
  // a token.
  json state(const std::string& doctype, const std::string& id, const std::string& bearer = "") {
    return server.call("GET", "/doc/" + doctype + "/" + id + "/state", nullptr, bearer.empty() ? token : bearer);
  }
  // Runs a verb on a document and gives status and body as they came, refusals included, so
  // callers check the status themselves.
  json run(const std::string& doctype, const std::string& id, const std::string& verb,
           const json& body = json::object(), const std::string& bearer = "") {
    return server.call("POST", "/doc/" + doctype + "/" + id + "/" + verb, body, bearer.empty() ? token : bearer);
  }
  // The pull since the last look, moving the cursor on.
  Pulled delta() {
    // Each call takes up the changes since the previous one and moves on, so a change is seen by
    // one call only. Calling it for its side effect alone discards what has happened up to now.
    Pulled d = pullAll(token, device, cursor);
    cursor = d.cursor;
    return d;
  }

  std::string token, device, cursor;
  std::string grn, bill, draftBill, order, challan, draftChallan, challanBill;
  std::function<double(const std::string&)> outstanding;
  // Used to build the request ids in SetUp.
  int pushed = 0;
};

// The till knows a unit by the service's id, so the id is looked up by the printed serial. It
// expects the pull to hold serial units; a serial that is not among them gives an empty id, on
// which the caller's at() throws.
std::string serialIdOf(const Pulled& p, const std::string& serial) {
  for (const auto& [id, unit] : p.rows.at("serialUnits"))
    if (unit["serialNumber"] == serial) return id;
  return "";
}

TEST_F(StandinLifecycleTest, StateOfEachDoctypeSaysWhatMayHappenNext) {
  // A document's state in full, as the till needs it to offer buttons and warnings. `docstatus` is
  // 0 for a draft, 1 for a document in force and 2 for a cancelled one.
  struct Case {
    std::string name, doctype, id;
    int docstatus;
    std::string status;
    json actions;
    json cancelBlockedBy;
    json blockers;
    bool reasonRequired;
    json cancelWarnings;
  };
  // What stands in the way of cancelling comes in two fields: the first obstacle in
  // `cancelBlockedBy` and further ones in `blockers`, as the order with two challans shows. A
  // blocked document offers no cancel but may still list its warnings. The part-paid bill needs a
  // reason; its balance falls by 118 less the 50 paid.
  const std::vector<Case> cases = {
      {"a part-paid bill",
       "sales-invoice",
       bill,
       1,
       "PARTIALLY_PAID",
       {"cancel"},
       nullptr,
       json::array(),
       true,
       {"1 payment (\u20B950.00) will be reversed.", "Stock goes back to Back Store.",
        "1 serial number returns to stock.", "The customer's balance falls by \u20B968.00."}},
      {"a draft bill",
       "sales-invoice",
       draftBill,
       0,
       "DRAFT",
       {"submit", "discard"},
       nullptr,
       json::array(),
       false,
       json::array()},
      {"a bill made from a challan moves no stock",
       "sales-invoice",
       challanBill,
       1,
       "SENT",
       {"cancel"},
       nullptr,
       json::array(),
       false,
       {"The customer's balance falls by \u20B935.40."}},
      {"a seeded draft order",
       "sales-order",
       "so-0004",
       0,
       "DRAFT",
       {"submit", "discard"},
       nullptr,
       json::array(),
       false,
       json::array()},
      {"an order with two challans",
       "sales-order",
       order,
       1,
       "CONFIRMED",
       json::array(),
       "Delivery challan DC-00001 is made against this order; cancel it first.",
       {"Delivery challan DC-00002 is made against this order; cancel it first."},
       false,
       json::array()},
      {"a billed challan",
       "delivery-note",
       challan,
       1,
       "DISPATCHED",
       json::array(),
       "Invoice INV-2026-A-3 is made from this challan; cancel the invoice first.",
       json::array(),
       false,
       {"Stock goes back to Main Shop."}},
      {"a draft challan is cancelled, never deleted",
       "delivery-note",
       draftChallan,
       0,
       "DRAFT",
       {"submit", "cancel"},
       nullptr,
       json::array(),
       false,
       json::array()},
      {"a receipt whose serial was sold",
       "purchase-receipt",
       grn,
       1,
       "RECEIVED",
       json::array(),
       "Serial LC-1 has left stock (sold); the receipt cannot be cancelled.",
       json::array(),
       false,
       {"Stock comes back out of Back Store.", "2 serial numbers are taken off the books."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json r = state(c.doctype, c.id);
    ASSERT_EQ(r["status"], 200) << r.dump();
    const json& s = r["body"];
    EXPECT_EQ(s["id"], c.id);
    EXPECT_TRUE(s["name"].is_string());
    EXPECT_EQ(s["docstatus"], c.docstatus);
    EXPECT_EQ(s["status"], c.status);
    EXPECT_EQ(s["actions"], c.actions);
    EXPECT_EQ(s["cancelBlockedBy"], c.cancelBlockedBy);
    EXPECT_EQ(s["blockers"], c.blockers);
    EXPECT_EQ(s["reasonRequired"], c.reasonRequired);
    EXPECT_EQ(s["cancelWarnings"], c.cancelWarnings);
    EXPECT_TRUE(s["amendedFrom"].is_null());
    // Asks for the key before reading it. Indexing a constant json object with a key it does not
    // have is not allowed, and a missing key should fail the test instead.
    EXPECT_TRUE(s.contains("periodClosed") && s["periodClosed"].is_null());
  }
}

// Each verb in turn; what it changed arrives in the next pull.
TEST_F(StandinLifecycleTest, VerbsChangeTheRecordsAndThePullCarriesThem) {
  // The balances before the first step. The expected amounts below are written as differences from
  // them, so the seed's own figures do not matter.
  const double customerOne = outstanding("cust-0001");
  const double customerTwo = outstanding("cust-0002");
  // Pushed here and not in SetUp, because it changes a seeded purchase order. It is the company's
  // second receipt, hence GRN-00002-1 when it is amended.
  const std::string receipt =
      pushOne(token, device, "grn-po", "purchase.receipt.create",
              {{"supplierId", "sup-001"},
               {"receiptDate", NOW_ISO},
               {"purchaseOrderId", "po-00001"},
               {"items", {{{"productId", "item-0021"}, {"quantity", 4}, {"rate", 150}, {"gstRate", 18}}}}})["recordId"];
  // Read after the receipt, so the 4 chargers are already in it. The call to delta() also moves
  // the cursor past the receipt and keeps it out of the first step's changes.
  const double chargers = delta().rows.at("stockBalances").at("item-0021@gd-main")["quantity"].get<double>();
  auto poLine = [&] { return server.call("GET", "/purchase-orders/po-00001/detail", nullptr, token)["body"]; };

  // Filled in by the check of the amend step and read by the submit step after it; the id does not
  // exist when the table is written.
  std::string amendedBill;
  // One verb on one document and what must follow. `id` is a function so that it is worked out
  // when its turn comes, not when the table is built.
  struct Step {
    std::string name, doctype;
    std::function<std::string()> id;
    std::string verb;
    json body;
    int docstatus;
    std::string status;
    std::function<void(const Pulled&, const json& result)> check;
  };
  auto fixed = [](const std::string& id) { return [id] { return id; }; };
  // The steps form one story and cannot be reordered: a bill is cancelled before it is amended,
  // and the bill made from the challan has to go before the challan itself can. Each check sees
  // the changes of its own step alone.
  const std::vector<Step> steps = {
      {"cancel the part-paid bill",
       "sales-invoice",
       fixed(bill),
       "cancel",
       {{"reason", "  sold the wrong phone  "}},
       2,
       "CANCELLED",
       [&](const Pulled& p, const json&) {
         // Cancelling undoes the 50 as well as the bill, so both amounts become 0; the record
         // stays and is marked, not removed.
         const json& inv = p.rows.at("invoices").at(bill);
         EXPECT_EQ(inv["status"], "CANCELLED");
         EXPECT_EQ(inv["amountPaid"], 0.0);
         EXPECT_EQ(inv["amountDue"], 0.0);
         // 2 received, 1 sold, 1 back again.
         EXPECT_EQ(p.rows.at("stockBalances").at("lc-phone@gd-back")["quantity"], 2.0);
         EXPECT_EQ(p.rows.at("products").at("lc-phone")["stockQuantity"], 2.0);
         EXPECT_EQ(p.rows.at("serialUnits").at(serialIdOf(p, "LC-1"))["status"], "IN_STOCK");
         // Down by 68, the part that was still owed. The 50 had not been added to the balance, so
         // it is not taken off either.
         EXPECT_DOUBLE_EQ(p.rows.at("customerBalances").at("cust-0001")["outstanding"].get<double>(), customerOne - 68);
         // Its payment is reversed: the bill takes no more, and the receipt it blocked may now be cancelled.
         const json pay = pushOne(token, device, "pay-after", "payment.create",
                                  {{"invoiceId", bill}, {"amount", 1}, {"mode", "CASH"}, {"paymentDate", NOW_ISO}});
         EXPECT_EQ(pay["status"], "refused");
         EXPECT_EQ(state("purchase-receipt", grn)["body"]["actions"], json({"cancel"}));
       }},
      {"amend it into a new draft", "sales-invoice", fixed(bill), "amend", json::object(), 0, "DRAFT",
       [&](const Pulled& p, const json& r) {
         // Kept for the next step. The copy is a new record with an id of its own, while its
         // number is the old one with -1 added.
         amendedBill = r["id"];
         EXPECT_NE(amendedBill, bill);
         EXPECT_EQ(r["name"], "INV-2026-A-1-1");
         const json& inv = p.rows.at("invoices").at(amendedBill);
         EXPECT_EQ(inv["invoiceNumber"], "INV-2026-A-1-1");
         // The full 118 is due, because the lines are copied and the reversed payment is not.
         EXPECT_EQ(inv["amountDue"], 118.0);
         EXPECT_EQ(inv["amountPaid"], 0.0);
         int lines = 0;
         for (const auto& [id, line] : p.rows.at("invoiceItems")) lines += line["invoiceId"] == amendedBill;
         EXPECT_EQ(lines, 1);
         const json s = state("sales-invoice", amendedBill)["body"];
         EXPECT_EQ(s["amendedFrom"], bill);
         EXPECT_EQ(s["actions"], json({"submit", "discard"}));
         EXPECT_FALSE(p.rows.count("stockBalances"));  // a draft moves nothing
       }},
      {"submit the amended draft", "sales-invoice", [&] { return amendedBill; }, "submit", json::object(), 1, "SENT",
       [&](const Pulled& p, const json&) {
         EXPECT_EQ(p.rows.at("invoices").at(amendedBill)["status"], "SENT");
         EXPECT_EQ(p.rows.at("stockBalances").at("lc-phone@gd-back")["quantity"], 1.0);
         EXPECT_EQ(p.rows.at("serialUnits").at(serialIdOf(p, "LC-1"))["status"], "SOLD");
         // 68 went off with the cancelled bill and 118 come on with its copy, 50 more than at the
         // start, since nothing has been paid on the new one.
         EXPECT_DOUBLE_EQ(p.rows.at("customerBalances").at("cust-0001")["outstanding"].get<double>(),
                          customerOne - 68 + 118);
       }},
      {"delete the draft bill", "sales-invoice", fixed(draftBill), "discard", json::object(), 0, "DELETED",
       [&](const Pulled& p, const json&) {
         // The bill and its line are both marked as deleted and stay in the pull, so that a till
         // holding them learns of it. A line's id is the bill's id with its position added.
         EXPECT_TRUE(p.rows.at("invoices").at(draftBill)["deletedAt"].is_string());
         EXPECT_TRUE(p.rows.at("invoiceItems").at(draftBill + "-1")["deletedAt"].is_string());
         EXPECT_EQ(state("sales-invoice", draftBill)["status"], 404);
       }},
      {"submit a draft order", "sales-order", fixed("so-0004"), "submit", json::object(), 1, "CONFIRMED",
       [&](const Pulled& p, const json&) { EXPECT_EQ(p.rows.at("saleOrders").at("so-0004")["status"], "CONFIRMED"); }},
      {"delete a draft order", "sales-order", fixed("so-0008"), "discard", json::object(), 0, "DELETED",
       [&](const Pulled& p, const json&) {
         EXPECT_TRUE(p.rows.at("saleOrders").at("so-0008")["deletedAt"].is_string());
         EXPECT_TRUE(p.rows.at("saleOrderItems").at("so-0008-1")["deletedAt"].is_string());
       }},
      {"cancel the bill made from the challan", "sales-invoice", fixed(challanBill), "cancel", json::object(), 2,
       "CANCELLED",
       [&](const Pulled& p, const json&) {
         // The 35.40 was on credit, so the whole of it goes.
         EXPECT_DOUBLE_EQ(p.rows.at("customerBalances").at("cust-0002")["outstanding"].get<double>(),
                          customerTwo - 35.4);
         EXPECT_FALSE(p.rows.count("stockBalances"));  // its goods left with the challan
         // With its bill gone the challan may be cancelled, which the next step does.
         EXPECT_EQ(state("delivery-note", challan)["body"]["actions"], json({"cancel"}));
       }},
      {"cancel the challan", "delivery-note", fixed(challan), "cancel", json::object(), 2, "CANCELLED",
       [&](const Pulled& p, const json&) {
         // 17 and the 3 that come back.
         EXPECT_EQ(p.rows.at("stockBalances").at("lc-cable@gd-main")["quantity"], 20.0);
       }},
      {"amend it: the lines go out again", "delivery-note", fixed(challan), "amend", json::object(), 1, "DISPATCHED",
       [&](const Pulled& p, const json& r) {
         // An amended challan is in force at once, unlike a bill, whose copy starts as a draft.
         // Its 3 cables therefore leave again and 17 remain.
         EXPECT_EQ(r["name"], "DC-00001-1");
         EXPECT_EQ(p.rows.at("stockBalances").at("lc-cable@gd-main")["quantity"], 17.0);
       }},
      {"cancel the receipt against an order", "purchase-receipt", fixed(receipt), "cancel", json::object(), 2,
       "CANCELLED",
       [&](const Pulled& p, const json&) {
         // The 4 chargers go out again. The purchase order forgets them too: nothing received, and
         // its status back at ORDERED.
         EXPECT_EQ(p.rows.at("stockBalances").at("item-0021@gd-main")["quantity"], chargers - 4);
         const json po = poLine();
         EXPECT_EQ(po["storedStatus"], "ORDERED");
         EXPECT_EQ(po["items"][1]["receivedQty"], 0.0);
       }},
      {"amend it: booked again at once", "purchase-receipt", fixed(receipt), "amend", json::object(), 1, "RECEIVED",
       [&](const Pulled& p, const json& r) {
         EXPECT_EQ(r["name"], "GRN-00002-1");
         EXPECT_EQ(p.rows.at("stockBalances").at("item-0021@gd-main")["quantity"], chargers);
         const json po = poLine();
         EXPECT_EQ(po["storedStatus"], "PARTIALLY_RECEIVED");
         // Booked anew in the same step, so stock and order are back where they stood before the
         // cancel.
         EXPECT_EQ(po["items"][1]["receivedQty"], 4.0);
       }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const std::string id = step.id();
    const json r = run(step.doctype, id, step.verb, step.body);
    ASSERT_EQ(r["status"], 200) << r.dump();
    EXPECT_EQ(r["body"]["docstatus"], step.docstatus);
    EXPECT_EQ(r["body"]["status"], step.status);
    // Amending answers with the new document, so its id differs; the other verbs answer with the
    // document they were run on.
    if (step.verb != "amend") {
      EXPECT_EQ(r["body"]["id"], id);
    }
    // The pull is made after the verb and before the check. Its cursor is then at the end, so the
    // next step starts with nothing left over.
    step.check(delta(), r["body"]);
  }
}

TEST_F(StandinLifecycleTest, RefusalsAreWordedAndChangeNothing) {
  // Prepares an order that has been cancelled and amended, for the cases that try to amend it
  // again or submit it.
  ASSERT_EQ(run("sales-order", "so-0001", "cancel")["status"], 200);
  ASSERT_EQ(run("sales-order", "so-0001", "amend")["status"], 200);
  // Called to throw away the changes made just above, so that the last check of the test sees what
  // the refused verbs changed and nothing else.
  delta();
  const std::string sales = login("sales@demo.test");
  const std::string viewer = login("viewer@demo.test");
  // The state already takes the role into account: a user who may not do a thing is offered no
  // action. The cases below make sure that the verb is refused as well when it is sent regardless.
  EXPECT_EQ(state("sales-invoice", draftBill, viewer)["body"]["actions"], json::array());
  EXPECT_EQ(state("sales-invoice", bill, sales)["body"]["actions"], json::array());

  struct Case {
    std::string name, doctype, id, verb;
    json body;
    std::string bearer;
    int status;
    std::string error;
  };
  // The status tells the kind of refusal: 409 for a verb that does not fit the document's state,
  // 422 for a reason that is wanting, 400 for one of the wrong type, 403 for a role without the
  // right, 404 for a verb, doctype or id that is not known. An empty bearer is the owner.
  const std::vector<Case> cases = {
      {"submit a bill in force", "sales-invoice", bill, "submit", {}, "", 409, "INV-2026-A-1 is already submitted."},
      {"cancel a paid bill without a reason", "sales-invoice", bill, "cancel", {}, "", 422, "Give a reason"},
      {"a reason of spaces is none", "sales-invoice", bill, "cancel", {{"reason", "   "}}, "", 422, "Give a reason"},
      {"a reason that is not text", "sales-invoice", bill, "cancel", {{"reason", 5}}, "", 400, "reason"},
      {"cancel a draft bill", "sales-invoice", draftBill, "cancel", {}, "", 409, "is a draft; delete it instead."},
      {"amend a bill in force",
       "sales-invoice",
       bill,
       "amend",
       {},
       "",
       409,
       "Only a cancelled document can be amended"},
      {"amend twice", "sales-order", "so-0001", "amend", {}, "", 409, "SO-00001 was already amended as SO-00001-1."},
      {"submit a cancelled order", "sales-order", "so-0001", "submit", {}, "", 409, "SO-00001 is cancelled"},
      {"cancel an order with challans",
       "sales-order",
       order,
       "cancel",
       {},
       "",
       409,
       "Delivery challan DC-00001 is made against this order; cancel it first."},
      {"delete a challan", "delivery-note", draftChallan, "discard", {}, "", 409, "never deleted"},
      {"delete a receipt", "purchase-receipt", grn, "discard", {}, "", 409, "never deleted"},
      {"cancel a receipt whose serial was sold", "purchase-receipt", grn, "cancel", {}, "", 409, "Serial LC-1"},
      {"a sales user cancels a bill",
       "sales-invoice",
       bill,
       "cancel",
       {{"reason", "x"}},
       sales,
       403,
       "Only an owner or admin can cancel a bill."},
      {"a viewer submits a draft", "sales-invoice", draftBill, "submit", {}, viewer, 403, "view documents"},
      {"an unknown verb", "sales-invoice", bill, "approve", {}, "", 404, "approve"},
      {"an unknown doctype", "journal-entry", bill, "cancel", {}, "", 404, "journal-entry"},
      {"an unknown id", "sales-invoice", "inv-nope", "cancel", {}, "", 404, "There is no such sales invoice."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // `{}` in the table makes a null value, while the route expects an object, so an empty object
    // is sent in its place.
    const json r = run(c.doctype, c.id, c.verb, c.body.is_null() ? json::object() : c.body, c.bearer);
    EXPECT_EQ(r["status"], c.status) << r.dump();
    EXPECT_NE(r["body"].value("error", "").find(c.error), std::string::npos) << r.dump();
  }
  // One pull after the whole list. A refusal that had moved stock or touched a record before it
  // failed would show up here.
  const Pulled after = delta();
  for (const auto& [entity, rows] : after.rows) EXPECT_TRUE(rows.empty()) << entity;
}

TEST_F(StandinLifecycleTest, OnlyTheCallersCompanyAndOnlyOneSegmentPerId) {
  const std::string other = login("owner@other.test");
  struct Case {
    std::string doctype, id, noun;
  };
  // The noun is how the service names the document in its answer, which differs from the doctype
  // in the path.
  const std::vector<Case> cases = {{"sales-invoice", bill, "sales invoice"},
                                   {"sales-order", order, "sale order"},
                                   {"delivery-note", challan, "delivery challan"},
                                   {"purchase-receipt", grn, "goods receipt"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doctype);
    const json read = state(c.doctype, c.id, other);
    EXPECT_EQ(read["status"], 404);
    EXPECT_EQ(read["body"]["error"], "There is no such " + c.noun + ".");
    EXPECT_EQ(run(c.doctype, c.id, "cancel", {{"reason", "not ours"}}, other)["status"], 404);
    // Read by the owner after the other company's attempt: still in force, so the 404 came before
    // anything was done.
    EXPECT_EQ(state(c.doctype, c.id)["body"]["docstatus"], 1);  // untouched
  }
  // The other company's own bill is not reachable from this one either.
  EXPECT_EQ(state("sales-invoice", "oinv-000001")["status"], 404);
  EXPECT_EQ(state("sales-invoice", "oinv-000001", other)["status"], 200);

  // An encoded "/" or ".." is part of the id, not a way to another document or route.
  const json climbed = state("sales-invoice", bill + "%2F..%2F..%2Fsales-order%2Fso-0001");
  EXPECT_EQ(climbed["status"], 404);
  EXPECT_EQ(climbed["body"]["error"], "There is no such sales invoice.");
  // An additional plain segment matches no route, and the text says so. The encoded path above did
  // match the route and failed on the id, so the two messages tell which of them refused it.
  EXPECT_EQ(server.call("GET", "/doc/sales-invoice/" + bill + "/extra/state", nullptr, token)["body"]["error"],
            "There is no such route.");
  // A verb is run by POST. Reading the same address with GET must not run it.
  EXPECT_EQ(server.call("GET", "/doc/sales-invoice/" + bill + "/cancel", nullptr, token)["status"], 404);
}

// --- Sale orders and challans read for billing ---------------------------------

TEST_F(StandinTest, ASaleOrderCountsWhatItsLiveBillsBilledFirstLinesFirst) {
  // Bills are booked on an order step by step, and what each line shows as invoiced is read after
  // each of them. Since a bill names items and not order lines, the service has to share the
  // quantities out over the lines.
  const std::string token = login();
  const std::string device = registerDevice(token);
  int pushed = 0;
  auto apply = [&](const std::string& op, const json& payload) {
    const json r = pushOne(token, device, "so-" + std::to_string(++pushed), op, payload);
    EXPECT_EQ(r["status"], "applied") << op << " " << r.dump();
    return r.value("recordId", "");
  };
  const auto line = [](const std::string& item, double qty) {
    return json{{"productId", item}, {"quantity", qty}, {"rate", 10}, {"gstRate", 18}};
  };
  // item-0031 sits on two lines: 5 first, then 3.
  const std::string order =
      apply("saleorder.create", {{"customerId", "cust-0002"},
                                 {"orderDate", NOW_ISO},
                                 {"status", "CONFIRMED"},
                                 {"billingAddress", "4 MG Road, Pune"},
                                 {"items", {line("item-0031", 5), line("item-0032", 2), line("item-0031", 3)}}});
  int bills = 0;
  // `items` maps an item to its quantity, so an item can stand on a bill once. The bill names the
  // order unless `more` says otherwise.
  auto bill = [&](const json& items, const json& more = json::object()) {
    json billed = json::array();
    for (const auto& [item, qty] : items.items())
      billed.push_back({{"productId", item}, {"quantity", qty}, {"unitPrice", 10}, {"gstRate", 18}});
    return apply("invoice.create", merged(invoicePayload("SO-BILL-" + std::to_string(++bills), "cust-0002", billed),
                                          merged({{"saleOrderId", order}}, more)));
  };
  auto read = [&] {
    const json r = server.call("GET", "/sale-orders/" + order, nullptr, token);
    EXPECT_EQ(r["status"], 200) << r.dump();
    return r["body"];
  };
  auto invoiced = [&] {
    std::vector<double> out;
    // Held in a variable on purpose. Looping over `read()["items"]` directly would leave the loop
    // with a reference into a temporary that is gone before the first pass.
    const json order = read();
    for (const json& item : order["items"]) out.push_back(item["invoicedQty"]);
    return out;
  };

  const json fresh = read();
  // The seed holds 15 sale orders, so this is the sixteenth.
  EXPECT_EQ(fresh["orderNumber"], "SO-00016");
  EXPECT_EQ(fresh["status"], "CONFIRMED");
  EXPECT_EQ(fresh["customerId"], "cust-0002");
  EXPECT_EQ(fresh["orderDate"], NOW_ISO);
  EXPECT_EQ(fresh["billingAddress"], "4 MG Road, Pune");
  EXPECT_TRUE(fresh["shippingAddress"].is_null());
  ASSERT_EQ(fresh["items"].size(), 3u);
  const json first = fresh["items"][0];
  // Lines are numbered by their place on the order, starting at 1.
  EXPECT_EQ(first["id"], order + "-1");
  EXPECT_EQ(first["productId"], "item-0031");
  EXPECT_TRUE(first["productName"].is_string() && !first["productName"].get<std::string>().empty());
  EXPECT_EQ(first["quantity"], 5.0);
  EXPECT_EQ(first["rate"], 10.0);
  EXPECT_EQ(first["gstRate"], 18.0);
  EXPECT_EQ(invoiced(), (std::vector<double>{0, 0, 0}));

  bill({{"item-0031", 6}, {"item-0032", 1}});
  // 6 of item-0031 are shared out in the order of the lines: 5 fill the first and 1 goes to the
  // third. The middle line is another item and takes its own 1.
  EXPECT_EQ(invoiced(), (std::vector<double>{5, 1, 1}));  // the first line full, the rest on the next
  const std::string draft = bill({{"item-0031", 1}}, {{"intent", "draft"}});
  EXPECT_EQ(invoiced(), (std::vector<double>{5, 1, 2}));  // a draft is a live bill
  const std::string cancelled = bill({{"item-0032", 1}});
  EXPECT_EQ(invoiced(), (std::vector<double>{5, 2, 2}));
  ASSERT_EQ(server.call("POST", "/doc/sales-invoice/" + cancelled + "/cancel", json::object(), token)["status"], 200);
  ASSERT_EQ(server.call("POST", "/doc/sales-invoice/" + draft + "/discard", json::object(), token)["status"], 200);
  // The discarded draft gives back 1 of item-0031 and the cancelled bill 1 of item-0032. The
  // figures are worked out from the bills that stand, so nothing has to be corrected in the order.
  EXPECT_EQ(invoiced(), (std::vector<double>{5, 1, 1}));
  // More than ordered: the item's last line carries the rest, so the lines add up to what was billed.
  bill({{"item-0031", 9}});
  // 6 and 9 make 15 against 8 ordered. The first line takes its 5, and the last one the other 10,
  // past its own 3.
  EXPECT_EQ(invoiced(), (std::vector<double>{5, 1, 10}));
  // A bill made from no order, or from another, counts for nothing here.
  apply("invoice.create",
        invoicePayload("SO-BILL-X", "cust-0002",
                       {{{"productId", "item-0032"}, {"quantity", 1}, {"unitPrice", 10}, {"gstRate", 18}}}));
  EXPECT_EQ(invoiced(), (std::vector<double>{5, 1, 10}));

  // Delivered: challans against the order that went out, not drafts.
  apply("challan.create", {{"customerId", "cust-0002"},
                           {"challanDate", NOW_ISO},
                           {"status", "DISPATCHED"},
                           {"saleOrderId", order},
                           {"items", {{{"productId", "item-0031"}, {"quantity", 7}}}}});
  // No status is given, so this is a draft; its 2 of item-0032 must not count as delivered.
  apply("challan.create", {{"customerId", "cust-0002"},
                           {"challanDate", NOW_ISO},
                           {"saleOrderId", order},
                           {"items", {{{"productId", "item-0032"}, {"quantity", 2}}}}});
  std::vector<double> delivered;
  const json afterChallans = read();
  for (const json& item : afterChallans["items"]) delivered.push_back(item["deliveredQty"]);
  // The 7 that went out fill the first line with 5 and leave 2 for the third, by the same rule as
  // for the bills.
  EXPECT_EQ(delivered, (std::vector<double>{5, 0, 2}));

  const std::string other = login("owner@other.test");
  // Another company, an id that does not exist, an encoded slash and an extra segment. The answers
  // are alike.
  for (const auto& [id, bearer] : std::vector<std::pair<std::string, std::string>>{
           {order, other}, {"so-none", token}, {order + "%2F..%2Fso-0001", token}, {order + "/x", token}}) {
    const json r = server.call("GET", "/sale-orders/" + id, nullptr, bearer);
    EXPECT_EQ(r["status"], 404) << id;
    EXPECT_EQ(r["body"]["error"], "There is no such sale order.") << id;
  }
}

TEST_F(StandinTest, ChallansAreFoundByNumberOrCustomerAndReadWithTheirLines) {
  const std::string token = login();
  // Gives the challan numbers in the order served, as the cases check the sorting too.
  auto numbers = [&](const std::string& query) {
    const json r = server.call("GET", "/delivery-challans?" + query, nullptr, token);
    EXPECT_EQ(r["status"], 200) << query << " " << r.dump();
    std::vector<std::string> out;
    for (const json& c : r["body"]["data"]) out.push_back(c["challanNumber"]);
    return out;
  };
  const std::vector<std::string> seeded{"DC-2026-0042", "DC-2026-0043", "DC-2026-0041"};  // newest first
  const json listed = server.call("GET", "/delivery-challans?search=&pageSize=10", nullptr, token)["body"]["data"];
  ASSERT_EQ(listed.size(), 3u) << listed.dump();
  const json open = listed[0];
  // The name without its first letter and in capitals. It matches only if the search looks inside
  // the name and ignores case.
  std::string shouted = open["customerName"].get<std::string>().substr(1);  // any case, anywhere in the name
  // toupper is defined for values of an unsigned char; a plain char holding a byte above 127 may
  // be negative, hence the cast.
  for (char& ch : shouted) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(open["id"], "dc-0042");
  EXPECT_EQ(open["status"], "DISPATCHED");
  EXPECT_TRUE(open["invoiceNumber"].is_null());
  EXPECT_TRUE(open["customerId"].is_string());
  EXPECT_TRUE(open["challanDate"].is_string());
  // A cancelled challan and one that is already billed are listed as well, each showing what
  // became of it.
  EXPECT_EQ(listed[1]["status"], "CANCELLED");
  EXPECT_EQ(listed[2]["invoiceNumber"], "SI-00480");

  // The search text is taken literally, as for bills. `dc_2026` would find the three challans if
  // the underscore stood for any character, and has to find none.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"search=&pageSize=10", seeded},
      {"search=dc-2026-004", seeded},
      {"search=%20%20dc-2026-0042%20", {"DC-2026-0042"}},  // trimmed
      {"search=" + httplib::detail::encode_query_param(shouted), {"DC-2026-0042"}},
      {"search=DC-2026-0043&pageSize=1", {"DC-2026-0043"}},
      {"search=&pageSize=2", {"DC-2026-0042", "DC-2026-0043"}},
      {"search=%25", {}},  // no wildcard
      {"search=dc_2026", {}},
  };
  for (const auto& [query, expected] : cases) EXPECT_EQ(numbers(query), expected) << query;
  // A page of challans holds 1 to 50, a smaller limit than that of the purchase orders.
  for (const char* size : {"0", "51", "ten", "-1"})
    EXPECT_EQ(server.call("GET", std::string{"/delivery-challans?search=&pageSize="} + size, nullptr, token)["status"],
              400)
        << size;
  EXPECT_EQ(server.call("GET", "/delivery-challans?search=dc", nullptr, login("owner@other.test"))["body"]["data"],
            json::array());

  // The lines as they went out, each read with its item; a serial with an IMEI listed as "SERIAL:IMEI".
  const Pulled all = pullAll(token, registerDevice(token));
  // Looks for a unit that is in stock and has an IMEI, whichever the seed offers. The test needs
  // both: the serial to go out on a challan, the IMEI to be shown beside it.
  json unit;
  for (const auto& [id, u] : all.rows.at("serialUnits"))
    if (u["imei"].is_string() && u["status"] == "IN_STOCK") {
      unit = u;
      break;
    }
  // Ends the test with a clear failure if the seed has no such unit, before its fields are read.
  ASSERT_TRUE(unit.is_object());
  const std::string phone = unit["productId"];
  const json product = all.rows.at("products").at(phone);
  // Two lines made to differ. The first gives no rate, tax or HSN code, so the rates are read back
  // as null and the code comes from the item. The second gives its own, and these win over the
  // item's.
  const json pushed =
      pushOne(token, registerDevice(token), "dc-read", "challan.create",
              {{"customerId", "cust-0002"},
               {"challanDate", NOW_ISO},
               {"status", "DISPATCHED"},
               {"godownId", unit["godownId"]},
               {"deliveryAddress", "Gate 2, Hadapsar"},
               {"items",
                {{{"productId", phone}, {"quantity", 1}, {"serialNumbers", {unit["serialNumber"]}}},
                 {{"productId", "item-0031"}, {"quantity", 2}, {"rate", 15.5}, {"gstRate", 5}, {"hsnCode", "0000"}}}}});
  ASSERT_EQ(pushed["status"], "applied") << pushed.dump();
  const json r = server.call("GET", "/delivery-challans/" + pushed["recordId"].get<std::string>(), nullptr, token);
  ASSERT_EQ(r["status"], 200) << r.dump();
  const json customer = all.rows.at("customers").at("cust-0002");
  // Names, unit and customer are taken from the pull, so the two ways of reading the same records
  // have to agree.
  const json expected = {
      {"id", pushed["recordId"]},
      {"challanNumber", pushed["number"]},
      {"status", "DISPATCHED"},
      {"invoiceNumber", nullptr},
      {"saleOrderId", nullptr},
      {"customerId", "cust-0002"},
      {"customer",
       {{"name", customer["customerName"]},
        {"phone", customer["phone"]},
        {"billingAddress", customer["billingAddress"]},
        {"gstin", customer["gstin"]}}},
      {"deliveryAddress", "Gate 2, Hadapsar"},
      {"godownId", unit["godownId"]},
      {"items",
       {{{"productId", phone},
         {"productName", product["name"]},
         {"sku", product["sku"]},
         {"unit", product["unit"]},
         {"quantity", 1.0},
         {"rate", nullptr},
         {"gstRate", nullptr},
         {"hsnCode", product["hsnCode"]},
         {"trackSerial", true},
         {"serials", {unit["serialNumber"].get<std::string>() + ":" + unit["imei"].get<std::string>()}}},
        {{"productId", "item-0031"},
         {"productName", all.rows.at("products").at("item-0031")["name"]},
         {"sku", all.rows.at("products").at("item-0031")["sku"]},
         {"unit", all.rows.at("products").at("item-0031")["unit"]},
         {"quantity", 2.0},
         {"rate", 15.5},
         {"gstRate", 5.0},
         {"hsnCode", "0000"},
         {"trackSerial", false},
         {"serials", json::array()}}}}};
  // The whole answer is compared: an added, dropped or renamed field fails here.
  EXPECT_EQ(r["body"], expected);

  for (const auto& [id, bearer] :
       std::vector<std::pair<std::string, std::string>>{{"dc-0042", login("owner@other.test")},
                                                        {"dc-none", token},
                                                        {"dc-0042%2F..%2Fdc-0041", token},
                                                        {"dc-0042/x", token}}) {
    const json refused = server.call("GET", "/delivery-challans/" + id, nullptr, bearer);
    EXPECT_EQ(refused["status"], 404) << id;
    EXPECT_EQ(refused["body"]["error"], "There is no such delivery challan.") << id;
  }
}

// A challan can stand on one live bill. The test bills it, tries to bill it again in several ways,
// frees it by cancelling the bill, and bills it anew.
TEST_F(StandinTest, AChallanIsBilledOnceUntilItsBillIsCancelled) {
  const std::string token = login();
  const std::string device = registerDevice(token);
  const json open = server.call("GET", "/delivery-challans/dc-0042", nullptr, token)["body"];
  // Bills the lines of the open challan, whichever challan is named, so the refusals below can
  // turn on the challan alone. A line without a rate is billed at 100.
  auto billPayload = [&](const std::string& number, const std::string& challan) {
    json items = json::array();
    for (const json& item : open["items"])
      items.push_back({{"productId", item["productId"]},
                       {"quantity", item["quantity"]},
                       {"unitPrice", item["rate"].is_number() ? item["rate"] : json(100)},
                       {"gstRate", 18}});
    return merged(invoicePayload(number, open["customerId"], items), {{"deliveryChallanId", challan}});
  };
  // Asks the service afresh on each call, since the number changes in the course of the test.
  auto billedAs = [&] {
    return server.call("GET", "/delivery-challans/dc-0042", nullptr, token)["body"]["invoiceNumber"];
  };
  // The main shop's balances before the first bill, kept to be compared at the end.
  const json stockBefore = pullAll(token, device).rows.at("stockBalances");

  const json first = pushOne(token, device, "dc-bill-1", "invoice.create", billPayload("INV-DC-1", "dc-0042"));
  ASSERT_EQ(first["status"], "applied") << first.dump();
  EXPECT_EQ(billedAs(), "INV-DC-1");
  EXPECT_EQ(server.call("GET", "/delivery-challans?search=0042", nullptr, token)["body"]["data"][0]["invoiceNumber"],
            "INV-DC-1");
  EXPECT_EQ(server.call("GET", "/invoices/" + first["recordId"].get<std::string>(), nullptr,
                        token)["body"]["deliveryChallanId"],
            "dc-0042");

  // A second bill, and bills of a billed or cancelled challan, are refused and use up nothing.
  const std::vector<std::tuple<std::string, std::string, std::string>> refusals = {
      {"dc-bill-2", "dc-0042", "DC-2026-0042 is already billed as INV-DC-1."},
      {"dc-bill-3", "dc-0041", "DC-2026-0041 is already billed as SI-00480."},
      {"dc-bill-4", "dc-0043", "DC-2026-0043 is cancelled."},
      {"dc-bill-5", "dc-none", "Unknown delivery challan dc-none."},
  };
  for (const auto& [requestId, challan, error] : refusals) {
    const json r = pushOne(token, device, requestId, "invoice.create", billPayload("INV-" + requestId, challan));
    EXPECT_EQ(r["status"], "refused") << challan;
    // The whole text is compared, because it names the bill that stands in the way, or says why
    // there can be none.
    EXPECT_EQ(r["error"], error);
  }
  // Refused means that there is no bill under that number either, and the challan still belongs to
  // the first one.
  EXPECT_EQ(billId(server, token, "INV-dc-bill-2"), "");
  EXPECT_EQ(billedAs(), "INV-DC-1");

  // Cancelling the bill frees the challan; the refused bill then goes through under its own request id.
  ASSERT_EQ(server.call("POST", "/doc/sales-invoice/" + first["recordId"].get<std::string>() + "/cancel",
                        json::object(), token)["status"],
            200);
  EXPECT_TRUE(billedAs().is_null());
  // The request id that was refused above, now with the same payload: it applies because the cause
  // is gone.
  const json second = pushOne(token, device, "dc-bill-2", "invoice.create", billPayload("INV-dc-bill-2", "dc-0042"));
  ASSERT_EQ(second["status"], "applied") << second.dump();
  EXPECT_EQ(billedAs(), "INV-dc-bill-2");
  // The cancelled bill's corrected copy would bill the challan twice.
  const json amend = server.call("POST", "/doc/sales-invoice/" + first["recordId"].get<std::string>() + "/amend",
                                 json::object(), token);
  // Amending a bill made from a challan would bill the goods again at once, though the copy starts
  // as a draft. It is refused while another bill holds the challan.
  EXPECT_EQ(amend["status"], 409);
  EXPECT_EQ(amend["body"]["error"], "DC-2026-0042 is already billed as INV-dc-bill-2.");
  // Goods billed from a challan left with the challan: no bill moved stock.
  const Pulled after = pullAll(token, device);
  // A full pull, so the balances are complete. Two bills, a cancellation and several refusals
  // later the figures must be those from the start.
  for (const json& item : open["items"]) {
    const std::string balance = item["productId"].get<std::string>() + "@gd-main";
    EXPECT_EQ(after.rows.at("stockBalances").at(balance)["quantity"], stockBefore.at(balance)["quantity"]) << balance;
  }
}

// --- Admin controls ---------------------------------------------------------

TEST_F(StandinTest, AdminControlsNeedTheKey) {
  httplib::Client client{"127.0.0.1", server.port()};
  // A key left out, a wrong one and one that breaks off early. Each is refused alike.
  for (const std::string& key : {std::string{}, std::string{"wrong-key"}, std::string{"test-admin-ke"}}) {
    httplib::Headers headers;
    // An empty key means that no header is sent, which differs from a header with an empty value;
    // the StandinStart test covers that one.
    if (!key.empty()) headers.emplace("X-Admin-Key", key);
    auto res = client.Post("/__admin/health", headers, R"({"up": false})", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 401) << key;
  }
  // The refused requests asked for health to go down. That it is still up shows that they were
  // turned away before taking effect.
  EXPECT_EQ(server.call("GET", "/health")["status"], 200);
  // With the right key but no `status` in the rule the control refuses it, which the helper
  // reports by throwing.
  EXPECT_THROW(server.admin("POST", "/__admin/status", {{"path", "/api/v1/health"}}), std::runtime_error);
}

TEST_F(StandinTest, StatusFaultAnswersWithTheGivenStatusAndBody) {
  server.admin("POST", "/__admin/status", {{"path", "/api/v1/company"}, {"status", 500}, {"body", R"({"message":"boom"})"}});
  server.admin("POST", "/__admin/status", {{"path", "/api/v1/auth/me"}, {"status", 204}});
  // No token is sent on purpose. Both routes need a session, so an answer other than 401 shows
  // that the fault comes in before authentication.
  httplib::Client client{"127.0.0.1", server.port()};
  auto company = client.Get("/api/v1/company");
  ASSERT_TRUE(company);
  EXPECT_EQ(company->status, 500);
  EXPECT_EQ(company->body, R"({"message":"boom"})");
  auto me = client.Get("/api/v1/auth/me");
  ASSERT_TRUE(me);
  EXPECT_EQ(me->status, 204);
  // A rule without a body answers with none.
  EXPECT_TRUE(me->body.empty());
  EXPECT_EQ(server.call("GET", "/health")["status"], 200);  // other paths untouched
}

TEST_F(StandinTest, LatencyHangAndDropFaults) {
  httplib::Client client{"127.0.0.1", server.port()};
  server.admin("POST", "/__admin/latency", {{"path", "/api/v1/health"}, {"ms", 150}});
  // Started after the control has been set, so that the time measured is that of the one request.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(client.Get("/api/v1/health"));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds{150});
  server.admin("POST", "/__admin/clear");

  server.admin("POST", "/__admin/hang", {{"path", "/api/v1/health"}});
  // The client has to give up by itself: the server will not answer a held request. 300
  // milliseconds keep the test short.
  client.set_read_timeout(std::chrono::milliseconds{300});
  auto held = client.Get("/api/v1/health");
  EXPECT_FALSE(held);
  // A held request is let go by a clear and then answered.
  auto late = std::async(std::launch::async, [&] {
    httplib::Client other{"127.0.0.1", server.port()};
    return other.Get("/api/v1/health");
  });
  // Gives the request on the other thread time to arrive and be held. A clear sent earlier would
  // find nothing to release, and the request would be answered as on any day.
  std::this_thread::sleep_for(std::chrono::milliseconds{100});
  server.admin("POST", "/__admin/clear");
  auto released = late.get();
  ASSERT_TRUE(released);
  EXPECT_EQ(released->status, 200);

  server.admin("POST", "/__admin/drop", {{"path", "/api/v1/health"}});
  // A client of its own, without the short read timeout set above: the failure then comes from the
  // closed connection and not from the client's patience.
  httplib::Client third{"127.0.0.1", server.port()};
  auto dropped = third.Get("/api/v1/health");
  EXPECT_FALSE(dropped);
}

// A request held by a fault blocks one of the server's threads. Stopping has to release it first,
// or the process would wait for that thread and need to be killed.
TEST_F(StandinTest, StopsOnSigtermEvenWithAHeldRequest) {
  server.admin("POST", "/__admin/hang", {{"path", "/api/v1/"}});
  auto held = std::async(std::launch::async, [&] {
    httplib::Client client{"127.0.0.1", server.port()};
    return client.Get("/api/v1/health");
  });
  std::this_thread::sleep_for(std::chrono::milliseconds{100});
  // The raw status from waiting for the process, which the macros below take apart: it must have
  // ended by itself, and with 0.
  const int status = server.stop();
  EXPECT_TRUE(WIFEXITED(status)) << "killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Waits for the client thread to finish. Whether it got an answer or a broken connection does
  // not matter here.
  held.get();
}

TEST(StandinData, AReusedDataFolderKeepsItsRecords) {
  // Declared before the processes, so the folder is still there until both have ended.
  kovo::testing::TempDir dir;
  kovo::testing::StandinOptions options;
  options.dataDir = dir.path().string();
  {
    // The braces end the first process before the second opens the same file.
    StandinProcess first{options};
    const std::string token =
        first.call("POST", "/auth/login", {{"email", "owner@demo.test"}, {"password", "test-pass-1"}})["body"]["token"];
    const std::string device = first.call("POST", "/sync/devices", {{"label", "t"}}, token)["body"]["deviceId"];
    const json r = first.call("POST", "/sync/push",
                              {{"deviceId", device},
                               {"ops", {{{"requestId", "keep"}, {"op", "customer.create"}, {"payload", {{"id", "c-keep"}, {"customerName", "Kept"}}}}}}},
                              token);
    ASSERT_EQ(r["body"]["results"][0]["status"], "applied");
  }
  // Put in so that a second seeding would be noticed: if the users were written again, the sign-in
  // with the old password below would fail.
  options.demoPassword = "another-password";  // a reused folder keeps its users as they were
  StandinProcess second{options};
  const json login =
      second.call("POST", "/auth/login", {{"email", "owner@demo.test"}, {"password", "test-pass-1"}});
  ASSERT_EQ(login["status"], 200);
  const std::string token = login["body"]["token"];
  const std::string device = second.call("POST", "/sync/devices", {{"label", "t"}}, token)["body"]["deviceId"];
  // The same request id sent from a newly registered device after a restart. It is still
  // recognised, so the ids are kept in the file and do not belong to a device.
  const json replay = second.call("POST", "/sync/push",
                                  {{"deviceId", device},
                                   {"ops", {{{"requestId", "keep"}, {"op", "customer.create"}, {"payload", {{"id", "c-keep"}, {"customerName", "Kept"}}}}}}},
                                  token);
  EXPECT_EQ(replay["body"]["results"][0]["status"], "replayed");
  EXPECT_EQ(replay["body"]["results"][0]["recordId"], "c-keep");
}

// Deletions leave the log after a while. A till whose cursor is older than the last one dropped
// cannot be told of it any more, so it has to start over; one that has seen it may carry on.
TEST(StandinData, ACursorFromBeforeForgottenDeletionsIsReset) {
  kovo::testing::TempDir dir;
  kovo::testing::StandinOptions options;
  options.dataDir = dir.path().string();
  std::string token;
  std::string device;
  std::string early;
  std::string end;
  // Reads one page with the token and device of the first process, which the second finds in the
  // reused folder. An empty `since` leaves the cursor out.
  auto pull = [&](StandinProcess& server, const std::string& since) {
    return server.call("GET", "/sync/pull?deviceId=" + device + (since.empty() ? "" : "&since=" + since), nullptr, token)["body"];
  };
  {
    StandinProcess first{options};
    token = first.call("POST", "/auth/login", {{"email", "owner@demo.test"}, {"password", "test-pass-1"}})["body"]["token"];
    device = first.call("POST", "/sync/devices", {{"label", "t"}}, token)["body"]["deviceId"];
    json page = pull(first, "");
    // After the first page only, so the seeded deletions may still lie ahead of it.
    early = page["cursor"];
    while (page["more"].get<bool>()) page = pull(first, page["cursor"]);
    // The end of the log, past the seeded deletions.
    end = page["cursor"];
  }
  // The seeded deletions happened long ago: the next start forgets them.
  execSql(dir.path() / "standin.db", "UPDATE change_log SET deleted_at = '2020-01-01T00:00:00.000Z' WHERE deleted_at IS NOT NULL;");
  // The old entries are dropped as this process starts, which is why the dates had to be changed
  // while no server was running.
  StandinProcess second{options};
  // A cursor from before them could have missed a deletion; one from after could not.
  const json fromEarly = pull(second, early);
  EXPECT_TRUE(fromEarly["reset"].get<bool>());
  EXPECT_EQ(fromEarly["entities"]["godowns"].size(), 3u);
  // Shows that the reset is for the cursors concerned. Resetting each till after a clean-up would
  // make them all pull the whole store again.
  EXPECT_FALSE(pull(second, end)["reset"].get<bool>());
}

// Every table a seed fills, as "rows/FNV-1a of the rows" by table: rows in
// key order with each value's storage class. Times are counted from the day
// the seed ran, so each date or time is reduced to a mark, and password hashes
// (salted afresh) are left out, as is meta (it holds the release version).
std::map<std::string, std::string> seedDigest(const std::filesystem::path& file) {
  // Matches a date alone as well as one with a time, with or without a fraction, and finds them
  // inside longer texts such as JSON.
  static const std::regex TIME{R"(\d{4}-\d{2}-\d{2}(T\d{2}:\d{2}:\d{2}(\.\d+)?Z)?)"};
  std::map<std::string, std::string> out;
  sqlite3* db = nullptr;
  // Opened for reading, so that taking the digest cannot change the file it describes.
  EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  // Runs one query and hands each row to the callback. The pointers SQLite gives for a row hold
  // until the next step, so callbacks copy what they keep.
  auto each = [&](const std::string& sql, const std::function<void(sqlite3_stmt*)>& row) {
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    while (sqlite3_step(st) == SQLITE_ROW) row(st);
    sqlite3_finalize(st);
  };
  // Shared by `mix`, which feeds it, and `digest`, which prints it. It has to be set to the FNV
  // starting value before each thing that is hashed, or a table's result would depend on the
  // tables before it.
  std::uint64_t hash = 0;
  auto mix = [&](std::string_view text) {
    // FNV-1a: the byte goes in by exclusive or before the multiplication. The arithmetic wraps at
    // 64 bits, which is well defined for an unsigned type; the cast keeps bytes above 127 from
    // being extended with ones.
    for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  };
  auto digest = [&](std::size_t rows) {
    char text[40];
    // The row count stands in front of the hash so that a failure tells at a glance whether rows
    // are missing or merely differ.
    std::snprintf(text, sizeof text, "%zu/%016llx", rows, static_cast<unsigned long long>(hash));
    return std::string{text};
  };
  // The indexes too: a seed may set them aside while it writes, but not leave them out.
  hash = 14695981039346656037ull;
  std::size_t indexes = 0;
  // The indexes SQLite makes by itself for keys have no SQL text and are left out. The rest are
  // sorted by name, so the order in which they were created does not count.
  each("SELECT name, sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name;",
       [&](sqlite3_stmt* st) {
         ++indexes;
         mix(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
       });
  out["(indexes)"] = digest(indexes);
  // And the file is left in write-ahead mode, as the service runs it.
  each("PRAGMA journal_mode;", [&](sqlite3_stmt* st) {
    out["(journal)"] = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  });
  std::vector<std::string> tables;
  each("SELECT name FROM sqlite_master WHERE type = 'table' AND name != 'meta' ORDER BY name;",
       [&](sqlite3_stmt* st) { tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))); });
  for (const std::string& table : tables) {
    hash = 14695981039346656037ull;
    // Ordered by every column in turn: by key, as each table's key leads its columns.
    std::string order;
    // Builds a list of column positions: `1, 2, 3` for a table of three. Sorting by it makes the
    // order fixed without naming a key for each table.
    each("SELECT count(*) FROM pragma_table_info('" + table + "');", [&](sqlite3_stmt* st) {
      for (int c = 1; c <= sqlite3_column_int(st, 0); ++c) order += (c > 1 ? ", " : "") + std::to_string(c);
    });
    std::size_t rows = 0;
    each("SELECT * FROM " + table + " ORDER BY " + order + ";", [&](sqlite3_stmt* st) {
      ++rows;
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        const std::string column = sqlite3_column_name(st, c);
        // Asked before the text is read: reading a number as text converts it, and the type SQLite
        // reports after a conversion is undefined.
        const int type = sqlite3_column_type(st, c);
        // For NULL the text pointer is null and must not become a std::string. The type that is
        // mixed in below still tells NULL from an empty text.
        std::string value = type == SQLITE_NULL ? "" : reinterpret_cast<const char*>(sqlite3_column_text(st, c));
        if (column == "password_hash") value = "<hash>";
        // The mark after each value keeps neighbours apart: `ab` and `c` would otherwise hash like
        // `a` and `bc`. With the type in front, the number 1 and the text 1 differ too.
        mix(std::to_string(type) + std::regex_replace(value, TIME, "<t>") + '\x1f');
      }
      mix("\x1e");
    });
    // Empty tables are left out, so the expected lists name the tables a seed really fills, and
    // one that starts to be filled appears as an entry too many.
    if (rows) out[table] = digest(rows);
  }
  sqlite3_close(db);
  return out;
}

// The seeds are rebuilt from nothing on every fresh folder and tills pull them
// as they are: the rows, ids, values and change-log order must stay what they were.
TEST(StandinSeed, WritesTheSameRowsAsEver) {
  // Digests for two seeds. They tell that something changed and in which table, not what; a wanted
  // change to a seed means taking the new values over here. Equal entries in both lists, such as
  // the users and the indexes, come from what the seeds have in common.
  const std::map<std::string, std::map<std::string, std::string>> expected = {
      {"demo",
       {
           {"(indexes)", "21/0b3ca087cc33762e"},
           {"(journal)", "wal"},
           {"change_log", "3301/f285fc94bb3f849b"},
           {"companies", "2/5483206b8ee73690"},
           {"counters", "5/591a7a8c56a3148d"},
           {"customer_balances", "200/4391a9efae097b26"},
           {"customers", "205/b8b04c5488266f87"},
           {"documents", "3/d60c3ba23ccd7dc9"},
           {"godowns", "4/3a5634d875dd49e2"},
           {"hsn_codes", "15/89fe64d0f1fe8970"},
           {"invoice_items", "1222/6cb3eb96ec4f2959"},
           {"invoices", "486/99ebd7f60811ec38"},
           {"payments", "379/a285cda5a2a0061d"},
           {"products", "310/3cc10ac48b8fd72c"},
           {"purchase_order_items", "10/c1ab453e59f1d9cb"},
           {"purchase_orders", "5/243a6add701613e6"},
           {"sale_order_items", "42/f23f30bbbe6a8f38"},
           {"sale_orders", "15/4b7774179bf7a325"},
           {"salespersons", "4/e40ad4b16f8d9ddc"},
           {"serial_units", "156/9b0d3d29a6042aaa"},
           {"sqlite_sequence", "1/7a19f357b918c044"},
           {"stock_balances", "627/95d138f743cf8a39"},
           {"suppliers", "6/6031185b302faa81"},
           {"units_of_measure", "8/a09ecc818b957f6b"},
           {"users", "6/2c6cc87acf9e9460"},
       }},
      {"scale:50",
       {
           {"(indexes)", "21/0b3ca087cc33762e"},
           {"(journal)", "wal"},
           {"change_log", "588/1f596dd9c90665ca"},
           {"companies", "2/5483206b8ee73690"},
           {"counters", "2/a503a86987b90c36"},
           {"customers", "25/e4aa509d96fd18b7"},
           {"godowns", "3/17a8b9534208d82d"},
           {"invoice_items", "360/c510c0cee51af9d6"},
           {"invoices", "100/b169f170c1d22857"},
           {"products", "50/d9961c48a84da610"},
           {"sqlite_sequence", "1/6e891cf43153570f"},
           {"stock_balances", "50/a000fc85abd85099"},
           {"users", "6/2c6cc87acf9e9460"},
       }},
  };
  for (const auto& [name, tables] : expected) {
    SCOPED_TRACE(name);
    kovo::testing::TempDir dir;
    kovo::testing::StandinOptions options;
    options.seed = name;
    options.dataDir = dir.path().string();
    // Starting the process fills the folder, and stopping it at once lets go of the file before it
    // is read.
    StandinProcess{options}.stop();
    // Comparing the maps whole catches a table that is absent or new as well as one whose rows
    // differ.
    EXPECT_EQ(seedDigest(dir.path() / "standin.db"), tables);
  }
}

TEST(StandinStart, GeneratesSecretsWhenNoneAreGiven) {
  kovo::testing::StandinOptions options;
  // An empty option asks the service to make up a secret of its own. It must not end up as an
  // empty key or password that an empty input would match.
  options.adminKey = "";
  options.demoPassword = "";
  StandinProcess server{options};
  // Neither the literal test password nor an empty one signs in.
  for (const std::string& password : {std::string{"test-pass-1"}, std::string{""}})
    EXPECT_NE(server.call("POST", "/auth/login", {{"email", "owner@demo.test"}, {"password", password}})["status"], 200);
  httplib::Client client{"127.0.0.1", server.port()};
  // The header is there but empty, the case that would pass if the empty option had been taken as
  // the key.
  auto res = client.Get("/__admin/counters", {{"X-Admin-Key", ""}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401);
}

}  // namespace

TEST_F(StandinTest, WebPagesTakeTheTokenOnlyThroughTheHandOverAndTheManifestMovesOnRequest) {
  httplib::Client client{"127.0.0.1", server.port()};
  const std::string token = login();

  // The hand-over page itself holds no token: it reads it from the fragment.
  auto native = client.Get("/native?next=%2Freports%2Fgst%2Fgstr1");
  ASSERT_TRUE(native);
  EXPECT_EQ(native->status, 200);
  // The script on the page moves on with replace, so the hand-over does not stay behind in the
  // browser's history.
  EXPECT_NE(native->body.find("location.replace(next)"), std::string::npos);

  struct Trade {
    std::string contentType;
    std::string body;
    int status;
  };
  // The token is traded for a cookie when it comes as JSON and is valid. The same good token sent
  // as a form is refused for its type, with 415, so it is not the token that decides there.
  const Trade trades[] = {
      {"application/json", json{{"token", token}}.dump(), 200},
      {"application/json", json{{"token", "not-a-token"}}.dump(), 401},
      {"application/x-www-form-urlencoded", "token=" + token, 415},
  };
  std::string cookie;
  for (const auto& t : trades) {
    auto res = client.Post("/native/session", t.body, t.contentType);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, t.status) << t.body;
    // The cookie has to be there on success and absent on both refusals.
    EXPECT_EQ(res->has_header("Set-Cookie"), t.status == 200) << t.body;
    // Keeps the name and value and drops the attributes, as in the sign-in test above.
    if (t.status == 200) cookie = res->get_header_value("Set-Cookie").substr(0, res->get_header_value("Set-Cookie").find(';'));
  }

  // A module page knows who is signed in through the cookie, and escapes what it echoes.
  auto framed = client.Get("/reports/gst/gstr1?month=<b>", {{"Cookie", cookie}});
  ASSERT_TRUE(framed);
  EXPECT_NE(framed->body.find("Signed in as"), std::string::npos);
  EXPECT_NE(framed->body.find("/reports/gst/gstr1?month=&lt;b&gt;"), std::string::npos);
  // The client keeps no cookies between requests, so this one, sent without the header, comes from
  // someone who is not signed in. The page is still served and says so.
  EXPECT_NE(client.Get("/dashboard")->body.find("Not signed in"), std::string::npos);
  // Unknown API routes still answer as the API does.
  EXPECT_EQ(client.Get("/api/v1/nothing-here")->status, 404);

  // Read without a token, and open to scripts from other origins, as the header has to say. Gives
  // the Windows version the manifest offers.
  auto manifest = [&] {
    auto res = client.Get("/api/v1/app-releases?t=1");
    EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), "*");
    return json::parse(res->body)["windows"]["version"].get<std::string>();
  };
  // Until the admin control moves it, the manifest offers the version the tests were built with.
  EXPECT_EQ(manifest(), KOVO_VERSION);
  server.admin("POST", "/__admin/release", {{"version", "1.6.0"}});
  EXPECT_EQ(manifest(), "1.6.0");
  // The download page must follow the same setting as the manifest, or the two would name
  // different versions.
  EXPECT_NE(client.Get("/get/windows")->body.find("Kovo for Windows 1.6.0"), std::string::npos);
}
