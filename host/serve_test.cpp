// The loopback server over real HTTP: who it refuses (and that the log never
// holds the key), a bridge call's round trip, the event stream, the document
// in both encodings, and a stop with work in flight.
#include "host/serve.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/app/loop.h"
#include "host/assets.h"
#include "host/bridge.h"

namespace kovo::host {
namespace {

using namespace std::chrono_literals;

// One exchange over a plain socket, for requests a client library would not
// send (no Host, two Hosts). Gives the status code, or -1.
int rawStatus(int port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  timeval timeout{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (answer.rfind("HTTP/1.", 0) != 0 || answer.size() < 12) return -1;
  return std::stoi(answer.substr(9, 3));
}

// The event blocks of a stream so far (comments such as heartbeats left
// out), each as its joined data lines.
std::vector<std::string> eventsIn(const std::string& stream) {
  std::vector<std::string> events;
  std::size_t start = 0;
  for (std::size_t end; (end = stream.find("\n\n", start)) != std::string::npos; start = end + 2) {
    std::string data;
    std::size_t lineStart = start;
    while (lineStart < end) {
      std::size_t lineEnd = stream.find('\n', lineStart);
      if (lineEnd > end) lineEnd = end;
      const std::string line = stream.substr(lineStart, lineEnd - lineStart);
      if (line.rfind("data: ", 0) == 0) data += (data.empty() ? "" : "\n") + line.substr(6);
      lineStart = lineEnd + 1;
    }
    if (!data.empty()) events.push_back(data);
  }
  return events;
}

// This process's resident memory, in MB, from /proc.
double residentMb() {
  std::ifstream status{"/proc/self/status"};
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

int connectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends `head`, then up to `bodyBytes` more in 1 MB pieces for as long as the
// server takes them; gives how many of those it took before the connection ended.
std::size_t sendLarge(int port, const std::string& head, std::size_t bodyBytes) {
  const int fd = connectTo(port);
  if (fd < 0) return 0;
  timeval timeout{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  std::size_t sent = 0;
  if (::send(fd, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size())) {
    const std::string piece(1 << 20, 'x');
    while (sent < bodyBytes) {
      const ssize_t n = ::send(fd, piece.data(), std::min(piece.size(), bodyBytes - sent), MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
  return sent;
}

// Whether the server has closed this connection (end of stream, or reset).
bool closedByServer(int fd) {
  char byte;
  const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

class ServeTest : public ::testing::Test {
 protected:
  ServeTest() {
    BridgeRegistry registry;
    registry.add("session.signIn", [](Json params) -> asio::awaitable<Json> { co_return params; });
    // A call that stays in progress until the loop is stopped.
    registry.add("session.sync", [this](Json) -> asio::awaitable<Json> {
      asio::steady_timer timer{co_await asio::this_coro::executor, 24h};
      stuckCallStarted_.set_value();
      co_await timer.async_wait(asio::use_awaitable);
      co_return nullptr;
    });
    bridge_.emplace(loop_.context().get_executor(), std::move(registry));
    ServeServer::Settings settings;
    settings.heartbeat = 20ms;
    settings.log = [this](const std::string& line) {
      std::lock_guard lock{logMutex_};
      log_.push_back(line);
    };
    server_.emplace(*bridge_, settings);
    port_ = server_->start(0);
    key_ = server_->key();
    loop_.start();
  }

  ~ServeTest() override {
    server_.reset();
    // The stuck call's timer would otherwise hold the loop open.
    loop_.context().stop();
  }

  std::vector<std::string> log() {
    std::lock_guard lock{logMutex_};
    return log_;
  }

  httplib::Client client() {
    httplib::Client c{"127.0.0.1", port_};
    c.set_read_timeout(30, 0);
    return c;
  }

  // Blocks until the server has registered `count` event streams.
  void waitForStreams(std::size_t count) {
    for (int i = 0; i < 1000 && server_->openStreams() != count; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(server_->openStreams(), count);
  }

  std::string bridgeRequest(const std::string& method, const Json& params, int id) {
    return Json{{"id", id}, {"method", method}, {"params", params}}.dump();
  }

  AppLoop loop_;
  std::optional<Bridge> bridge_;
  std::optional<ServeServer> server_;
  int port_ = 0;
  std::string key_;
  std::promise<void> stuckCallStarted_;
  std::mutex logMutex_;
  std::vector<std::string> log_;
};

TEST_F(ServeTest, RefusesForeignHostsOriginsAndKeysWithoutLoggingTheKey) {
  const std::string host = "127.0.0.1:" + std::to_string(port_);
  const std::string origin = "http://" + host;
  // Same length as the key and nearly the same text: a log that quotes what
  // it was given would show it.
  std::string wrongKey = key_;
  wrongKey.back() = wrongKey.back() == 'A' ? 'B' : 'A';
  const std::string body = bridgeRequest("session.signIn", Json::object(), 1);

  struct Case {
    std::string what;
    std::string method;
    std::string target;
    std::vector<std::string> headers;
    int status;
  };
  const std::string ourHost = "Host: " + host;
  const std::string ourOrigin = "Origin: " + origin;
  const std::string otherSite = "Origin: http://evil.example";
  const std::string rightKey = "X-Kovo-Key: " + key_;
  const std::string port = std::to_string(port_);
  const std::vector<Case> cases = {
      {"the document from this server", "GET", "/", {ourHost}, 200},
      {"the document under another name for the loopback", "GET", "/", {"Host: localhost:" + port}, 403},
      {"the document for a rebound foreign name", "GET", "/index.html", {"Host: evil.example"}, 403},
      {"no Host at all", "GET", "/", {}, 403},
      {"a second, foreign Host", "GET", "/", {ourHost, "Host: evil.example"}, 403},
      {"the document from another site's page", "GET", "/", {ourHost, otherSite}, 403},
      {"the document from an opaque origin", "GET", "/", {ourHost, "Origin: null"}, 403},
      {"a bridge call with the key", "POST", "/bridge", {ourHost, ourOrigin, rightKey}, 200},
      {"a bridge call without a key", "POST", "/bridge", {ourHost, ourOrigin}, 403},
      {"a bridge call with a wrong key", "POST", "/bridge", {ourHost, "X-Kovo-Key: " + wrongKey}, 403},
      {"a bridge call with the key in the query", "POST", "/bridge?key=" + key_, {ourHost}, 403},
      {"a bridge call with the key from another site", "POST", "/bridge", {ourHost, otherSite, rightKey}, 403},
      {"a bridge call with the key, foreign Host", "POST", "/bridge", {"Host: evil.example:" + port, rightKey}, 403},
      {"events without a key", "GET", "/events", {ourHost}, 403},
      {"events with a wrong key", "GET", "/events?key=" + wrongKey, {ourHost}, 403},
      {"events with the key from another site", "GET", "/events?key=" + key_, {ourHost, otherSite}, 403},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // No Host at all is only well-formed in HTTP/1.0.
    std::string request = c.method + " " + c.target + (c.headers.empty() ? " HTTP/1.0\r\n" : " HTTP/1.1\r\n");
    for (const std::string& header : c.headers) request += header + "\r\n";
    request += "Connection: close\r\n";
    if (c.method == "POST")
      request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    else
      request += "\r\n";

    const std::size_t logged = log().size();
    EXPECT_EQ(rawStatus(port_, request), c.status);
    const auto lines = log();
    if (c.status == 403) {
      ASSERT_EQ(lines.size(), logged + 1) << "one line per refusal";
      const std::string path = c.target.substr(0, c.target.find('?'));
      EXPECT_NE(lines.back().find(c.method + " " + path + ":"), std::string::npos) << lines.back();
    } else {
      EXPECT_EQ(lines.size(), logged);
    }
  }
  for (const std::string& line : log()) {
    EXPECT_EQ(line.find(key_), std::string::npos) << line;
    EXPECT_EQ(line.find(wrongKey), std::string::npos) << line;
  }
}

TEST_F(ServeTest, BridgeCallRoundTripsWithAFreshUrlSafeKey) {
  EXPECT_TRUE(std::regex_match(key_, std::regex{"[A-Za-z0-9_-]{22,}"})) << key_;
  EXPECT_EQ(server_->address(), "http://127.0.0.1:" + std::to_string(port_) + "/#key=" + key_);
  ServeServer other{*bridge_};
  other.start(0);
  EXPECT_NE(other.key(), key_);

  const Json params = {{"identifier", "Śrī Traders ₹"}, {"password", "p\"w\nd"}};
  auto c = client();
  const auto res =
      c.Post("/bridge", {{"X-Kovo-Key", key_}}, bridgeRequest("session.signIn", params, 7), "application/json");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(Json::parse(res->body), (Json{{"id", 7}, {"result", params}}));
}

TEST_F(ServeTest, EventsReachEveryOpenStreamAndEachSinkGoesWithItsClient) {
  struct Received {
    std::string contentType;
    std::string cacheControl;
    std::vector<std::string> events;
  };
  auto listen = [this] {
    Received out;
    std::string stream;
    auto c = client();
    c.Get(
        "/events?key=" + key_,
        [&](const httplib::Response& res) {
          out.contentType = res.get_header_value("Content-Type");
          out.cacheControl = res.get_header_value("Cache-Control");
          return true;
        },
        [&](const char* data, std::size_t size) {
          stream.append(data, size);
          out.events = eventsIn(stream);
          return out.events.empty();  // hang up after the first event
        });
    return out;
  };
  auto first = std::async(std::launch::async, listen);
  auto second = std::async(std::launch::async, listen);
  waitForStreams(2);

  const Json data = {{"online", true}, {"companyName", "Line one\nline two"}};
  bridge_->emit("session", data);

  for (auto* received : {&first, &second}) {
    const Received got = received->get();
    EXPECT_EQ(got.contentType, "text/event-stream");
    EXPECT_EQ(got.cacheControl, "no-cache");
    ASSERT_EQ(got.events.size(), 1u);
    EXPECT_EQ(Json::parse(got.events[0]), (Json{{"event", "session"}, {"data", data}}));
  }
  // Both clients have hung up; the next heartbeat finds them gone.
  waitForStreams(0);
}

TEST_F(ServeTest, ServesEveryEmbeddedFileBrotliOrPlainWithTheSameBytes) {
  ASSERT_FALSE(embeddedAssets().empty());
  ASSERT_NE(findAsset("/"), nullptr);

  struct Encoding {
    std::string acceptEncoding;
    bool brotli;
  };
  const std::vector<Encoding> encodings = {
      {"gzip, deflate, br", true}, {"br;q=0.5", true}, {"identity", false}, {"gzip", false}, {"br;q=0, gzip", false},
  };
  std::vector<std::string> paths = {"/"};
  for (const Asset& asset : embeddedAssets()) paths.emplace_back(asset.path);

  for (const std::string& path : paths) {
    const Asset& asset = *findAsset(path);
    const std::string bytes = decompress(asset);
    const bool page = asset.path == "/index.html";
    for (const Encoding& encoding : encodings) {
      SCOPED_TRACE(path + " with Accept-Encoding: " + encoding.acceptEncoding);
      auto c = client();  // undoes one layer of br or gzip, as a browser would
      const auto res = c.Get(path, {{"Accept-Encoding", encoding.acceptEncoding}});
      ASSERT_TRUE(res) << httplib::to_string(res.error());
      EXPECT_EQ(res->status, 200);
      EXPECT_EQ(res->get_header_value("Content-Encoding"), encoding.brotli ? "br" : "");
      EXPECT_EQ(res->body, bytes);
      EXPECT_EQ(res->get_header_value("Content-Type"), asset.mime);
      EXPECT_EQ(res->get_header_value("Vary"), "Accept-Encoding");
      EXPECT_EQ(res->get_header_value("Cache-Control"), page ? "no-cache" : "public, max-age=31536000, immutable");
    }
  }

  auto c = client();
  for (const char* missing : {"/assets/index-missing.js", "/bridge.html", "/etc/passwd"}) {
    const auto res = c.Get(missing);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404) << missing;
  }
}

TEST_F(ServeTest, StopEndsOpenStreamsAndAnswersCallsInProgress) {
  auto stream = std::async(std::launch::async, [this] {
    auto c = client();
    return c.Get("/events?key=" + key_, [](const char*, std::size_t) { return true; });
  });
  auto call = std::async(std::launch::async, [this] {
    auto c = client();
    return c.Post("/bridge", {{"X-Kovo-Key", key_}}, bridgeRequest("session.sync", Json::object(), 9),
                  "application/json");
  });
  waitForStreams(1);
  stuckCallStarted_.get_future().wait();

  server_->stop();

  const auto answered = call.get();
  ASSERT_TRUE(answered) << httplib::to_string(answered.error());
  EXPECT_EQ(answered->status, 503);
  const Json reply = Json::parse(answered->body);
  EXPECT_EQ(reply["id"], 9);
  EXPECT_EQ(reply["error"]["kind"], "Error");
  stream.get();  // returns: the stream was ended, not left hanging
  EXPECT_EQ(server_->openStreams(), 0u);
}

// A refused request is answered and its connection closed without its body
// being read; heads and bodies have limits; the process's memory stays flat
// whatever a neighbour sends.
TEST_F(ServeTest, RefusedAndOversizedRequestsAreNotReadAndMemoryStaysBounded) {
  constexpr std::size_t MB = 1 << 20;
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  const double before = residentMb();
  std::atomic<bool> uploading{true};
  double peak = before;
  std::thread sampler{[&] {
    while (uploading) {
      peak = std::max(peak, residentMb());
      std::this_thread::sleep_for(10ms);
    }
  }};
  // Any web page in the user's browser can send this, with no preflight.
  const std::string foreign = "POST /bridge HTTP/1.1\r\n" + host +
                              "Origin: http://evil.example\r\nContent-Type: text/plain\r\nContent-Length: " +
                              std::to_string(512 * MB) + "\r\n\r\n";
  std::vector<std::future<std::size_t>> foreigners;
  for (int i = 0; i < 4; ++i)
    foreigners.push_back(std::async(std::launch::async, [&] { return sendLarge(port_, foreign, 512 * MB); }));
  // The page's own key, but more than the largest call could be.
  const std::string keyed = "POST /bridge HTTP/1.1\r\n" + host + "X-Kovo-Key: " + key_ +
                            "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(200 * MB) +
                            "\r\n\r\n";
  const std::size_t keyedSent = sendLarge(port_, keyed, 200 * MB);
  // A request line that never ends.
  const std::size_t lineSent = sendLarge(port_, "GET /", 512 * MB);
  std::vector<std::size_t> foreignSent;
  for (auto& f : foreigners) foreignSent.push_back(f.get());
  uploading = false;
  sampler.join();

  for (const std::size_t sent : foreignSent) EXPECT_LT(sent, 64 * MB);
  EXPECT_LT(keyedSent, 64 * MB);
  EXPECT_LT(lineSent, 64 * MB);
  EXPECT_LT(peak - before, 64.0) << "resident memory rose from " << before << " MB to " << peak << " MB";
  std::printf("refused uploads: resident memory %.1f MB before, %.1f MB at most during\n", before, peak);
  // The page's own call still goes.
  auto c = client();
  const auto res = c.Post("/bridge", {{"X-Kovo-Key", key_}}, bridgeRequest("session.signIn", Json::object(), 1),
                          "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

// Connections that trickle a head or hold an event stream take no worker from
// the page: its calls are answered at once, and a head that never completes
// is cut off at its deadline.
TEST_F(ServeTest, SlowHeadsAndOpenStreamsDoNotLockThePageOut) {
  ServeServer::Settings settings;
  settings.headDeadline = 1500ms;
  settings.log = [](const std::string&) {};
  ServeServer server{*bridge_, settings};
  const int port = server.start(0);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  std::vector<int> slow, streams;
  for (int i = 0; i < 100; ++i) {
    slow.push_back(connectTo(port));
    ::send(slow.back(), ("GET / HTTP/1.1\r\n" + host).data(), 16 + host.size(), MSG_NOSIGNAL);
    streams.push_back(connectTo(port));
    const std::string open = "GET /events?key=" + server.key() + " HTTP/1.1\r\n" + host + "\r\n";
    ::send(streams.back(), open.data(), open.size(), MSG_NOSIGNAL);
  }
  std::atomic<bool> trickling{true};
  std::thread trickle{[&] {
    while (trickling) {
      for (const int fd : slow) ::send(fd, "X-Slow: 1\r\n", 11, MSG_NOSIGNAL);
      std::this_thread::sleep_for(300ms);
    }
  }};
  for (int i = 0; i < 1000 && server.openStreams() < 100; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(server.openStreams(), 100u);

  httplib::Client c{"127.0.0.1", port};
  for (int round = 0; round < 3; ++round) {
    const auto started = std::chrono::steady_clock::now();
    const auto call = c.Post("/bridge", {{"X-Kovo-Key", server.key()}},
                             bridgeRequest("session.signIn", Json::object(), round), "application/json");
    const auto page = c.Get("/");
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(call && page);
    EXPECT_EQ(call->status, 200);
    EXPECT_EQ(page->status, 200);
    EXPECT_LT(took, 1s);
    std::printf("the page's call and document with 100 slow heads and 100 streams open: %.1f ms\n",
                std::chrono::duration<double, std::milli>(took).count());
  }
  // The heads never completed: their connections are gone, however busy they kept.
  std::this_thread::sleep_for(1500ms);
  trickling = false;
  trickle.join();
  std::size_t cut = 0;
  for (const int fd : slow) cut += closedByServer(fd);
  EXPECT_EQ(cut, slow.size());
  for (const int fd : slow) ::close(fd);
  for (const int fd : streams) ::close(fd);
}

// `kovo serve --open` hands the browser a one-time code, never the key; the
// code is traded once, under the same Host and Origin checks, and not after
// its time.
TEST_F(ServeTest, AnOpeningCodeIsTradedForTheKeyOnceAndInTime) {
  ServeServer::Settings settings;
  settings.codeLifetime = 300ms;
  settings.log = [](const std::string&) {};
  ServeServer server{*bridge_, settings};
  const int port = server.start(0);
  const auto codeOf = [](const std::string& address) { return address.substr(address.find("#code=") + 6); };
  const std::string opening = server.openingAddress();
  EXPECT_EQ(opening.find(server.key()), std::string::npos);
  EXPECT_EQ(opening.rfind("http://127.0.0.1:" + std::to_string(port) + "/#code=", 0), 0u);

  httplib::Client c{"127.0.0.1", port};
  const std::string code = codeOf(opening);
  EXPECT_EQ(c.Post("/exchange", {{"Origin", "http://evil.example"}}, code, "text/plain")->status, 403);
  const auto traded = c.Post("/exchange", code, "text/plain");
  ASSERT_TRUE(traded);
  EXPECT_EQ(traded->status, 200);
  EXPECT_EQ(Json::parse(traded->body)["key"], server.key());
  EXPECT_EQ(c.Post("/exchange", code, "text/plain")->status, 403);  // once

  const std::string late = codeOf(server.openingAddress());
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(c.Post("/exchange", late, "text/plain")->status, 403);  // in time
}

// The server's own threads may not have run yet when it is stopped.
TEST_F(ServeTest, AServerStoppedAsSoonAsItStartsStops) {
  for (int i = 0; i < 100; ++i) {
    ServeServer quick{*bridge_};
    quick.start(0);
  }
}

}  // namespace
}  // namespace kovo::host
