#pragma once
// "plugin:app|…": what the application is (name, version, identifier, ...).

#include <string_view>

#include "webview/plugin.hpp"

namespace webview::plugins {

// The version of this web-view layer, answered by "framework_version".
inline constexpr std::string_view framework_version = "0.1.0";

plugin app();

} // namespace webview::plugins
