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
// ("https://*.example.com/*"); exactly one of the two is non-empty. A
// read-only path entry admits reads only: no command that creates, changes,
// moves or removes anything acts under it.
struct scope_entry {
  std::string path;
  std::string url;
  bool read_only = false;
};

struct scope {
  std::vector<scope_entry> allow;
  std::vector<scope_entry> deny;
};

// Whether a symlink in the last place of a path is followed: reads and writes
// act on what the link names; removing, renaming and lstat on the link itself.
enum class last_link { follow, keep };

// What a command does at a path: reads it, or creates, changes, moves or removes something there.
enum class access { read, write };

// Normalises `path` (".", "..", repeated "/", symlinks resolved where the
// path exists, as the kernel resolves them) and answers it when it lies under
// an allow entry (one that is not read-only, for a write) and no deny entry;
// otherwise "forbidden path: " followed by the path as given. A pattern's
// leading directory variable ("$HOME", "$GRANTED" for each granted folder)
// is matched literally, the rest as a pattern. A hidden name is matched only
// where a pattern spells its dot, but an atomic write's temporary name is
// admitted wherever the file it stands for is.
tl::expected<std::filesystem::path, std::string> check_path(const scope& s, const app_directories& dirs,
                                                            std::string_view path, last_link last = last_link::follow,
                                                            access mode = access::read);

// Parses `url` and answers it unchanged when it matches an allow entry and no
// deny entry; otherwise "url not allowed on the configured scope: " + url.
tl::expected<std::string, std::string> check_url(const scope& s, std::string_view url);

} // namespace webview
