// libFuzzer target: the lexical path helpers of the path plug-in. Input: newline-separated
// segments; the first, made absolute, is the working folder of resolve.

#include <string>
#include <vector>

#include "fuzz_check.hpp"
#include "plugins/path_text.hpp"

namespace {

using webview::fuzz::require;
namespace path_text = webview::plugins::path_text;

// Whether `path` has an empty, "." or (in an absolute path, or after a name) ".." segment.
bool folded(std::string_view path) {
  // A normalised path may be exactly ".", "./" or "/"; these are accepted before the segment walk,
  // which would otherwise reject them for an empty or "." segment.
  if (path == "." || path == "./" || path == "/") return true;
  const bool absolute = path.starts_with('/');
  // One leading and one trailing "/" are dropped so only inner empty segments count, e.g. "/a/b/"
  // walks just "a" and "b".
  if (absolute) path.remove_prefix(1);
  if (path.ends_with('/')) path.remove_suffix(1);
  bool names_seen = false;
  // The walk runs while start <= size so the segment after the last "/" is checked too.
  for (std::size_t start = 0; start <= path.size();) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const auto segment = path.substr(start, end - start);
    if (segment.empty() || segment == ".") return false;
    if (segment == "..") {
      // ".." may only lead a relative path: "../../a" passes, while "a/.." and "/.." fail.
      if (absolute || names_seen) return false;
    } else {
      names_seen = true;
    }
    start = end + 1;
  }
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = webview::fuzz::text_of(data, size);
  std::vector<std::string> segments;
  // Splitting on '\n' with start <= size always yields at least one segment, so front() below
  // exists; a trailing newline adds an empty last segment.
  for (std::size_t start = 0; start <= input.size();) {
    auto end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    segments.emplace_back(input.substr(start, end - start));
    start = end + 1;
  }
  // Prefixing "/" makes the working folder absolute whatever the first segment holds.
  const std::string cwd = path_text::normalize("/" + segments.front());

  for (const auto& path : segments) {
    const auto normal = path_text::normalize(path);
    require(path_text::normalize(normal) == normal, "normalize is idempotent");
    require(folded(normal), "a normalised path has no empty, \".\" or inner \"..\" segment");
    // An empty path is exempt from the absolute-or-relative check.
    require(path.empty() || path_text::is_absolute(normal) == path_text::is_absolute(path),
            "normalize keeps a path absolute or relative");
    const auto name = path_text::basename(path);
    require(!name || name->find('/') == std::string::npos, "a base name has no \"/\"");
    const auto extension = path_text::extname(path);
    require(!extension || (name && name->ends_with("." + *extension)), "an extension ends the base name");
    const auto folder = path_text::dirname(path);
    // dirname never answers an empty folder, and only "/" may end in "/".
    require(!folder.empty() && (folder == "/" || !folder.ends_with('/')), "a folder name has no trailing \"/\"");
  }
  const auto joined = path_text::join(segments);
  require(path_text::normalize(joined) == joined, "a joined path is normalised");
  const auto resolved = path_text::resolve(segments, cwd);
  require(path_text::is_absolute(resolved), "a resolved path is absolute");
  require(folded(resolved) && (resolved == "/" || !resolved.ends_with('/')),
          "a resolved path is normalised without a trailing \"/\"");
  return 0;
}
