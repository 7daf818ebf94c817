// kovo-standin as a child process on a free loopback port with a fresh data
// folder, for tests that talk to the service over real HTTP. The child is
// sent SIGTERM if the thread that started it ends, so start it from the
// test's own thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace kovo::testing {

// Declared outside the class so that its defaults can serve as a default argument.
struct StandinOptions {
  std::string seed = "demo";  // "demo" or "scale:N"
  std::string adminKey = "test-admin-key";
  std::string demoPassword = "test-pass-1";
  // Empty: a fresh temporary folder, removed afterwards. Otherwise this folder, kept (to test reuse).
  std::string dataDir = "";
  // How long its listening line may take: seeding comes first, minutes for a million items.
  std::chrono::seconds startTimeout{180};
};

class StandinProcess {
 public:
  using Options = StandinOptions;

  // Starts kovo-standin --port 0 --data <fresh temp dir> and waits for its
  // listening line; throws std::runtime_error when it does not come up.
  explicit StandinProcess(Options options = {});
  // stop(), then removes the data folder when it was a temporary one.
  ~StandinProcess();
  StandinProcess(const StandinProcess&) = delete;
  StandinProcess& operator=(const StandinProcess&) = delete;

  // SIGTERM and wait (SIGKILL after a few seconds); gives the waitpid status. Later calls give the same.
  int stop();

  int port() const { return port_; }
  std::string origin() const;   // "http://127.0.0.1:<port>"
  std::string apiBase() const;  // origin() + "/api/v1"
  const Options& options() const { return options_; }
  pid_t pid() const { return pid_; }
  const std::filesystem::path& dataDir() const { return dataDir_; }

  // A call to an admin control (with the admin key); throws std::runtime_error on a non-2xx answer.
  nlohmann::json admin(const std::string& method, const std::string& path, const nlohmann::json& body = nullptr);
  // A JSON call under apiBase() with X-Client: native (and the bearer token when given);
  // gives {"status": s, "body": parsed body or null}. Throws when nothing answers.
  nlohmann::json call(const std::string& method, const std::string& path, const nlohmann::json& body = nullptr,
                      const std::string& token = "");

 private:
  Options options_;
  std::filesystem::path dataDir_;
  pid_t pid_ = -1;
  int outFd_ = -1;
  bool ownsDataDir_ = true;
  std::optional<int> status_;
  int port_ = 0;
};

}  // namespace kovo::testing
