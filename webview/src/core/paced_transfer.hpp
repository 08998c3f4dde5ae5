#pragma once
// The transfer pace (webview/transfer_pace.hpp) on a libcurl handle, and the
// words for a transfer that it ended.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <curl/curl.h>

#include "webview/transfer_pace.hpp"

namespace webview::detail {

// Sets libcurl's low-speed rule (the trickle) from `pace`, and the connect
// bound: the caller's `connect_timeout_ms`, or the stall bound when that is 0.
void keep_pace(CURL* handle, const transfer_pace& pace, long connect_timeout_ms = 0);

// Follows the bytes of one transfer, fed from its progress callback, and
// tells a stall (which libcurl has no rule for).
class pace_meter {
public:
  explicit pace_meter(const transfer_pace& pace)
      : pace_(pace), start_(std::chrono::steady_clock::now()), last_move_(start_) {}
  // The byte counts of libcurl's progress callback (announced totals, 0 when unknown, and bytes
  // moved). Answers true once nothing has moved for the stall bound, or the transfer has run past
  // its deadline: the callback then ends the transfer.
  bool stalled(curl_off_t download_total, curl_off_t downloaded, curl_off_t upload_total, curl_off_t uploaded);
  // When the pace ended the transfer (libcurl's `code` and error text): why,
  // as "nothing arrived for N seconds", "fewer than R bytes a second arrived
  // for N seconds" or "it took longer than N seconds, the most for B bytes".
  // None when it ended for another reason.
  [[nodiscard]] std::optional<std::string> broken(CURLcode code, std::string_view error) const;

private:
  transfer_pace pace_;
  std::chrono::steady_clock::time_point start_;
  curl_off_t moved_ = 0;
  std::chrono::steady_clock::time_point last_move_; // when a byte last moved (or the start)
  bool stalled_ = false;
  std::optional<std::pair<long, curl_off_t>> overdue_; // the deadline passed: its seconds and bytes
};

} // namespace webview::detail
