// The native window on a virtual display: the bridge answers only the local
// document's own calls, framed service pages sign in, the document survives
// its web process and guards its own closing, windows by label behave, web
// data survives a restart, and the real `kovo` brings the session and a
// bridge call to its document. Run under tests/xvfb_run.sh (CTest does).
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "core/app/loop.h"
#include "host/bridge.h"
#include "host/main_window_gtk.h"
#include "host/runtime.h"
#include "tests/fakes/standin_process.h"
#include "tests/fakes/temp_dir.h"
#include "tests/window/window_driver.h"

// Last: Xlib defines macros (None, Success…) that other headers use as names.
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

namespace kovo::host {
namespace {

using gtk::LocalFile;
using gtk::WindowOptions;
using namespace windowtest;

constexpr auto WAIT = DRIVER_WAIT;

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
  // Answers only after `delay`, holding up the load of a page that asks.
  void slow(const std::string& path, std::chrono::milliseconds delay) {
    server_.Get(path, [delay](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(delay);
      res.set_content("", "text/plain");
    });
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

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
      const std::string from = params.value("from", std::string{"?"});
      {
        std::lock_guard lock{mutex};
        callers.push_back(from);
      }
      // A call named "slow" is answered late, after whatever the page does next.
      if (from == "slow") {
        asio::steady_timer timer{co_await asio::this_coro::executor, std::chrono::milliseconds{800}};
        co_await timer.async_wait(asio::use_awaitable);
      }
      co_return Json{{"mode", "window"}, {"from", from}};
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

WindowSpec spec(std::string label, std::string url = "") {
  WindowSpec out;
  out.label = std::move(label);
  out.url = std::move(url);
  out.title = "Window " + out.label;
  out.width = 900;
  out.height = 700;
  return out;
}

// The local document sends refused messages of every kind first (its own
// without and with a wrong secret, one not as text), then its own call once
// the framed page has reported and posted its attempts. The framed page also
// tries to close the till, which must stay open.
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
top.close();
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
        [](const Json& r) { return r.is_object() && !r["replies"].empty() && r.contains("missingStatus"); },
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
  EXPECT_EQ(results["replies"][0], (Json{{"id", "own"}, {"result", {{"mode", "window"}, {"from", "own"}}}}));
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

// A web process that dies under the document (a crash, the memory limit)
// would leave a blank window: the document is loaded again. One that dies at
// every load ends the till with an error rather than loop for ever.
TEST(NativeWindow, TheDocumentIsLoadedAgainWhenItsProcessEnds) {
  struct Case {
    std::size_t ends;  // how many loads of the document lose their process
    int code;
    std::size_t loads;
  };
  PageServer pages;
  pages.slow("/slow", 2s);  // so the process can end while the document is still loading
  for (const Case c : {Case{1, 0, 2}, Case{100, 1, 3}}) {
    Harness harness;
    WindowOptions options = document(R"html(<!doctype html><script>
      window.webkit.messageHandlers.kovo.postMessage(JSON.stringify(
          {secret: window.__kovoBridge.secret, id: 1, method: "app.info", params: {from: "load"}}));
    </script><img src=")html" + pages.origin() +
                                     "/slow\">");
    struct Watch {
      Harness* harness;
      std::size_t ends;
      std::size_t ended = 0;
      std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + WAIT;
    } watch{&harness, c.ends};
    options.onStarted = [&](WebKitWebView*) {
      g_timeout_add(
          20,
          [](gpointer data) -> gboolean {
            auto* w = static_cast<Watch*>(data);
            const std::size_t loads = w->harness->calls().size();
            if (loads > w->ended && w->ended < w->ends) {
              ++w->ended;
              webkit_web_view_terminate_web_process(mainView());
            } else if (loads > w->ends || std::chrono::steady_clock::now() > w->deadline) {
              closeMainWindow();
              return G_SOURCE_REMOVE;
            }
            return mainView() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
          },
          &watch);
    };
    EXPECT_EQ(gtk::runMainWindowWith(*harness.runtime, std::move(options)), c.code) << c.ends;
    EXPECT_EQ(harness.calls(), std::vector<std::string>(c.loads, "load")) << c.ends;
  }
}

// The service's hand-over inside a frame of the local document sets its
// session cookie there, and a window by label opened afterwards shares it:
// the full web app opens signed in.
TEST(NativeWindow, AFramedServicePageSignsInAndWindowsByLabelShareIt) {
  testing::StandinProcess standin;
  const Json login =
      standin.call("POST", "/auth/login", {{"email", "owner@demo.test"}, {"password", standin.options().demoPassword}});
  ASSERT_EQ(login["status"], 200) << login.dump();
  char* escaped = g_uri_escape_string(login["body"]["token"].get<std::string>().c_str(), nullptr, FALSE);
  const std::string frame = standin.origin() + "/native?next=%2Fdashboard#nt=" + escaped;
  g_free(escaped);

  Harness harness;
  // The frame loads twice: the hand-over page, then the page asked for.
  WindowOptions options = document(
      "<!doctype html><script>window.frameLoads = 0;</script>"
      "<iframe onload='window.frameLoads++' src='" +
      frame + "'></iframe>");
  std::optional<std::string> who;
  options.onStarted = [&](WebKitWebView*) {
    Poll::start(
        mainView, "window.frameLoads", [](const Json& n) { return n.is_number() && n.get<int>() >= 2; },
        [&](Json n) {
          if (n.is_null()) return closeMainWindow();
          harness.runtime->windowHost()->perform(
              WindowHost::Verb::Open, spec("full", standin.origin() + "/dashboard"), [&](WindowResult opened) {
                if (opened.error) return closeMainWindow();
                Poll::start([] { return gtk::viewForLabel("full"); },
                            "(document.getElementById('who') || {}).textContent || null",
                            [](const Json& text) { return text.is_string(); },
                            [&](Json text) {
                              if (text.is_string()) who = text.get<std::string>();
                              closeMainWindow();
                            });
              });
        });
  };
  ASSERT_EQ(gtk::runMainWindowWith(*harness.runtime, std::move(options)), 0);
  ASSERT_TRUE(who.has_value()) << "the full window did not show the page";
  EXPECT_EQ(who->rfind("Signed in as ", 0), 0u) << *who;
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
              mainView, "window.report",
              [started = std::chrono::steady_clock::now()](const Json&) {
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

// A click on the view through the X server (XTest), as the person makes one:
// WebKit lets a page hold up its unloading only after real input.
void click(WebKitWebView* view) {
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(view));
  Display* display = gdk_x11_display_get_xdisplay(gdk_window_get_display(window));
  int x = 0, y = 0;
  gdk_window_get_origin(window, &x, &y);
  XTestFakeMotionEvent(display, -1, x + 40, y + 40, CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XFlush(display);
}

// The person closing the main window lets the document's unsaved-work guard
// ask first: staying keeps the till open, leaving closes it.
TEST(NativeWindow, ClosingTheMainWindowAsksTheDocumentsGuard) {
  Harness harness;
  WindowOptions options = document(R"html(<!doctype html><body style="height:100vh"><script>
    window.clicked = false;
    addEventListener("mousedown", () => (window.clicked = true));
    addEventListener("beforeunload", (e) => { e.preventDefault(); e.returnValue = ""; });
  </script></body>)html");
  struct Guard {
    int asked = 0;
    bool stillOpenAfterStay = false;
  } guard;
  options.onStarted = [&](WebKitWebView* view) {
    g_signal_connect(view, "script-dialog",
                     G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) -> gboolean {
                       if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
                         return FALSE;
                       auto* g = static_cast<Guard*>(data);
                       // The first time the person stays, the second time they leave.
                       webkit_script_dialog_confirm_set_confirmed(dialog, ++g->asked > 1);
                       return TRUE;
                     }),
                     &guard);
    Poll::start(
        mainView, "document.readyState", [](const Json& s) { return s == "complete"; },
        [&](Json s) {
          if (s.is_null()) return closeMainWindow();
          click(mainView());
          Poll::start(
              mainView, "window.clicked", [](const Json& c) { return c == true; },
              [&](Json c) {
                if (c.is_null()) return gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(mainView())));
                closeMainWindow();  // the person stays…
                Poll::start(
                    mainView, "1", [&guard](const Json&) { return guard.asked == 1; },
                    [&](Json) {
                      guard.stillOpenAfterStay = mainView() != nullptr;
                      closeMainWindow();  // …then leaves
                    });
              });
        });
  };
  ASSERT_EQ(gtk::runMainWindowWith(*harness.runtime, std::move(options)), 0);
  EXPECT_EQ(guard.asked, 2);
  EXPECT_TRUE(guard.stillOpenAfterStay);
}

// Keys typed through the X server (XTest), as the person types them: the
// modifiers held down around the key.
void typeKey(KeySym key, std::initializer_list<KeySym> held = {}) {
  Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  for (KeySym mod : held) XTestFakeKeyEvent(display, XKeysymToKeycode(display, mod), True, CurrentTime);
  XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), True, CurrentTime);
  XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), False, CurrentTime);
  for (KeySym mod : held) XTestFakeKeyEvent(display, XKeysymToKeycode(display, mod), False, CurrentTime);
  XFlush(display);
}

// A page of another origin filling the local document, its box taking what
// is typed and reporting each key to the document.
constexpr const char* TYPING_PAGE = R"html(<!doctype html>
<body style="margin:0"><input style="width:100vw;height:100vh;border:0">
<script>
const box = document.querySelector("input");
box.addEventListener("focus", () => parent.postMessage({focused: true}, "*"));
// Control and Shift alone are the page's; only the keys they modify are counted.
box.addEventListener("keydown", (e) => e.key !== "Control" && e.key !== "Shift" && parent.postMessage({key: e.key}, "*"));
</script></body>)html";

// The shell's keys reach the document while the focus is inside a framed
// page of another origin — which otherwise gets every key, and would take
// Ctrl+K and F6 for itself.
TEST(NativeWindow, TheShellsKeysReachTheDocumentFromInsideAFramedPage) {
  PageServer pages;
  pages.page("/typing", TYPING_PAGE);
  Harness harness;
  WindowOptions options = document(
      "<!doctype html><body style='margin:0'><script>"
      "window.results = {events: [], keys: [], focused: false};"
      "window.__kovoReceive = (m) => m && m.event && results.events.push(m);"
      "addEventListener('message', (e) => { if (e.data.focused) results.focused = true;"
      " if (e.data.key) results.keys.push(e.data.key); });"
      "</script><iframe style='position:fixed;inset:0;width:100%;height:100%;border:0' src='" +
      pages.origin() + "/typing'></iframe></body>");
  Json results;
  options.onStarted = [&](WebKitWebView*) {
    // Clicked until the framed box has the focus (the frame may still be loading).
    Poll::start(
        mainView, "window.results && window.results.focused",
        [](const Json& focused) {
          if (focused != true && mainView()) click(mainView());
          return focused == true;
        },
        [&](Json focused) {
          if (focused.is_null()) return closeMainWindow();
          typeKey(XK_a);
          typeKey(XK_k, {XK_Control_L});
          typeKey(XK_F6);
          typeKey(XK_F6, {XK_Shift_L});
          typeKey(XK_K, {XK_Control_L, XK_Shift_L});
          typeKey(XK_b);
          Poll::start(
              mainView, "window.results",
              [](const Json& r) { return r["keys"].size() >= 2 && r["events"].size() >= 4; },
              [&](Json r) {
                results = std::move(r);
                closeMainWindow();
              });
        });
  };
  ASSERT_EQ(gtk::runMainWindowWith(*harness.runtime, std::move(options)), 0);
  ASSERT_TRUE(results.is_object()) << "the framed page never had the focus, or the keys never arrived";
  // The page kept its own keys and never saw the shell's.
  EXPECT_EQ(results["keys"], Json::array({"a", "b"}));
  const auto shellKey = [](const char* key) { return Json{{"event", "shellKey"}, {"data", key}}; };
  EXPECT_EQ(results["events"], Json::array({shellKey("search"), shellKey("nextRegion"), shellKey("previousRegion"),
                                            shellKey("search")}));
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
          failures.push_back("row " + std::to_string(i) + " (" + row.label +
                             "): error=" + result.error.value_or("none") + ", exists=" + std::to_string(found.exists));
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

// The child: a document that saves a file the way the screens do (a Blob and
// a link with `download`), suggesting a name with path separators in it.
int downloadChild(const std::string& dataDir) {
  AppLoop loop;
  Bridge bridge{loop.context().get_executor(), BridgeRegistry{}};
  HostRuntime runtime{HostConfig{dataDir, "http://127.0.0.1:1", "https://pay.example"}, bridge};
  loop.start();
  WindowOptions options = document(R"html(<!doctype html><body><script>
    const a = document.createElement("a");
    a.href = URL.createObjectURL(new Blob(["%PDF-1.4 kovo"], {type: "application/pdf"}));
    a.download = "../INV/0001.pdf";
    document.body.appendChild(a);
    a.click();
  </script></body>)html");
  return gtk::runMainWindowWith(runtime, std::move(options));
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

// A file the document saves lands, whole, under a plain name in the folder
// chosen (a setting stands in for the save dialog here), and nothing lands
// outside it whatever the suggested name says.
TEST(NativeWindow, AFileTheDocumentSavesLandsUnderAPlainName) {
  testing::TempDir data, downloads;
  Child child{{selfExe, "--download-child", data.path().string()},
              {"KOVO_DOWNLOAD_DIR=" + downloads.path().string()}};
  const std::filesystem::path expected = downloads.path() / "0001.pdf";
  const auto deadline = std::chrono::steady_clock::now() + WAIT;
  std::string bytes;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in{expected, std::ios::binary};
    bytes.assign(std::istreambuf_iterator<char>{in}, {});
    if (bytes == "%PDF-1.4 kovo") break;
    std::this_thread::sleep_for(std::chrono::milliseconds{100});
  }
  EXPECT_EQ(bytes, "%PDF-1.4 kovo");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator{downloads.path()})
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{expected.filename().string()});
}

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
  // The session record reaches the document as events, up to the probe
  // having found the stand-in; the document's own call comes back.
  bool sessionOnline = false, bridgeOk = false;
  std::string all;
  kovo.readLines(
      [&](const std::string& line) {
        const auto session = line.find("[kovo] session ");
        if (session != std::string::npos) {
          const Json record = Json::parse(line.substr(session + 15), nullptr, false);
          if (record.is_object() && record.value("ready", false) && record.value("online", false)) sessionOnline = true;
        }
        if (line.find("[kovo] bridge ok") != std::string::npos) bridgeOk = true;
        return sessionOnline && bridgeOk;
      },
      all);
  EXPECT_TRUE(sessionOnline) << all;
  EXPECT_TRUE(bridgeOk) << all;
  EXPECT_EQ(all.find("refused a bridge message"), std::string::npos) << all;
}

// A page that reloads while its call is in flight (Reload, or the document
// loaded again after its process ended) must not have the old page's late
// answer settle a call of the new page, even one sent under the same id.
constexpr const char* RELOADING_DOCUMENT = R"html(<!doctype html><script>
const results = window.results = {replies: [], load: location.hash === "#again" ? 2 : 1};
window.__kovoReceive = (m) => results.replies.push(m);
const send = (from) => window.webkit.messageHandlers.kovo.postMessage(
    JSON.stringify({secret: window.__kovoBridge.secret, id: 1, method: "app.info", params: {from}}));
if (results.load === 1) {
  send("slow");
  location.hash = "again";
  location.reload();
} else {
  send("after");
  setTimeout(() => (results.settled = true), 1500);
}
</script>)html";

TEST(NativeWindow, ALateReplyForTheDocumentBeforeAReloadIsDropped) {
  Harness harness;
  WindowOptions options = document(RELOADING_DOCUMENT);
  Json results;
  options.onStarted = [&](WebKitWebView*) {
    Poll::start(
        mainView, "window.results", [](const Json& r) { return r.is_object() && r.value("settled", false); },
        [&](Json r) {
          results = std::move(r);
          closeMainWindow();
        });
  };
  ASSERT_EQ(gtk::runMainWindowWith(*harness.runtime, std::move(options)), 0);
  ASSERT_TRUE(results.is_object()) << "the reloaded document never settled";
  EXPECT_EQ(harness.calls(), (std::vector<std::string>{"slow", "after"}));
  EXPECT_EQ(results["replies"], Json::array({{{"id", 1}, {"result", {{"mode", "window"}, {"from", "after"}}}}}))
      << results.dump();
}

TEST(NativeWindow, TheMainViewsMenuKeepsOnlyEditing) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  const auto menuOf = [](std::initializer_list<WebKitContextMenuAction> actions) {
    WebKitContextMenu* menu = webkit_context_menu_new();
    for (const auto action : actions) webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action(action));
    return menu;
  };
  const auto actionsOf = [](WebKitContextMenu* menu) {
    std::vector<WebKitContextMenuAction> out;
    for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next)
      out.push_back(webkit_context_menu_item_get_stock_action(static_cast<WebKitContextMenuItem*>(item->data)));
    return out;
  };
  // A text box: the editing entries stay, the page's own go.
  WebKitContextMenu* box = menuOf({WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY,
                                   WEBKIT_CONTEXT_MENU_ACTION_PASTE, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT});
  EXPECT_FALSE(gtk::trimContextMenu(box));
  EXPECT_EQ(actionsOf(box), (std::vector{WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY,
                                         WEBKIT_CONTEXT_MENU_ACTION_PASTE}));
  g_object_unref(box);
  // The page itself or a link: nothing a cashier needs, so no menu at all.
  for (auto page : {menuOf({WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
                            WEBKIT_CONTEXT_MENU_ACTION_RELOAD, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT}),
                    menuOf({WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
                            WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK})}) {
    EXPECT_TRUE(gtk::trimContextMenu(page));
    g_object_unref(page);
  }
}

}  // namespace
}  // namespace kovo::host

int main(int argc, char** argv) {
  kovo::host::selfExe = std::filesystem::canonical("/proc/self/exe").string();
  if (argc == 3 && std::string{argv[1]} == "--storage-child") return kovo::host::storageChild(argv[2]);
  if (argc == 3 && std::string{argv[1]} == "--download-child") return kovo::host::downloadChild(argv[2]);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
