#pragma once
// "plugin:http|…": HTTP requests on libcurl, off the main thread, with the URL
// scope checked before the request and on every redirect.

#include <cstddef>

#include "webview/plugin.hpp"
#include "webview/transfer_pace.hpp"

namespace webview::plugins {

// The most a "fetch" answer may carry: its body is held in memory for the page.
inline constexpr std::size_t fetch_body_limit = std::size_t{64} << 20;

struct http_options {
  transfer_pace pace;
};

// Initialises libcurl once; call from the main thread at start-up.
plugin http(http_options options = {});

} // namespace webview::plugins
