#pragma once
// The per-user directories of an application, named after its identifier
// (XDG base directories on Linux).

#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "webview/invocation.hpp"

namespace webview {

// Reads HOME and the XDG_* variables (relative values are ignored, as the
// XDG rules say); nothing is created.
app_directories resolve_directories(std::string_view identifier);

// The XDG homes of settings, data, state and caches that all applications share.
std::vector<std::string> xdg_homes();

// Makes the folder `path` (absolute) one only its user can open: missing folders on the way are
// made with mode 0700 (as the XDG rules ask), and the folder itself loses any bits of its group
// and of others. Existing folders above it are left as they are. Answers errno on failure.
tl::expected<void, int> make_private_folder(const std::string& path);

} // namespace webview
