#pragma once
// "plugin:dialog|…": native file choosers and message boxes (GTK).

#include "webview/plugin.hpp"

namespace webview::plugins {

// open (files or folders; null when cancelled), save, message.
plugin dialog();

} // namespace webview::plugins
