#pragma once
// "plugin:http|…": HTTP requests on libcurl, off the main thread, with the URL
// scope checked before the request and on every redirect.

#include "webview/plugin.hpp"

namespace webview::plugins {

// Initialises libcurl once; call from the main thread at start-up.
plugin http();

} // namespace webview::plugins
