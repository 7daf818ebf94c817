// One till's core for integration tests: its own database, a virtual clock,
// the API client over the real curl transport scoped to `origin`, and the
// sync engine, with the loop driven from the test's thread.
#pragma once

#include <memory>
#include <string>

#include "core/net/api.h"
#include "core/net/curl_transport.h"
#include "core/sync/engine.h"
#include "tests/fakes/loop_driver.h"
#include "tests/fakes/temp_dir.h"
#include "tests/fakes/virtual_clock.h"

namespace kovo::testing {

struct Till {
  explicit Till(const std::string& origin) {
    database.configureDb(openSqlite(dir.path() / "data"));
    api = std::make_unique<ApiClient>(database, clock, apiBaseOf(origin),
                                      std::make_unique<SodiumSecretBox>(keyFromFile(dir.path() / "token.key")));
    api->configureHttp(std::make_shared<CurlTransport>(io, HttpScope{origin}));
    api->setAuthFailureHandler([this] { ++authFailures; });
    engine = std::make_unique<SyncEngine>(database, *api, clock);
  }

  template <class T>
  T run(asio::awaitable<T> work) {
    return drive(io, std::move(work));
  }
  // The failure of `work` as "Kind: message (status)", or "no failure".
  template <class T>
  std::string failureOf(asio::awaitable<T> work) {
    try {
      run(std::move(work));
    } catch (const OfflineError& e) {
      return std::string{"OfflineError: "} + e.what();
    } catch (const ApiError& e) {
      return std::string{"ApiError: "} + e.what() + " (" + std::to_string(e.status()) + ")";
    }
    return "no failure";
  }

  // Signs in and registers this till as a device; gives the device id.
  std::string signInAndRegister(const std::string& email, const std::string& password) {
    nlohmann::json login{{"email", email}, {"password", password}};
    const nlohmann::json session = run(api->post("/auth/login", std::move(login)));
    api->setToken(session.at("token").get<std::string>());
    nlohmann::json device{{"label", "Windows till"}, {"platform", "windows"}};
    const nlohmann::json registered = run(api->post("/sync/devices", std::move(device)));
    return registered.at("deviceId").get<std::string>();
  }

  // A cycle's own bound of real time is raised for the benchmarks' largest
  // accounts, whose last cycle builds the search index over millions of rows.
  SyncOutcome sync(const std::string& deviceId, std::chrono::seconds limit = std::chrono::seconds{30}) {
    return drive(io, engine->runSync(deviceId), limit);
  }
  SqliteConnection& db() { return database.getDb(); }
  std::int64_t count(const std::string& table) {
    return *db().getFirst("SELECT COUNT(*) AS n FROM " + table + ";")->integer("n");
  }

  TempDir dir;
  Database database;
  asio::io_context io;
  VirtualClock clock{io};
  std::unique_ptr<ApiClient> api;
  std::unique_ptr<SyncEngine> engine;
  int authFailures = 0;
};

}  // namespace kovo::testing
