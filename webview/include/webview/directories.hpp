#pragma once
// The per-user directories of an application, named after its identifier
// (XDG base directories on Linux).

#include <string_view>

#include "webview/invocation.hpp"

namespace webview {

// Reads HOME and the XDG_* variables (relative values are ignored, as the
// XDG rules say); nothing is created.
app_directories resolve_directories(std::string_view identifier);

} // namespace webview
