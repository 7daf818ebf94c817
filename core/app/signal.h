// Signal: a one-shot event that coroutines on the app loop can wait for.
// Waiting honours Asio's per-operation cancellation, so a wait can lose an
// `||` race against a timer. `fire` must run on the loop's thread.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

namespace kovo {

class Signal {
 public:
  explicit Signal(asio::any_io_executor ex) : timer_{ex, asio::steady_timer::time_point::max()} {}

  void fire() {
    fired_ = true;
    timer_.cancel();
  }
  bool fired() const { return fired_; }

  // Completes once fired; throws asio::system_error(operation_aborted) when the wait is cancelled.
  asio::awaitable<void> wait() {
    if (fired_) co_return;
    co_await timer_.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    if (!fired_) throw asio::system_error{asio::error::operation_aborted};
  }

 private:
  asio::steady_timer timer_;
  bool fired_ = false;
};

}  // namespace kovo
