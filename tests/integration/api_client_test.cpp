// The API client against the real stand-in (and, for the shape of what goes
// on the wire, a loopback server that records what it receives).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "core/net/api.h"
#include "tests/fakes/standin_process.h"
#include "tests/fakes/till_harness.h"
#include "tests/fuzz/canned_transport.h"

namespace kovo {
namespace {

using namespace std::chrono;
using nlohmann::json;
using testing::drive;
using testing::Pending;
using testing::Till;

// A loopback server that records each request it receives.
class Recorder {
 public:
  Recorder() {
    server_.set_payload_max_length(1 << 20);
    const auto record = [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock{mutex_};
      Seen seen{req.method, req.path, req.body, {}, {}, req.target};
      for (const auto& [name, value] : req.headers) seen.headers[lower(name)] = value;
      for (const auto& [name, file] : req.files) seen.files[name] = file.filename + ":" + file.content_type + ":" + file.content;
      seen_.push_back(seen);
      res.set_content(R"({"ok":true})", "application/json");
    };
    server_.Get(".*", record);
    server_.Post(".*", record);
    server_.Put(".*", record);
    server_.Patch(".*", record);
    server_.Delete(".*", record);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread{[this] { server_.listen_after_bind(); }};
    while (!server_.is_running()) std::this_thread::sleep_for(milliseconds{1});
  }
  ~Recorder() {
    server_.stop();
    thread_.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  struct Seen {
    std::string method, path, body;
    std::map<std::string, std::string> headers, files;
    std::string target;  // the path with its query
  };
  // Needs at least one recorded request, since back() of an empty vector is undefined. It returns
  // a copy, which later requests cannot change once the lock is released.
  Seen last() {
    std::lock_guard lock{mutex_};
    return seen_.back();
  }
  std::size_t count() {
    std::lock_guard lock{mutex_};
    return seen_.size();
  }

 private:
  static std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  // Guards seen_, which the server's threads write and the test's thread reads.
  std::mutex mutex_;
  std::vector<Seen> seen_;
};

// A client of its own with no transport yet, for a test that installs its own.
struct LoneClient {
  LoneClient() { database.configureDb(openSqlite(dir.path())); }
  testing::TempDir dir;
  Database database;
  asio::io_context io;
  testing::VirtualClock clock{io};
  ApiClient api{database, clock, apiBaseOf(SERVICE_ORIGIN),
                std::make_unique<SodiumSecretBox>(keyFromFile(dir.path() / "token.key"))};
};

class ApiClientTest : public ::testing::Test {
 protected:
  // GoogleTest calls this before it builds the first fixture. The till member depends on that, as
  // its initialiser already dereferences standin.
  static void SetUpTestSuite() { standin = new testing::StandinProcess{}; }
  static void TearDownTestSuite() { delete standin; }
  void SetUp() override { standin->admin("POST", "/__admin/clear"); }

  // Takes the path as a caller of the client writes it: "/things" is set up as "/api/v1/things".
  // The answer stays in force for repeated calls until it is replaced or cleared.
  void answer(const std::string& path, int status, const std::string& body,
              const std::string& contentType = "application/json") {
    standin->admin("POST", "/__admin/status",
                   {{"path", "/api/v1" + path}, {"status", status}, {"body", body}, {"contentType", contentType}});
  }

  static testing::StandinProcess* standin;
  Till till{standin->origin()};
};
testing::StandinProcess* ApiClientTest::standin = nullptr;

TEST_F(ApiClientTest, RefusalsCarryTheServicesWords) {
  struct Case {
    int status;
    const char* body;
    const char* contentType;
    const char* expected;
  };
  // The words come from "error", then "message", then a made-up "Request failed (status)"; an
  // empty "error" counts as missing. The status in brackets is added after the words, so the
  // made-up text shows it twice, as in "Request failed (404) (404)".
  const Case cases[] = {
      {500, R"({"error":"Disk full"})", "application/json", "ApiError: Disk full (500)"},
      {500, R"({"message":"Try again later"})", "application/json", "ApiError: Try again later (500)"},
      {422, R"({"error":"","message":"Bad GSTIN"})", "application/json", "ApiError: Bad GSTIN (422)"},
      {500, "<html><body>Internal error</body></html>", "text/html", "ApiError: Request failed (500) (500)"},
      {404, "", "application/json", "ApiError: Request failed (404) (404)"},
  };
  for (const Case& c : cases) {
    answer("/things", c.status, c.body, c.contentType);
    EXPECT_EQ(till.failureOf(till.api->get("/things")), c.expected) << c.body;
  }
  // None of these statuses is 401, so none may be reported as a failure of the sign-in.
  EXPECT_EQ(till.authFailures, 0);
}

// A success with no body, or with one that is not JSON, gives a null value instead of an
// exception.
TEST_F(ApiClientTest, EmptyAndUnreadableSuccessesGiveNothing) {
  answer("/nothing", 204, "");
  EXPECT_TRUE(till.run(till.api->post("/nothing")).is_null());
  answer("/page", 200, "<html>ok</html>", "text/html");
  EXPECT_TRUE(till.run(till.api->get("/page")).is_null());
  EXPECT_TRUE(till.run(till.api->probeServer(standin->apiBase())));
}

TEST_F(ApiClientTest, SignInThenAuthenticatedCalls) {
  const json login = till.run(till.api->post("/auth/login", json{{"email", "owner@demo.test"}, {"password", "test-pass-1"}}));
  // Stops here when there is no token: login is const, and operator[] with a missing key is
  // undefined on a const json.
  ASSERT_TRUE(login.contains("token")) << login.dump();
  till.api->setToken(login["token"].get<std::string>());
  const json me = till.run(till.api->get("/auth/me"));
  EXPECT_FALSE(me.value("companyName", "").empty()) << me.dump();
  // The store holds the token sealed, never in clear.
  const auto stored = till.database.getMeta(META.token);
  ASSERT_TRUE(stored);
  // Searches for the token anywhere in the stored text, so a token merely wrapped in a prefix or
  // in JSON would fail too.
  EXPECT_EQ(stored->find(login["token"].get<std::string>()), std::string::npos);
}

TEST_F(ApiClientTest, A401ClearsTheTokenOnceForEveryKindOfCall) {
  // An op waiting to be sent, to show that losing the sign-in does not lose unsent work.
  till.database.getDb().exec(
      "INSERT INTO outbox (request_id, op, payload, created_at) VALUES ('r1', 'invoice.create', '{}', 't');");
  // Each lambda is a coroutine whose captures live in the lambda object, not in the coroutine's
  // frame. The vector must therefore outlive the calls, as it does here by lasting to the end of
  // the test.
  const std::vector<std::pair<const char*, std::function<asio::awaitable<void>()>>> calls{
      {"json", [&]() -> asio::awaitable<void> { co_await till.api->get("/gone"); }},
      {"file", [&]() -> asio::awaitable<void> { co_await till.api->fetchBytes("/gone"); }},
      {"upload",
       [&]() -> asio::awaitable<void> {
         std::vector<FormPart> form{{"file", "bytes", "a.txt", "text/plain"}};
         std::string path = "/gone";
         co_await till.api->uploadForm(std::move(path), std::move(form));
       }},
  };
  answer("/gone", 401, R"({"error":"Session expired"})");
  for (const auto& [kind, call] : calls) {
    SCOPED_TRACE(kind);
    // Set again in each round because the 401 of the round before cleared it; otherwise the later
    // rounds would find no token whether or not their own kind of call clears it.
    till.api->setToken("stale-token");
    const int before = till.authFailures;
    const std::string failure = till.failureOf(call());
    EXPECT_EQ(failure.rfind("ApiError: ", 0), 0u) << failure;
    EXPECT_NE(failure.find("(401)"), std::string::npos);
    // Exactly one more: a call that told of the same 401 twice would fail here. The checks below
    // then look for the token both through the client and in the database.
    EXPECT_EQ(till.authFailures, before + 1);
    EXPECT_FALSE(till.api->getToken());
    EXPECT_FALSE(till.database.getMeta(META.token));
  }
  EXPECT_EQ(*till.database.getDb().getFirst("SELECT COUNT(*) AS n FROM outbox;")->integer("n"), 1);
}

TEST_F(ApiClientTest, AnswerWithNoStatusWithinTheLimitIsATimeOut) {
  standin->admin("POST", "/__admin/hang", {{"path", "/api/v1/slow"}});
  Pending<json> call{till.io, till.api->get("/slow")};
  // Real time, spent so that the request goes out and its limit starts to run. The limit itself
  // follows the virtual clock: 19999 ms leaves the call waiting, and 1 ms more makes 20000 and
  // ends it.
  EXPECT_FALSE(call.serveFor(milliseconds{300}));  // the request is out, nothing answers
  till.clock.advance(milliseconds{19999});
  EXPECT_FALSE(call.serveFor(milliseconds{50}));
  till.clock.advance(milliseconds{1});
  try {
    call.get();
    FAIL();
  } catch (const OfflineError& e) {
    EXPECT_STREQ(e.what(), "The server took too long to respond.");
  }
}

TEST_F(ApiClientTest, DeliveryFailuresAreOffline) {
  standin->admin("POST", "/__admin/drop", {{"path", "/api/v1/dropped"}});
  EXPECT_EQ(till.failureOf(till.api->get("/dropped")), "OfflineError: No connection.");
  // A base outside the service's scope never leaves the machine.
  Recorder elsewhere;
  // The first base is a live server on another loopback port, so a request let through would be
  // recorded and show in the count below. The base is written straight to the database, and the
  // client takes it up at its next call.
  for (const std::string& base : {elsewhere.origin() + "/api/v1", std::string{"https://elsewhere.example/api/v1"}}) {
    till.database.setMeta(META.baseUrl, base);
    EXPECT_EQ(till.failureOf(till.api->get("/auth/me")), "OfflineError: No connection.") << base;
  }
  EXPECT_EQ(elsewhere.count(), 0u);
  till.database.setMeta(META.baseUrl, "");  // empty means the built-in base
  EXPECT_EQ(till.api->getBaseUrl(), standin->apiBase());
  EXPECT_EQ(till.failureOf(till.api->get("/health")), "no failure");
}

// A caller with a large answer to read is handed the whole body, with its
// status, on the transport's thread before the call completes; a request
// whose connection is lost hands nothing over.
TEST_F(ApiClientTest, AWholeBodyIsHandedOverOffTheLoop) {
  struct Handed {
    std::mutex mutex;
    std::vector<std::pair<int, std::string>> bodies;
    std::set<std::thread::id> threads;
  };
  // Shared, because the callback is copied into the client and runs on another thread; each copy
  // keeps the record alive.
  const auto handed = std::make_shared<Handed>();
  const auto hand = [handed](int status, const std::string& body) {
    std::lock_guard lock{handed->mutex};
    handed->bodies.emplace_back(status, body);
    handed->threads.insert(std::this_thread::get_id());
  };
  // 300,011 bytes: 300,000 of text and 11 of JSON around it. The callback must get them in one
  // call, not piece by piece.
  const std::string big = json{{"rows", std::string(300000, 'x')}}.dump();
  answer("/big", 200, big);
  EXPECT_EQ(till.run(till.api->getText("/big", hand)), big);
  answer("/big", 500, R"({"error":"Disk full"})");
  EXPECT_EQ(till.failureOf(till.api->getText("/big", hand)), "ApiError: Disk full (500)");
  standin->admin("POST", "/__admin/drop", {{"path", "/api/v1/dropped"}});
  EXPECT_EQ(till.failureOf(till.api->getText("/dropped", hand)), "OfflineError: No connection.");

  std::lock_guard lock{handed->mutex};
  // Compared whole and in order: the refusal's body is handed over with its 500, and the dropped
  // request adds no third entry.
  const std::vector<std::pair<int, std::string>> expected{{200, big}, {500, R"({"error":"Disk full"})"}};
  EXPECT_EQ(handed->bodies, expected);
  EXPECT_FALSE(handed->threads.contains(std::this_thread::get_id()));
}

// The resident set of this process in bytes, now ("VmRSS") or at its peak
// since the peak was last reset ("VmHWM").
std::uint64_t residentBytes(const std::string& field) {
  std::ifstream status{"/proc/self/status"};
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1)) * 1024;
  return 0;
}

// A sanitizer keeps shadow memory for the bytes a test touches, so the
// resident set grows by more than the bytes held: the allowance grows with it.
constexpr std::uint64_t SHADOW_FACTOR =
#if defined(__SANITIZE_THREAD__)
    8;
#elif defined(__SANITIZE_ADDRESS__)
    3;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    8;
#elif __has_feature(address_sanitizer)
    3;
#else
    1;
#endif
#else
    1;
#endif

int endlessStreaming(testing::StandinProcess& standin) {
  return standin.admin("GET", "/__admin/counters")["endlessStreaming"].get<int>();
}

// An answer that never ends is dropped at its kind's bound, as an answer that
// cannot be read (not the line: no probe is asked for); this process never
// holds more than a few times the bound, and the service stops sending once
// the till has hung up. A refusal's endless body keeps its status.
TEST_F(ApiClientTest, AnEndlessAnswerIsDroppedAtItsKindsBound) {
  int lost = 0;
  till.api->setConnectionLostHandler([&] { ++lost; });
  till.api->setToken("tok-endless");
  struct Case {
    const char* name;
    int status;
    bool declareLength;
    std::function<std::string()> call;
    AnswerBound bound;
    std::string expected;
  };
  const auto unreadable = [](AnswerBound b) { return std::string{"ApiError: "} + b.unreadable + " (502)"; };
  const std::vector<Case> cases{
      {"a JSON answer", 200, false, [&] { return till.failureOf(till.api->get("/endless")); }, JSON_ANSWER,
       unreadable(JSON_ANSWER)},
      {"a JSON answer declaring its length", 200, true, [&] { return till.failureOf(till.api->get("/endless")); },
       JSON_ANSWER, unreadable(JSON_ANSWER)},
      {"a pull page", 200, false, [&] { return till.failureOf(till.api->getText("/endless")); }, PULL_PAGE,
       unreadable(PULL_PAGE)},
      {"a file", 200, false, [&] { return till.failureOf(till.api->fetchBytes("/endless")); }, FILE_ANSWER,
       unreadable(FILE_ANSWER)},
      {"an upload's answer", 200, false,
       [&] {
         return till.failureOf(till.api->uploadForm("/endless", {{"label", "x", std::nullopt, std::nullopt}}));
       },
       JSON_ANSWER, unreadable(JSON_ANSWER)},
      {"a refusal", 401, false, [&] { return till.failureOf(till.api->get("/endless")); }, JSON_ANSWER,
       "ApiError: Request failed (401) (401)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standin->admin("POST", "/__admin/clear");
    standin->admin("POST", "/__admin/endless",
                   {{"path", "/api/v1/endless"}, {"status", c.status}, {"declareLength", c.declareLength}});
    {
      std::ofstream{"/proc/self/clear_refs"} << "5";  // the peak starts again from now
    }
    const std::uint64_t before = residentBytes("VmRSS");
    // The call runs on the test's thread; a watcher ends the process's growth
    // if the bound is not kept, so a fault fails here instead of swapping.
    std::atomic<bool> done{false};
    std::thread watcher{[&] {
      while (!done) {
        if (residentBytes("VmRSS") > before + 8 * SHADOW_FACTOR * c.bound.maxBytes) {
          std::fprintf(stderr, "the endless answer was held past eight times its bound\n");
          std::abort();
        }
        std::this_thread::sleep_for(milliseconds{2});
      }
    }};
    const std::string failure = c.call();
    done = true;
    watcher.join();
    EXPECT_EQ(failure, c.expected);
    const std::uint64_t peak = residentBytes("VmHWM");
    const std::uint64_t grown = peak - std::min(peak, before);
    std::printf("%s: the peak resident set grew %.1f MiB against a bound of %.0f MiB\n", c.name,
                static_cast<double>(grown) / MIB, static_cast<double>(c.bound.maxBytes) / MIB);
    EXPECT_LT(grown, 3 * SHADOW_FACTOR * c.bound.maxBytes);
    const auto deadline = steady_clock::now() + seconds{10};
    while (endlessStreaming(*standin) > 0 && steady_clock::now() < deadline)
      std::this_thread::sleep_for(milliseconds{20});
    EXPECT_EQ(endlessStreaming(*standin), 0) << "the service still streams to a till that hung up";
  }
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(till.authFailures, 1);  // the refusal's 401 still ended the session
}

// The transport keeps the bound it is given, whoever calls it: a declared
// length past it is refused at the head, before a byte of the body, and a body
// that runs past it is dropped there, holding no more than the bound.
TEST_F(ApiClientTest, TheTransportKeepsTheBoundItIsGiven) {
  constexpr std::uint64_t bound = 1 << 20;
  CurlTransport transport{till.io, HttpScope{standin->origin()}};
  struct Case {
    bool declareLength;
    const char* failsAt;
  };
  for (const Case c : {Case{true, "head"}, Case{false, "body"}}) {
    SCOPED_TRACE(c.failsAt);
    standin->admin("POST", "/__admin/clear");
    standin->admin("POST", "/__admin/endless", {{"path", "/api/v1/endless"}, {"declareLength", c.declareLength}});
    HttpRequest request;
    request.url = standin->apiBase() + "/endless";
    request.maxBodyBytes = bound;
    const auto exchange = transport.send(std::move(request));
    const auto where = [](HttpExchange& ex) -> asio::awaitable<std::string> {
      try {
        co_await ex.head();
      } catch (const AnswerTooLargeError&) {
        co_return "head";
      }
      try {
        co_await ex.body();
      } catch (const AnswerTooLargeError&) {
        co_return "body";
      }
      co_return "nowhere";
    };
    EXPECT_EQ(till.run(where(*exchange)), c.failsAt);
    EXPECT_LE(exchange->bodyBytesSoFar(), c.declareLength ? 0 : bound);
  }
}

// The client holds every transport to the bound, so one that ignores it (a
// port's own) still cannot hand on more: the bound itself is read, a byte past
// it is not.
TEST(ApiClientBound, ABodyPastTheBoundIsRefusedWhateverTheTransport) {
  LoneClient lone;
  auto canned = std::make_shared<fuzz::CannedTransport>();
  lone.api.configureHttp(canned);
  struct Case {
    std::uint64_t size;
    bool read;
  };
  for (const Case c : {Case{JSON_ANSWER.maxBytes, true}, Case{JSON_ANSWER.maxBytes + 1, false}}) {
    canned->answer = [&](const HttpRequest&) { return fuzz::Canned{200, std::string(c.size, ' ')}; };
    try {
      EXPECT_TRUE(testing::drive(lone.io, lone.api.get("/things")).is_null());
      EXPECT_TRUE(c.read) << c.size << " bytes were taken";
    } catch (const UnreadableAnswerError& e) {
      EXPECT_FALSE(c.read) << c.size << " bytes were refused";
      EXPECT_STREQ(e.what(), JSON_ANSWER.unreadable);
    }
  }
}

TEST_F(ApiClientTest, ProbeSaysFalseRatherThanFailing) {
  EXPECT_TRUE(till.run(till.api->probeServer(standin->apiBase())));
  standin->admin("POST", "/__admin/health", {{"up", false}});
  EXPECT_FALSE(till.run(till.api->probeServer(standin->apiBase())));  // 503
  standin->admin("POST", "/__admin/clear");

  standin->admin("POST", "/__admin/latency", {{"path", "/api/v1/health"}, {"ms", 60000}});
  Pending<bool> slow{till.io, till.api->probeServer(standin->apiBase())};
  EXPECT_FALSE(slow.serveFor(milliseconds{200}));
  till.clock.advance(seconds{6});
  EXPECT_FALSE(slow.get());
  standin->admin("POST", "/__admin/clear");

  // Nothing listening: a port taken and released again.
  const int port = [] {
    // Port 0, left by the zeroed address, asks the system for a free port, and getsockname tells
    // which one it chose. listen() is not called, and the socket is closed before the number is
    // used.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return static_cast<int>(ntohs(addr.sin_port));
  }();
  // A till built on this very origin, so the address is within its scope and the false comes from
  // trying to connect.
  Till elsewhere{"http://127.0.0.1:" + std::to_string(port)};
  EXPECT_FALSE(elsewhere.run(elsewhere.api->probeServer("http://127.0.0.1:" + std::to_string(port) + "/api/v1")));
}

// The session probes at once when told the line may be gone: told for every
// request that left and got no answer, never for a refusal, an address
// refused before sending, or the probe's own failure (which would loop).
TEST_F(ApiClientTest, AConnectionLostIsToldForFailuresOfTheLineOnly) {
  int lost = 0;
  till.api->setConnectionLostHandler([&] { ++lost; });
  // Compares the count before and after one call, so the cases can share a counter and a call that
  // tells twice fails as well.
  const auto told = [&](const char* what, auto call, int expected) {
    const int before = lost;
    call();
    EXPECT_EQ(lost - before, expected) << what;
  };
  told(
      "a connection lost mid-answer",
      [&] {
        standin->admin("POST", "/__admin/drop", {{"path", "/api/v1/dropped"}});
        EXPECT_EQ(till.failureOf(till.api->get("/dropped")), "OfflineError: No connection.");
      },
      1);
  told(
      "no answer in time",
      [&] {
        standin->admin("POST", "/__admin/hang", {{"path", "/api/v1/slow"}});
        Pending<json> call{till.io, till.api->get("/slow")};
        EXPECT_FALSE(call.serveFor(milliseconds{200}));
        // Moves the virtual clock by the client's own limit, so the case keeps working if that
        // limit changes.
        till.clock.advance(TIMEOUT_MS);
        EXPECT_THROW(call.get(), OfflineError);
      },
      1);
  standin->admin("POST", "/__admin/clear");
  told(
      "a refusal",
      [&] {
        answer("/things", 500, R"({"error":"Disk full"})");
        EXPECT_THROW(till.run(till.api->get("/things")), ApiError);
      },
      0);
  told(
      "the probe finding the service down",
      [&] {
        standin->admin("POST", "/__admin/health", {{"up", false}});
        EXPECT_FALSE(till.run(till.api->probeServer(standin->apiBase())));
      },
      0);
  told(
      "an address outside the service's scope",
      [&] {
        till.database.setMeta(META.baseUrl, "https://elsewhere.example/api/v1");
        EXPECT_THROW(till.run(till.api->get("/auth/me")), OfflineError);
        // Back to the built-in base, so that a case added below starts within scope.
        till.database.setMeta(META.baseUrl, "");
      },
      0);
}

TEST(ApiClientWire, HeadersBodiesAndMethods) {
  Recorder recorder;
  Till till{recorder.origin()};
  // Even with no body the request declares JSON, and with no token set it carries no authorization
  // header at all, not an empty one.
  till.run(till.api->post("/sync/devices"));  // no body, no token yet
  Recorder::Seen seen = recorder.last();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.path, "/api/v1/sync/devices");
  EXPECT_EQ(seen.body, "");
  EXPECT_EQ(seen.headers["content-type"], "application/json");
  EXPECT_EQ(seen.headers["x-client"], "native");
  EXPECT_FALSE(seen.headers.contains("authorization"));

  till.api->setToken("tok-1");
  till.run(till.api->patch("/items/7", json{{"name", "Tea"}}));
  seen = recorder.last();
  EXPECT_EQ(seen.method, "PATCH");
  EXPECT_EQ(seen.body, R"({"name":"Tea"})");
  EXPECT_EQ(seen.headers["authorization"], "Bearer tok-1");

  till.run(till.api->del("/items/7"));
  EXPECT_EQ(recorder.last().method, "DELETE");

  // The first part has no filename or type and goes as a plain field. The second holds a NUL, so
  // its length of 6 is given; without it the string would end at "%PDF".
  std::vector<FormPart> form{{"ownerType", "SALE_ORDER", std::nullopt, std::nullopt},
                             {"file", std::string("%PDF\0x", 6), "po.pdf", "application/pdf"}};
  till.run(till.api->uploadForm("/documents", std::move(form)));
  seen = recorder.last();
  // Only the start is compared, as the boundary after it is not fixed.
  EXPECT_EQ(seen.headers["content-type"].rfind("multipart/form-data; boundary=", 0), 0u);
  // 29 bytes: 7 for "po.pdf:", 16 for "application/pdf:" and the 6 of the content, NUL included.
  EXPECT_EQ(seen.files["file"], std::string("po.pdf:application/pdf:%PDF\0x", 29));
  EXPECT_EQ(seen.files["ownerType"], "::SALE_ORDER");

  // The probe sends none of the client's headers.
  EXPECT_TRUE(till.run(till.api->probeServer(recorder.origin() + "/api/v1")));
  // The token set above is still held, so the missing authorization header is the probe's own
  // doing.
  seen = recorder.last();
  EXPECT_EQ(seen.path, "/api/v1/health");
  EXPECT_FALSE(seen.headers.contains("x-client"));
  EXPECT_FALSE(seen.headers.contains("authorization"));
}

// A request held at a gate goes once the gate gives the rest of its address,
// timed from then; one whose gate is called off (or dropped) never leaves,
// ends as offline, and is not taken for a lost line.
TEST(ApiClientWire, AGatedRequestGoesWhenItsAddressIsKnown) {
  Recorder recorder;
  Till till{recorder.origin()};
  int lost = 0;
  till.api->setConnectionLostHandler([&] { ++lost; });

  auto gate = std::make_shared<HttpGate>();
  Pending<std::string> opened{till.io, till.api->getText("/sync/pull", {}, gate)};
  EXPECT_FALSE(opened.serveFor(milliseconds{100}));
  EXPECT_EQ(recorder.count(), 0u);
  till.clock.advance(TIMEOUT_MS + Millis{1000});  // waiting for the address is not waiting for the service
  std::thread{[gate] { gate->open("?deviceId=d1&since=c%2042"); }}.join();
  EXPECT_EQ(opened.get(), R"({"ok":true})");
  EXPECT_EQ(recorder.last().target, "/api/v1/sync/pull?deviceId=d1&since=c%2042");

  const auto calledOff = [&](auto callOff) {
    auto held = std::make_shared<HttpGate>();
    Pending<std::string> call{till.io, till.api->getText("/sync/pull", {}, held)};
    EXPECT_FALSE(call.serveFor(milliseconds{50}));
    callOff(held);
    try {
      call.get();
      ADD_FAILURE() << "a called-off request was answered";
    } catch (const OfflineError& e) {
      EXPECT_STREQ(e.what(), "The request was not needed and was not sent.");
    }
  };
  calledOff([](std::shared_ptr<HttpGate>& g) { g->close(); });
  calledOff([](std::shared_ptr<HttpGate>& g) { g.reset(); });  // the transport's hold is not the gate's
  EXPECT_EQ(recorder.count(), 1u);
  EXPECT_EQ(lost, 0);
}

TEST(ApiClientWire, FilesComeWithTheirContentType) {
  testing::StandinProcess standin;
  Till till{standin.origin()};
  standin.admin("POST", "/__admin/status",
                {{"path", "/api/v1/invoices/1/pdf"}, {"status", 200}, {"body", "%PDF-1.4 tiny"}, {"contentType", "application/pdf"}});
  const FileBytes file = till.run(till.api->fetchBytes("/invoices/1/pdf"));
  EXPECT_EQ(file.bytes, "%PDF-1.4 tiny");
  EXPECT_EQ(file.contentType, "application/pdf");
}

TEST(ApiClientWire, NoTransportIsAProgrammingError) {
  LoneClient lone;
  try {
    drive(lone.io, lone.api.get("/auth/me"));
    FAIL();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "configureHttp() was not called \u2014 no HTTP implementation is installed.");
  }
}

}  // namespace
}  // namespace kovo
