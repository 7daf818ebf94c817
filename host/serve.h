// Serve mode: the same document and bridge over loopback HTTP for any browser.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

// No Asio here: the server is built on Boost.Asio, the core on standalone
// Asio, and the two cannot share a translation unit.
namespace kovo::host {

class Bridge;
class HostRuntime;

// What the server needs of the bridge, as plain functions.
struct BridgePort {
  std::function<void(std::string request, std::function<void(std::string reply)> reply)> handle;
  std::function<int(std::function<void(const std::string& event)> sink)> addEventSink;
  std::function<void(int id)> removeEventSink;

  static BridgePort of(Bridge& bridge);
};

struct ServeOptions {
  int port = 0;       // 0: any free port
  bool open = false;  // open the address in the desktop's browser
};

// Binds 127.0.0.1, prints `http://127.0.0.1:N/#key=K` on stdout and serves
// until SIGINT or SIGTERM. With `open`, the browser is given an address with a
// one-time code instead of the key (another user can read a process's
// arguments). Gives the process's exit code.
int runServe(HostRuntime& runtime, const ServeOptions& options);

// The loopback server behind runServe, event-driven on a thread of its own, so
// slow or idle clients hold no worker. Every request must name this server in
// `Host` (127.0.0.1:N) and, when it carries an `Origin`, come from this
// server's own origin; `POST /bridge` and `GET /events` also need the per-run
// key, and `POST /exchange` trades a one-time code for it. A refused request
// is answered and its connection closed without its body being read. A
// request head has a size limit and a deadline; a body is only as large as
// the largest call (a 15 MB file in Base64). The embedded document is served
// without the key: a browser keeps the key in the address fragment, which it
// never sends.
class ServeServer {
 public:
  using Log = std::function<void(const std::string& line)>;

  struct Settings {
    // A comment line on every quiet event stream, so a client that went away
    // is noticed (its write fails) and its sink removed.
    std::chrono::milliseconds heartbeat{std::chrono::seconds{15}};
    // How long a bridge call may take before the caller gets a failure. Core
    // calls include file uploads over a slow line, hence minutes.
    std::chrono::milliseconds replyWait{std::chrono::minutes{10}};
    // Refusals and failures, one line each; standard error when empty.
    Log log;
    // The whole request line and headers must arrive within this.
    std::chrono::milliseconds headDeadline{std::chrono::seconds{10}};
    // And a body within this once its head was taken.
    std::chrono::milliseconds bodyDeadline{std::chrono::minutes{2}};
    // How long a one-time code can still be traded for the key.
    std::chrono::milliseconds codeLifetime{std::chrono::minutes{1}};
  };

  // The request head (line and headers) and body limits.
  static constexpr std::size_t HEAD_LIMIT = 16 * 1024;
  static constexpr std::size_t BODY_LIMIT = 21 * 1024 * 1024;

  explicit ServeServer(Bridge& bridge);
  ServeServer(Bridge& bridge, Settings settings);
  ServeServer(BridgePort bridge, Settings settings);
  ~ServeServer();
  ServeServer(const ServeServer&) = delete;
  ServeServer& operator=(const ServeServer&) = delete;

  // Binds 127.0.0.1:port (0: a free port), draws a fresh key and serves on
  // threads of its own. Gives the bound port. Throws std::runtime_error when
  // the port cannot be bound. A server starts once.
  int start(int port);
  // Ends open event streams and answers waiting bridge calls with 503, then
  // stops serving and joins its threads. Safe to call more than once.
  void stop();

  int port() const;
  const std::string& key() const;
  // `http://127.0.0.1:N/#key=K`: the address a person pastes into a browser.
  std::string address() const;
  // `http://127.0.0.1:N/#code=C` with a fresh code, good for one trade of
  // the key within codeLifetime: the address handed to another program.
  std::string openingAddress();
  // Event streams whose sink is still registered with the bridge.
  std::size_t openStreams() const;

 // Opaque: what the server keeps, in the implementation alone.
  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace kovo::host
