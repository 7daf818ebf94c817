// Driving the native window from tests and the benchmark: script results
// from a web view, polling a page until it is ready, and child processes
// whose output is read line by line.
#pragma once

#include <fcntl.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/main_window_gtk.h"

namespace kovo::host::windowtest {

using Json = nlohmann::json;
using namespace std::chrono_literals;

inline constexpr auto DRIVER_WAIT = 60s;  // a cold web process on a loaded machine is slow

// Evaluates `script` in `view`; `done` gets the value when it is a string.
inline void evalJs(WebKitWebView* view, const std::string& script,
                   std::function<void(std::optional<std::string>)> done) {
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
  static void start(std::function<WebKitWebView*()> view, std::string expression,
                    std::function<bool(const Json&)> ready, std::function<void(Json)> finish) {
    auto* poll = new Poll{std::move(view), "JSON.stringify(" + expression + ")", std::move(ready), std::move(finish)};
    poll->deadline_ = std::chrono::steady_clock::now() + DRIVER_WAIT;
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

// Closes the main window the way a person does (the window manager's close).
inline void closeMainWindow() {
  if (WebKitWebView* view = gtk::viewForLabel("main"))
    gtk_window_close(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))));
}

inline WebKitWebView* mainView() { return gtk::viewForLabel("main"); }

// A command run with this process's display, in a process group of its own
// (its web processes go with it); stdout and stderr are read together. It is
// stopped (SIGTERM, then SIGKILL) when the object goes.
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
    const auto deadline = std::chrono::steady_clock::now() + DRIVER_WAIT;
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

}  // namespace kovo::host::windowtest
