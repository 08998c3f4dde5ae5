#include "webview/scope.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <system_error>

#include "checked_path.hpp"
#include "glob.hpp"
#include "temporary_name.hpp"
#include "url.hpp"

namespace webview {
namespace fs = std::filesystem;
namespace {

// A directory a pattern's leading variable names, and the grant it is, if any.
struct named_directory {
  std::string_view path;
  const granted_folder* grant = nullptr;
};

// The directories a pattern's leading variable names: one for each of the
// application's, one for each granted folder, none when unknown.
std::vector<named_directory> directory_variable(std::string_view name, const app_directories& dirs) {
  std::vector<named_directory> out;
  if (name == "GRANTED") {
    for (const auto& g : dirs.granted)
      out.push_back({.path = g.path, .grant = &g});
    return out;
  }
  const std::string* dir = nullptr;
  if (name == "HOME") dir = &dirs.home;
  if (name == "APPLOCALDATA") dir = &dirs.local_data;
  if (name == "APPDATA") dir = &dirs.data;
  if (name == "APPCONFIG") dir = &dirs.config;
  if (name == "APPCACHE") dir = &dirs.cache;
  if (name == "APPLOG") dir = &dirs.log;
  if (dir != nullptr && !dir->empty()) out.push_back({.path = *dir, .grant = nullptr});
  return out;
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

// One pattern component against a path component: a wildcard never stands
// for a leading "." (hidden names are admitted only where the pattern spells
// the dot).
bool component_matches(std::string_view pattern, std::string_view component) {
  if (hidden(component) && !hidden(pattern)) return false;
  return detail::glob_match(pattern, component);
}

// Pattern components against path components. "**" matches any number of
// visible components, but a trailing "**" needs at least one ("$HOME/**" is
// what lies below the home directory, not the directory itself). Solved over
// every (pattern, path) position pair, so that several "**" stay quadratic.
bool match_components(const std::vector<std::string>& pattern, const std::vector<std::string>& path) {
  const std::size_t columns = path.size() + 1;
  // rest[pi * columns + ti]: whether pattern[pi..] matches path[ti..].
  std::vector<char> rest((pattern.size() + 1) * columns, 0);
  auto at = [&](std::size_t pi, std::size_t ti) -> char& { return rest[pi * columns + ti]; };
  at(pattern.size(), path.size()) = 1;
  for (std::size_t pi = pattern.size(); pi-- > 0;) {
    const bool last = pi + 1 == pattern.size();
    for (std::size_t ti = path.size() + 1; ti-- > 0;) {
      const bool visible_next = ti < path.size() && !hidden(path[ti]);
      if (pattern[pi] == "**") {
        const bool more = visible_next && ((last && ti + 1 == path.size()) || at(pi, ti + 1) != 0);
        at(pi, ti) = static_cast<char>(more || (!last && at(pi + 1, ti) != 0));
      } else {
        at(pi, ti) =
            static_cast<char>(ti < path.size() && component_matches(pattern[pi], path[ti]) && at(pi + 1, ti + 1) != 0);
      }
    }
  }
  return at(0, 0) != 0;
}

// A path pattern with its leading directory variable expanded: the
// directory's normalised components, matched literally, then the pattern's.
struct expanded_pattern {
  std::vector<std::string> base;
  std::vector<std::string> rest;
  const granted_folder* grant = nullptr;
};

// Expands the leading "$VAR" of a path pattern to the normalised directories
// it names; none when the pattern cannot match anything. With `bases`
// canonical, the application's directories have their links resolved; with
// literal, they are taken as written (a path free of links that lies under
// one lies under it as resolved, too). Granted folders are always taken as
// granted: a link put in place of one leads nowhere.
std::vector<expanded_pattern> expand_path_pattern(std::string_view pattern, const app_directories& dirs,
                                                  detail::base_form bases) {
  if (pattern.empty() || (pattern.front() != '$' && pattern.front() != '/')) return {};
  if (pattern.front() == '/') return {{.base = {}, .rest = components(fs::path(std::string(pattern)))}};
  const auto slash = pattern.find('/');
  const auto name = pattern.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1);
  const auto rest = slash == std::string_view::npos ? std::vector<std::string>()
                                                    : components(fs::path(std::string(pattern.substr(slash))));
  std::vector<expanded_pattern> out;
  for (const auto& dir : directory_variable(name, dirs)) {
    fs::path base = fs::path(dir.path).lexically_normal();
    if (!dir.grant && bases == detail::base_form::canonical) {
      std::error_code ec;
      base = fs::weakly_canonical(fs::path(dir.path), ec);
      if (ec) continue;
    }
    if (!base.is_absolute()) continue;
    out.push_back({.base = components(base), .rest = rest, .grant = dir.grant});
  }
  return out;
}

bool expanded_matches(const expanded_pattern& pattern, const std::vector<std::string>& path) {
  if (path.size() < pattern.base.size() || !std::equal(pattern.base.begin(), pattern.base.end(), path.begin()))
    return false;
  return match_components(
      pattern.rest,
      std::vector<std::string>(path.begin() + static_cast<std::ptrdiff_t>(pattern.base.size()), path.end()));
}

// Which entry admits `path`: none; an entry of the application's own
// directories or of a plain path (a null grant); or only a granted folder's.
using admission = std::optional<const granted_folder*>;

admission path_matches(const std::vector<scope_entry>& entries, const app_directories& dirs, access mode,
                       const std::vector<std::string>& path, detail::base_form bases) {
  admission found;
  for (const auto& e : entries) {
    if (e.path.empty() || (e.read_only && mode == access::write)) continue;
    for (const auto& p : expand_path_pattern(e.path, dirs, bases)) {
      if (!expanded_matches(p, path)) continue;
      if (!p.grant) return nullptr;
      if (!found) found = p.grant;
    }
  }
  return found;
}

bool url_matches(const std::vector<scope_entry>& entries, const detail::url_parts& url, std::string_view raw) {
  return std::any_of(entries.begin(), entries.end(), [&](const scope_entry& e) {
    if (e.url.empty()) return false;
    auto pattern = detail::parse_url_pattern(e.url);
    return pattern && detail::url_pattern_matches(*pattern, url, raw);
  });
}

// Resolves symlinks and ".." component by component as the kernel would for
// the part that exists; the rest is normalised lexically. With `keep`, the
// last component is not followed: the entry itself is meant.
std::optional<fs::path> resolve(const fs::path& path, last_link last) {
  std::error_code ec;
  const auto name = path.filename();
  if (last == last_link::keep && !name.empty() && name != "." && name != "..") {
    auto folder = fs::weakly_canonical(path.parent_path(), ec);
    if (ec) return std::nullopt;
    return folder / name;
  }
  auto normal = fs::weakly_canonical(path, ec);
  if (ec) return std::nullopt;
  // A missing folder folded away by ".." leaves a trailing "/": the entry is the folder itself.
  if (!normal.has_filename() && normal != normal.root_path()) normal = normal.parent_path();
  return normal;
}

// The path's components with "." and repeated "/" dropped, as written; none when it has a "..".
std::optional<std::vector<std::string>> lexical_components(const fs::path& path) {
  std::vector<std::string> out;
  for (const auto& part : path.relative_path()) {
    const auto& name = part.native();
    if (name.empty() || name == ".") continue;
    if (name == "..") return std::nullopt;
    out.push_back(name);
  }
  return out;
}

fs::path joined(const std::vector<std::string>& parts) {
  fs::path out("/");
  for (const auto& part : parts)
    out /= part;
  return out;
}

} // namespace

namespace detail {

tl::expected<admitted_path, std::string> admit_path(const scope& s, const app_directories& dirs, std::string_view path,
                                                    last_link last, access mode, base_form bases) {
  auto refuse = [&] { return tl::unexpected("forbidden path: " + std::string(path)); };
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) return refuse();
  std::vector<std::string> parts;
  if (bases == base_form::literal) {
    auto lexical = lexical_components(fs::path(std::string(path)));
    if (!lexical) return refuse();
    parts = std::move(*lexical);
  } else {
    auto normal = resolve(fs::path(std::string(path)), last);
    if (!normal) return refuse();
    parts = components(*normal);
  }
  // A leftover temporary file of an atomic write is matched as the file it
  // stands for, so a later run can clear it.
  auto matches = [&](const std::vector<scope_entry>& entries, access entry_mode, base_form form) {
    if (auto found = path_matches(entries, dirs, entry_mode, parts, form)) return found;
    auto target = parts.empty() ? std::nullopt : detail::atomic_temporary_target(parts.back());
    if (!target) return admission();
    auto standing_for = parts;
    standing_for.back() = std::string(*target);
    return path_matches(entries, dirs, entry_mode, standing_for, form);
  };
  const auto allowed = matches(s.allow, mode, bases);
  // A deny entry refuses every access, read-only or not; its directories are always resolved.
  if (!allowed || matches(s.deny, access::read, base_form::canonical)) return refuse();
  return admitted_path{.path = joined(parts), .grant = *allowed};
}

} // namespace detail

tl::expected<fs::path, std::string> check_path(const scope& s, const app_directories& dirs, std::string_view path,
                                               last_link last, access mode) {
  return detail::admit_path(s, dirs, path, last, mode, detail::base_form::canonical).map([](detail::admitted_path a) {
    return std::move(a.path);
  });
}

tl::expected<std::string, std::string> check_url(const scope& s, std::string_view url) {
  auto refuse = [&] { return tl::unexpected("url not allowed on the configured scope: " + std::string(url)); };
  auto parsed = detail::parse_url(url);
  if (!parsed) return refuse();
  if (!url_matches(s.allow, *parsed, url) || url_matches(s.deny, *parsed, url)) return refuse();
  return std::string(url);
}

} // namespace webview
