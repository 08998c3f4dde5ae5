#pragma once
// "plugin:path|…": base directories and lexical path operations.

#include "webview/plugin.hpp"

namespace webview::plugins {

// resolve_directory, resolve, normalize, join, dirname, extname, basename, is_absolute.
plugin path();

} // namespace webview::plugins
