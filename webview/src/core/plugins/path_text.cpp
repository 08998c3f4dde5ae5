/*
 * Lexical POSIX path operations. split breaks a path into its non-empty segments and normalize
 * folds them back into one string. join, resolve, dirname, basename and extname are built on these
 * and on each other. Nothing here touches the file system; the functions take string_views and
 * return owned strings.
 */
#include "path_text.hpp"

namespace webview::plugins::path_text {

namespace {

// Empty segments from repeated, leading or trailing slashes are dropped: "/a//b/" gives {"a","b"}.
// The loop also runs once with start equal to the size, so the last segment is taken.
std::vector<std::string_view> split(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string_view strip_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/')
    path.remove_suffix(1);
  return path;
}

} // namespace

bool is_absolute(std::string_view path) {
  return !path.empty() && path.front() == '/';
}

std::string normalize(std::string_view path) {
  if (path.empty()) return ".";
  const bool absolute = is_absolute(path);
  const bool trailing = path.back() == '/';
  std::vector<std::string_view> kept;
  for (std::string_view part : split(path)) {
    if (part == ".") continue;
    // A ".." cancels the previous real segment. At the front of a relative path it is kept, so
    // "../../a" stays as it is. At the root of an absolute path it is dropped, so "/../a" gives
    // "/a".
    if (part == "..") {
      if (!kept.empty() && kept.back() != "..")
        kept.pop_back();
      else if (!absolute)
        kept.push_back(part);
      continue;
    }
    kept.push_back(part);
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) out += '/';
    out.append(kept[i]);
  }
  // When no segment is left, the answer is "/" for an absolute path, "./" when the input ended in
  // a slash (as "a/../" does) and "." otherwise.
  if (out.empty()) return absolute ? "/" : (trailing ? "./" : ".");
  if (trailing && out != "/") out += '/';
  return out;
}

std::string join(const std::vector<std::string>& segments) {
  std::string joined;
  for (const auto& s : segments) {
    // Empty segments are skipped so they add no "//". An absolute later segment does not start
    // over: {"a","/b"} gives "a/b".
    if (s.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += s;
  }
  return normalize(joined);
}

std::string resolve(const std::vector<std::string>& segments, std::string_view cwd) {
  std::string resolved;
  // Walks from the last segment backwards, prepending each one, and stops once the text starts
  // with "/". So {"/x","/y","z"} gives "/y/z" without reading "/x".
  for (auto it = segments.rbegin(); it != segments.rend() && !is_absolute(resolved); ++it) {
    if (it->empty()) continue;
    resolved = resolved.empty() ? *it : *it + "/" + resolved;
  }
  // A result that is still relative is prefixed with cwd. It is then normalised and its trailing
  // slash stripped, except when it is "/" itself.
  if (!is_absolute(resolved)) resolved = std::string(cwd) + (resolved.empty() ? "" : "/" + resolved);
  return std::string(strip_trailing_slashes(normalize(resolved)));
}

std::string dirname(std::string_view path) {
  if (path.empty()) return ".";
  path = strip_trailing_slashes(path);
  if (path == "/") return "/";
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // A slash only at the front means the parent is the root: "/a" gives "/". Extra slashes before
  // the name are stripped, so "a//b" gives "a".
  if (slash == 0) return "/";
  return std::string(strip_trailing_slashes(path.substr(0, slash)));
}

std::optional<std::string> basename(std::string_view path, std::string_view suffix) {
  path = strip_trailing_slashes(path);
  if (path.empty() || path == "/") return std::nullopt;
  const auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The suffix is removed only when it is shorter than the name: ("a.txt", ".txt") gives "a",
  // while (".txt", ".txt") keeps ".txt".
  if (!suffix.empty() && name.size() > suffix.size() && name.ends_with(suffix)) name.remove_suffix(suffix.size());
  return std::string(name);
}

std::optional<std::string> extname(std::string_view path) {
  auto name = basename(path);
  if (!name || *name == "..") return std::nullopt;
  const auto dot = name->rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name->size()) return std::nullopt;
  return name->substr(dot + 1);
}

} // namespace webview::plugins::path_text
