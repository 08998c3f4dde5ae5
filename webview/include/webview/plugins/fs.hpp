#pragma once
// "plugin:fs|…": file access within the call's path scope. Writes are atomic
// (temporary file beside the target, flushed, renamed); binary contents
// travel as raw bodies, never as JSON.

#include "webview/plugin.hpp"

namespace webview::plugins {

plugin fs();

} // namespace webview::plugins
