// The core operations the document may call, registered by name on the
// bridge. Each reads its parameter record, calls the core on the app loop and
// gives the result record.
#pragma once

#include <functional>
#include <string>

#include "core/app/clock.h"
#include "core/net/api.h"
#include "core/session/session.h"
#include "core/store/database.h"
#include "host/bridge.h"
#include "host/host_config.h"
#include "host/windows.h"

namespace kovo::host {

struct CoreServices {
  Database& database;
  ApiClient& api;
  Clock& clock;
  Session& session;
  HostConfig config;
  std::string mode;  // "window" or "serve"
  // The window backend, when there is one (null in serve mode).
  std::function<WindowHost*()> windowHost;
};

// Registers every method of bridge/methods.json. `services` must outlive the bridge.
void registerCoreMethods(BridgeRegistry& registry, CoreServices& services);

// A path the document may hand to the API client: under the API base, with
// no dot segments, fragment or control characters. Throws std::invalid_argument.
void checkApiPath(const std::string& path);

}  // namespace kovo::host
