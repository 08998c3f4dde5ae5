#pragma once
// "plugin:http|…": HTTP requests on libcurl, off the main thread, with the URL
// scope checked before the request and on every redirect.

#include <cstddef>

#include "webview/plugin.hpp"

namespace webview::plugins {

// The most a "fetch" answer may carry: its body is held in memory for the page.
inline constexpr std::size_t fetch_body_limit = std::size_t{64} << 20;

// A transfer that receives (and sends) nothing for this long fails.
inline constexpr long default_stall_seconds = 30;

struct http_options {
  long stall_seconds = default_stall_seconds;
};

// Initialises libcurl once; call from the main thread at start-up.
plugin http(http_options options = {});

} // namespace webview::plugins
