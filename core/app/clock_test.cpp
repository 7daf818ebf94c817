/*
 * Checks the calendar helpers and the sleepers on a virtual clock, then the app loop's hand-over
 * between threads and one real sleep. In the virtual tests a sleeper is spawned first and wakes
 * only when the test calls advance, so the expected times are exact.
 */
#include "core/app/clock.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include "core/app/loop.h"
#include "tests/fakes/virtual_clock.h"

namespace kovo {
namespace {

using namespace std::chrono;
using namespace asio::experimental::awaitable_operators;
using testing::VirtualClock;

TEST(Clock, IsoAndLocalCalendar) {
  asio::io_context io;
  // 2026-12-31 18:45:00.007 UTC is already 2027-01-01 00:15 in India.
  VirtualClock clock{io, sys_days{year{2026} / December / 31} + hours{18} + minutes{45} + milliseconds{7}};
  EXPECT_EQ(clock.nowIso(), "2026-12-31T18:45:00.007Z");
  EXPECT_EQ(clock.localToday(), year{2027} / January / 1);
  EXPECT_EQ(clock.localYear(), 2027);
  // The same instant is 13:45 on 31 December at five hours behind UTC, so the year falls back to
  // 2026.
  clock.setUtcOffset(-hours{5});
  EXPECT_EQ(clock.localYear(), 2026);
  clock.setUtcOffset(hours{5} + minutes{30});
  // Noon on a local date is 06:30 UTC that day in India.
  EXPECT_EQ(toIsoUtc(clock.localDateTimeToWall(year{2026} / March / 2, hours{12})), "2026-03-02T06:30:00.000Z");
}

TEST(Clock, VirtualSleepersWakeInDeadlineOrderWithoutRealTime) {
  asio::io_context io;
  VirtualClock clock{io};
  std::vector<std::string> woke;
  const auto sleeper = [&](Millis d, std::string name) -> asio::awaitable<void> {
    co_await clock.sleepFor(d);
    // Characters 11 to 18 of the ISO text are the time of day, HH:MM:SS.
    woke.push_back(name + "@" + clock.nowIso().substr(11, 8));
  };
  const auto realStart = steady_clock::now();
  asio::co_spawn(io, sleeper(seconds{120}, "sync"), asio::detached);
  asio::co_spawn(io, sleeper(seconds{20}, "probe"), asio::detached);
  asio::co_spawn(io, sleeper(seconds{20}, "probe2"), asio::detached);
  // One second short of the earliest deadline, so nobody may wake yet.
  clock.advance(seconds{19});
  EXPECT_TRUE(woke.empty());
  clock.advance(seconds{200});
  // The longest sleeper was spawned first yet wakes last, and equal deadlines keep their spawn
  // order. Each stamp is the sleeper's own deadline, not the end of the 200 s jump.
  EXPECT_EQ(woke, (std::vector<std::string>{"probe@06:30:20", "probe2@06:30:20", "sync@06:32:00"}));
  EXPECT_LT(steady_clock::now() - realStart, seconds{5});
}

TEST(Clock, VirtualSleepLosesARaceAndIsCancelled) {
  asio::io_context io;
  VirtualClock clock{io};
  std::optional<std::size_t> winner;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        const auto r = co_await (clock.sleepFor(seconds{12}) || clock.sleepFor(seconds{3}));
        winner = r.index();
      },
      asio::detached);
  clock.advance(seconds{3});
  // Index 1 is the right-hand operand, the 3 s sleep.
  EXPECT_EQ(winner, 1u);
  EXPECT_EQ(clock.sleepers(), 0u);  // the 12 s sleeper was cancelled, not left behind
}

TEST(AppLoop, CallRunsOnTheLoopThreadAndCarriesFailures) {
  AppLoop loop;
  loop.start();
  const auto caller = std::this_thread::get_id();
  EXPECT_NE(loop.call([] { return std::this_thread::get_id(); }), caller);
  // The exception is stored in the task's future and rethrown by get() on the calling thread.
  EXPECT_THROW(loop.call([]() -> int { throw std::runtime_error{"x"}; }), std::runtime_error);
}

TEST(SystemClock, SleepsForRealTime) {
  asio::io_context io;
  SystemClock clock;
  const auto start = clock.monotonicNow();
  runToCompletion(io, clock.sleepFor(milliseconds{20}));
  // Only a lower bound is checked, since a busy machine may wake the sleeper late.
  EXPECT_GE(clock.monotonicNow() - start, milliseconds{20});
}

}  // namespace
}  // namespace kovo
