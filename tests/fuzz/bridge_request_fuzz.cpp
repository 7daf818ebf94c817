// A bridge request as serve mode's POST /bridge hands it over, and the same
// bytes as a message from the native window's document, against the whole
// registry the host installs over a started session whose every request
// finds no connection.
//
// Invariants: every request gets exactly one reply, JSON text of the shape
// {id, result} or {id, error: {kind, message, status?, field?}} with a kind
// the document knows; the id is the request's own (null when the request is
// not an object); nothing thrown escapes. A window message is passed on only
// when it is an object carrying the run's secret, and then as the same
// object without it.
#include <asio/io_context.hpp>
#include <set>
#include <string>

#include "core/app/json_bounds.h"
#include "core/net/api.h"
#include "core/session/session.h"
#include "host/bridge.h"
#include "host/core_methods.h"
#include "tests/fakes/virtual_clock.h"
#include "tests/fuzz/canned_transport.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using namespace kovo;
using host::Json;

constexpr std::string_view SECRET = "fuzz-secret-0123456789";

struct Core {
  Core()
      : api{database, clock, apiBaseOf("https://kovo.example"),
            std::make_unique<SodiumSecretBox>(keyFromFile(dir.path() / "token.key"))},
        session{io.get_executor(), database, api, clock, openSqlite(dir.path() / "data"), transport},
        services{database, api, clock, session,
                 host::HostConfig{dir.path() / "data", "https://kovo.example", "https://pay.example"}, "serve", nullptr} {
    api.configureHttp(transport);
    host::BridgeRegistry registry;
    host::registerCoreMethods(registry, services);
    bridge = std::make_unique<host::Bridge>(io.get_executor(), std::move(registry));
    session.start();
    settle();
  }
  void settle() {
    io.restart();
    io.poll();
  }
  // Every wait the methods make is on the virtual clock: three minutes end
  // any of them (the longest, an upload's, is two).
  void runOut() {
    settle();
    clock.advance(std::chrono::minutes{3});
    settle();
  }

  fuzz::ScratchDir dir;
  asio::io_context io;
  testing::VirtualClock clock{io};
  Database database;
  std::shared_ptr<fuzz::CannedTransport> transport = std::make_shared<fuzz::CannedTransport>();
  ApiClient api;
  Session session;
  host::CoreServices services;
  std::unique_ptr<host::Bridge> bridge;
};

const std::set<std::string> KINDS = {"OfflineError", "ApiError", "LocalDbError", "ValidationError", "Error"};

// Sends `request` and checks the one reply it gets.
void callOnce(Core& core, const std::string& request) {
  std::vector<std::string> replies;
  core.bridge->handle(request, [&](std::string reply) { replies.push_back(std::move(reply)); });
  core.settle();
  if (replies.empty()) core.runOut();
  core.settle();  // a second reply would come now
  FUZZ_CHECK(replies.size() == 1);

  const Json reply = Json::parse(replies[0], nullptr, false);
  FUZZ_CHECK(reply.is_object() && reply.contains("id"));
  FUZZ_CHECK(reply.size() == 2 && (reply.contains("result") != reply.contains("error")));
  const Json sent = jsonDepthWithin(request) ? Json::parse(request, nullptr, false) : Json(Json::value_t::discarded);
  const Json id = sent.is_object() ? sent.value("id", Json{}) : Json{};
  FUZZ_CHECK(reply["id"] == Json::parse(id.dump(-1, ' ', false, Json::error_handler_t::replace)));
  if (reply.contains("error")) {
    const Json& error = reply["error"];
    FUZZ_CHECK(error.is_object() && error.contains("kind") && error["kind"].is_string());
    FUZZ_CHECK(KINDS.contains(error["kind"].get<std::string>()));
    FUZZ_CHECK(error.contains("message") && error["message"].is_string());
    FUZZ_CHECK(error.contains("status") == (error["kind"] == "ApiError"));
    FUZZ_CHECK(!error.contains("field") || (error["kind"] == "ValidationError" && error["field"].is_string()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Core core;
  static int calls = 0;
  // Saves pile up in the queue and drafts; a fresh start now and then keeps
  // each input as cheap as the first.
  if (++calls % 512 == 0)
    core.database.getDb().exec(
        "DELETE FROM outbox; DELETE FROM outbox_set_aside; DELETE FROM local_drafts; DELETE FROM pending_attachments;");

  const std::string text{fuzz::bytesOf(data, size)};
  callOnce(core, text);  // serve mode: the body as it came

  const host::WindowMessage message = host::windowRequest(text, SECRET);
  const Json parsed = parseBounded(text);
  const bool carriesSecret = parsed.is_object() && parsed.contains("secret") && parsed["secret"] == std::string{SECRET};
  FUZZ_CHECK(message.request.has_value() == carriesSecret);
  FUZZ_CHECK(message.request.has_value() == (message.refusal == nullptr));
  if (!message.request) return 0;
  Json without = parsed;
  without.erase("secret");
  FUZZ_CHECK(Json::parse(*message.request) == without);
  callOnce(core, *message.request);
  return 0;
}
