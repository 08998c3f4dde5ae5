#pragma once
// "plugin:resources|close": releases a resource that a command handed to the
// page by id (an open file, a pending HTTP response).

#include "webview/plugin.hpp"

namespace webview::plugins {

plugin resources();

} // namespace webview::plugins
