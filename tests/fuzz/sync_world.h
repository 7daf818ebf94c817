// A till's store, API client and sync engine over a scratch folder, its
// transport answering from the target's own hands: what the targets that run
// a sync cycle share.
#pragma once

#include <asio/io_context.hpp>
#include <memory>

#include "core/net/api.h"
#include "core/sync/engine.h"
#include "tests/fakes/virtual_clock.h"
#include "tests/fuzz/canned_transport.h"
#include "tests/fuzz/fuzz_support.h"

namespace kovo::fuzz {

struct SyncWorld {
  SyncWorld()
      : api{database, clock, apiBaseOf("https://kovo.example"),
            std::make_unique<SodiumSecretBox>(keyFromFile(dir.path() / "token.key"))} {
    database.configureDb(openSqlite(dir.path() / "data"));
    api.configureHttp(transport);
    engine = std::make_unique<SyncEngine>(database, api, clock);
  }
  ScratchDir dir;
  Database database;
  asio::io_context io;
  testing::VirtualClock clock{io};
  std::shared_ptr<CannedTransport> transport = std::make_shared<CannedTransport>();
  ApiClient api;
  std::unique_ptr<SyncEngine> engine;
};

}  // namespace kovo::fuzz
