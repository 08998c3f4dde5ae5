#pragma once
// "plugin:process|…": exit and restart through the host.

#include "webview/plugin.hpp"

namespace webview::plugins {

plugin process();

} // namespace webview::plugins
