// kovo-standin under a large account: how long the scale seed takes, and how
// fast a device can pull the whole mirror page by page as a client does.
// Usage: bench_standin [N] (items; default 100000, so 50 000 customers and 200 000 bills).
#include <httplib.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "bench/bench_util.h"
#include "tests/fakes/standin_process.h"

int main(int argc, char** argv) {
  using kovo::bench::figure;
  using nlohmann::json;
  const long n = argc > 1 ? std::stol(argv[1]) : 100000;

  kovo::testing::StandinOptions options;
  options.seed = "scale:" + std::to_string(n);
  std::unique_ptr<kovo::testing::StandinProcess> server;
  // From launch to the listening line: start-up is a few milliseconds, the rest is the seed.
  const double seedSeconds =
      kovo::bench::secondsOf([&] { server = std::make_unique<kovo::testing::StandinProcess>(options); });

  const json login = server->call("POST", "/auth/login", {{"email", "owner@demo.test"}, {"password", options.demoPassword}});
  const std::string token = login["body"].value("token", "");
  const std::string device =
      server->call("POST", "/sync/devices", {{"label", "bench"}, {"platform", "linux"}}, token)["body"].value("deviceId", "");
  if (token.empty() || device.empty()) throw std::runtime_error{"could not sign in and register"};

  httplib::Client client{"127.0.0.1", server->port()};
  client.set_read_timeout(std::chrono::seconds{60});
  const httplib::Headers headers{{"X-Client", "native"}, {"Authorization", "Bearer " + token}};
  std::size_t rows = 0;
  std::size_t pages = 0;
  const double pullSeconds = kovo::bench::secondsOf([&] {
    std::string cursor;
    for (;;) {
      std::string path = "/api/v1/sync/pull?deviceId=" + device;
      if (!cursor.empty()) path += "&since=" + cursor;
      auto res = client.Get(path, headers);
      if (!res || res->status != 200) throw std::runtime_error{"pull failed"};
      const json page = json::parse(res->body);
      for (const auto& [entity, list] : page["entities"].items()) rows += list.size();
      ++pages;
      cursor = page["cursor"].get<std::string>();
      if (!page["more"].get<bool>()) break;
    }
  });
  std::printf("pulled %zu rows in %zu pages\n", rows, pages);
  figure("standin_seed_s", seedSeconds, "s");
  figure("standin_pull_rows_per_s", static_cast<double>(rows) / pullSeconds, "rows/s");
  figure("standin_pull_pages_per_s", static_cast<double>(pages) / pullSeconds, "pages/s");
  return 0;
}
