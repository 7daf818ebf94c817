#include "host/serve.h"

#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "host/assets.h"

extern char** environ;

namespace kovo::host {

namespace {

constexpr const char* LOOPBACK = "127.0.0.1";
constexpr const char* KEY_HEADER = "X-Kovo-Key";
constexpr std::size_t KEY_BYTES = 32;
// Each open event stream and each bridge call in progress holds a worker for
// its whole life; a browser has one stream per tab and up to six calls at once.
constexpr std::size_t WORKERS = 32;
constexpr std::size_t LOGGED_PATH_MAX = 200;

// What the event streams and the bridge calls in progress wait on. Shared with
// the bridge's sinks and reply callbacks, which may fire after the server is gone.
struct Hub {
  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  std::size_t streams = 0;
};

struct Stream {
  std::deque<std::string> pending;  // guarded by Hub::mutex
};

struct PendingCall {
  std::optional<std::string> reply;  // guarded by Hub::mutex
};

// Keeps one stream's sink registered with the bridge for as long as its
// response lives: the response (and with it this) is destroyed however the
// stream ends, client gone or server stopping.
class Subscription {
 public:
  Subscription(Bridge& bridge, std::shared_ptr<Hub> hub, std::shared_ptr<Stream> stream)
      : bridge_{bridge}, hub_{std::move(hub)} {
    id_ = bridge_.addEventSink([hub = hub_, stream = std::move(stream)](const std::string& event) {
      {
        std::lock_guard lock{hub->mutex};
        stream->pending.push_back(event);
      }
      hub->wake.notify_all();
    });
    std::lock_guard lock{hub_->mutex};
    ++hub_->streams;
  }
  ~Subscription() {
    bridge_.removeEventSink(id_);
    std::lock_guard lock{hub_->mutex};
    --hub_->streams;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;

 private:
  Bridge& bridge_;
  std::shared_ptr<Hub> hub_;
  int id_ = 0;
};

std::string freshKey() {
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

// A reply in the bridge's own shape for a call the app never answered, so
// the document's client fails the call like any other.
std::string unansweredReply(const std::string& request, const std::string& message) {
  const Json parsed = Json::parse(request, nullptr, false);
  const Json id = parsed.is_object() ? parsed.value("id", Json{}) : Json{};
  return Json{{"id", id}, {"error", {{"kind", "Error"}, {"message", message}}}}.dump();
}

}  // namespace

struct ServeServer::State {
  State(Bridge& bridge_, Settings settings_) : bridge{bridge_}, settings{std::move(settings_)} {}

  Bridge& bridge;
  Settings settings;
  std::shared_ptr<Hub> hub = std::make_shared<Hub>();
  httplib::Server server;
  std::thread thread;
  std::atomic<bool> listenEnded{false};
  bool started = false;
  // Fixed before the first request is accepted; read-only afterwards.
  int port = 0;
  std::string key;
  std::string host;    // 127.0.0.1:N
  std::string origin;  // http://127.0.0.1:N

  void log(const std::string& line) const {
    if (settings.log)
      settings.log(line);
    else
      std::fprintf(stderr, "%s\n", line.c_str());
  }

  bool keyMatches(const std::string& candidate) const {
    return candidate.size() == key.size() && sodium_memcmp(candidate.data(), key.data(), key.size()) == 0;
  }

  // Why a request is refused, or nothing. The reasons never quote the key.
  std::optional<std::string> refusal(const httplib::Request& req) const {
    // A page on another site that resolves its own name to 127.0.0.1 (DNS
    // rebinding) still sends its own name as Host.
    if (req.get_header_value_count("Host") != 1 || req.get_header_value("Host") != host) return "Host is not " + host;
    const std::size_t origins = req.get_header_value_count("Origin");
    if (origins > 1 || (origins == 1 && req.get_header_value("Origin") != origin)) return "Origin is not " + origin;
    if (req.path == "/bridge") {
      if (req.get_header_value_count(KEY_HEADER) != 1 || !keyMatches(req.get_header_value(KEY_HEADER)))
        return std::string{"missing or wrong key"};
    } else if (req.path == "/events") {
      if (req.get_param_value_count("key") != 1 || !keyMatches(req.get_param_value("key")))
        return std::string{"missing or wrong key"};
    }
    return std::nullopt;
  }

  void routes() {
    // Checked before the body is read, so a refused caller cannot make the
    // server read or hold anything.
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      const auto reason = refusal(req);
      if (!reason) return httplib::Server::HandlerResponse::Unhandled;
      // req.path carries no query string, so never the key of /events.
      log("kovo serve: refused " + printable(req.method) + " " + printable(req.path) + ": " + *reason);
      res.status = 403;
      res.set_content("Forbidden\n", "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    });

    server.set_exception_handler([this](const httplib::Request& req, httplib::Response& res, std::exception_ptr error) {
      std::string what = "unknown failure";
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        what = e.what();
      } catch (...) {
      }
      log("kovo serve: failed " + printable(req.method) + " " + printable(req.path) + ": " + what);
      res.status = 500;
      res.set_content("The till could not answer this request.\n", "text/plain");
    });

    server.Post("/bridge", [this](const httplib::Request& req, httplib::Response& res) { call(req, res); });
    server.Get("/events", [this](const httplib::Request&, httplib::Response& res) { events(res); });
    server.Get("/.*", [](const httplib::Request& req, httplib::Response& res) { asset(req, res); });
  }

  void call(const httplib::Request& req, httplib::Response& res) {
    auto pending = std::make_shared<PendingCall>();
    bridge.handle(req.body, [hub = hub, pending](std::string reply) {
      {
        std::lock_guard lock{hub->mutex};
        pending->reply = std::move(reply);
      }
      hub->wake.notify_all();
    });
    std::unique_lock lock{hub->mutex};
    hub->wake.wait_for(lock, settings.replyWait, [&] { return pending->reply || hub->stopping; });
    if (pending->reply) {
      res.set_content(std::move(*pending->reply), "application/json");
    } else if (hub->stopping) {
      res.status = 503;
      res.set_content(unansweredReply(req.body, "The till is shutting down."), "application/json");
    } else {
      res.status = 504;
      res.set_content(unansweredReply(req.body, "The till did not answer in time."), "application/json");
    }
  }

  void events(httplib::Response& res) {
    auto stream = std::make_shared<Stream>();
    auto subscription = std::make_shared<Subscription>(bridge, hub, stream);
    res.set_header("Cache-Control", "no-cache");
    res.set_chunked_content_provider(
        "text/event-stream",
        [hub = hub, stream, subscription, heartbeat = settings.heartbeat](std::size_t, httplib::DataSink& sink) {
          std::deque<std::string> events;
          bool stopping = false;
          {
            std::unique_lock lock{hub->mutex};
            hub->wake.wait_for(lock, heartbeat, [&] { return hub->stopping || !stream->pending.empty(); });
            events.swap(stream->pending);
            stopping = hub->stopping;
          }
          if (stopping) {
            sink.done();
            return true;
          }
          std::string out;
          if (events.empty()) out = ": ping\n\n";
          for (const std::string& event : events) {
            // One data line per line of the event, the way the format carries
            // a line break.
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
          }
          // A failed write means the client has gone; returning false ends
          // the response, which drops the subscription.
          return sink.write(out.data(), out.size());
        });
  }

  static void asset(const httplib::Request& req, httplib::Response& res) {
    const Asset* file = findAsset(req.path);
    if (file == nullptr) {
      res.status = 404;
      res.set_content("Not found\n", "text/plain");
      return;
    }
    const bool page = file->path == "/index.html";
    res.set_header("Cache-Control", page ? "no-cache" : "public, max-age=31536000, immutable");
    res.set_header("Vary", "Accept-Encoding");
    // A content provider with a length, not set_content: the server would
    // otherwise compress a text body again for a client that accepts br or gzip.
    if (acceptsBrotli(req.get_header_value("Accept-Encoding"))) {
      res.set_header("Content-Encoding", "br");
      const std::string_view bytes = file->brotli;
      res.set_content_provider(bytes.size(), std::string{file->mime},
                               [bytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 return sink.write(bytes.data() + offset, length);
                               });
    } else {
      auto bytes = std::make_shared<const std::string>(decompress(*file));
      res.set_content_provider(bytes->size(), std::string{file->mime},
                               [bytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 return sink.write(bytes->data() + offset, length);
                               });
    }
  }
};

ServeServer::ServeServer(Bridge& bridge) : ServeServer{bridge, Settings{}} {}

ServeServer::ServeServer(Bridge& bridge, Settings settings)
    : state_{std::make_unique<State>(bridge, std::move(settings))} {}

ServeServer::~ServeServer() { stop(); }

int ServeServer::start(int port) {
  State& s = *state_;
  if (s.started) throw std::logic_error{"the server has already been started"};
  s.started = true;
  if (sodium_init() < 0) throw std::runtime_error{"The random number source could not be started."};
  s.key = freshKey();
  // SO_REUSEADDR alone: the library's default adds SO_REUSEPORT, which would
  // let another process of this user bind the same port and take connections.
  s.server.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // Small replies on a kept-alive connection would otherwise wait out the
  // peer's delayed acknowledgement: some 40 ms a bridge call.
  s.server.set_tcp_nodelay(true);
  s.server.new_task_queue = [] { return new httplib::ThreadPool(WORKERS); };
  s.routes();
  const int bound =
      port == 0 ? s.server.bind_to_any_port(LOOPBACK) : (s.server.bind_to_port(LOOPBACK, port) ? port : -1);
  if (bound <= 0)
    throw std::runtime_error{"Could not listen on 127.0.0.1:" + std::to_string(port) + " (is the port in use?)"};
  s.port = bound;
  s.host = std::string{LOOPBACK} + ":" + std::to_string(bound);
  s.origin = "http://" + s.host;
  // The socket already listens: connections made from here on wait in its
  // backlog until the accept loop runs. The library's stop() does nothing
  // until that loop has begun, so a stop right after start would leave it
  // running for ever: wait for it (or for it to have ended at once).
  s.thread = std::thread{[&s] {
    s.server.listen_after_bind();
    s.listenEnded = true;
  }};
  while (!s.server.is_running() && !s.listenEnded) std::this_thread::sleep_for(std::chrono::microseconds{200});
  return bound;
}

void ServeServer::stop() {
  State& s = *state_;
  {
    std::lock_guard lock{s.hub->mutex};
    s.hub->stopping = true;
  }
  s.hub->wake.notify_all();
  s.server.stop();
  if (s.thread.joinable()) s.thread.join();
}

int ServeServer::port() const { return state_->port; }
const std::string& ServeServer::key() const { return state_->key; }
std::string ServeServer::address() const { return state_->origin + "/#key=" + state_->key; }

std::size_t ServeServer::openStreams() const {
  std::lock_guard lock{state_->hub->mutex};
  return state_->hub->streams;
}

namespace {

int stopPipe[2] = {-1, -1};

void onStopSignal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const auto written = ::write(stopPipe[1], &byte, 1);
  errno = saved;
}

// Waits for SIGINT or SIGTERM. A handler that writes to a pipe, rather than
// sigwait, because the app and network threads were started without those
// signals blocked and the kernel may hand the signal to any of them.
class StopSignals {
 public:
  StopSignals() {
    if (::pipe2(stopPipe, O_CLOEXEC) != 0) throw std::system_error{errno, std::generic_category(), "pipe2"};
    ::fcntl(stopPipe[1], F_SETFL, ::fcntl(stopPipe[1], F_GETFL) | O_NONBLOCK);
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, &previousInt_);
    ::sigaction(SIGTERM, &action, &previousTerm_);
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    ::pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
  }
  ~StopSignals() {
    ::sigaction(SIGINT, &previousInt_, nullptr);
    ::sigaction(SIGTERM, &previousTerm_, nullptr);
    ::close(stopPipe[0]);
    ::close(stopPipe[1]);
    stopPipe[0] = stopPipe[1] = -1;
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  void wait() {
    char byte = 0;
    while (::read(stopPipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
  }

 private:
  struct sigaction previousInt_ {};
  struct sigaction previousTerm_ {};
};

// xdg-open through an argument vector (no shell sees the address); its own
// output goes to standard error so standard output keeps only the address.
void openInBrowser(const std::string& address) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  std::string program = "xdg-open";
  std::string argument = address;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  const int failed = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    std::fprintf(stderr, "kovo serve: could not start xdg-open (%s); open the address yourself.\n",
                 std::strerror(failed));
    return;
  }
  std::thread{[pid] {
    int status = 0;
    if (::waitpid(pid, &status, 0) == pid && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
      std::fprintf(stderr, "kovo serve: xdg-open could not open a browser; open the address yourself.\n");
  }}.detach();
}

}  // namespace

int runServe(HostRuntime& runtime, const ServeOptions& options) {
  ServeServer server{runtime.bridge()};
  // Installed before the address is printed, so a stop asked for at once is
  // not lost.
  StopSignals signals;
  int port = 0;
  try {
    port = server.start(options.port);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kovo serve: %s\n", e.what());
    return 1;
  }
  std::cout << server.address() << std::endl;
  // No window to raise: say where the till already is (without the key).
  runtime.setActivator([port] {
    std::fprintf(stderr,
                 "kovo serve: another launch asked for this till; it is served at http://127.0.0.1:%d/ "
                 "(open the address printed at start)\n",
                 port);
  });
  if (options.open) openInBrowser(server.address());
  signals.wait();
  runtime.setActivator(nullptr);
  server.stop();
  return 0;
}

}  // namespace kovo::host
