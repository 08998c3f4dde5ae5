#pragma once
// The transfer pace (webview/transfer_pace.hpp) on a libcurl handle, and the
// words for a transfer that it ended.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <curl/curl.h>

#include "webview/transfer_pace.hpp"

namespace webview::detail {

// Sets libcurl's low-speed rule from `pace`, and the connect bound: the
// caller's `connect_timeout_ms`, or one window when that is 0.
void keep_pace(CURL* handle, const transfer_pace& pace, long connect_timeout_ms = 0);

// Follows the bytes of one transfer, fed from its progress callback.
class pace_meter {
public:
  pace_meter() : last_move_(std::chrono::steady_clock::now()) {}
  void update(curl_off_t downloaded, curl_off_t uploaded);
  // When the pace rule ended the transfer (libcurl's `code` and error text):
  // why, as "nothing arrived for N seconds" or "fewer than R bytes a second
  // arrived for N seconds". None when it ended for another reason.
  [[nodiscard]] std::optional<std::string> broken(const transfer_pace& pace, CURLcode code,
                                                  std::string_view error) const;

private:
  curl_off_t moved_ = 0;
  std::chrono::steady_clock::time_point last_move_; // when a byte last moved (or the start)
};

// "nothing arrived for N seconds".
std::string stall_text(long seconds);

} // namespace webview::detail
