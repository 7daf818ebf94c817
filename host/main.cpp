// kovo: the till's process. `kovo` opens the main window; `kovo serve` offers
// the same document and bridge to a browser over loopback; `kovo doctor`
// prints a diagnosis of the local database for support.
#include <asio/post.hpp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "core/app/clock.h"
#include "core/app/loop.h"
#include "core/net/api.h"
#include "core/net/curl_transport.h"
#include "core/net/scope.h"
#include "core/session/session.h"
#include "core/store/database.h"
#include "core/sync/diagnosis.h"
#include "host/core_methods.h"
#include "host/folder_lock.h"
#include "host/main_window.h"
#include "host/paths.h"
#include "host/runtime.h"
#include "host/serve.h"

namespace {

using kovo::host::HostConfig;

constexpr const char* USAGE =
    "usage: kovo [serve [--port N] [--open] | doctor] [--data-dir DIR] [--service-origin URL]\n"
    "            [--checkout-origin URL]\n"
    "  (none)   open the till's window\n"
    "  serve    offer the till to a browser at http://127.0.0.1:N/ (the address printed)\n"
    "  doctor   open and migrate the local database and print a JSON diagnosis\n";

// What the command line asked for. An empty command means the window; a missing data folder is
// filled in by main.
struct Options {
  std::string command;
  std::optional<std::filesystem::path> dataDir;
  std::string serviceOrigin = kovo::SERVICE_ORIGIN;
  std::string checkoutOrigin = KOVO_CHECKOUT_ORIGIN;
  kovo::host::ServeOptions serve;
};

// Gives nullopt for anything it does not understand, which main turns into the usage text and exit
// code 2. When a flag is repeated, the last one wins.
std::optional<Options> parse(const std::vector<std::string>& args) {
  Options out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // "--flag value" and "--flag=value" alike.
    auto value = [&](const char* flag) -> std::optional<std::string> {
      const std::string prefix = std::string{flag} + "=";
      // Taking the next argument moves the outer loop's index on, so the value is not read again
      // as a command. A flag that comes last with no value matches neither form and is refused
      // below.
      if (arg == flag && i + 1 < args.size()) return args[++i];
      if (arg.rfind(prefix, 0) == 0) return arg.substr(prefix.size());
      return std::nullopt;
    };
    if (auto v = value("--data-dir")) {
      out.dataDir = *v;
    } else if (auto v = value("--service-origin")) {
      out.serviceOrigin = *v;
    } else if (auto v = value("--checkout-origin")) {
      out.checkoutOrigin = *v;
    } else if (auto v = value("--port")) {
      char* end = nullptr;
      const long port = std::strtol(v->c_str(), &end, 10);
      // end must reach the end of the text, so "80x" is refused. A number too large for long is
      // clamped by strtol and then fails the range check.
      if (v->empty() || *end != '\0' || port < 0 || port > 65535) return std::nullopt;
      out.serve.port = static_cast<int>(port);
    } else if (arg == "--open") {
      // Only the first bare word is the command; a second one, or an unknown flag, is refused.
      out.serve.open = true;
    } else if (out.command.empty() && arg.rfind("--", 0) != 0) {
      out.command = arg;
    } else {
      return std::nullopt;
    }
  }
  if (!out.command.empty() && out.command != "serve" && out.command != "doctor") return std::nullopt;
  // Checked after the loop because the flags may come before the word "serve". Port 0 counts as
  // not given.
  if (out.command != "serve" && (out.serve.port != 0 || out.serve.open)) return std::nullopt;
  return out;
}

// The service origin must be an origin (no path); checked once here so a
// typo fails at start rather than as "offline" for ever.
bool isOrigin(const std::string& text) {
  for (const char* scheme : {"https://", "http://"}) {
    if (text.rfind(scheme, 0) != 0) continue;
    // Everything after the scheme must be host and optional port: even a single trailing slash is
    // refused, and "@" keeps user names out.
    const std::string rest = text.substr(std::strlen(scheme));
    return !rest.empty() && rest.find_first_of("/?#@ ") == std::string::npos;
  }
  return false;
}

// Exit codes: 0 for a sound database, 1 for a damaged or unreadable one, 3 when a till holds the
// folder. It looks at the lock without keeping it.
int doctor(const std::filesystem::path& dataDir) {
  if (kovo::host::folderInUse(dataDir)) {
    std::cerr << "The data folder " << dataDir.string()
              << " is in use by a running till; close it before asking for a diagnosis.\n";
    return 3;
  }
  kovo::AppLoop loop;
  loop.start();
  kovo::Database database;
  database.configureDb(kovo::openSqlite(dataDir));
  const std::string path = (dataDir / kovo::DB_FILENAME).string();
  try {
    // Runs on the app loop, and the report comes back to this thread for printing.
    const auto report = loop.call([&] { return kovo::diagnose(database, path); });
    std::cout << report.dump(2) << std::endl;
    // A damaged file is reported, and the exit says so.
    return report["integrity"] == "ok" ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << kovo::describeDbError(e) << std::endl;
    return 1;
  }
}

// Runs the till in either mode. The folder is locked before the database is opened, so a second
// process never gets as far as opening it.
int till(const Options& options, HostConfig config) {
  const bool serveMode = options.command == "serve";
  std::unique_ptr<kovo::host::FolderLock> lock;
  try {
    lock = kovo::host::FolderLock::acquire(config.dataDir);
  } catch (const std::exception& e) {
    std::cerr << "kovo: " << e.what() << "\n";
    return 1;
  }
  if (!lock) {
    // Only a window launch asks the holder to come forward, and an answer makes that a success. A
    // serve launch, or a holder that does not answer, ends in the message below with code 1.
    if (!serveMode && kovo::host::askHolderToActivate(config.dataDir)) {
      std::cerr << "Kovo is already running on " << config.dataDir.string() << "; its window was brought forward.\n";
      return 0;
    }
    std::cerr << "Another Kovo till is using the data folder " << config.dataDir.string()
              << ". Close it first, or start this one with another --data-dir.\n";
    return 1;
  }

  kovo::AppLoop loop;
  kovo::SystemClock clock;
  kovo::Database database;
  auto transport = std::make_shared<kovo::CurlTransport>(loop.context(), kovo::HttpScope{config.serviceOrigin});
  kovo::ApiClient api{database, clock, kovo::apiBaseOf(config.serviceOrigin),
                      kovo::makeTokenBox(kovo::host::defaultConfigDir())};
  kovo::Session session{loop.context().get_executor(), database, api, clock, kovo::openSqlite(config.dataDir),
                        transport};

  // Breaks a circle: the runtime needs the bridge, the bridge needs the registered methods, and
  // those need the runtime's window host. The lambda holds this pointer by reference, so it gives
  // null until the runtime exists and the real host afterwards.
  kovo::host::HostRuntime* runtime = nullptr;
  kovo::host::CoreServices services{database, api, clock, session, config, serveMode ? "serve" : "window",
                                    [&runtime] { return runtime ? runtime->windowHost() : nullptr; }};
  kovo::host::BridgeRegistry registry;
  kovo::host::registerCoreMethods(registry, services);
  kovo::host::Bridge bridge{loop.context().get_executor(), std::move(registry)};
  kovo::host::HostRuntime hostRuntime{config, bridge};
  runtime = &hostRuntime;
  // Only now, since a request may arrive on the listener thread at once and the callback uses the
  // runtime.
  lock->listen([&hostRuntime] { hostRuntime.activate(); });

  // The session boots on the app loop while the window comes up; nothing
  // waits for the service.
  asio::post(loop.context(), [&] {
    // Subscribed before the start, so that state changes made while starting reach the document
    // too.
    session.subscribe([&bridge](const kovo::SessionState& state) { bridge.emit("session", nlohmann::json(state)); });
    session.start();
  });
  // Started once the objects its tasks use are all built; the boot posted above waits in the queue
  // until then.
  loop.start();

  // Holds the main thread until the front end is done; the session works on the app loop
  // meanwhile.
  const int code = serveMode ? kovo::host::runServe(hostRuntime, options.serve) : kovo::host::runMainWindow(hostRuntime);

  // Every write is committed synchronously on the app thread, so once the
  // loop is between tasks nothing is half done; waiting for a 20 s probe or a
  // long upload to end would only hold up the exit.
  loop.call([&session] { session.stop(); });
  // _Exit runs no destructors and flushes nothing, so buffered C output is written out here. The
  // kernel then releases the folder's lock and its socket.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace

int main(int argc, char** argv) {
  // argv[0], the program's name, is left out.
  const auto options = parse({argv + 1, argv + argc});
  if (!options) {
    std::cerr << USAGE;
    return 2;
  }
  HostConfig config{options->dataDir.value_or(kovo::host::defaultDataDir()), options->serviceOrigin,
                    options->checkoutOrigin};
  // Before the origin checks: a diagnosis uses only the data folder, so a mistyped origin does not
  // stop it.
  if (options->command == "doctor") return doctor(config.dataDir);
  // Checked before till() takes the lock, so a bad origin ends the start without creating the data
  // folder.
  for (const auto* origin : {&config.serviceOrigin, &config.checkoutOrigin}) {
    if (!isOrigin(*origin)) {
      std::cerr << "kovo: not an origin (scheme and host, no path): " << *origin << "\n";
      return 2;
    }
  }
  return till(*options, std::move(config));
}
