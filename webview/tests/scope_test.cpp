// Path and URL scope checks: normalisation before matching, escapes refused.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "webview/scope.hpp"

namespace fs = std::filesystem;
using webview::app_directories;
using webview::check_path;
using webview::check_url;
using webview::scope;

namespace {

// Builds a small tree under the system temporary folder: a home with real subfolders and an app
// data folder, an outside folder holding a file, and a symlink from inside home to outside. The
// folder name carries the process id, so test processes running side by side get different
// folders.
class PathScope : public ::testing::Test {
protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("scope-test-" + std::to_string(::getpid()));
    // Clears anything an earlier run with the same id left, so the symlink creation below does not
    // fail on an existing link.
    fs::remove_all(root);
    fs::create_directories(root / "home/user/backup/case");
    fs::create_directories(root / "home/user/.local/share/app");
    fs::create_directories(root / "outside");
    std::ofstream(root / "outside/secret.txt") << "x";
    std::ofstream(root / "home/user/photo.jpg") << "x";
    // link-out lets the cases check that a path through a symlink is judged by where the link
    // leads.
    fs::create_directory_symlink(root / "outside", root / "home/user/link-out");
    dirs.home = (root / "home/user").string();
    dirs.local_data = (root / "home/user/.local/share/app").string();
    dirs.data = dirs.local_data;
    dirs.config = (root / "home/user/.config/app").string();
    dirs.cache = (root / "home/user/.cache/app").string();
    // config, cache and log are named but not created on disk; only home, local_data and data
    // exist.
    dirs.log = dirs.local_data + "/logs";
  }
  void TearDown() override { fs::remove_all(root); }
  // Makes an absolute path under the test tree, as a string for check_path.
  [[nodiscard]] std::string p(const std::string& rel) const { return (root / rel).string(); }

  fs::path root;
  app_directories dirs;
};

} // namespace

TEST_F(PathScope, HomeScopeAdmitsWhatLiesBelowHomeOnly) {
  const scope home{.allow = {{.path = "$HOME/**", .url = {}}}, .deny = {}};
  struct Case {
    std::string path;
    bool allowed;
  };
  // Missing files pass when their existing parent lies below home. ".." is resolved against real
  // folders and symlinks before matching, so "link-out/../photo.jpg" lands in the test root, not
  // home. "%2e%2e" is never decoded, so it is just a file name. Relative and empty paths are
  // refused.
  const Case cases[] = {
      {p("home/user/photo.jpg"), true},
      {p("home/user/backup/case/not-yet-there.json"), true},
      {p("home/user/new-dir/new-file"), true},
      {p("home/user//backup/./case"), true},
      {p("home/user"), false},                                   // the directory itself is not below it
      {p("outside/secret.txt"), false},                          // another place
      {p("home/user/../../outside/secret.txt"), false},          // ".." escape
      {p("home/user/backup/../../user/../../outside/x"), false}, // ".." escape through real directories
      {p("home/user/link-out/secret.txt"), false},               // symlink escape
      {p("home/user/link-out/../photo.jpg"), false},             // ".." after a symlink follows the link
      {p("home/user/%2e%2e/%2e%2e/outside"), true},              // a literal file name, not an escape
      {"relative/path", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto result = check_path(home, dirs, c.path);
    EXPECT_EQ(result.has_value(), c.allowed) << c.path;
    if (!c.allowed) {
      // A refusal quotes the path as given, not its normalised form.
      EXPECT_EQ(result.error(), "forbidden path: " + c.path);
    }
  }
}

TEST_F(PathScope, AnswersTheNormalisedPath) {
  const scope home{.allow = {{.path = "$HOME/**", .url = {}}}, .deny = {}};
  // The answer is canonical: real folders are resolved, "." and ".." are folded, and doubled or
  // trailing slashes are dropped. A last name that does not exist is kept as written.
  const struct {
    std::string path;
    fs::path expected;
  } cases[] = {
      {p("home/user/backup/./case/../case//x.json"), fs::canonical(root / "home/user/backup/case") / "x.json"},
      // A missing folder that ".." takes back leaves no trailing "/".
      {p("home/user/backup/missing/.."), fs::canonical(root / "home/user/backup")},
      {p("home/user/backup/case/"), fs::canonical(root / "home/user/backup/case")},
  };
  for (const auto& c : cases) {
    auto result = check_path(home, dirs, c.path);
    ASSERT_TRUE(result) << c.path;
    EXPECT_EQ(result->string(), c.expected.string()) << c.path;
  }
}

TEST_F(PathScope, DirectoryVariablesAndDenyEntries) {
  const scope app_dirs{.allow = {{.path = "$APPLOCALDATA", .url = {}}, {.path = "$APPLOCALDATA/**", .url = {}}},
                       .deny = {{.path = "$APPLOCALDATA/private/**", .url = {}}}};
  EXPECT_TRUE(check_path(app_dirs, dirs, dirs.local_data));
  EXPECT_TRUE(check_path(app_dirs, dirs, dirs.local_data + "/kavlor.db"));
  EXPECT_FALSE(check_path(app_dirs, dirs, dirs.local_data + "/private/key"));
  // photo.jpg lies under home, which this scope does not name.
  EXPECT_FALSE(check_path(app_dirs, dirs, p("home/user/photo.jpg")));
  // A variable with no directory, or an unknown one, matches nothing.
  app_directories no_home = dirs;
  no_home.home.clear();
  const scope home{.allow = {{.path = "$HOME/**", .url = {}}, {.path = "$NOPE/**", .url = {}}}, .deny = {}};
  // With home emptied, $HOME matches nothing and does not widen to every path; $NOPE is no known
  // variable.
  EXPECT_FALSE(check_path(home, no_home, p("home/user/photo.jpg")));
}

// Many "**" against a deep path: answered without trying every way to split the path among
// them (billions of ways here).
TEST_F(PathScope, ManyDoubleStarsAgainstADeepPath) {
  // Below home come 64 "a" folders. The pattern's nine "**" surround eight literal "a", so a path
  // passes when it holds at least eight "a" below home and no hidden name.
  std::string deep = "home/user";
  for (int i = 0; i < 64; ++i)
    deep += "/a";
  const std::string pattern = "$HOME/**/a/**/a/**/a/**/a/**/a/**/a/**/a/**/a/**";
  const struct {
    std::string path;
    bool allowed;
  } cases[] = {
      {p(deep + "/b"), true},
      {p(deep + "/.hidden"), false},
      {p("home/user/a/a/a/a/a/a/a"), false}, // eight "a" needed
      {p("home/user/a/a/a/a/a/a/a/a/b"), true},
  };
  const scope s{.allow = {{.path = pattern, .url = {}}}, .deny = {}};
  for (const auto& c : cases)
    EXPECT_EQ(check_path(s, dirs, c.path).has_value(), c.allowed) << c.path;
}

TEST_F(PathScope, HomeBehindASymlinkStillMatches) {
  // $HOME names a symlink to the real home. Paths spelled through either one pass, but a link
  // leading out of home is still refused.
  fs::create_directory_symlink(root / "home/user", root / "home-link");
  app_directories linked = dirs;
  linked.home = (root / "home-link").string();
  const scope home{.allow = {{.path = "$HOME/**", .url = {}}}, .deny = {}};
  EXPECT_TRUE(check_path(home, linked, p("home/user/photo.jpg")));
  EXPECT_TRUE(check_path(home, linked, p("home-link/photo.jpg")));
  EXPECT_FALSE(check_path(home, linked, p("home-link/link-out/secret.txt")));
}

TEST_F(PathScope, WildcardsNeverMatchHiddenNames) {
  // Hidden names are refused even where a pattern's wildcard would cover them, and symlinks are
  // judged by the hidden place they lead to.
  fs::create_directories(root / "home/user/.ssh");
  fs::create_directories(root / "home/user/Documents");
  std::ofstream(root / "home/user/.ssh/authorized_keys") << "x";
  fs::create_directory_symlink(root / "home/user/.ssh", root / "home/user/Documents/keys");
  fs::create_symlink(root / "home/user/.ssh/authorized_keys", root / "home/user/Documents/keys-file");
  const scope s{.allow = {{.path = "$HOME/**", .url = {}},
                          {.path = "$APPLOCALDATA/**", .url = {}},
                          {.path = "$APPCONFIG/**", .url = {}},
                          {.path = "$HOME/Documents/*.txt", .url = {}},
                          {.path = "$HOME/Projects/.keep", .url = {}}},
                .deny = {}};
  struct Case {
    std::string path;
    bool allowed;
  };
  // The ".local" and ".config" in a variable's own folder do not count as hidden; only names below
  // it are checked. In these cases a leftover passes when it is a dot, the name of a reachable
  // file, ".tmp-" and a sixteen-character lowercase suffix. An upper-case or shorter suffix, a
  // hidden base name, a hidden folder, a missing base name, or use as a folder is refused.
  const Case cases[] = {
      {p("home/user/.ssh/authorized_keys"), false},
      {p("home/user/.bashrc"), false},
      {p("home/user/.config/autostart/x.desktop"), false},
      {p("home/user/Documents/.hidden/x"), false},
      {p("home/user/Documents/.txt"), false},                 // "*.txt" does not stand for the leading dot
      {p("home/user/Documents/keys/authorized_keys"), false}, // directory symlink into a hidden folder
      {p("home/user/Documents/keys-file"), false},            // file symlink into a hidden folder
      {p("home/user/Documents/Backup/x"), true},
      {p("home/user/Documents/notes.txt"), true},
      {p("home/user/Documents/a.b/c"), true}, // a dot inside a name is not hidden
      {p("home/user/Projects/.keep"), true},  // spelled out in the pattern
      {p("home/user/.local/share/app/backup/case_index.json"), true},
      {p("home/user/.local/share/app/backup/media/x.jpg"), true},
      {p("home/user/.local/share/app/.tmp"), false}, // hidden below the directory too
      {p("home/user/.config/app/settings.json"), true},
      // an atomic write's leftover stays reachable where its file is, so a run can clear it
      {p("home/user/Documents/Backup/.photo_001.jpg.tmp-3fa9c2d41b7e0a55"), true},
      {p("home/user/.local/share/app/backup/.case_index.json.tmp-0123456789abcdef"), true},
      {p("home/user/Projects/..keep.tmp-0123456789abcdef"), true}, // the leftover of a spelled-out name
      // but only the writer's own names, next to a file that is reachable itself
      {p("home/user/.secret.tmp-1"), false},
      {p("home/user/.profile.tmp-1"), false},
      {p("home/user/Documents/.notes.txt.tmp-3FA9C2D41B7E0A55"), false},
      {p("home/user/Documents/.notes.txt.tmp-3fa9c2d41b7e0a5"), false},
      {p("home/user/..bashrc.tmp-0123456789abcdef"), false},
      {p("home/user/.ssh/.authorized_keys.tmp-0123456789abcdef"), false},
      {p("home/user/Documents/.tmp-0123456789abcdef"), false},
      {p("home/user/.ssh.tmp-1/authorized_keys"), false},
      {p("home/user/.tmp-1"), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(check_path(s, dirs, c.path).has_value(), c.allowed) << c.path;
}

// A URL pattern fixes scheme, host and port. The default port 443 counts as the same origin and
// host case is ignored. The pattern's trailing "*" covers the rest of the path, but a "*" inside
// the URL is literal.
TEST(UrlScope, MatchesOriginsPathsAndWildcardHosts) {
  const scope http{.allow = {{.path = {}, .url = "https://abc.example.co/functions/v1/*"},
                             {.path = {}, .url = "https://*.storage.example.com/*"},
                             {.path = {}, .url = "http://127.0.0.1:54321/functions/v1/*"}},
                   .deny = {}};
  struct Case {
    std::string url;
    bool allowed;
  };
  // Paths are normalised, percent-encoded dots and slashes included, before matching, so every
  // escape out of /functions/v1/ is refused. User info, a backslash before "@", an encoded dot in
  // the host and a longer host are refused too. "*." in a host needs at least one label before the
  // suffix and allows several.
  const Case cases[] = {
      {"https://abc.example.co/functions/v1/get-user-dek", true},
      {"https://abc.example.co/functions/v1/*x", true}, // a "*" in the URL is no wildcard
      {"https://ABC.example.co/functions/v1/r2-sign-download?x=1", true},
      {"https://abc.example.co:443/functions/v1/x", true},
      {"https://abc.example.co/rest/v1/cases", false},
      {"https://abc.example.co/functions/v1/../../rest/v1/cases", false},
      {"https://abc.example.co/functions/v1/%2e%2e/%2e%2e/rest/v1/cases", false},
      {"https://abc.example.co/functions/v1/..%2f..%2frest/v1/cases", false},
      {"https://abc.example.co:8443/functions/v1/x", false},
      {"http://abc.example.co/functions/v1/x", false},
      {"https://abc.example.co.evil.com/functions/v1/x", false},
      {"https://abc.example.co@evil.com/functions/v1/x", false},
      {"https://evil.com\\@abc.example.co/functions/v1/x", false},
      {"https://user:pw@abc.example.co/functions/v1/x", false},
      {"https://abc.example.co%2eevil.com/functions/v1/x", false},
      {"https://bucket.storage.example.com/a/b.jpg?sig=1", true},
      {"https://a.b.storage.example.com/x", true},
      {"https://storage.example.com/x", false},
      {"https://evilstorage.example.com/x", false},
      {"https://bucket.storage.example.com.evil.com/x", false},
      {"http://127.0.0.1:54321/functions/v1/get-user-dek", true},
      {"http://127.0.0.1:54322/functions/v1/get-user-dek", false},
      {"http://127.0.0.1/functions/v1/get-user-dek", false},
      {"not a url", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto result = check_url(http, c.url);
    EXPECT_EQ(result.has_value(), c.allowed) << c.url;
    if (result) {
      // An allowed URL is answered exactly as given, upper-case host included.
      EXPECT_EQ(*result, c.url);
    }
    if (!c.allowed) {
      EXPECT_EQ(result.error(), "url not allowed on the configured scope: " + c.url);
    }
  }
}

TEST(UrlScope, OpenerSchemesAndDenyList) {
  const scope opener{.allow = {{.path = {}, .url = "mailto:*"},
                               {.path = {}, .url = "tel:*"},
                               {.path = {}, .url = "http://*"},
                               {.path = {}, .url = "https://*"}},
                     .deny = {{.path = {}, .url = "https://blocked.example.com/*"}}};
  EXPECT_TRUE(check_url(opener, "mailto:someone@example.com"));
  EXPECT_TRUE(check_url(opener, "tel:+441234"));
  EXPECT_TRUE(check_url(opener, "https://example.com:8443/any/path"));
  EXPECT_TRUE(check_url(opener, "http://example.com"));
  EXPECT_FALSE(check_url(opener, "file:///etc/passwd"));
  EXPECT_FALSE(check_url(opener, "javascript:alert(1)"));
  EXPECT_FALSE(check_url(opener, "https://blocked.example.com/x"));
  EXPECT_FALSE(check_url(opener, "https://blocked.example.com/*x"));
  EXPECT_FALSE(check_url(opener, "https://user@example.com/"));
}

// Folders the host granted are matched as the folders they are: a name with
// wildcard characters grants no sibling, a longer name that begins the same
// is another folder. Read-only entries admit reads only; a deny entry refuses both.
TEST_F(PathScope, GrantedFoldersAndReadOnlyEntries) {
  // A folder literally named "*" checks that a granted folder's name is matched as written, not as
  // a wildcard.
  fs::create_directories(root / "drive/*");
  fs::create_directories(root / "drive/backup");
  fs::create_directories(root / "drive/backup-old");
  fs::create_directories(root / "drive/other");
  // $GRANTED stands for each folder in this list.
  dirs.granted = {{p("drive/*")}, {p("drive/backup")}};
  // read_only on the home entry admits reads only, while the granted entries admit reads and
  // writes; the deny entry refuses both.
  const scope s{.allow = {{.path = "$HOME/**", .url = {}, .read_only = true},
                          {.path = "$GRANTED", .url = {}},
                          {.path = "$GRANTED/**", .url = {}}},
                .deny = {{.path = "$GRANTED/locked/**", .url = {}}}};
  using webview::access;
  struct Case {
    std::string path;
    bool readable;
    bool writable;
  };
  const Case cases[] = {
      {p("home/user/photo.jpg"), true, false},
      {p("home/user/backup/case/new.json"), true, false},
      {p("drive/backup"), true, true},
      {p("drive/backup/case_index.json"), true, true},
      {p("drive/backup/Case 1/photos/p.jpg"), true, true},
      {p("drive/*/x.txt"), true, true},
      {p("drive/other/x.txt"), false, false},
      {p("drive/backup-old/x.txt"), false, false},
      {p("drive/backup/../other/x.txt"), false, false},
      {p("drive/backup/locked/x.txt"), false, false},
      {p("drive/backup/.hidden"), false, false},
      {p("outside/secret.txt"), false, false},
  };
  for (const auto& c : cases) {
    // Each path is checked for reading and for writing, following a final symlink.
    EXPECT_EQ(check_path(s, dirs, c.path, webview::last_link::follow, access::read).has_value(), c.readable) << c.path;
    EXPECT_EQ(check_path(s, dirs, c.path, webview::last_link::follow, access::write).has_value(), c.writable) << c.path;
  }
  // With no folders granted, $GRANTED matches nothing and the write is refused.
  dirs.granted.clear();
  EXPECT_FALSE(check_path(s, dirs, p("drive/backup/case_index.json"), webview::last_link::follow, access::write));
}
