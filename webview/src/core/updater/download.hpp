#pragma once
// Downloads for the updater: HTTPS with certificate checks (plain HTTP only to
// loopback hosts, and only for an update endpoint that is itself one),
// redirects followed by hand and each target re-checked, the transfer pace
// kept and the whole download bounded.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "webview/transfer_pace.hpp"

namespace webview::update {

struct download_events {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::size_t chunk_length)> progress;
};

// Whether a download may use plain http (to loopback hosts).
enum class plain_http { refused, to_loopback };

// What the configured update endpoint allows: plain http to loopback only
// when the endpoint itself is such a URL (a local release server).
plain_http plain_http_for(std::string_view endpoint);

// Whether the updater may fetch `url`: https, or http to a loopback host when `plain` allows it.
tl::expected<void, std::string> allowed_url(std::string_view url, plain_http plain);

struct download_limits {
  std::size_t max_bytes = 0;
  plain_http plain = plain_http::refused;
  transfer_pace pace;
  std::chrono::seconds overall{1800};           // the whole download, redirects included
  const std::atomic<bool>* cancelled = nullptr; // polled; true ends the download
};

// Takes each piece of a body as it arrives; an error ends the download.
using body_sink = std::function<tl::expected<void, std::string>(std::span<const std::byte> piece)>;

// GETs `url`, handing its body (at most `limits.max_bytes`) to `sink` as it
// arrives. A status other than 200 is an error naming it.
tl::expected<void, std::string> fetch_into(const std::string& url, const download_limits& limits,
                                           const download_events& events, const body_sink& sink);

// fetch_into memory.
tl::expected<std::vector<std::byte>, std::string> fetch(const std::string& url, const download_limits& limits,
                                                        const download_events& events);

} // namespace webview::update
