/*
 * Works out the app's per-user folders from the XDG variables and the home folder, lists the XDG
 * base folders themselves, and makes a folder that only its owner can use. resolve_directories and
 * xdg_homes share home_directory and xdg, so both ignore a relative XDG value in the same way.
 */
#include "webview/directories.hpp"

#include <cerrno>
#include <cstdlib>
#include <string>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace webview {
namespace {

std::string home_directory() {
  // HOME counts only when it is absolute; otherwise the password database is asked, and failing
  // both the answer is empty.
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

std::string xdg(const char* variable, const std::string& home, const char* fallback) {
  if (const char* v = std::getenv(variable); v && v[0] == '/') return v;
  // With no absolute XDG_DATA_HOME and home "/home/u", the fallback "/.local/share" gives
  // "/home/u/.local/share".
  return home.empty() ? std::string() : home + fallback;
}

} // namespace

app_directories resolve_directories(std::string_view identifier) {
  const auto home = home_directory();
  const std::string id(identifier);
  // local_data and data are the same folder, and the log folder lies inside it.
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

std::vector<std::string> xdg_homes() {
  const auto home = home_directory();
  std::vector<std::string> out;
  for (const auto& dir : {xdg("XDG_CONFIG_HOME", home, "/.config"), xdg("XDG_DATA_HOME", home, "/.local/share"),
                          xdg("XDG_STATE_HOME", home, "/.local/state"), xdg("XDG_CACHE_HOME", home, "/.cache")})
    if (!dir.empty()) out.push_back(dir);
  return out;
}

tl::expected<void, int> make_private_folder(const std::string& path) {
  auto failure = [](int error) { return tl::unexpected(error); };
  if (path.empty() || path.front() != '/') return failure(EINVAL);
  // Each prefix is made in turn: for "/a/b", end 2 gives "/a", then npos gives "/a/b" and the loop
  // stops. EEXIST is accepted, so folders that already exist are kept as they are.
  for (auto end = path.find('/', 1);; end = path.find('/', end + 1)) {
    const auto folder = path.substr(0, end);
    if (::mkdir(folder.c_str(), S_IRWXU) != 0 && errno != EEXIST) return failure(errno);
    if (end == std::string::npos) break;
  }
  struct stat st {};
  // stat follows links, so the check and the chmod apply to whatever the path leads to.
  if (::stat(path.c_str(), &st) != 0) return failure(errno);
  if (!S_ISDIR(st.st_mode)) return failure(ENOTDIR);
  const mode_t others = S_IRWXG | S_IRWXO;
  // Only the last folder is tightened: group and other bits are cleared, while owner and special
  // bits are kept.
  if ((st.st_mode & others) != 0 && ::chmod(path.c_str(), st.st_mode & 07777 & ~others) != 0) return failure(errno);
  return {};
}

} // namespace webview
