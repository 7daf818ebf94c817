// VirtualClock: a Clock whose time moves only when a test says so. Sleeping
// coroutines wake in deadline order as `advance` passes their deadlines, and
// the loop is polled between wake-ups, so a 120 s interval takes no real time.
#pragma once

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <map>
#include <memory>

#include "core/app/clock.h"

namespace kovo::testing {

class VirtualClock final : public Clock {
 public:
  // `io` is the loop the test drives from its own thread.
  explicit VirtualClock(asio::io_context& io, WallTime start = defaultStart(),
                        std::chrono::seconds utcOffset = std::chrono::hours{5} + std::chrono::minutes{30});

  MonoTime monotonicNow() const override { return mono_; }
  WallTime wallNow() const override { return wall_; }
  std::chrono::seconds utcOffsetAt(WallTime) const override { return offset_; }
  asio::awaitable<void> sleepFor(Millis d) override;

  // Moves time forward by `d`, waking every sleeper whose deadline passes and
  // running the loop's ready work after each wake-up and at the end.
  void advance(Millis d);
  // Runs ready work without moving time.
  void settle();
  void setUtcOffset(std::chrono::seconds offset) { offset_ = offset; }
  void setWall(WallTime t) { wall_ = t; }
  std::size_t sleepers() const { return sleepers_.size(); }

  // 2026-12-15 06:30:00 UTC: noon in India.
  static WallTime defaultStart();

 private:
  struct Sleeper {
    explicit Sleeper(asio::io_context& io) : timer{io} {}
    asio::steady_timer timer;
    bool woken = false;
  };

  asio::io_context& io_;
  MonoTime mono_{};
  WallTime wall_;
  std::chrono::seconds offset_;
  // Keyed by deadline, then by arrival, so equal deadlines wake in order.
  std::multimap<MonoTime, std::shared_ptr<Sleeper>> sleepers_;
};

}  // namespace kovo::testing
