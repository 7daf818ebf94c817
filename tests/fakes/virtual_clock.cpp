/*
 * Sleeps wait in a map ordered by deadline: sleepFor adds an entry and suspends, and advance
 * removes due entries, steps both clocks to each deadline and cancels that timer to resume its
 * coroutine.
 */
#include "tests/fakes/virtual_clock.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace kovo::testing {

using namespace std::chrono;

WallTime VirtualClock::defaultStart() { return sys_days{year{2026} / December / 15} + hours{6} + minutes{30}; }

VirtualClock::VirtualClock(asio::io_context& io, WallTime start, seconds utcOffset)
    : io_{io}, mono_{hours{1000}}, wall_{start}, offset_{utcOffset} {}

asio::awaitable<void> VirtualClock::sleepFor(Millis d) {
  if (d <= Millis::zero()) {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    co_return;
  }
  // A real timer that never expires by itself: waking cancels it with the
  // `woken` mark set, while a cancellation from outside leaves the mark clear.
  auto sleeper = std::make_shared<Sleeper>(io_);
  sleeper->timer.expires_at(asio::steady_timer::time_point::max());
  const auto entry = sleepers_.emplace(mono_ + d, sleeper);
  co_await sleeper->timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  if (!sleeper->woken) {
    // advance erases an entry before waking it, so only a sleep cancelled from outside still has
    // one to remove.
    sleepers_.erase(entry);
    throw asio::system_error{asio::error::operation_aborted};
  }
}

void VirtualClock::settle() {
  // Once poll runs out of work the context is stopped, and would run nothing more without this.
  io_.restart();
  io_.poll();
}

void VirtualClock::advance(Millis d) {
  const MonoTime target = mono_ + d;
  settle();
  // Looks at the map afresh each pass, since a woken coroutine may sleep again: repeated 60 s
  // sleeps under a 180 s advance wake at 60, 120 and 180.
  while (!sleepers_.empty() && sleepers_.begin()->first <= target) {
    auto [deadline, sleeper] = *sleepers_.begin();
    sleepers_.erase(sleepers_.begin());
    // Must precede the change to mono_, which the step is measured from.
    wall_ += duration_cast<system_clock::duration>(deadline - mono_);
    mono_ = deadline;
    sleeper->woken = true;
    sleeper->timer.cancel();
    settle();
  }
  wall_ += duration_cast<system_clock::duration>(target - mono_);
  mono_ = target;
  settle();
}

}  // namespace kovo::testing
