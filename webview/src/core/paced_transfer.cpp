#include "paced_transfer.hpp"

namespace webview::detail {
namespace {

std::string seconds_text(long seconds) {
  return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

} // namespace

void keep_pace(CURL* handle, const transfer_pace& pace, long connect_timeout_ms) {
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, pace.min_bytes_per_second);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, pace.rate_window_seconds);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                   connect_timeout_ms > 0 ? connect_timeout_ms : pace.stall_seconds * 1000);
}

bool pace_meter::stalled(curl_off_t downloaded, curl_off_t uploaded) {
  const auto now = std::chrono::steady_clock::now();
  if (const auto moved = downloaded + uploaded; moved != moved_) {
    moved_ = moved;
    last_move_ = now;
  }
  stalled_ = stalled_ || now - last_move_ >= std::chrono::seconds(pace_.stall_seconds);
  return stalled_;
}

std::optional<std::string> pace_meter::broken(CURLcode code, std::string_view error) const {
  if (stalled_) return "nothing arrived for " + seconds_text(pace_.stall_seconds);
  // libcurl words its low-speed end "Operation too slow"; a connect time-out differently.
  if (code != CURLE_OPERATION_TIMEDOUT || !error.starts_with("Operation too slow")) return std::nullopt;
  return "fewer than " + std::to_string(pace_.min_bytes_per_second) + " bytes a second arrived for " +
         seconds_text(pace_.rate_window_seconds);
}

} // namespace webview::detail
