// Runs a coroutine on a loop the test drives from its own thread, with real
// network completions arriving meanwhile and virtual time moved by the test.
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <cstdlib>
#include <future>
#include <stdexcept>
#include <string>

namespace kovo::testing {

// Real-time bounds in tests only guard against a hang. A sanitized build runs
// several times slower, so `./dev sanitize` widens them with
// KOVO_TEST_TIME_SCALE (a whole factor; 1 when unset).
inline std::chrono::seconds hangLimit(std::chrono::seconds limit) {
  const char* scale = std::getenv("KOVO_TEST_TIME_SCALE");
  const long factor = scale ? std::strtol(scale, nullptr, 10) : 1;
  return limit * (factor > 1 ? factor : 1);
}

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
      // A handler at a time, so the work's end is seen at once: a slice
      // would run on to its end while a timer of the virtual clock stays armed.
      io_.restart();
      io_.run_one_for(std::chrono::milliseconds{5});
    }
    return true;
  }
  // Serves the loop until the work ends (`limit` of real time at most) and gives its result.
  T get(std::chrono::seconds limit = std::chrono::seconds{30}) {
    limit = hangLimit(limit);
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
