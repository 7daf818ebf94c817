// Clock: the one source of "now" and of every timer in the core.
// Production uses SystemClock; tests install a virtual clock so that waits of
// seconds or minutes run instantly and the local zone and date can be pinned.
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <string>

namespace kovo {

using Millis = std::chrono::milliseconds;
using WallTime = std::chrono::system_clock::time_point;
using MonoTime = std::chrono::steady_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;

  // Monotonic time from an arbitrary origin; intervals and deadlines use it.
  virtual MonoTime monotonicNow() const = 0;
  // Wall-clock time (UTC instant).
  virtual WallTime wallNow() const = 0;
  // Offset of local civil time from UTC at the given instant.
  virtual std::chrono::seconds utcOffsetAt(WallTime at) const = 0;
  // Completes after `d` has passed on this clock. Supports Asio per-operation
  // cancellation (so it can lose a `||` race); cancelled, it throws
  // asio::system_error with asio::error::operation_aborted.
  virtual asio::awaitable<void> sleepFor(Millis d) = 0;

  // ISO 8601 UTC with milliseconds, e.g. "2026-12-15T06:30:00.125Z".
  std::string nowIso() const;
  // The local calendar date and year right now.
  std::chrono::year_month_day localToday() const;
  int localYear() const;
  // The UTC instant of the given local date at the given local time of day.
  WallTime localDateTimeToWall(std::chrono::year_month_day day, std::chrono::seconds timeOfDay) const;
};

// The real clock: steady_clock timers and the process's local time zone.
class SystemClock final : public Clock {
 public:
  MonoTime monotonicNow() const override;
  WallTime wallNow() const override;
  std::chrono::seconds utcOffsetAt(WallTime at) const override;
  asio::awaitable<void> sleepFor(Millis d) override;
};

std::string toIsoUtc(WallTime t);
// The local calendar date of an instant, given the offset in force then.
std::chrono::year_month_day localDateOf(WallTime t, std::chrono::seconds utcOffset);

}  // namespace kovo
