/*
 * Applies a transfer pace to a libcurl handle and judges a transfer by it. libcurl enforces the
 * connect bound and the minimum rate itself. pace_meter, fed from the progress callback, adds the
 * stall and deadline tests, and broken() afterwards names whichever of these ended the transfer.
 */
#include "paced_transfer.hpp"

#include <algorithm>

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

bool pace_meter::stalled(curl_off_t download_total, curl_off_t downloaded, curl_off_t upload_total,
                         curl_off_t uploaded) {
  const auto now = std::chrono::steady_clock::now();
  if (const auto moved = downloaded + uploaded; moved != moved_) {
    moved_ = moved;
    last_move_ = now;
  }
  // Stalled stays true once set, so later progress cannot clear it before broken() reads it.
  stalled_ = stalled_ || now - last_move_ >= std::chrono::seconds(pace_.stall_seconds);
  const auto bytes = std::max(download_total + upload_total, moved_);
  // The deadline grows with the transfer: a floor of 10 seconds, 1,000,000 bytes and an assured
  // 100,000 bytes a second allow 20 seconds. A zero rate counts as 1.
  const auto allowed = pace_.deadline_floor_seconds + bytes / std::max(pace_.assured_bytes_per_second, 1L);
  // Only the first overrun is kept, so broken() reports the bound and byte count as they stood
  // then.
  if (!overdue_ && now - start_ > std::chrono::seconds(allowed)) overdue_.emplace(allowed, bytes);
  return stalled_ || overdue_.has_value();
}

std::optional<std::string> pace_meter::broken(CURLcode code, std::string_view error) const {
  if (stalled_) return "nothing arrived for " + seconds_text(pace_.stall_seconds);
  if (overdue_)
    return "it took longer than " + seconds_text(overdue_->first) + ", the most for " +
           std::to_string(overdue_->second) + " bytes";
  // libcurl words its low-speed end "Operation too slow"; a connect time-out differently.
  if (code != CURLE_OPERATION_TIMEDOUT || !error.starts_with("Operation too slow")) return std::nullopt;
  return "fewer than " + std::to_string(pace_.min_bytes_per_second) + " bytes a second arrived for " +
         seconds_text(pace_.rate_window_seconds);
}

} // namespace webview::detail
