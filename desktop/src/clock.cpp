/*
 * Supplies the system wall clock as a WallClock function and turns its time points into whole
 * epoch milliseconds or RFC 3339 UTC text. Both conversions depend only on their argument, so a
 * test can pass fixed time points and get fixed results.
 */
#include "clock.hpp"

#include <cstdio>

namespace kavlor_desktop_lib::clock {

WallClock system_wall_clock() {
  return [] { return std::chrono::system_clock::now(); };
}

// floor, not a cast, rounds towards minus infinity, so a time 1.5 ms before the epoch gives -2
// rather than -1.
std::int64_t epoch_millis(time_point t) {
  return std::chrono::floor<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

std::string rfc3339_utc(time_point t) {
  using namespace std::chrono;
  // Flooring to the second keeps the sub-second remainder non-negative for times before the epoch
  // too, so the fraction is always printed as a positive number.
  const auto seconds = floor<std::chrono::seconds>(t);
  const auto day = floor<days>(seconds);
  const year_month_day date{day};
  const hh_mm_ss time{seconds - day};
  const auto nanos = duration_cast<nanoseconds>(t - seconds).count();

  char buffer[64];
  int n = std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                        static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                        static_cast<int>(time.seconds().count()));
  std::string text(buffer, static_cast<std::size_t>(n));
  if (nanos != 0) {
    // The fraction uses the fewest of 3, 6 or 9 digits that hold it exactly: a remainder of
    // 1,500,000 ns is not a whole millisecond but is a whole microsecond, so it prints as
    // ".001500".
    if (nanos % 1'000'000 == 0) {
      n = std::snprintf(buffer, sizeof buffer, ".%03lld", static_cast<long long>(nanos / 1'000'000));
    } else if (nanos % 1'000 == 0) {
      n = std::snprintf(buffer, sizeof buffer, ".%06lld", static_cast<long long>(nanos / 1'000));
    } else {
      n = std::snprintf(buffer, sizeof buffer, ".%09lld", static_cast<long long>(nanos));
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  text += "+00:00";
  return text;
}

} // namespace kavlor_desktop_lib::clock
