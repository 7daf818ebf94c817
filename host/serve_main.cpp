// `kovo serve`: the server started for the till's bridge, the address printed,
// the browser opened on request, and a stop on SIGINT or SIGTERM.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <system_error>
#include <thread>

#include "host/bridge.h"
#include "host/runtime.h"
#include "host/serve.h"

extern char** environ;

namespace kovo::host {

BridgePort BridgePort::of(Bridge& bridge) {
  return {[&bridge](std::string request, std::function<void(std::string)> reply) {
            bridge.handle(std::move(request), std::move(reply));
          },
          [&bridge](std::function<void(const std::string&)> sink) { return bridge.addEventSink(std::move(sink)); },
          [&bridge](int id) { bridge.removeEventSink(id); }};
}

ServeServer::ServeServer(Bridge& bridge) : ServeServer{BridgePort::of(bridge), Settings{}} {}
ServeServer::ServeServer(Bridge& bridge, Settings settings) : ServeServer{BridgePort::of(bridge), std::move(settings)} {}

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
  // The address handed to another program is in every local user's view of
  // its arguments: it carries a one-time code, not the key.
  if (options.open) openInBrowser(server.openingAddress());
  signals.wait();
  runtime.setActivator(nullptr);
  server.stop();
  return 0;
}

}  // namespace kovo::host
