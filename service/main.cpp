// kovo-standin --port N --data DIR --seed demo|scale:N [--admin-key K] [--demo-password P]
//
// Serves the API the till relies on under /api/v1 on 127.0.0.1, from its own
// SQLite file in DIR. The first line on stdout announces the address once the
// socket accepts connections; SIGTERM or SIGINT stops it cleanly.
#include <signal.h>
#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <thread>

#include "service/standin.h"

namespace {

using namespace kovo::standin;

struct Options {
  int port = 0;
  std::string dataDir;
  std::string seed = "demo";
  std::string adminKey;
  std::string demoPassword;
};

[[noreturn]] void usage(const std::string& problem) {
  std::cerr << "kovo-standin: " << problem << "\n"
            << "usage: kovo-standin --port N --data DIR --seed demo|scale:N [--admin-key K] [--demo-password P]\n";
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--port") {
      try {
        o.port = std::stoi(value());
      } catch (const std::exception&) {
        usage("--port must be a number");
      }
    } else if (arg == "--data") {
      o.dataDir = value();
    } else if (arg == "--seed") {
      o.seed = value();
    } else if (arg == "--admin-key") {
      o.adminKey = value();
    } else if (arg == "--demo-password") {
      o.demoPassword = value();
    } else {
      usage("unknown argument " + arg);
    }
  }
  if (o.dataDir.empty()) usage("--data is required");
  if (o.port < 0 || o.port > 65535) usage("--port must be 0 to 65535");
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  if (sodium_init() < 0) {
    std::cerr << "kovo-standin: libsodium could not start\n";
    return 1;
  }
  // Blocked before any thread starts, so only sigwait below ever takes them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::vector<std::string> notes;
  std::unique_ptr<Store> store;
  try {
    std::filesystem::create_directories(options.dataDir);
    store = std::make_unique<Store>((std::filesystem::path{options.dataDir} / "standin.db").string());
    store->run([&](kovo::SqliteConnection& db) {
      migrate(db);
      pruneChangeLog(db);
      if (getMeta(db, "seed")) {
        notes.push_back("kept the data already in " + options.dataDir + " (seed " + *getMeta(db, "seed") + ")");
        return;
      }
      std::string password = options.demoPassword;
      if (password.empty()) {
        password = randomId("").substr(0, 16);
        notes.push_back("demo password (all seeded users): " + password);
      }
      const SeedResult r = seed(db, options.seed, password);
      notes.push_back("seeded " + r.what + ": " + std::to_string(r.rows) + " rows in " + std::to_string(r.seconds) +
                      " s");
    });
  } catch (const std::invalid_argument& e) {
    usage(e.what());
  } catch (const std::exception& e) {
    std::cerr << "kovo-standin: could not prepare the data folder: " << e.what() << "\n";
    return 1;
  }

  std::string adminKey = options.adminKey;
  if (adminKey.empty()) {
    adminKey = randomId("");
    notes.push_back("admin key: " + adminKey);
  }

  Faults faults;
  httplib::Server server;
  // Held (hung) requests each keep a thread, so the pool is larger than the default.
  server.new_task_queue = [] { return new httplib::ThreadPool(64); };
  Ctx ctx{*store, faults};
  Api api{server, ctx};
  installFaultHooks(server, faults);
  server.set_payload_max_length(32u * 1024u * 1024u);
  // Unknown routes and refused methods answer in the same JSON shape as every other refusal;
  // a fault's raw answer is left exactly as it was asked for.
  server.set_error_handler(httplib::Server::HandlerWithResponse{[](const httplib::Request&, httplib::Response& res) {
    using R = httplib::Server::HandlerResponse;
    if (!res.body.empty() || res.has_header("X-Standin-Fault") || res.status == 204) return R::Unhandled;
    sendError(res, res.status, res.status == 404 ? "There is no such route." : "The request was not accepted.");
    return R::Handled;
  }});
  api.publicGet("/health", [&faults](const httplib::Request&, httplib::Response& res, const json&) {
    if (!faults.healthUp()) {
      res.status = 503;
      return json{{"error", "The service is down for maintenance."}, {"ok", false}};
    }
    return json{{"ok", true}, {"time", nowIso()}};
  });
  registerAuth(api);
  registerDevices(api);
  registerPush(api);
  registerPull(api);
  registerPurchases(api);
  registerDocuments(api);
  registerLifecycle(api);
  registerInvoices(api);
  registerOrders(api);
  registerAdmin(server, ctx, adminKey);
  registerPages(server, api, KOVO_VERSION);

  int port = options.port;
  if (port == 0) {
    port = server.bind_to_any_port("127.0.0.1");
    if (port < 0) {
      std::cerr << "kovo-standin: could not bind a port on 127.0.0.1\n";
      return 1;
    }
  } else if (!server.bind_to_port("127.0.0.1", port)) {
    std::cerr << "kovo-standin: could not bind 127.0.0.1:" << port << "\n";
    return 1;
  }
  std::thread serving{[&server] { server.listen_after_bind(); }};
  // stop() does nothing until the server runs: a signal that came before
  // would leave the join below waiting for ever.
  for (int i = 0; i < 5000 && !server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds{1});
  std::printf("kovo-standin listening on http://127.0.0.1:%d\n", port);
  for (const auto& note : notes) std::printf("%s\n", note.c_str());
  std::fflush(stdout);

  int signalNumber = 0;
  sigwait(&stopSignals, &signalNumber);
  faults.shutdown();  // let held requests go, or stop() would wait on them
  server.stop();
  serving.join();
  store.reset();
  return 0;
}
