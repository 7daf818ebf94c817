#include "core/net/transport.h"

namespace kovo {

void HttpGate::whenSettled(std::function<void(std::optional<std::string>)> then) {
  std::unique_lock lock{mutex_};
  if (!settled_) {
    then_ = std::move(then);
    return;
  }
  lock.unlock();
  then(rest_);
}

void HttpGate::settle(std::optional<std::string> rest) {
  std::function<void(std::optional<std::string>)> then;
  {
    std::lock_guard lock{mutex_};
    if (settled_) return;
    settled_ = true;
    rest_ = std::move(rest);
    then = std::move(then_);
  }
  // Outside the lock: the transport's side may take locks of its own.
  if (then) then(rest_);
}

}  // namespace kovo
