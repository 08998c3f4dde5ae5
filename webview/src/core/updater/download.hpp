#pragma once
// Downloads for the updater: HTTPS with certificate checks (plain HTTP only to
// loopback hosts), redirects followed by hand and each target re-checked.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace webview::update {

struct download_events {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::size_t chunk_length)> progress;
};

// Whether the updater may fetch `url`: https, or http to a loopback host.
tl::expected<void, std::string> allowed_url(std::string_view url);

// Takes each piece of a body as it arrives; an error ends the download.
using body_sink = std::function<tl::expected<void, std::string>(std::span<const std::byte> piece)>;

// GETs `url`, handing its body (at most `limit` bytes) to `sink` as it
// arrives. A status other than 200 is an error naming it.
tl::expected<void, std::string> fetch_into(const std::string& url, const download_events& events, std::size_t limit,
                                           const body_sink& sink);

// fetch_into memory.
tl::expected<std::vector<std::byte>, std::string> fetch(const std::string& url, const download_events& events,
                                                        std::size_t limit);

} // namespace webview::update
