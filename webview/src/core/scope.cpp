#include "webview/scope.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <system_error>

#include "glob.hpp"
#include "url.hpp"

namespace webview {
namespace fs = std::filesystem;
namespace {

// The directory a pattern's leading variable names; nullopt when unknown.
std::optional<std::string> directory_variable(std::string_view name, const app_directories& dirs) {
  if (name == "HOME") return dirs.home;
  if (name == "APPLOCALDATA") return dirs.local_data;
  if (name == "APPDATA") return dirs.data;
  if (name == "APPCONFIG") return dirs.config;
  if (name == "APPCACHE") return dirs.cache;
  if (name == "APPLOG") return dirs.log;
  return std::nullopt;
}

std::vector<std::string> components(const fs::path& p) {
  std::vector<std::string> out;
  for (const auto& part : p) {
    auto s = part.string();
    if (!s.empty() && s != "/") out.push_back(std::move(s));
  }
  return out;
}

bool hidden(std::string_view component) {
  return !component.empty() && component.front() == '.';
}

// The temporary file of an atomic write (".<name>.tmp-<suffix>") that a crash
// left behind: reachable as the last component, so a later run can clear it.
bool atomic_write_leftover(std::string_view component) {
  return component.size() > 1 && component.front() == '.' && component.find(".tmp-", 2) != std::string_view::npos;
}

// Whether a wildcard may stand for path component `i`: never for a leading "."
// (hidden names are admitted only where the pattern spells the dot, as the
// expanded directory variables do), but for an atomic write's leftover file.
bool wildcard_may_take(const std::vector<std::string>& path, std::size_t i) {
  return !hidden(path[i]) || (i + 1 == path.size() && atomic_write_leftover(path[i]));
}

// One pattern component against path component `i`.
bool component_matches(std::string_view pattern, const std::vector<std::string>& path, std::size_t i) {
  if (!wildcard_may_take(path, i) && !hidden(pattern)) return false;
  return detail::glob_match(pattern, path[i]);
}

// Pattern components against path components. "**" matches any number of
// visible components, but a trailing "**" needs at least one ("$HOME/**" is
// what lies below the home directory, not the directory itself).
bool match_components(const std::vector<std::string>& pattern, std::size_t pi, const std::vector<std::string>& path,
                      std::size_t ti) {
  if (pi == pattern.size()) return ti == path.size();
  if (pattern[pi] == "**") {
    const bool last = pi + 1 == pattern.size();
    for (std::size_t k = ti; k <= path.size(); ++k) {
      if (k > ti && !wildcard_may_take(path, k - 1)) return false;
      if (last ? k == path.size() && k > ti : match_components(pattern, pi + 1, path, k)) return true;
    }
    return false;
  }
  return ti < path.size() && component_matches(pattern[pi], path, ti) &&
         match_components(pattern, pi + 1, path, ti + 1);
}

// Expands the leading "$VAR" of a path pattern to the real, normalised
// directory; nullopt when the pattern cannot match anything.
std::optional<std::vector<std::string>> expand_path_pattern(std::string_view pattern, const app_directories& dirs) {
  std::string text;
  if (!pattern.empty() && pattern.front() == '$') {
    const auto slash = pattern.find('/');
    const auto name = pattern.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1);
    auto dir = directory_variable(name, dirs);
    if (!dir || dir->empty()) return std::nullopt;
    std::error_code ec;
    auto base = fs::weakly_canonical(fs::path(*dir), ec);
    if (ec) return std::nullopt;
    text = base.string();
    if (slash != std::string_view::npos) text.append(pattern.substr(slash));
  } else {
    text = std::string(pattern);
  }
  if (text.empty() || text.front() != '/') return std::nullopt;
  return components(fs::path(text));
}

bool path_matches(const std::vector<scope_entry>& entries, const app_directories& dirs,
                  const std::vector<std::string>& path) {
  return std::any_of(entries.begin(), entries.end(), [&](const scope_entry& e) {
    if (e.path.empty()) return false;
    auto pattern = expand_path_pattern(e.path, dirs);
    return pattern && match_components(*pattern, 0, path, 0);
  });
}

bool url_matches(const std::vector<scope_entry>& entries, const detail::url_parts& url, std::string_view raw) {
  return std::any_of(entries.begin(), entries.end(), [&](const scope_entry& e) {
    if (e.url.empty()) return false;
    auto pattern = detail::parse_url_pattern(e.url);
    return pattern && detail::url_pattern_matches(*pattern, url, raw);
  });
}

} // namespace

tl::expected<fs::path, std::string> check_path(const scope& s, const app_directories& dirs, std::string_view path) {
  auto refuse = [&] { return tl::unexpected("forbidden path: " + std::string(path)); };
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) return refuse();
  std::error_code ec;
  // Resolves symlinks and ".." component by component as the kernel would
  // for the part that exists; the rest is normalised lexically.
  auto normal = fs::weakly_canonical(fs::path(std::string(path)), ec);
  if (ec) return refuse();
  const auto parts = components(normal);
  if (!path_matches(s.allow, dirs, parts) || path_matches(s.deny, dirs, parts)) return refuse();
  return normal;
}

tl::expected<std::string, std::string> check_url(const scope& s, std::string_view url) {
  auto refuse = [&] { return tl::unexpected("url not allowed on the configured scope: " + std::string(url)); };
  auto parsed = detail::parse_url(url);
  if (!parsed) return refuse();
  if (!url_matches(s.allow, *parsed, url) || url_matches(s.deny, *parsed, url)) return refuse();
  return std::string(url);
}

} // namespace webview
