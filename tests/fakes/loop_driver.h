// Runs a coroutine on a loop the test drives from its own thread, with real
// network completions arriving meanwhile and virtual time moved by the test.
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>

namespace kovo::testing {

template <class T>
class Pending {
 public:
  Pending(asio::io_context& io, asio::awaitable<T> work)
      : io_{io}, future_{asio::co_spawn(io, std::move(work), asio::use_future)} {}

  // Serves the loop until the work ends or `limit` of real time has passed.
  bool serveFor(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (future_.wait_for(std::chrono::seconds{0}) != std::future_status::ready) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      io_.restart();
      io_.run_for(std::chrono::milliseconds{5});
    }
    return true;
  }
  // Serves the loop until the work ends (`limit` of real time at most) and gives its result.
  T get(std::chrono::seconds limit = std::chrono::seconds{30}) {
    if (!serveFor(limit))
      throw std::runtime_error{"the work did not end within " + std::to_string(limit.count()) + " s"};
    return future_.get();
  }

 private:
  asio::io_context& io_;
  std::future<T> future_;
};

template <class T>
T drive(asio::io_context& io, asio::awaitable<T> work, std::chrono::seconds limit = std::chrono::seconds{30}) {
  return Pending<T>{io, std::move(work)}.get(limit);
}

}  // namespace kovo::testing
