/*
 * Tests the path plugin at three levels: the text helpers in path_text, the lookup that turns a
 * directory name into a path, and the plugin commands called through the test harness. The lower
 * levels are called directly and compared with expected strings. The plugin level checks that each
 * command returns its result as a JSON value, and that bad arguments fail with exact messages.
 * Environment variables come from a lookup callback rather than the process environment, so
 * results do not depend on the machine running the tests.
 */
#include <gtest/gtest.h>

#include <map>

#include "base_directory.hpp"
#include "path_text.hpp"
#include "plugins_test_support.hpp"
#include "webview/plugins/path.hpp"

namespace {

using namespace webview::plugins;
using plugins_test::harness;
using plugins_test::temp_folder;

TEST(PathText, NormalizeFoldsDotsAndSlashes) {
  // An empty input becomes ".", repeated slashes collapse, and a trailing slash is kept. A ".."
  // above the root is dropped for absolute paths but kept for relative ones, so "a/../.." gives
  // "..".
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},         {"/", "/"},   {"//a//b/", "/a/b/"}, {"/a/./b/../c", "/a/c"}, {"/../..", "/"},
      {"a/../..", ".."}, {"./", "./"}, {"a/..", "."},        {"../a/./b", "../a/b"},  {"/a/b/c/../../..", "/"},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(path_text::normalize(in), out) << in;
}

// join concatenates every piece, even an absolute one ("/a", "/b" gives "/a/b"), skips empty
// pieces and keeps a trailing slash. resolve restarts at the last absolute piece, so "/b" discards
// "a". It prefixes relative results with the given working directory and drops the trailing slash.
TEST(PathText, JoinNeverResetsAndResolveDoes) {
  EXPECT_EQ(path_text::join({"/home/u/.local/share/app", "backup"}), "/home/u/.local/share/app/backup");
  EXPECT_EQ(path_text::join({"/a", "/b", "", "c/"}), "/a/b/c/");
  // Three ".." steps from "/a" climb past the root and are clamped at "/".
  EXPECT_EQ(path_text::join({"/a", "../../.."}), "/");
  EXPECT_EQ(path_text::join({}), ".");
  EXPECT_EQ(path_text::resolve({"a", "/b", "c/"}, "/cwd"), "/b/c");
  EXPECT_EQ(path_text::resolve({"a", "..", "b"}, "/cwd"), "/cwd/b");
  EXPECT_EQ(path_text::resolve({}, "/cwd"), "/cwd");
}

// dirname ignores a trailing slash. basename strips the suffix only when something remains before
// it, so ".txt" stays whole, and the root has no basename. extname returns the text after the last
// dot, without the dot and with its case kept. It returns nothing for a dotfile, a trailing dot or
// a dot that sits only in a directory part.
TEST(PathText, NameParts) {
  EXPECT_EQ(path_text::dirname("/a/b/c.txt"), "/a/b");
  EXPECT_EQ(path_text::dirname("/a/b/"), "/a");
  EXPECT_EQ(path_text::dirname("/a"), "/");
  EXPECT_EQ(path_text::dirname("a"), ".");
  EXPECT_EQ(path_text::basename("/a/b/c.txt"), "c.txt");
  EXPECT_EQ(path_text::basename("/a/b/c.txt", ".txt"), "c");
  EXPECT_EQ(path_text::basename("/a/.txt", ".txt"), ".txt");
  EXPECT_EQ(path_text::basename("/"), std::nullopt);
  EXPECT_EQ(path_text::extname("/a/photo.final.JPG"), "JPG");
  EXPECT_EQ(path_text::extname("/a/.hidden"), std::nullopt);
  EXPECT_EQ(path_text::extname("/a/b."), std::nullopt);
  EXPECT_EQ(path_text::extname("/a.d/b"), std::nullopt);
}

TEST(BaseDirectory, UserDirsFileEntries) {
  const char* file = "# written by xdg-user-dirs-update\n"
                     "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                     "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente/\"\n"
                     "XDG_DOWNLOAD_DIR=\"/data/downloads\"\n"
                     "XDG_MUSIC_DIR=\"$HOME/\"\n"
                     "XDG_VIDEOS_DIR=relative\n";
  // A leading "$HOME" is replaced by the given home, and the trailing slash is dropped.
  EXPECT_EQ(user_dir_entry(file, "XDG_DOCUMENTS_DIR", "/home/u"), "/home/u/Dokumente");
  EXPECT_EQ(user_dir_entry(file, "XDG_DOWNLOAD_DIR", "/home/u"), "/data/downloads");
  EXPECT_EQ(user_dir_entry(file, "XDG_MUSIC_DIR", "/home/u"), std::nullopt); // the home itself: disabled
  // An unquoted relative value yields nothing, and so does a key that is absent from the file.
  EXPECT_EQ(user_dir_entry(file, "XDG_VIDEOS_DIR", "/home/u"), std::nullopt);
  EXPECT_EQ(user_dir_entry(file, "XDG_PICTURES_DIR", "/home/u"), std::nullopt);
}

// XDG_CONFIG_HOME supplies Config and is also where user-dirs.dirs is read, which is how Document
// becomes "Docs". The relative XDG_CACHE_HOME is ignored, so Cache falls back to home/.cache.
// Desktop is absent from the file yet still resolves to home/Desktop.
TEST(BaseDirectory, ResolvesAppAndUserDirectories) {
  temp_folder home;
  std::filesystem::create_directories(home.path / "cfg");
  plugins_test::write_plain(home.path / "cfg/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n");
  const webview::app_directories dirs{.local_data = "/l",
                                      .data = "/d",
                                      .config = "/c",
                                      .cache = "/k",
                                      .log = "/g",
                                      .home = home.path.string(),
                                      .state = {},
                                      .granted = {}};
  std::map<std::string, std::string, std::less<>> env{{"XDG_CONFIG_HOME", (home.path / "cfg").string()},
                                                      {"XDG_CACHE_HOME", "relative/ignored"},
                                                      {"TMPDIR", "/scratch"}};
  // The transparent std::less<> lets find take the string_view without building a std::string.
  auto lookup = [&](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(name);
    return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  const std::string h = home.path.string();
  const std::pair<const char*, std::string> expected[] = {
      {"AppLocalData", "/l"},    {"AppData", "/d"},
      {"AppConfig", "/c"},       {"AppCache", "/k"},
      {"AppLog", "/g"},          {"Home", h},
      {"Document", h + "/Docs"}, {"Desktop", h + "/Desktop"},
      {"Config", h + "/cfg"},    {"Cache", h + "/.cache"},
      {"Temp", "/scratch"},      {"Data", h + "/.local/share"},
  };
  for (const auto& [name, path] : expected)
    EXPECT_EQ(resolve_base_directory(name, dirs, lookup), path) << name;
  // Download has no file entry and, unlike Desktop, no fallback, so it fails.
  EXPECT_EQ(resolve_base_directory("Download", dirs, lookup).error(), "the user has no Download directory");
  EXPECT_EQ(resolve_base_directory("Runtime", dirs, lookup).error(),
            "the Runtime directory is not set (XDG_RUNTIME_DIR)");
  EXPECT_EQ(resolve_base_directory("Elsewhere", dirs, lookup).error(), "unknown directory: Elsewhere");
}

TEST(PathPlugin, CommandsAndArgumentErrors) {
  // Only local_data and home are set. That is enough for the AppLocalData lookup, and the text
  // commands need no directories at all.
  harness h{.plugin = path(),
            .scope = {},
            .dirs = {.local_data = "/home/u/.local/share/app",
                     .data = {},
                     .config = {},
                     .cache = {},
                     .log = {},
                     .home = "/home/u",
                     .state = {},
                     .granted = {}},
            .host = {},
            .pump = {}};
  EXPECT_EQ(h.call("resolve_directory", {{"directory", "AppLocalData"}}).json_value(), "/home/u/.local/share/app");
  EXPECT_EQ(h.call("join", {{"paths", {"/home/u/.local/share/app", "backup"}}}).json_value(),
            "/home/u/.local/share/app/backup");
  EXPECT_EQ(h.call("normalize", {{"path", "/a/./b/../c"}}).json_value(), "/a/c");
  EXPECT_EQ(h.call("dirname", {{"path", "/a/b"}}).json_value(), "/a");
  EXPECT_EQ(h.call("basename", {{"path", "/a/b.txt"}, {"ext", ".txt"}}).json_value(), "b");
  EXPECT_EQ(h.call("extname", {{"path", "/a/b.txt"}}).json_value(), "txt");
  EXPECT_EQ(h.call("is_absolute", {{"path", "a/b"}}).json_value(), false);
  EXPECT_EQ(h.call("resolve", {{"paths", {"/x", "y"}}}).json_value(), "/x/y");

  // Each entry holds a command, its arguments and the exact error text. Argument errors name both
  // the argument and the command. The extname failure is a plain message.
  const std::pair<const char*, std::pair<webview::json, const char*>> errors[] = {
      {"resolve_directory",
       {webview::json::object(),
        "invalid args `directory` for command `resolve_directory`: missing required argument"}},
      {"resolve_directory",
       {{{"directory", 15}},
        "invalid args `directory` for command `resolve_directory`: expected a string, got a number"}},
      {"join",
       {{{"paths", "/a"}}, "invalid args `paths` for command `join`: expected an array of strings, got a string"}},
      {"join",
       {{{"paths", {"/a", 1}}},
        "invalid args `paths` for command `join`: expected an array of strings, found a number"}},
      {"join",
       {{{"paths", {std::string("/a\0b", 4)}}},
        "invalid args `paths` for command `join`: a path contains a NUL character"}},
      {"normalize",
       {{{"path", std::string("/a\0", 3)}},
        "invalid args `path` for command `normalize`: the path contains a NUL character"}},
      {"extname", {{{"path", "/a/b"}}, "path has no extension: /a/b"}},
  };
  for (const auto& [command, c] : errors) {
    auto a = h.call(command, c.first);
    EXPECT_FALSE(a.ok) << command;
    EXPECT_EQ(a.error(), c.second) << command;
  }
}

} // namespace
