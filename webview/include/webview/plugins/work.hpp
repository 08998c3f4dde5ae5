#pragma once
// "plugin:work|end_owner" {owner}: ends an owner of calls (see call_owners.hpp);
// answers once none of its calls is under way.

#include "webview/plugin.hpp"

namespace webview::plugins {

plugin work();

} // namespace webview::plugins
