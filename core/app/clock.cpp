/*
 * Turns instants into UTC text and local calendar dates, and local times back into instants. The
 * calendar helpers rest on two virtual calls, wallNow and utcOffsetAt, so a clock that overrides
 * them also moves the dates derived here. SystemClock answers both from the operating system.
 */
#include "core/app/clock.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cstdio>
#include <ctime>

namespace kovo {

using namespace std::chrono;

std::string toIsoUtc(WallTime t) {
  const auto ms = time_point_cast<milliseconds>(t);
  // Rounding down, not toward zero, keeps the time of day non-negative for instants before 1970.
  const auto day = floor<days>(ms);
  const year_month_day ymd{day};
  const hh_mm_ss hms{ms - day};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02ld:%02ld:%02ld.%03ldZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<long>(hms.hours().count()), static_cast<long>(hms.minutes().count()),
                static_cast<long>(hms.seconds().count()), static_cast<long>(hms.subseconds().count()));
  return buf;
}

year_month_day localDateOf(WallTime t, seconds utcOffset) {
  return year_month_day{floor<days>(t + utcOffset)};
}

std::string Clock::nowIso() const { return toIsoUtc(wallNow()); }

year_month_day Clock::localToday() const {
  // Read once, so the offset and the date belong to the same instant.
  const auto now = wallNow();
  return localDateOf(now, utcOffsetAt(now));
}

int Clock::localYear() const { return static_cast<int>(localToday().year()); }

WallTime Clock::localDateTimeToWall(year_month_day day, seconds timeOfDay) const {
  const WallTime asIfUtc = sys_days{day} + timeOfDay;
  // The offset at the guessed instant, then once more at the corrected one, so
  // a date next to a daylight-saving change still lands on the right hour.
  auto offset = utcOffsetAt(asIfUtc);
  // Say the offset goes from -5 h to -4 h at 07:00 UTC and the local time is 03:30: the first look
  // gives -5 h, the second, at 08:30 UTC, gives -4 h, and the result is 07:30 UTC.
  offset = utcOffsetAt(asIfUtc - offset);
  return asIfUtc - offset;
}

MonoTime SystemClock::monotonicNow() const { return steady_clock::now(); }

WallTime SystemClock::wallNow() const { return system_clock::now(); }

seconds SystemClock::utcOffsetAt(WallTime at) const {
  const std::time_t tt = system_clock::to_time_t(at);
  std::tm local{};
  localtime_r(&tt, &local);
  return seconds{local.tm_gmtoff};
}

asio::awaitable<void> SystemClock::sleepFor(Millis d) {
  asio::steady_timer timer{co_await asio::this_coro::executor, d};
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace kovo
