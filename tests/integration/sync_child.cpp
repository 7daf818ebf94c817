// A till that only syncs, for the crash tests: it runs cycles against the
// service until nothing is left to push or pull, and is killed at random
// moments by the test that started it.
//   kovo_sync_child DIR ORIGIN DEVICE_ID [TOKEN]
// The database is DIR/data/kovo.db and the token key DIR/token.key, as the
// test harness lays them out.
#include <asio/io_context.hpp>
#include <filesystem>
#include <iostream>

#include "core/app/loop.h"
#include "core/net/curl_transport.h"
#include "core/sync/engine.h"
#include "core/sync/outbox.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: kovo_sync_child DIR ORIGIN DEVICE_ID [TOKEN]\n";
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  const std::string origin = argv[2];
  const std::string device = argv[3];
  asio::io_context io;
  kovo::SystemClock clock;
  kovo::Database database;
  database.configureDb(kovo::openSqlite(dir / "data"));
  kovo::ApiClient api{database, clock, kovo::apiBaseOf(origin),
                      std::make_unique<kovo::SodiumSecretBox>(kovo::keyFromFile(dir / "token.key"))};
  api.configureHttp(std::make_shared<kovo::CurlTransport>(io, kovo::HttpScope{origin}));
  if (argc > 4) api.setToken(std::string{argv[4]});
  kovo::SyncEngine engine{database, api, clock};
  for (int cycle = 0; cycle < 1000; ++cycle) {
    const kovo::SyncOutcome outcome = kovo::runToCompletion(io, engine.runSync(device));
    if (outcome.error) std::cerr << "cycle " << cycle << ": " << *outcome.error << "\n";
    if (outcome.pulled == 0 && kovo::queueStatus(database.getDb()).pending == 0) return 0;
  }
  return 1;
}
