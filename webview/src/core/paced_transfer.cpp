#include "paced_transfer.hpp"

namespace webview::detail {

void keep_pace(CURL* handle, const transfer_pace& pace, long connect_timeout_ms) {
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, pace.min_bytes_per_second);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, pace.window_seconds);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                   connect_timeout_ms > 0 ? connect_timeout_ms : pace.window_seconds * 1000);
}

void pace_meter::update(curl_off_t downloaded, curl_off_t uploaded) {
  const auto moved = downloaded + uploaded;
  if (moved == moved_) return;
  moved_ = moved;
  last_move_ = std::chrono::steady_clock::now();
}

std::string stall_text(long seconds) {
  return "nothing arrived for " + std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

std::optional<std::string> pace_meter::broken(const transfer_pace& pace, CURLcode code, std::string_view error) const {
  // libcurl words its low-speed end "Operation too slow"; a connect time-out differently.
  if (code != CURLE_OPERATION_TIMEDOUT || !error.starts_with("Operation too slow")) return std::nullopt;
  const auto silent = std::chrono::steady_clock::now() - last_move_;
  if (silent >= std::chrono::seconds(pace.window_seconds)) return stall_text(pace.window_seconds);
  return "fewer than " + std::to_string(pace.min_bytes_per_second) + " bytes a second arrived for " +
         std::to_string(pace.window_seconds) + (pace.window_seconds == 1 ? " second" : " seconds");
}

} // namespace webview::detail
