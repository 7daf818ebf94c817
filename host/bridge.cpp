/*
 * Carries JSON requests from the document to registered handlers, and replies and events back as
 * JSON text. A request is posted to the app executor, checked for depth and shape, looked up in
 * the registry and run as a coroutine; a failure at any of these steps becomes an error reply of
 * one form. A separate check for window messages compares a secret and strips it. The allowed
 * method and event names come from one compiled-in schema, parsed on first use.
 */
#include "host/bridge.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <sodium.h>

#include <stdexcept>

#include "core/app/json_bounds.h"
#include "core/app/validation.h"
#include "core/net/errors.h"
#include "core/store/database.h"

namespace kovo::host {

extern const char* const METHODS_JSON;  // bridge/methods.json, compiled in

namespace {

const Json& schema() {
  static const Json parsed = Json::parse(METHODS_JSON);
  return parsed;
}

std::set<std::string> keysOf(const Json& object) {
  std::set<std::string> out;
  for (const auto& [key, value] : object.items()) out.insert(key);
  return out;
}

// Text from the service or a file name may not be valid UTF-8; it must not
// turn a reply into a crash.
std::string text(const Json& message) { return message.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string failure(const Json& id, std::exception_ptr error) {
  return text(Json{{"id", id}, {"error", errorToJson(error)}});
}

}  // namespace

Json errorToJson(std::exception_ptr failure) {
  try {
    // The clauses are tried from top to bottom, so std::exception must stay below the named types:
    // above them it would take those derived from it, and their kind, status or field would be
    // lost.
    std::rethrow_exception(failure);
  } catch (const OfflineError& e) {
    return {{"kind", "OfflineError"}, {"message", e.what()}};
  } catch (const ApiError& e) {
    return {{"kind", "ApiError"}, {"message", e.what()}, {"status", e.status()}};
  } catch (const LocalDbError& e) {
    return {{"kind", "LocalDbError"}, {"message", describeDbError(e)}};
  } catch (const SqliteError& e) {
    // The store failed under a call (a full disk, a locked or damaged file).
    return {{"kind", "LocalDbError"}, {"message", describeDbError(e)}};
  } catch (const ValidationError& e) {
    return {{"kind", "ValidationError"}, {"message", e.what()}, {"field", e.field()}};
  } catch (const std::exception& e) {
    return {{"kind", "Error"}, {"message", e.what()}};
  } catch (...) {
    return {{"kind", "Error"}, {"message", "Unknown failure."}};
  }
}

WindowMessage windowRequest(std::string_view raw, std::string_view secret) {
  Json message = parseBounded(raw);
  if (message.is_discarded() || !message.is_object()) return {std::nullopt, "it is not a JSON object of a sane depth"};
  const auto given = message.find("secret");
  if (given == message.end() || !given->is_string()) return {std::nullopt, "it carries no secret"};
  // A reference into message, not a copy, so it is dead after the erase below. The sizes are
  // compared first because sodium_memcmp reads secret.size() bytes from both sides.
  const auto& value = given->get_ref<const std::string&>();
  // Compared in constant time: how long a refusal takes says nothing of the secret.
  if (value.size() != secret.size() || sodium_memcmp(value.data(), secret.data(), secret.size()) != 0)
    return {std::nullopt, "its secret is wrong"};
  message.erase(given);
  return {text(message), nullptr};
}

const std::set<std::string>& declaredMethods() {
  static const std::set<std::string> names = keysOf(schema().at("methods"));
  return names;
}

const Json& declaredType(const std::string& name) {
  // A static null, so that an unknown name can still be answered with a reference that outlives
  // the call.
  static const Json none;
  const Json& types = schema().at("types");
  const auto it = types.find(name);
  return it == types.end() ? none : *it;
}

const std::set<std::string>& declaredEvents() {
  static const std::set<std::string> names = keysOf(schema().at("events"));
  return names;
}

void BridgeRegistry::add(const std::string& name, Handler handler) {
  if (!declaredMethods().contains(name)) throw std::logic_error{"bridge method not declared: " + name};
  // emplace leaves an existing entry alone, so the first handler stays in place when a duplicate
  // throws.
  if (!handlers_.emplace(name, std::move(handler)).second)
    throw std::logic_error{"bridge method registered twice: " + name};
}

// The pointer leads into the map and holds as long as the entry does; adding other names does not
// move it.
const BridgeRegistry::Handler* BridgeRegistry::find(std::string_view name) const {
  const auto it = handlers_.find(name);
  return it == handlers_.end() ? nullptr : &it->second;
}

std::set<std::string> BridgeRegistry::names() const {
  std::set<std::string> out;
  for (const auto& [name, handler] : handlers_) out.insert(name);
  return out;
}

Bridge::Bridge(asio::any_io_executor appExecutor, BridgeRegistry registry)
    : executor_{std::move(appExecutor)}, registry_{std::move(registry)} {}

void Bridge::handle(std::string request, Reply reply) {
  // Posting means the reply is never given from inside handle(). The work keeps a bare this, so
  // the Bridge must outlive it.
  asio::post(executor_, [this, request = std::move(request), reply = std::move(reply)]() mutable {
    // Measured on the raw text, before the parser builds anything from it.
    if (!jsonDepthWithin(request)) {
      reply(failure(Json{}, std::make_exception_ptr(std::invalid_argument{"This request is nested too deeply."})));
      return;
    }
    // With exceptions off, bad text gives a discarded value, which is not an object and so falls
    // into the refusal below.
    Json message = Json::parse(request, nullptr, false);
    if (!message.is_object() || !message.contains("method") || !message["method"].is_string()) {
      // An object still gets its own id back: {"id":11} is answered with 11, [1,2] with null.
      const Json id = message.is_object() ? message.value("id", Json{}) : Json{};
      const auto error = std::make_exception_ptr(std::invalid_argument{"Not a bridge request."});
      reply(failure(id, error));
      return;
    }
    Json id = message.value("id", Json{});
    const auto method = message["method"].get<std::string>();
    const BridgeRegistry::Handler* handler = registry_.find(method);
    if (handler == nullptr) {
      const auto error = std::make_exception_ptr(std::invalid_argument{"Unknown bridge method: " + method});
      reply(failure(id, error));
      return;
    }
    Json params = message.value("params", Json::object());
    // value() covers only a missing key; an explicit null is turned into an empty object here.
    if (params.is_null()) params = Json::object();
    // A handler that throws before its coroutine starts and one that fails
    // inside it end the same way: one error reply.
    asio::awaitable<Json> work;
    try {
      work = (*handler)(std::move(params));
    } catch (...) {
      reply(failure(id, std::current_exception()));
      return;
    }
    // id and reply are moved only now, since the early returns above still need them. The
    // completion runs once, with either an error or a result.
    asio::co_spawn(executor_, std::move(work),
                   [id = std::move(id), reply = std::move(reply)](std::exception_ptr error, Json result) {
                     if (error) {
                       reply(failure(id, error));
                     } else {
                       reply(text(Json{{"id", id}, {"result", std::move(result)}}));
                     }
                   });
  });
}

void Bridge::emit(const std::string& event, const Json& data) {
  if (!declaredEvents().contains(event)) throw std::logic_error{"bridge event not declared: " + event};
  const std::string message = text(Json{{"event", event}, {"data", data}});
  std::map<int, EventSink> sinks;
  {
    // The sinks are copied and then called without the lock, so a sink may add or remove sinks
    // without a deadlock. One removed meanwhile can still get this message.
    std::lock_guard lock{sinksMutex_};
    sinks = sinks_;
  }
  for (const auto& [id, sink] : sinks) sink(message);
}

int Bridge::addEventSink(EventSink sink) {
  std::lock_guard lock{sinksMutex_};
  // Ids start at 1 and are not reused after a removal, so an old id cannot remove a newer sink.
  sinks_.emplace(++nextSink_, std::move(sink));
  return nextSink_;
}

void Bridge::removeEventSink(int id) {
  std::lock_guard lock{sinksMutex_};
  sinks_.erase(id);
}

}  // namespace kovo::host
