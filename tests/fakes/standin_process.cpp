/*
 * Runs the server as a child process and talks to it over loopback HTTP. The constructor forks it
 * with its stdout on a pipe, reads the first line to learn the port, and throws if that line does
 * not come or does not fit. admin() and call() then open a new client to that port for each
 * request. stop() ends and reaps the child once and remembers its status; the destructor goes
 * through it before touching the data folder.
 */
#include "tests/fakes/standin_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <httplib.h>
#include <stdexcept>
#include <thread>

namespace kovo::testing {

namespace {

constexpr auto STOP_GRACE = std::chrono::seconds{5};
const std::string PREFIX = "kovo-standin listening on http://127.0.0.1:";

// Reads the child's first line, or gives up when it exits or the time runs out.
std::string firstLine(int fd, pid_t pid, std::chrono::seconds timeout) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // Waits in slices of 100 ms, so that a silent child's exit and the deadline are both noticed.
    const int ready = poll(&p, 1, 100);
    if (ready > 0) {
      char c;
      // One byte at a time, so nothing after the newline is taken from the pipe. End of file, when
      // the child closes its output, leaves the loop for the error below.
      const ssize_t n = read(fd, &c, 1);
      if (n <= 0) break;
      if (c == '\n') return line;
      line += c;
    } else if (waitpid(pid, nullptr, WNOHANG) == pid) {
      throw std::runtime_error{"kovo-standin exited before listening"};
    }
  }
  throw std::runtime_error{"kovo-standin did not announce its address (got: " + line + ")"};
}

// Gives null for an empty body and for one that is not JSON, instead of throwing, so a plain-text
// error page does not hide the status.
nlohmann::json parsed(const std::string& body) {
  if (body.empty()) return nullptr;
  nlohmann::json out = nlohmann::json::parse(body, nullptr, false);
  return out.is_discarded() ? nlohmann::json(nullptr) : out;
}

httplib::Result send(httplib::Client& client, const std::string& method, const std::string& path,
                     const httplib::Headers& headers, const nlohmann::json& body) {
  // A null body goes out as empty text, not as the word null. GET ignores the body altogether.
  const std::string text = body.is_null() ? "" : body.dump();
  if (method == "GET") return client.Get(path, headers);
  if (method == "POST") return client.Post(path, headers, text, "application/json");
  if (method == "PUT") return client.Put(path, headers, text, "application/json");
  if (method == "DELETE") return client.Delete(path, headers, text, "application/json");
  throw std::invalid_argument{"unsupported method " + method};
}

}  // namespace

StandinProcess::StandinProcess(Options options) : options_{std::move(options)} {
  if (options_.dataDir.empty()) {
    // mkdtemp writes the chosen name over the X's, so it needs a string of our own that it can
    // change.
    std::string pattern = (std::filesystem::temp_directory_path() / "kovo-standin-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error{"could not make a temporary folder"};
    dataDir_ = pattern;
  } else {
    dataDir_ = options_.dataDir;
    ownsDataDir_ = false;
  }
  int out[2];
  // Close-on-exec keeps both pipe ends out of the server; the copy that dup2 makes on its stdout
  // does not carry the flag and survives.
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error{"pipe failed"};
  // Port 0 lets the system pick a free port, which is why the port has to be read back from the
  // child's output.
  std::vector<std::string> args = {KOVO_STANDIN_BIN, "--port", "0", "--data", dataDir_.string(), "--seed",
                                   options_.seed};
  if (!options_.adminKey.empty()) args.insert(args.end(), {"--admin-key", options_.adminKey});
  if (!options_.demoPassword.empty()) args.insert(args.end(), {"--demo-password", options_.demoPassword});
  // These pointers lead into args, which must not change or go away before execv.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error{"fork failed"};
  if (pid_ == 0) {
    // The server goes with the test process, even when the test crashes.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, no signal would ever come; a changed parent id
    // shows that case.
    if (getppid() != parent) _exit(1);
    dup2(out[1], STDOUT_FILENO);
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and buffers copied from the
    // test process.
    _exit(127);
  }
  // While we held a write end too, the child's exit would never show as end of file.
  close(out[1]);
  // A constructor that throws gets no destructor call, so the cleanup has to happen here.
  try {
    const std::string line = firstLine(out[0], pid_, options_.startTimeout);
    if (line.rfind(PREFIX, 0) != 0) throw std::runtime_error{"unexpected first line: " + line};
    port_ = std::stoi(line.substr(PREFIX.size()));
  } catch (...) {
    close(out[0]);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    std::error_code ignored;
    if (ownsDataDir_) std::filesystem::remove_all(dataDir_, ignored);
    throw;
  }
  // Later lines (notes) are small; closing our end would only make the child's writes fail.
  outFd_ = out[0];
}

int StandinProcess::stop() {
  // Once reaped, the process id may belong to another process, so it must not be signalled again.
  if (status_) return *status_;
  int status = 0;
  kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + STOP_GRACE;
  bool gone = false;
  while (!gone && std::chrono::steady_clock::now() < deadline) {
    // With WNOHANG this is 0 while the child still runs, and its id once it has ended.
    gone = waitpid(pid_, &status, WNOHANG) == pid_;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds{10});
  }
  if (!gone) {
    // SIGKILL cannot be caught, so the wait without a time limit can follow.
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  status_ = status;
  if (outFd_ >= 0) close(outFd_);
  outFd_ = -1;
  return status;
}

StandinProcess::~StandinProcess() {
  // The server must be gone first, or it could still write to the folder during removal.
  stop();
  std::error_code ignored;
  if (ownsDataDir_) std::filesystem::remove_all(dataDir_, ignored);
}

std::string StandinProcess::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string StandinProcess::apiBase() const { return origin() + "/api/v1"; }

nlohmann::json StandinProcess::admin(const std::string& method, const std::string& path, const nlohmann::json& body) {
  httplib::Client client{"127.0.0.1", port_};
  client.set_read_timeout(std::chrono::seconds{30});
  // The path goes out as given, without the /api/v1 that call() puts in front.
  auto res = send(client, method, path, {{"X-Admin-Key", options_.adminKey}}, body);
  if (!res) throw std::runtime_error{"admin " + path + ": no answer (" + httplib::to_string(res.error()) + ")"};
  if (res->status < 200 || res->status > 299)
    throw std::runtime_error{"admin " + path + " answered " + std::to_string(res->status) + ": " + res->body};
  return parsed(res->body);
}

nlohmann::json StandinProcess::call(const std::string& method, const std::string& path, const nlohmann::json& body,
                                    const std::string& token) {
  httplib::Client client{"127.0.0.1", port_};
  client.set_read_timeout(std::chrono::seconds{30});
  httplib::Headers headers{{"X-Client", "native"}};
  if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
  auto res = send(client, method, "/api/v1" + path, headers, body);
  if (!res) throw std::runtime_error{method + " " + path + ": no answer (" + httplib::to_string(res.error()) + ")"};
  // An error status is a result here, not an exception: a 404 without a body gives {"status": 404,
  // "body": null}.
  return nlohmann::json{{"status", res->status}, {"body", parsed(res->body)}};
}

}  // namespace kovo::testing
