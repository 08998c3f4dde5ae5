#pragma once
// Whether a file belongs to the system's package manager: an executable that
// a package installed is the package manager's to replace, not the updater's.

#include <optional>
#include <string>

namespace webview::update {

// The package that lists `path` among its files, asked of dpkg ("dpkg-query --search");
// none when no package lists it or there is no dpkg to ask.
std::optional<std::string> owning_package(const std::string& path);

} // namespace webview::update
