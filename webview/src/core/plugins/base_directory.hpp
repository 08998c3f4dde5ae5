#pragma once
// Named base directories: the application's own (from its directories) and
// the user's standard ones (XDG base directories and user-dirs.dirs).

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "webview/invocation.hpp"

namespace webview::plugins {

using environment_lookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment (empty values count as unset).
std::optional<std::string> process_environment(std::string_view name);

// The value of `key` (e.g. "XDG_DOCUMENTS_DIR") in the text of a
// user-dirs.dirs file, with "$HOME" expanded; none when absent or when it
// names the home directory itself (the XDG convention for "disabled").
std::optional<std::string> user_dir_entry(std::string_view file_text, std::string_view key, std::string_view home);

// "AppLocalData", "Home", "Document", "Temp", ...: the absolute path, or an
// error text for an unknown name or a directory the user does not have.
tl::expected<std::string, std::string> resolve_base_directory(std::string_view name, const app_directories& dirs,
                                                              const environment_lookup& env = process_environment);

} // namespace webview::plugins
