#pragma once
// The wall clock, injectable so that stored and sent times can be tested.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace kavlor_desktop_lib::clock {

using time_point = std::chrono::system_clock::time_point;
using WallClock = std::function<time_point()>;

// The system's UTC wall clock.
WallClock system_wall_clock();

// Whole milliseconds since the Unix epoch (the remainder dropped, towards minus infinity).
std::int64_t epoch_millis(time_point t);

// RFC 3339 in UTC with a numeric zero offset: YYYY-MM-DDTHH:MM:SS, a fraction only when
// the sub-second part is not zero (3, 6 or 9 digits, the shortest that is exact), then "+00:00".
std::string rfc3339_utc(time_point t);

} // namespace kavlor_desktop_lib::clock
