/*
 * Resolves the per-user local data directory, either from the environment and password database or
 * from the directories the web-view layer already holds. When neither yields one, the error text
 * is "unknown path".
 */
#include "paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "webview/invocation.hpp"

namespace kavlor_desktop_lib::paths {
namespace {

constexpr const char* unknown_path = "unknown path";

// A non-empty HOME wins. Otherwise the password entry of the real user id is read, using a
// 16384-byte buffer when sysconf gives no size. Empty when both fail.
std::string home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return {};
}

} // namespace

tl::expected<std::string, std::string> local_data_dir(std::string_view identifier) {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
    return std::string(xdg) + "/" + std::string(identifier);
  }
  const std::string home = home_dir();
  if (home.empty()) return tl::unexpected(std::string(unknown_path));
  return home + "/.local/share/" + std::string(identifier);
}

tl::expected<std::string, std::string> local_data_dir(const webview::app_handle* app) {
  if (!app || app->directories.local_data.empty()) return tl::unexpected(std::string(unknown_path));
  return app->directories.local_data;
}

} // namespace kavlor_desktop_lib::paths
