#include "webview/directories.hpp"

#include <cstdlib>
#include <string>

#include <pwd.h>
#include <unistd.h>

namespace webview {
namespace {

std::string home_directory() {
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

std::string xdg(const char* variable, const std::string& home, const char* fallback) {
  if (const char* v = std::getenv(variable); v && v[0] == '/') return v;
  return home.empty() ? std::string() : home + fallback;
}

} // namespace

app_directories resolve_directories(std::string_view identifier) {
  const auto home = home_directory();
  const std::string id(identifier);
  const auto data = xdg("XDG_DATA_HOME", home, "/.local/share") + "/" + id;
  return app_directories{
      .local_data = data,
      .data = data,
      .config = xdg("XDG_CONFIG_HOME", home, "/.config") + "/" + id,
      .cache = xdg("XDG_CACHE_HOME", home, "/.cache") + "/" + id,
      .log = data + "/logs",
      .home = home,
      .state = xdg("XDG_STATE_HOME", home, "/.local/state") + "/" + id,
      .granted = {},
  };
}

} // namespace webview
