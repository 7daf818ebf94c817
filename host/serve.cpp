// The loopback server of `kovo serve` on Boost.Beast: every connection is a
// chain of asynchronous reads and writes on one thread, each with its limit
// and deadline, so no client can hold a worker or make the server hold a body.
#include "host/serve.h"

#include <sodium.h>

#include <utility>  // before Boost.Asio 1.74, which uses std::exchange without it

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <limits>
#include <list>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/app/json_bounds.h"
#include "host/assets.h"

namespace kovo::host {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Json = nlohmann::json;

namespace {
std::string_view view(beast::string_view text) { return {text.data(), text.size()}; }
}  // namespace

namespace {

constexpr const char* LOOPBACK = "127.0.0.1";
constexpr const char* KEY_HEADER = "X-Kovo-Key";
constexpr std::size_t KEY_BYTES = 32;
// Connections open at once; a browser keeps a handful per tab.
constexpr std::size_t CONNECTIONS_MAX = 1024;
constexpr std::size_t LOGGED_PATH_MAX = 200;

std::string freshSecret() {
  unsigned char raw[KEY_BYTES];
  randombytes_buf(raw, sizeof raw);
  char text[sodium_base64_ENCODED_LEN(KEY_BYTES, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
  sodium_bin2base64(text, sizeof text, raw, sizeof raw, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  sodium_memzero(raw, sizeof raw);
  return text;
}

// A request path as it may appear in the log: no control characters (no
// forged log lines), bounded length.
std::string printable(std::string_view text) {
  std::string out;
  for (const char c : text.substr(0, LOGGED_PATH_MAX)) {
    const auto byte = static_cast<unsigned char>(c);
    out += byte < 0x20 || byte == 0x7f ? '?' : c;
  }
  if (text.size() > LOGGED_PATH_MAX) out += "...";
  return out;
}

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Whether an Accept-Encoding value takes Brotli: "br" listed, and not
// declined with q=0.
bool acceptsBrotli(std::string_view header) {
  while (!header.empty()) {
    const auto comma = header.find(',');
    const std::string_view item = header.substr(0, comma);
    header = comma == std::string_view::npos ? std::string_view{} : header.substr(comma + 1);
    const auto semicolon = item.find(';');
    if (!equalsIgnoringCase(trim(item.substr(0, semicolon)), "br")) continue;
    std::string_view parameters = semicolon == std::string_view::npos ? std::string_view{} : item.substr(semicolon + 1);
    while (!parameters.empty()) {
      const auto next = parameters.find(';');
      const std::string_view parameter = trim(parameters.substr(0, next));
      parameters = next == std::string_view::npos ? std::string_view{} : parameters.substr(next + 1);
      if (parameter.size() >= 2 && equalsIgnoringCase(parameter.substr(0, 2), "q="))
        return std::strtod(std::string{parameter.substr(2)}.c_str(), nullptr) > 0;
    }
    return true;
  }
  return false;
}

std::string trimmed(std::string_view text) { return std::string{trim(text)}; }

// The values of one query parameter of a request target, percent-decoded.
std::vector<std::string> queryValues(std::string_view target, std::string_view name) {
  std::vector<std::string> out;
  const auto question = target.find('?');
  if (question == std::string_view::npos) return out;
  std::string_view query = target.substr(question + 1);
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    const auto eq = pair.find('=');
    if (pair.substr(0, eq) != name) continue;
    const std::string_view raw = eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
    std::string value;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '%' && i + 2 < raw.size() && std::isxdigit(static_cast<unsigned char>(raw[i + 1])) &&
          std::isxdigit(static_cast<unsigned char>(raw[i + 2]))) {
        value += static_cast<char>(std::stoi(std::string{raw.substr(i + 1, 2)}, nullptr, 16));
        i += 2;
      } else {
        value += raw[i] == '+' ? ' ' : raw[i];
      }
    }
    out.push_back(std::move(value));
  }
  return out;
}

// A reply in the bridge's own shape for a call the app never answered, so
// the document's client fails the call like any other.
std::string unansweredReply(const std::string& request, const std::string& message) {
  const Json parsed = parseBounded(request);
  const Json id = parsed.is_object() ? parsed.value("id", Json{}) : Json{};
  return Json{{"id", id}, {"error", {{"kind", "Error"}, {"message", message}}}}.dump();
}

}  // namespace

// Replies and events come from the app thread; once the server has gone
// they must find nothing to post to.
struct Gate {
  std::mutex mutex;
  net::io_context* io = nullptr;

  template <class F>
  void post(F&& work) {
    std::lock_guard lock{mutex};
    if (io) net::post(*io, std::forward<F>(work));
  }
  void close() {
    std::lock_guard lock{mutex};
    io = nullptr;
  }
};

class Connection;

struct ServeServer::State {
  State(BridgePort bridge_, Settings settings_) : bridge{std::move(bridge_)}, settings{std::move(settings_)} {}

  BridgePort bridge;
  Settings settings;
  // Before the io context: connections it still holds when it goes count themselves out here.
  std::atomic<std::size_t> streams{0};
  bool stopping = false;  // the io thread's own, as the two below
  std::size_t connections = 0;
  std::list<std::weak_ptr<Connection>> live;
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  net::io_context io{1};
  tcp::acceptor acceptor{io};
  std::thread thread;
  bool started = false;
  std::atomic<bool> stopped{false};
  // Fixed before the first request is accepted; read-only afterwards.
  int port = 0;
  std::string key;
  std::string host;    // 127.0.0.1:N
  std::string origin;  // http://127.0.0.1:N
  // One-time codes and when each stops being good.
  std::mutex codesMutex;
  std::map<std::string, std::chrono::steady_clock::time_point> codes;

  void log(const std::string& line) const {
    if (settings.log)
      settings.log(line);
    else
      std::fprintf(stderr, "%s\n", line.c_str());
  }

  bool keyMatches(std::string_view candidate) const {
    return candidate.size() == key.size() && sodium_memcmp(candidate.data(), key.data(), key.size()) == 0;
  }

  // The key a one-time code stands for, once; nothing for a wrong, used or old code.
  std::optional<std::string> trade(std::string_view code) {
    std::lock_guard lock{codesMutex};
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(codes, [&](const auto& c) { return c.second <= now; });
    for (auto it = codes.begin(); it != codes.end(); ++it) {
      if (it->first.size() == code.size() && sodium_memcmp(it->first.data(), code.data(), code.size()) == 0) {
        codes.erase(it);
        return key;
      }
    }
    return std::nullopt;
  }

  void accept();
};

// One connection: its requests one after the other, an event stream, or a
// bridge call in progress. Lives on the server's io thread only.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(ServeServer::State& s, tcp::socket socket) : s_{s}, stream_{std::move(socket)} {}
  ~Connection() {
    if (sink_) {
      s_.bridge.removeEventSink(*sink_);
      --s_.streams;
    }
    --s_.connections;
  }

  void start() { readHead(); }

  // The server stops: a call in progress is answered, anything else ends.
  void stop() {
    if (callPending_) return answerCall(http::status::service_unavailable,
                                        unansweredReply(callBody_, "The till is shutting down."));
    close();
  }

 private:
  using Request = http::request<http::string_body>;

  void readHead() {
    parser_.emplace();
    parser_->header_limit(ServeServer::HEAD_LIMIT);
    // The body's size is judged after the head, once it is known who asks.
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    stream_.expires_after(s_.settings.headDeadline);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onHead(ec); });
  }

  void onHead(beast::error_code ec) {
    if (ec == http::error::header_limit) return refuse(http::status::request_header_fields_too_large, "head too large");
    if (ec) return close();  // gone, a deadline passed, or not HTTP
    const Request& req = parser_->get();
    path_ = std::string{view(req.target()).substr(0, view(req.target()).find('?'))};
    if (const auto reason = refusal(req)) {
      // req.target may carry the key of /events; the path alone is logged.
      s_.log("kovo serve: refused " + printable(view(req.method_string())) + " " + printable(path_) + ": " + *reason);
      return refuse(http::status::forbidden, "");
    }
    const bool post = req.method() == http::verb::post;
    const bool get = req.method() == http::verb::get || req.method() == http::verb::head;
    if (post && (path_ == "/bridge" || path_ == "/exchange")) return readBody();
    if (get && path_ == "/events") return events();
    if (get && (parser_->is_done() || parser_->content_length().value_or(0) == 0)) return asset();
    refuse(http::status::method_not_allowed, "");
  }

  // Why a request is refused, or nothing. The reasons never quote the key.
  std::optional<std::string> refusal(const Request& req) const {
    // A page on another site that resolves its own name to 127.0.0.1 (DNS
    // rebinding) still sends its own name as Host.
    if (req.count(http::field::host) != 1 || view(req[http::field::host]) != s_.host) return "Host is not " + s_.host;
    const std::size_t origins = req.count(http::field::origin);
    if (origins > 1 || (origins == 1 && view(req[http::field::origin]) != s_.origin)) return "Origin is not " + s_.origin;
    if (path_ == "/bridge") {
      if (req.count(KEY_HEADER) != 1 || !s_.keyMatches(view(req[KEY_HEADER]))) return std::string{"missing or wrong key"};
    } else if (path_ == "/events") {
      const auto keys = queryValues(view(req.target()), "key");
      if (keys.size() != 1 || !s_.keyMatches(keys.front())) return std::string{"missing or wrong key"};
    }
    return std::nullopt;
  }

  void readBody() {
    if (parser_->chunked() || !parser_->content_length()) return refuse(http::status::length_required, "");
    if (*parser_->content_length() > ServeServer::BODY_LIMIT) return refuse(http::status::payload_too_large, "");
    parser_->body_limit(ServeServer::BODY_LIMIT);
    stream_.expires_after(s_.settings.bodyDeadline);
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->close();
      if (self->path_ == "/exchange") return self->exchange();
      self->call();
    });
  }

  void call() {
    callBody_ = parser_->get().body();
    callPending_ = true;
    stream_.expires_never();
    waitTimer_.expires_after(s_.settings.replyWait);
    // The connection lives while its call does: the timer holds it. The reply
    // holds it weakly, as the event sink does: the bridge drops its callback on
    // the app thread, maybe after the server and its io context have gone, and
    // the last hold must never be let go there.
    waitTimer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec && self->callPending_)
        self->answerCall(http::status::gateway_timeout, unansweredReply(self->callBody_, "The till did not answer in time."));
    });
    s_.bridge.handle(callBody_, [gate = s_.gate, weak = weak_from_this()](std::string reply) {
      gate->post([weak, reply = std::move(reply)]() mutable {
        if (auto self = weak.lock(); self && self->callPending_) self->answerCall(http::status::ok, std::move(reply));
      });
    });
  }

  void answerCall(http::status status, std::string reply) {
    callPending_ = false;
    waitTimer_.cancel();
    respond(status, std::move(reply), "application/json", {});
  }

  // POST /exchange: a one-time code, once, for the key.
  void exchange() {
    const auto key = s_.trade(trimmed(parser_->get().body()));
    if (!key) {
      s_.log("kovo serve: refused POST /exchange: unknown, used or expired code");
      return respond(http::status::forbidden, R"({"error":"This address has been used or is too old."})",
                     "application/json", {{"Cache-Control", "no-store"}});
    }
    respond(http::status::ok, Json{{"key", *key}}.dump(), "application/json", {{"Cache-Control", "no-store"}});
  }

  void events() {
    auto head = std::make_shared<std::string>(
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n");
    sink_ = s_.bridge.addEventSink([gate = s_.gate, weak = weak_from_this()](const std::string& event) {
      gate->post([weak, event] {
        if (auto self = weak.lock()) self->queueEvent(event);
      });
    });
    ++s_.streams;
    pending_.push_back(std::move(*head));
    pump();
    heartbeat();
  }

  void queueEvent(const std::string& event) {
    // A client that stopped reading is let go rather than buffered for.
    if (pending_.size() >= STREAM_BACKLOG_MAX) return close();
    std::string out;
    // One data line per line of the event, the way the format carries a line break.
    std::string_view rest = event;
    while (true) {
      const auto newline = rest.find('\n');
      out += "data: ";
      out += rest.substr(0, newline);
      out += '\n';
      if (newline == std::string_view::npos) break;
      rest = rest.substr(newline + 1);
    }
    out += '\n';
    pending_.push_back(std::move(out));
    pump();
  }

  // The heartbeat's wait holds the stream open; closing it cancels the wait
  // and lets the connection go. The sink holds it weakly.
  void heartbeat() {
    waitTimer_.expires_after(s_.settings.heartbeat);
    waitTimer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec || self->closed_) return;
      if (self->pending_.empty() && !self->writing_) {
        self->pending_.push_back(": ping\n\n");
        self->pump();
      }
      self->heartbeat();
    });
  }

  void pump() {
    if (writing_ || pending_.empty() || closed_) return;
    writing_ = true;
    // A write that a client does not take within the deadline ends the stream.
    stream_.expires_after(STREAM_WRITE_DEADLINE);
    net::async_write(stream_, net::buffer(pending_.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->writing_ = false;
      if (ec) return self->close();
      self->pending_.pop_front();
      self->pump();
    });
  }

  void asset() {
    const Request& req = parser_->get();
    const Asset* file = findAsset(path_);
    if (file == nullptr) return respond(http::status::not_found, "Not found\n", "text/plain", {});
    const bool page = file->path == "/index.html";
    std::vector<std::pair<std::string, std::string>> headers{
        {"Cache-Control", page ? "no-cache" : "public, max-age=31536000, immutable"}, {"Vary", "Accept-Encoding"}};
    if (acceptsBrotli(view(req[http::field::accept_encoding]))) {
      headers.emplace_back("Content-Encoding", "br");
      return respond(http::status::ok, std::string{file->brotli}, std::string{file->mime}, headers);
    }
    respond(http::status::ok, decompress(*file), std::string{file->mime}, headers);
  }

  // The answer to the request just read; the connection then reads the next
  // one, unless the request or the answer ends it.
  void respond(http::status status, std::string body, std::string type,
               const std::vector<std::pair<std::string, std::string>>& headers, bool keepAlive = true) {
    auto res = std::make_shared<http::response<http::string_body>>(status, 11);
    res->set(http::field::content_type, type);
    for (const auto& [name, value] : headers) res->set(name, value);
    res->keep_alive(keepAlive && parser_ && parser_->get().keep_alive() && !s_.stopping);
    const bool head = parser_ && parser_->get().method() == http::verb::head;
    res->body() = std::move(body);
    res->prepare_payload();
    if (head) res->body().clear();
    stream_.expires_after(STREAM_WRITE_DEADLINE);
    http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec, std::size_t) {
      if (ec || !res->keep_alive()) return self->close();
      self->readHead();
    });
  }

  // Answered, and the connection closed: nothing more of the request is read.
  void refuse(http::status status, const std::string& body) {
    respond(status, body.empty() ? std::string{http::obsolete_reason(status)} + "\n" : body, "text/plain", {}, false);
  }

  void close() {
    if (closed_) return;
    closed_ = true;
    waitTimer_.cancel();
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

  static constexpr std::size_t STREAM_BACKLOG_MAX = 1024;
  static constexpr std::chrono::seconds STREAM_WRITE_DEADLINE{30};

  ServeServer::State& s_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_{ServeServer::HEAD_LIMIT + 64 * 1024};
  std::optional<http::request_parser<http::string_body>> parser_;
  std::string path_;
  net::steady_timer waitTimer_{stream_.get_executor()};
  bool callPending_ = false;
  std::string callBody_;
  std::optional<int> sink_;
  std::deque<std::string> pending_;
  bool writing_ = false;
  bool closed_ = false;
};

void ServeServer::State::accept() {
  acceptor.async_accept(net::make_strand(io), [this](beast::error_code ec, tcp::socket socket) {
    if (ec || stopping) return;
    // Past the cap a caller is turned away at once: the memory a flood can take stays bounded.
    if (connections >= CONNECTIONS_MAX) {
      beast::error_code ignored;
      socket.close(ignored);
    } else {
      socket.set_option(tcp::no_delay{true});
      ++connections;
      auto connection = std::make_shared<Connection>(*this, std::move(socket));
      std::erase_if(live, [](const auto& w) { return w.expired(); });
      live.push_back(connection);
      connection->start();
    }
    accept();
  });
}

ServeServer::ServeServer(BridgePort bridge, Settings settings)
    : state_{std::make_unique<State>(std::move(bridge), std::move(settings))} {}

ServeServer::~ServeServer() { stop(); }

int ServeServer::start(int port) {
  State& s = *state_;
  if (s.started) throw std::logic_error{"the server has already been started"};
  s.started = true;
  if (sodium_init() < 0) throw std::runtime_error{"The random number source could not be started."};
  s.key = freshSecret();
  beast::error_code ec;
  const tcp::endpoint at{net::ip::make_address(LOOPBACK), static_cast<unsigned short>(port)};
  s.acceptor.open(at.protocol(), ec);
  // SO_REUSEADDR alone: SO_REUSEPORT would let another process of this user
  // bind the same port and take connections.
  if (!ec) s.acceptor.set_option(tcp::acceptor::reuse_address{true}, ec);
  if (!ec) s.acceptor.bind(at, ec);
  if (!ec) s.acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) throw std::runtime_error{"Could not listen on 127.0.0.1:" + std::to_string(port) + " (is the port in use?)"};
  s.port = s.acceptor.local_endpoint().port();
  s.host = std::string{LOOPBACK} + ":" + std::to_string(s.port);
  s.origin = "http://" + s.host;
  s.gate->io = &s.io;
  s.accept();
  s.thread = std::thread{[&s] { s.io.run(); }};
  return s.port;
}

void ServeServer::stop() {
  State& s = *state_;
  if (!s.started || s.stopped.exchange(true)) return;
  // Calls in progress are answered, streams end; the last writes get a moment.
  net::post(s.io, [&s] {
    s.stopping = true;
    beast::error_code ignored;
    s.acceptor.close(ignored);
    for (const auto& w : s.live)
      if (auto c = w.lock()) c->stop();
  });
  std::thread waiter{[&s] {
    for (int i = 0; i < 200 && !s.io.stopped(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds{10});
    s.io.stop();
  }};
  s.thread.join();
  waiter.join();
  s.gate->close();
}

int ServeServer::port() const { return state_->port; }
const std::string& ServeServer::key() const { return state_->key; }
std::string ServeServer::address() const { return state_->origin + "/#key=" + state_->key; }

std::string ServeServer::openingAddress() {
  State& s = *state_;
  std::string code = freshSecret();
  {
    std::lock_guard lock{s.codesMutex};
    s.codes[code] = std::chrono::steady_clock::now() + s.settings.codeLifetime;
  }
  return s.origin + "/#code=" + code;
}

std::size_t ServeServer::openStreams() const { return state_->streams.load(); }

}  // namespace kovo::host
