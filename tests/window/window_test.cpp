// The native window on a virtual display: the bridge answers only the local
// document's own calls, windows by label behave, web data survives a restart,
// and the real `kovo` brings the session and a bridge call to its document.
// Run under tests/xvfb_run.sh (CTest does).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/app/loop.h"
#include "host/bridge.h"
#include "host/main_window_gtk.h"
#include "host/runtime.h"
#include "tests/fakes/standin_process.h"
#include "tests/fakes/temp_dir.h"

namespace kovo::host {
namespace {

using Json = nlohmann::json;
using gtk::LocalFile;
using gtk::WindowOptions;
using namespace std::chrono_literals;

constexpr auto WAIT = 30s;  // a cold web process under a loaded CI machine is slow

std::string selfExe;

// A loopback HTTP server on a free port: the "other origin" pages.
class PageServer {
 public:
  PageServer() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    // Bound and listening already: connections wait in the backlog.
    thread_ = std::thread{[this] { server_.listen_after_bind(); }};
  }
  ~PageServer() {
    server_.stop();
    thread_.join();
  }
  void page(const std::string& path, std::string html) {
    server_.Get(path, [html = std::move(html)](const httplib::Request&, httplib::Response& res) {
      res.set_content(html, "text/html; charset=utf-8");
    });
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// Evaluates `script` in `view`; `done` gets the value when it is a string.
void evalJs(WebKitWebView* view, const std::string& script, std::function<void(std::optional<std::string>)> done) {
  using Done = std::function<void(std::optional<std::string>)>;
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Done> done{static_cast<Done*>(data)};
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        std::optional<std::string> text;
        if (value && jsc_value_is_string(value)) {
          char* raw = jsc_value_to_string(value);
          text = raw;
          g_free(raw);
        }
        if (value) g_object_unref(value);
        (*done)(text);
      },
      new Done{std::move(done)});
}

// Reads `JSON.stringify(expression)` from a view every 50 ms until `ready`
// holds for it or the time runs out; then calls `finish` once (null on time-out).
class Poll {
 public:
  static void start(std::function<WebKitWebView*()> view, std::string expression, std::function<bool(const Json&)> ready,
                    std::function<void(Json)> finish) {
    auto* poll = new Poll{std::move(view), "JSON.stringify(" + expression + ")", std::move(ready), std::move(finish)};
    poll->deadline_ = std::chrono::steady_clock::now() + WAIT;
    g_timeout_add(50, &Poll::tick, poll);
  }

 private:
  Poll(std::function<WebKitWebView*()> view, std::string script, std::function<bool(const Json&)> ready,
       std::function<void(Json)> finish)
      : view_{std::move(view)}, script_{std::move(script)}, ready_{std::move(ready)}, finish_{std::move(finish)} {}

  static gboolean tick(gpointer data) {
    auto* self = static_cast<Poll*>(data);
    if (self->finished_) {
      delete self;
      return G_SOURCE_REMOVE;
    }
    if (std::chrono::steady_clock::now() > self->deadline_) {
      self->finish(nullptr);
      return G_SOURCE_CONTINUE;  // deleted on the next tick
    }
    WebKitWebView* view = self->view_();
    if (self->inFlight_ || !view) return G_SOURCE_CONTINUE;
    self->inFlight_ = true;
    evalJs(view, self->script_, [self](std::optional<std::string> text) {
      self->inFlight_ = false;
      if (self->finished_ || !text) return;
      Json value = Json::parse(*text, nullptr, false);
      if (!value.is_discarded() && self->ready_(value)) self->finish(std::move(value));
    });
    return G_SOURCE_CONTINUE;
  }

  void finish(Json value) {
    finished_ = true;
    finish_(std::move(value));
  }

  std::function<WebKitWebView*()> view_;
  std::string script_;
  std::function<bool(const Json&)> ready_;
  std::function<void(Json)> finish_;
  std::chrono::steady_clock::time_point deadline_;
  bool inFlight_ = false;
  bool finished_ = false;
};

void closeMainWindow() {
  if (WebKitWebView* view = gtk::viewForLabel("main")) gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(view)));
}

WebKitWebView* mainView() { return gtk::viewForLabel("main"); }

// A till stand-in for the window: a bridge whose one method records who
// called it, on a real app loop.
struct Harness {
  testing::TempDir data;
  AppLoop loop;
  std::mutex mutex;
  std::vector<std::string> callers;  // params.from of every call that reached the core
  std::unique_ptr<Bridge> bridge;
  std::unique_ptr<HostRuntime> runtime;

  Harness() {
    BridgeRegistry registry;
    registry.add("app.info", [this](Json params) -> asio::awaitable<Json> {
      {
        std::lock_guard lock{mutex};
        callers.push_back(params.value("from", std::string{"?"}));
      }
      co_return Json{{"mode", "window"}};
    });
    bridge = std::make_unique<Bridge>(loop.context().get_executor(), std::move(registry));
    HostConfig config{data.path(), "http://127.0.0.1:1", "https://pay.example"};
    runtime = std::make_unique<HostRuntime>(config, *bridge);
    loop.start();
  }
  ~Harness() { loop.stop(); }

  std::vector<std::string> calls() {
    std::lock_guard lock{mutex};
    return callers;
  }
};

WindowOptions document(std::string indexHtml) {
  WindowOptions options;
  options.files = [html = std::move(indexHtml)](std::string_view path) -> std::optional<LocalFile> {
    if (path == "/" || path == "/index.html") return LocalFile{html, "text/html; charset=utf-8"};
    return std::nullopt;
  };
  return options;
}

// The local document sends refused messages of every kind first (its own
// without and with a wrong secret, one not as text), then its own call once
// the framed page has reported and posted its attempts.
constexpr const char* SECRET_DOCUMENT = R"html(<!doctype html>
<html><head><meta charset="utf-8"></head><body>
<script>
const results = window.results = {replies: [], events: [], frame: null};
window.__kovoReceive = (m) => (m && m.event ? results.events : results.replies).push(m);
const handler = window.webkit.messageHandlers.kovo;
const secret = window.__kovoBridge && window.__kovoBridge.secret;
results.secretLength = secret ? secret.length : 0;
const send = (m) => handler.postMessage(JSON.stringify(m));
const call = (id, extra) => Object.assign({id, method: "app.info", params: {from: id}}, extra);
send(call("top-without"));
send(call("top-wrong", {secret: "0".repeat(64)}));
send(call("top-longer", {secret: secret + "0"}));
send(call("top-number", {secret: 7}));
handler.postMessage(call("top-not-text", {secret}));
handler.postMessage("not json");
window.addEventListener("message", (e) => {
  if (!e.data || !e.data.frameReport) return;
  results.frame = e.data.frameReport;
  results.frameSawSecret = JSON.stringify(e.data.frameReport).includes(secret);
  send(call("own", {secret}));
});
fetch("/assets/missing.js").then((r) => (results.missingStatus = r.status));
</script>
<iframe src="FRAME_URL"></iframe>
</body></html>)html";

// A page of another origin framed in the local document.
constexpr const char* FRAMED_PAGE = R"html(<!doctype html><script>
const report = {};
try {
  const b = top.__kovoBridge;
  report.topBridge = b === undefined ? "undefined" : JSON.stringify(b);
} catch (e) {
  report.topBridge = "blocked:" + e.name;
}
report.ownBridge = typeof window.__kovoBridge;
const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kovo;
report.hasHandler = !!h;
if (h) {
  h.postMessage(JSON.stringify({secret: "0".repeat(64), id: "frame-guess", method: "app.info", params: {from: "frame-guess"}}));
  h.postMessage(JSON.stringify({id: "frame-without", method: "app.info", params: {from: "frame-without"}}));
}
parent.postMessage({frameReport: report}, "*");
</script>)html";

TEST(NativeWindow, BridgeAnswersOnlyTheLocalDocumentsOwnCalls) {
  PageServer pages;
  pages.page("/frame", FRAMED_PAGE);
  Harness harness;
  std::string html = SECRET_DOCUMENT;
  html.replace(html.find("FRAME_URL"), 9, pages.origin() + "/frame");
  WindowOptions options = document(html);

  Json results;
  Bridge& bridge = *harness.bridge;
  options.onStarted = [&](WebKitWebView*) {
    // First the reply to the document's own call, then an event pushed by the core.
    Poll::start(
        mainView, "window.results",
        [](const Json& r) {
          return r.is_object() && !r["replies"].empty() && r.contains("missingStatus");
        },
        [&](Json r) {
          if (r.is_null()) return closeMainWindow();
          bridge.emit("session", Json{{"marker", 7}});
          Poll::start(
              mainView, "window.results", [](const Json& r) { return r.is_object() && !r["events"].empty(); },
              [&](Json r) {
                results = std::move(r);
                closeMainWindow();
              });
        });
  };
  ASSERT_EQ(gtk::runMainWindowWith(*harness.runtime, std::move(options)), 0);
  ASSERT_TRUE(results.is_object()) << "the document never got its reply and the event";

  EXPECT_EQ(results["secretLength"], 64);
  // Only the document's own call reached the core and was answered.
  EXPECT_EQ(harness.calls(), std::vector<std::string>{"own"});
  ASSERT_EQ(results["replies"].size(), 1u) << results.dump();
  EXPECT_EQ(results["replies"][0], (Json{{"id", "own"}, {"result", {{"mode", "window"}}}}));
  EXPECT_EQ(results["events"], Json::array({{{"event", "session"}, {"data", {{"marker", 7}}}}}));

  // The framed page of another origin loaded, could not read the secret,
  // has none of its own, and did reach the handler (so its posts were tried).
  const Json& frame = results["frame"];
  ASSERT_TRUE(frame.is_object()) << "the framed loopback page did not load: " << results.dump();
  EXPECT_EQ(frame["topBridge"], "blocked:SecurityError");
  EXPECT_EQ(frame["ownBridge"], "undefined");
  EXPECT_EQ(frame["hasHandler"], true);
  EXPECT_EQ(results["frameSawSecret"], false);

  // The local origin answers a file it does not have with a 404.
  EXPECT_EQ(results["missingStatus"], 404);
}

WindowSpec spec(std::string label, std::string url = "") {
  WindowSpec out;
  out.label = std::move(label);
  out.url = std::move(url);
  out.title = "Window " + out.label;
  out.width = 900;
  out.height = 700;
  return out;
}

// Should the main frame ever show a page of another origin, that page gets
// neither the secret nor the core's events.
TEST(NativeWindow, AForeignPageInTheMainFrameGetsNoSecretAndNoEvents) {
  PageServer pages;
  pages.page("/elsewhere", R"html(<!doctype html><script>
    window.report = {bridge: typeof window.__kovoBridge, got: []};
    window.__kovoReceive = (m) => window.report.got.push(m);
  </script>)html");
  Harness harness;
  WindowOptions options =
      document("<!doctype html><script>location.href = '" + pages.origin() + "/elsewhere';</script>");
  Json report;
  Bridge& bridge = *harness.bridge;
  options.onStarted = [&](WebKitWebView*) {
    Poll::start(
        mainView, "window.report || null", [](const Json& r) { return r.is_object(); },
        [&](Json r) {
          if (r.is_null()) return closeMainWindow();
          bridge.emit("session", Json{{"marker", 1}});
          // Events are delivered within a loop turn or two; give them ample time to (not) arrive.
          Poll::start(
              mainView, "window.report", [started = std::chrono::steady_clock::now()](const Json&) {
                return std::chrono::steady_clock::now() - started > 500ms;
              },
              [&](Json r) {
                report = std::move(r);
                closeMainWindow();
              });
        });
  };
  ASSERT_EQ(gtk::runMainWindowWith(*harness.runtime, std::move(options)), 0);
  EXPECT_EQ(report, (Json{{"bridge", "undefined"}, {"got", Json::array()}}));
}

// One window operation from another thread, as the bridge makes it.
WindowResult perform(WindowHost& host, WindowHost::Verb verb, WindowSpec spec) {
  auto promise = std::make_shared<std::promise<WindowResult>>();
  auto result = promise->get_future();
  host.perform(verb, std::move(spec), [promise](WindowResult r) { promise->set_value(std::move(r)); });
  if (result.wait_for(WAIT) != std::future_status::ready) {
    WindowResult late;
    late.error = "no answer";
    return late;
  }
  return result.get();
}

// Reads a string from a window's page on the window thread, from another thread.
std::optional<std::string> readPage(const std::string& label, const std::string& script) {
  auto promise = std::make_shared<std::promise<std::optional<std::string>>>();
  auto result = promise->get_future();
  struct Ask {
    std::string label, script;
    std::shared_ptr<std::promise<std::optional<std::string>>> promise;
  };
  g_idle_add(
      [](gpointer data) -> gboolean {
        std::unique_ptr<Ask> ask{static_cast<Ask*>(data)};
        WebKitWebView* view = gtk::viewForLabel(ask->label);
        if (!view) {
          ask->promise->set_value(std::nullopt);
        } else {
          evalJs(view, ask->script, [promise = ask->promise](std::optional<std::string> t) { promise->set_value(t); });
        }
        return G_SOURCE_REMOVE;
      },
      new Ask{label, script, promise});
  if (result.wait_for(WAIT) != std::future_status::ready) return std::nullopt;
  return result.get();
}

TEST(NativeWindow, WindowsByLabel) {
  PageServer pages;
  pages.page("/remote",
             "<!doctype html><script>window.report = typeof window.__kovoBridge + ',' + typeof (window.webkit && "
             "window.webkit.messageHandlers && window.webkit.messageHandlers.kovo);</script>");
  const std::string remote = pages.origin() + "/remote";
  Harness harness;
  WindowOptions options = document("<!doctype html><p>till</p>");

  using Verb = WindowHost::Verb;
  struct Row {
    Verb verb;
    std::string label;
    std::string url;
    bool fails;
    bool exists;  // what find answers, or whether the window is there afterwards
  };
  const std::vector<Row> rows = {
      {Verb::Find, "main", "", false, true},
      {Verb::Find, "full", "", false, false},
      {Verb::Open, "full", remote, false, true},
      {Verb::Open, "full", remote, true, true},  // a label names one window
      {Verb::Find, "full", "", false, true},
      {Verb::Show, "full", "", false, true},
      {Verb::Focus, "full", "", false, true},
      {Verb::Focus, "main", "", false, true},
      {Verb::Show, "update", "", true, false},
      {Verb::Focus, "update", "", true, false},
      {Verb::Close, "update", "", true, false},
      {Verb::Open, "update", "file:///etc/passwd", true, false},
      {Verb::Open, "update", "kovo://app/index.html", true, false},
      {Verb::Open, "update", "not an address", true, false},
      {Verb::Find, "update", "", false, false},
      {Verb::Open, "main", remote, true, true},
      {Verb::Close, "main", "", true, true},
      {Verb::Find, "main", "", false, true},
      {Verb::Open, "checkout", remote, false, true},
      {Verb::Close, "checkout", "", false, false},
      {Verb::Find, "checkout", "", false, false},
      {Verb::Open, "checkout", remote, false, true},  // the label is free again
  };

  std::vector<std::string> failures;
  std::optional<std::string> remoteReport;
  WindowHost* host = nullptr;
  std::thread driver;
  options.onStarted = [&](WebKitWebView*) {
    host = harness.runtime->windowHost();
    driver = std::thread{[&] {
      for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        const WindowResult result = perform(*host, row.verb, spec(row.label, row.url));
        const WindowResult found = perform(*host, Verb::Find, spec(row.label));
        if (result.error.has_value() != row.fails || found.exists != row.exists) {
          failures.push_back("row " + std::to_string(i) + " (" + row.label + "): error=" +
                             result.error.value_or("none") + ", exists=" + std::to_string(found.exists));
        }
      }
      // A page in a window by label has no bridge and no secret.
      for (int tries = 0; tries < 600 && !remoteReport; ++tries) {
        remoteReport = readPage("full", "window.report");
        if (!remoteReport) std::this_thread::sleep_for(50ms);
      }
      // Closing the main window ends the loop although "full" and "checkout" are open.
      g_idle_add(
          [](gpointer) -> gboolean {
            closeMainWindow();
            return G_SOURCE_REMOVE;
          },
          nullptr);
    }};
  };
  const int code = gtk::runMainWindowWith(*harness.runtime, std::move(options));
  if (driver.joinable()) driver.join();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(failures, std::vector<std::string>{});
  EXPECT_EQ(remoteReport, "undefined,undefined");

  // After the loop the runtime has no window host, and one read before still answers.
  EXPECT_EQ(harness.runtime->windowHost(), nullptr);
  ASSERT_NE(host, nullptr);
  const WindowResult late = perform(*host, Verb::Open, spec("full", remote));
  EXPECT_TRUE(late.error.has_value());
}

// The child: loads a document that reads a localStorage value and sets it,
// prints what it read, then leaves the way `kovo` does (std::_Exit right
// after the window loop).
int storageChild(const std::string& dataDir) {
  AppLoop loop;
  Bridge bridge{loop.context().get_executor(), BridgeRegistry{}};
  HostRuntime runtime{HostConfig{dataDir, "http://127.0.0.1:1", "https://pay.example"}, bridge};
  loop.start();
  WindowOptions options = document(R"html(<!doctype html><script>
    window.results = {had: localStorage.getItem("kovo.test.kept")};
    localStorage.setItem("kovo.test.kept", "kept");
    window.results.set = true;
  </script>)html");
  std::string had = "(never read)";
  options.onStarted = [&](WebKitWebView*) {
    Poll::start(
        mainView, "window.results", [](const Json& r) { return r.is_object() && r.contains("set"); },
        [&](Json r) {
          if (r.is_object()) had = r["had"].is_null() ? "null" : r["had"].dump();
          // A person closes the window a moment after the change, not at once.
          g_timeout_add(
              1000,
              [](gpointer) -> gboolean {
                closeMainWindow();
                return G_SOURCE_REMOVE;
              },
              nullptr);
        });
  };
  const int code = gtk::runMainWindowWith(runtime, std::move(options));
  std::printf("had=%s\n", had.c_str());
  std::fflush(nullptr);
  std::_Exit(code);
}

// Runs a command with the test's display; gives its stdout and stderr
// together, one line at a time, to `line` until it returns true, the command
// ends or the time runs out. The command is killed afterwards.
struct Child {
  pid_t pid = -1;
  int fd = -1;

  explicit Child(std::vector<std::string> args, std::vector<std::string> env = {}) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error{"pipe failed"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(1);
      setpgid(0, 0);  // its web processes go with it
      for (auto& e : env) putenv(e.data());
      dup2(out[1], STDOUT_FILENO);
      dup2(out[1], STDERR_FILENO);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    fd = out[0];
  }

  // Lines until `enough` says so; false when the child ended or time ran out first.
  bool readLines(const std::function<bool(const std::string&)>& enough, std::string& all) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + WAIT;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buffer[4096];
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) return false;
      for (ssize_t i = 0; i < n; ++i) {
        if (buffer[i] != '\n') {
          line += buffer[i];
          continue;
        }
        all += line + "\n";
        if (enough(line)) return true;
        line.clear();
      }
    }
    return false;
  }

  int wait() {
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    return status;
  }

  ~Child() {
    if (pid > 0) {
      kill(-pid, SIGTERM);
      const auto deadline = std::chrono::steady_clock::now() + 5s;
      while (waitpid(pid, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
          kill(-pid, SIGKILL);
          waitpid(pid, nullptr, 0);
          break;
        }
        std::this_thread::sleep_for(20ms);
      }
    }
    if (fd >= 0) close(fd);
  }
};

TEST(NativeWindow, LocalStorageSurvivesARestart) {
  testing::TempDir data;
  std::vector<std::string> seen;
  for (int run = 0; run < 2; ++run) {
    Child child{{selfExe, "--storage-child", data.path().string()}};
    std::string all, had;
    child.readLines(
        [&](const std::string& line) {
          if (line.rfind("had=", 0) != 0) return false;
          had = line.substr(4);
          return true;
        },
        all);
    EXPECT_EQ(WEXITSTATUS(child.wait()), 0) << all;
    seen.push_back(had);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"null", "\"kept\""}));
  EXPECT_TRUE(std::filesystem::is_directory(data.path() / "webview"));
}

TEST(NativeWindow, KovoShowsTheSessionAndAnswersTheBridge) {
  testing::StandinProcess standin;
  testing::TempDir data, config;
  Child kovo{{KOVO_BIN, "--data-dir", data.path().string(), "--service-origin", standin.origin()},
             {"XDG_CONFIG_HOME=" + config.path().string()}};
  bool sessionReady = false, bridgeOk = false;
  std::string all;
  kovo.readLines(
      [&](const std::string& line) {
        const auto session = line.find("[kovo] session ");
        if (session != std::string::npos) {
          const Json record = Json::parse(line.substr(session + 15), nullptr, false);
          if (record.is_object() && record.value("ready", false) && record.contains("online")) sessionReady = true;
        }
        if (line.find("[kovo] bridge ok") != std::string::npos) bridgeOk = true;
        return sessionReady && bridgeOk;
      },
      all);
  EXPECT_TRUE(sessionReady) << all;
  EXPECT_TRUE(bridgeOk) << all;
  EXPECT_EQ(all.find("refused a bridge message"), std::string::npos) << all;
}

}  // namespace
}  // namespace kovo::host

int main(int argc, char** argv) {
  kovo::host::selfExe = std::filesystem::canonical("/proc/self/exe").string();
  if (argc == 3 && std::string{argv[1]} == "--storage-child") return kovo::host::storageChild(argv[2]);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
