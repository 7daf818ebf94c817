// The app loop: the one Asio io_context all core work runs on, driven by one
// thread. Other threads (the window, the command line) hand work to it.
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_future.hpp>
#include <future>
#include <thread>
#include <type_traits>

namespace kovo {

class AppLoop {
 public:
  AppLoop();
  ~AppLoop();
  AppLoop(const AppLoop&) = delete;
  AppLoop& operator=(const AppLoop&) = delete;

  asio::io_context& context() { return io_; }

  // Starts the app thread. Work posted before start waits for it.
  void start();
  // Lets queued work finish, then stops and joins the app thread.
  void stop();

  // Runs `fn` on the app thread and waits for its result (or exception).
  // Never call from the app thread itself.
  template <class F>
  std::invoke_result_t<F&> call(F fn) {
    std::packaged_task<std::invoke_result_t<F&>()> task{std::move(fn)};
    auto result = task.get_future();
    // Wrapped: Asio would take a bare packaged_task as a completion token.
    asio::post(io_, [task = std::move(task)]() mutable { task(); });
    return result.get();
  }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
};

// Runs a coroutine to completion on `io` from the calling thread (command-line
// tools and tests that drive the loop themselves). Rethrows its failure.
template <class T>
T runToCompletion(asio::io_context& io, asio::awaitable<T> work) {
  auto result = asio::co_spawn(io, std::move(work), asio::use_future);
  io.restart();
  io.run();
  return result.get();
}

}  // namespace kovo
