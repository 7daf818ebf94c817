// Serve mode: the same document and bridge over loopback HTTP for any browser.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "host/runtime.h"

namespace kovo::host {

struct ServeOptions {
  int port = 0;       // 0: any free port
  bool open = false;  // open the address in the desktop's browser
};

// Binds 127.0.0.1, prints `http://127.0.0.1:N/#key=K` on stdout and serves
// until SIGINT or SIGTERM. Gives the process's exit code.
int runServe(HostRuntime& runtime, const ServeOptions& options);

// The loopback server behind runServe. Every request must name this server in
// `Host` (127.0.0.1:N) and, when it carries an `Origin`, come from this server's
// own origin; `POST /bridge` and `GET /events` also need the per-run key. The
// embedded document is served without the key: a browser keeps the key in the
// address fragment, which it never sends.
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
  };

  explicit ServeServer(Bridge& bridge);
  ServeServer(Bridge& bridge, Settings settings);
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
  // `http://127.0.0.1:N/#key=K`: the address a browser opens.
  std::string address() const;
  // Event streams whose sink is still registered with the bridge.
  std::size_t openStreams() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kovo::host
