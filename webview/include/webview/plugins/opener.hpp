#pragma once
// "plugin:opener|…": URLs in the desktop's default handler, items shown in
// the file manager.

#include "webview/plugin.hpp"

namespace webview::plugins {

// open_url (within the call's URL scope), reveal_item_in_dir.
plugin opener();

} // namespace webview::plugins
