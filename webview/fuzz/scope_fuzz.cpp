// libFuzzer target: path scope patterns against paths, and the wildcard matcher beneath them.
// Input: byte 0 bit 0 keeps a final symlink; then a path pattern, a newline, a path. A leading "~"
// in the path stands for a small home folder made for the run (a folder, a hidden file, a link).

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_check.hpp"
#include "glob.hpp"
#include "webview/scope.hpp"

namespace {

using webview::fuzz::require;
namespace fs = std::filesystem;

// Builds docs/deep and docs/file.txt, a hidden file, a link from home to docs, and docs/out
// linking to /etc outside home; local_data points at docs.
webview::app_directories make_home() {
  char pattern[] = "/tmp/kavlor-scope-fuzz-XXXXXX";
  const std::string home = mkdtemp(pattern);
  fs::create_directories(home + "/docs/deep");
  std::ofstream(home + "/docs/file.txt") << "x";
  std::ofstream(home + "/.hidden") << "x";
  fs::create_symlink(home + "/docs", home + "/link");
  fs::create_symlink("/etc", home + "/docs/out");
  webview::app_directories dirs;
  dirs.home = home;
  dirs.local_data = home + "/docs";
  return dirs;
}

// Iterating a path visits each component; any "." or ".." fails, and the path must also be
// absolute.
bool plain_components(const fs::path& path) {
  for (const auto& part : path)
    if (part == "." || part == "..") return false;
  return path.is_absolute();
}

bool has_wildcard(std::string_view text) {
  return text.find_first_of("*?") != std::string_view::npos;
}

void check_glob(std::string_view a, std::string_view b) {
  namespace detail = webview::detail;
  require(detail::glob_match(b, b), "any text matches itself as a pattern");
  require(detail::glob_match("*", b), "\"*\" matches any text");
  // The "*text*" checks need literal text, so a with "*" or "?" skips them; e.g. a "ab" and b
  // "xaby" must match "*ab*".
  if (!has_wildcard(a)) {
    const std::string around = "*" + std::string(a) + "*";
    require(detail::glob_match(around, b) == (b.find(a) != std::string_view::npos),
            "\"*text*\" matches exactly what contains the text");
    require(detail::glob_match(a, b) == (a == b), "a pattern without wildcards matches only itself");
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Static, so the temporary home is made on the first input and shared by all later ones.
  static const webview::app_directories dirs = make_home();
  if (size == 0) return 0;
  const auto last = (data[0] & 1) != 0 ? webview::last_link::keep : webview::last_link::follow;
  const auto [pattern, path_text] = webview::fuzz::split_line(webview::fuzz::text_of(data + 1, size - 1));
  std::string path(path_text);
  // Only a leading "~" is expanded; the home has no trailing "/", so "~/docs" becomes home +
  // "/docs".
  if (path.starts_with('~')) path.replace(0, 1, dirs.home);

  const webview::scope allowing{.allow = {{.path = std::string(pattern), .url = {}}}, .deny = {}};
  const auto allowed = webview::check_path(allowing, dirs, path, last);
  if (allowed) {
    require(plain_components(*allowed), "an allowed path is absolute and without dot components");
    // Checking the answer again must give the same path, so check_path is idempotent on its own
    // output.
    const auto again = webview::check_path(allowing, dirs, allowed->string(), last);
    require(again && *again == *allowed, "an allowed path checks again to itself");
    // With the same pattern in allow and deny, deny must win.
    const webview::scope denying{.allow = allowing.allow, .deny = allowing.allow};
    require(!webview::check_path(denying, dirs, path, last), "a denied pattern refuses what it would allow");
  } else {
    // The message holds the path after "~" expansion, since that is what check_path received.
    require(allowed.error() == "forbidden path: " + path, "a refusal names the path as given");
  }
  // The glob checks take the raw pattern and path text, before "~" expansion.
  check_glob(pattern, path_text);
  return 0;
}
