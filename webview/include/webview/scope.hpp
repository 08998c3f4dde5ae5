#pragma once
// Path and URL scopes of the permission table, and the pure checks that
// file and HTTP commands apply before touching a file or a socket.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "webview/invocation.hpp"

namespace webview {

// One allow or deny entry: a path pattern ("$HOME/**") or a URL pattern
// ("https://*.example.com/*"); exactly one of the two is non-empty.
struct scope_entry {
  std::string path;
  std::string url;
};

struct scope {
  std::vector<scope_entry> allow;
  std::vector<scope_entry> deny;
};

// Normalises `path` (".", "..", repeated "/", symlinks resolved where the
// path exists) and answers it when it lies under an allow entry and no deny
// entry; otherwise "forbidden path: " followed by the path as given.
tl::expected<std::filesystem::path, std::string> check_path(const scope& s, const app_directories& dirs,
                                                            std::string_view path);

// Parses `url` and answers it unchanged when it matches an allow entry and no
// deny entry; otherwise "url not allowed on the configured scope: " + url.
tl::expected<std::string, std::string> check_url(const scope& s, std::string_view url);

} // namespace webview
