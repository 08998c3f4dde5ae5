/*
 * Maps a directory name to an absolute path. The application's own names come straight from
 * app_directories. XDG base names come from an environment variable when it holds an absolute
 * path, and otherwise from a fixed folder under home. The user's standard folders are looked up in
 * user-dirs.dirs under the config base. Every environment read goes through the environment_lookup
 * passed in, so a caller can supply its own in place of process_environment.
 */
#include "base_directory.hpp"

#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

namespace webview::plugins {

namespace {

// A value that does not start with '/' counts as unset. For example, XDG_CONFIG_HOME=config with
// home /home/u gives /home/u/.config.
std::string xdg_base(const environment_lookup& env, std::string_view variable, const std::string& home,
                     std::string_view fallback) {
  if (auto value = env(variable); value && value->starts_with('/')) return *value;
  return home + "/" + std::string(fallback);
}

// A missing or unreadable file gives an empty text rather than an error, and user_dir_entry finds
// no entry in an empty text.
std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct user_dir {
  std::string_view name;
  std::string_view key;
  std::string_view fallback; // under home when the file names none; empty: no fallback
};

// Only Desktop has a fallback. Every other user folder fails when user-dirs.dirs names none for
// it.
constexpr std::array user_dirs{
    user_dir{"Desktop", "XDG_DESKTOP_DIR", "Desktop"}, user_dir{"Document", "XDG_DOCUMENTS_DIR", ""},
    user_dir{"Download", "XDG_DOWNLOAD_DIR", ""},      user_dir{"Picture", "XDG_PICTURES_DIR", ""},
    user_dir{"Video", "XDG_VIDEOS_DIR", ""},           user_dir{"Audio", "XDG_MUSIC_DIR", ""},
    user_dir{"Public", "XDG_PUBLICSHARE_DIR", ""},     user_dir{"Template", "XDG_TEMPLATES_DIR", ""},
};

} // namespace

std::optional<std::string> process_environment(std::string_view name) {
  // getenv needs a NUL-terminated name, hence the copy.
  const char* value = std::getenv(std::string(name).c_str());
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> user_dir_entry(std::string_view file_text, std::string_view key, std::string_view home) {
  std::istringstream lines{std::string(file_text)};
  std::string line;
  std::optional<std::string> found;
  while (std::getline(lines, line)) {
    std::string_view l = line;
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t'))
      l.remove_prefix(1);
    // The byte right after the key must be '=', so a line for XDG_DOCUMENTS_DIR2 does not match
    // the key XDG_DOCUMENTS_DIR.
    if (!l.starts_with(key) || l.size() <= key.size() || l[key.size()] != '=') continue;
    std::string_view value = l.substr(key.size() + 1);
    // The value must be wrapped in double quotes. An unquoted value, or a lone quote character,
    // skips the line.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
    value = value.substr(1, value.size() - 2);
    std::string path;
    if (value.starts_with("$HOME")) {
      // Only the five letters $HOME are replaced and the rest is appended as it stands. For
      // example, "$HOME/Docs/" with home /home/u becomes /home/u/Docs/ here and /home/u/Docs after
      // the trim below.
      path = std::string(home) + std::string(value.substr(5));
    } else if (value.starts_with('/')) {
      path = std::string(value);
    } else {
      continue;
    }
    // Trailing slashes go before the comparison with home, so "$HOME/" also counts as home itself.
    // The size check keeps a lone "/".
    while (path.size() > 1 && path.back() == '/')
      path.pop_back();
    found = path; // the last assignment wins, as in the shell
  }
  if (found && *found == home) return std::nullopt;
  return found;
}

// Names match exactly, case included. The application's own names are tried first, and an empty
// one among them is an error rather than a fall through to the XDG folders.
tl::expected<std::string, std::string> resolve_base_directory(std::string_view name, const app_directories& dirs,
                                                              const environment_lookup& env) {
  const std::pair<std::string_view, const std::string*> own[] = {
      {"AppLocalData", &dirs.local_data}, {"AppData", &dirs.data}, {"AppConfig", &dirs.config},
      {"AppCache", &dirs.cache},          {"AppLog", &dirs.log},   {"Home", &dirs.home},
  };
  for (const auto& [n, dir] : own) {
    if (n != name) continue;
    if (dir->empty()) return tl::unexpected("the " + std::string(name) + " directory is not known");
    return *dir;
  }
  const std::string& home = dirs.home;
  if (name == "Config") return xdg_base(env, "XDG_CONFIG_HOME", home, ".config");
  // Data and LocalData give the same folder. Font is its fonts subfolder, for example
  // /home/u/.local/share/fonts.
  if (name == "Data" || name == "LocalData") return xdg_base(env, "XDG_DATA_HOME", home, ".local/share");
  if (name == "Cache") return xdg_base(env, "XDG_CACHE_HOME", home, ".cache");
  if (name == "Executable") return xdg_base(env, "XDG_BIN_HOME", home, ".local/bin");
  if (name == "Font") return xdg_base(env, "XDG_DATA_HOME", home, ".local/share") + "/fonts";
  if (name == "Temp") {
    auto tmp = env("TMPDIR");
    // Unlike the other bases, Temp does not depend on home.
    return tmp && tmp->starts_with('/') ? *tmp : std::string("/tmp");
  }
  if (name == "Runtime") {
    if (auto runtime = env("XDG_RUNTIME_DIR"); runtime && runtime->starts_with('/')) return *runtime;
    return tl::unexpected(std::string("the Runtime directory is not set (XDG_RUNTIME_DIR)"));
  }
  if (name == "Resource")
    return tl::unexpected(
        std::string("the Resource directory does not exist: resources are embedded in the executable"));
  // user-dirs.dirs is read afresh on each call, from the config base resolved as for Config.
  for (const auto& d : user_dirs) {
    if (d.name != name) continue;
    const std::string config = xdg_base(env, "XDG_CONFIG_HOME", home, ".config");
    if (auto path = user_dir_entry(read_text(config + "/user-dirs.dirs"), d.key, home)) return *path;
    // Also reached when the entry names home itself. With home /home/u, Desktop then gives
    // /home/u/Desktop.
    if (!d.fallback.empty()) return home + "/" + std::string(d.fallback);
    return tl::unexpected("the user has no " + std::string(name) + " directory");
  }
  return tl::unexpected("unknown directory: " + std::string(name));
}

} // namespace webview::plugins
