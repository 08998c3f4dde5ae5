#pragma once
// Owners of calls, in the calling page's work (see page_work.hpp):
// "plugin:work|new_owner" {} -> a new owner; "plugin:work|end_owner" {owner}
// ends it and answers once none of its calls is under way.

#include "webview/plugin.hpp"

namespace webview::plugins {

plugin work();

} // namespace webview::plugins
