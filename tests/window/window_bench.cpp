// Figures of the native window on a private virtual display: time from the
// start of `kovo` to the first session record in its document, the bridge's
// round trip as the document sees it, and memory once idle. Re-runs itself
// under tests/xvfb_run.sh.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/app/loop.h"
#include "host/bridge.h"
#include "host/main_window_gtk.h"
#include "host/runtime.h"
#include "tests/fakes/standin_process.h"
#include "tests/fakes/temp_dir.h"
#include "tests/window/window_driver.h"

namespace kovo::host {
namespace {

using namespace windowtest;
using Clock = std::chrono::steady_clock;

// Calls run one at a time, so each figure is the latency of a single call, not throughput. With
// 1000 sorted times, p50 is index 500 and p99 is index 990.
constexpr int CALLS = 1000;
constexpr int START_ROUNDS = 3;
constexpr auto IDLE = 5s;

void figure(const std::string& name, double value, const char* unit) {
  std::printf("figure %s %.2f %s\n", name.c_str(), value, unit);
  std::fflush(stdout);
}

// The document makes CALLS calls one after another over the raw wire, after a
// warm-up, and keeps each round trip (performance.now()).
constexpr const char* ROUND_TRIP_DOCUMENT = R"html(<!doctype html><script>
const secret = window.__kovoBridge.secret;
const handler = window.webkit.messageHandlers.kovo;
let waiting = null;
window.__kovoReceive = (m) => {
  if (waiting && m.id === waiting.id) { const done = waiting.done; waiting = null; done(m); }
};
const call = (id) => new Promise((done) => {
  waiting = {id, done};
  handler.postMessage(JSON.stringify({secret, id, method: "app.info", params: {}}));
});
(async () => {
  for (let i = 0; i < 50; i++) await call("warm" + i);
  const times = [];
  const started = performance.now();
  for (let i = 0; i < CALLS; i++) {
    const t = performance.now();
    await call("c" + i);
    times.push(performance.now() - t);
  }
  const total = performance.now() - started;
  times.sort((a, b) => a - b);
  window.results = {p50: times[Math.floor(CALLS * 0.5)], p99: times[Math.floor(CALLS * 0.99)],
                    mean: total / CALLS};
})();
</script>)html";

// Runs a real window in this process: the page times its own calls, a Poll collects the numbers
// and closes the window, and that close lets runMainWindowWith return.
void roundTrip() {
  // Declared first, so destroyed last: the handler below holds a reference to it.
  testing::TempDir data;
  AppLoop loop;
  BridgeRegistry registry;
  // The size of the real app.info answer.
  registry.add("app.info", [&data](Json) -> asio::awaitable<Json> {
    co_return Json{{"version", "1.5.9"},
                   {"serviceOrigin", "https://kovo.example"},
                   {"checkoutOrigin", "https://pay.example"},
                   {"dataDir", data.path().string()},
                   {"dbPath", (data.path() / "kovo.db").string()},
                   {"mode", "window"}};
  });
  Bridge bridge{loop.context().get_executor(), std::move(registry)};
  HostRuntime runtime{HostConfig{data.path(), "https://kovo.example", "https://pay.example"}, bridge};
  loop.start();

  std::string html = ROUND_TRIP_DOCUMENT;
  // The raw string cannot see the C++ constant, so the name is replaced in its text. Searching
  // again from the start ends because the digits put in never contain the name.
  for (auto at = html.find("CALLS"); at != std::string::npos; at = html.find("CALLS"))
    html.replace(at, 5, std::to_string(CALLS));
  gtk::WindowOptions options;
  // Holds html by reference, so html has to outlive the window loop.
  options.files = [&html](std::string_view path) -> std::optional<gtk::LocalFile> {
    if (path == "/" || path == "/index.html") return gtk::LocalFile{html, "text/html"};
    return std::nullopt;
  };
  Json results;
  options.onStarted = [&](WebKitWebView*) {
    // While the page is still measuring, `|| null` yields a JSON null, which is not an object, so
    // polling goes on. On time-out the callback gets null and still closes the window, so the loop
    // ends either way.
    Poll::start(
        mainView, "window.results || null", [](const Json& r) { return r.is_object(); },
        [&](Json r) {
          results = std::move(r);
          closeMainWindow();
        });
  };
  gtk::runMainWindowWith(runtime, std::move(options));
  loop.stop();
  if (!results.is_object()) {
    std::cerr << "the round-trip document did not finish\n";
    return;
  }
  figure("window_bridge_round_trip_p50", results["p50"].get<double>(), "ms");
  figure("window_bridge_round_trip_p99", results["p99"].get<double>(), "ms");
  figure("window_bridge_round_trip_mean", results["mean"].get<double>(), "ms");
}

// Reads one kB value from the process's status: "VmRSS:  2048 kB" gives 2048, as stol skips the
// leading blanks and stops at the unit. Gives 0 when the process is gone or has no such field.
long statusKb(pid_t pid, const std::string& field) {
  std::ifstream in{"/proc/" + std::to_string(pid) + "/status"};
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return 0;
}

// PSS splits each shared page among the processes mapping it, so values can be added over a group
// without counting shared memory twice, as RSS would.
long pssKb(pid_t pid) {
  std::ifstream in{"/proc/" + std::to_string(pid) + "/smaps_rollup"};
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Pss:", 0) == 0) return std::stol(line.substr(4));
  }
  return 0;
}

// Every process in the group `kovo` leads: itself and its web processes.
std::vector<pid_t> group(pid_t leader) {
  std::vector<pid_t> out;
  for (const auto& entry : std::filesystem::directory_iterator{"/proc"}) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process may end between the listing and this read; its text is then empty, has no ')' and
    // is skipped.
    std::ifstream in{entry.path() / "stat"};
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name sits in parentheses and may itself hold spaces or ')', so fields are
    // counted from the last one: "42 (a) b) S 1 40" leaves "S 1 40", giving group 40.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields{stat.substr(close + 2)};
    std::string state;
    long ppid = 0, pgrp = 0;
    fields >> state >> ppid >> pgrp;
    if (pgrp == leader) out.push_back(std::stoi(name));
  }
  return out;
}

void startAndMemory() {
  testing::StandinProcess standin;
  double bestStart = 1e9, bestFirstCall = 1e9;
  for (int round = 0; round < START_ROUNDS; ++round) {
    // New directories each round, so no start profits from data an earlier one left. They are
    // declared before the child, which is therefore stopped before they are removed.
    testing::TempDir data, config;
    const auto started = Clock::now();
    Child kovo{{KOVO_BIN, "--data-dir", data.path().string(), "--service-origin", standin.origin()},
               {"XDG_CONFIG_HOME=" + config.path().string()}};
    std::optional<double> toSession, firstCall;
    std::string all;
    kovo.readLines(
        [&](const std::string& line) {
          // Only the first session record counts; later ones must not move the time.
          if (!toSession && line.find("[kovo] session ") != std::string::npos)
            toSession = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
          const auto ok = line.find("[kovo] bridge ok ");
          // 17 is the length of "[kovo] bridge ok ", so stod starts at the number after it.
          if (ok != std::string::npos) firstCall = std::stod(line.substr(ok + 17));
          return toSession && firstCall;
        },
        all);
    if (!toSession) {
      std::cerr << "kovo did not show a session record:\n" << all;
      return;
    }
    // The minimum is kept because other load on the machine can only lengthen a start.
    bestStart = std::min(bestStart, *toSession);
    if (firstCall) bestFirstCall = std::min(bestFirstCall, *firstCall);
    // Earlier rounds end here and their child is stopped; only the last one stays up to be
    // measured idle.
    if (round + 1 < START_ROUNDS) continue;

    std::this_thread::sleep_for(IDLE);
    long pss = 0;
    // Child makes itself a group leader, so its pid is also the group id.
    const auto members = group(kovo.pid);
    for (pid_t pid : members) pss += pssKb(pid);
    figure("window_start_to_session", bestStart, "ms");
    figure("window_first_bridge_call", bestFirstCall, "ms");
    figure("window_idle_rss_kovo", statusKb(kovo.pid, "VmRSS") / 1024.0, "MiB");
    figure("window_idle_pss_with_web_processes", pss / 1024.0, "MiB");
    figure("window_processes", static_cast<double>(members.size()), "count");
  }
}

}  // namespace
}  // namespace kovo::host

int main(int argc, char** argv) {
  // The variable marks the second pass, already under the virtual display; without it the program
  // would re-run itself for ever.
  if (!std::getenv("KOVO_ON_XVFB")) {
    setenv("KOVO_ON_XVFB", "1", 1);
    std::vector<char*> args{const_cast<char*>(KOVO_XVFB_RUN)};
    // Resolved now, because /proc/self/exe would name another program once the script is running.
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    args.push_back(const_cast<char*>(self.c_str()));
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execv(KOVO_XVFB_RUN, args.data());
    // Reached only if execv failed, since on success it does not return.
    std::perror("xvfb_run.sh");
    return 1;
  }
  kovo::host::roundTrip();
  kovo::host::startAndMemory();
  return 0;
}
