// The bridge: the named operations the document may call and the events the
// core pushes to it. Names come from bridge/methods.json; a name outside it,
// or registered twice, is refused.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kovo::host {

using Json = nlohmann::json;

// The one mapping from a core failure to what crosses the bridge:
// {kind, message, status?}, kind one of OfflineError, ApiError, LocalDbError, Error.
Json errorToJson(std::exception_ptr failure);

// The method and event names declared in bridge/methods.json (compiled in).
const std::set<std::string>& declaredMethods();
const std::set<std::string>& declaredEvents();
// A type declared under "types" (its TypeScript text or its fields); null when none.
const Json& declaredType(const std::string& name);

// A message from the native window's document: a JSON object of a sane depth
// carrying the run's `secret`. Gives the bridge request it holds (the message
// without its secret), or why it is refused; a refused message is never
// answered, so a framed page that guesses learns nothing.
struct WindowMessage {
  std::optional<std::string> request;
  const char* refusal = nullptr;
};
WindowMessage windowRequest(std::string_view message, std::string_view secret);

class BridgeRegistry {
 public:
  using Handler = std::function<asio::awaitable<Json>(Json params)>;

  // Throws std::logic_error for a name not declared or already registered.
  void add(const std::string& name, Handler handler);
  const Handler* find(std::string_view name) const;
  std::set<std::string> names() const;

 private:
  std::map<std::string, Handler, std::less<>> handlers_;
};

// The registry bound to the app loop. `handle` and `emit` may be called from
// any thread; replies and events reach their sinks on the app thread.
class Bridge {
 public:
  using Reply = std::function<void(std::string reply)>;
  using EventSink = std::function<void(const std::string& event)>;

  Bridge(asio::any_io_executor appExecutor, BridgeRegistry registry);

  // One request `{id, method, params}` (text); `reply` gets `{id, result}` or
  // `{id, error}` exactly once. A message that is not a request is answered
  // with an Error and id null.
  void handle(std::string request, Reply reply);

  // Pushes `{event, data}` to every sink. Event names must be declared.
  void emit(const std::string& event, const Json& data);
  int addEventSink(EventSink sink);
  void removeEventSink(int id);

  const BridgeRegistry& registry() const { return registry_; }

 private:
  asio::any_io_executor executor_;
  BridgeRegistry registry_;
  std::mutex sinksMutex_;
  std::map<int, EventSink> sinks_;
  int nextSink_ = 0;
};

}  // namespace kovo::host
