#pragma once
// "plugin:process|…": exit and restart through the host; the process's identity
// (host name, process id) and whether a process of an id runs.

#include "webview/plugin.hpp"

namespace webview::plugins {

plugin process();

} // namespace webview::plugins
