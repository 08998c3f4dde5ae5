// The compiled-in application context: configuration, policy and the grants
// as the window "main" gets them.
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "lib.hpp"
#include "webview/scope.hpp"

namespace {

// Built once per test process. value() throws when generate_context fails, so every test that uses
// the context fails.
const webview::context& context() {
  static const webview::context c = kavlor_desktop_lib::generate_context().value();
  return c;
}

// A fixed home makes the scope checks independent of the machine running them. local_data and data
// share one folder.
webview::app_directories dirs() {
  const std::string home = "/home/surgeon";
  return {.local_data = home + "/.local/share/com.veltrin.kavlor-desktop",
          .data = home + "/.local/share/com.veltrin.kavlor-desktop",
          .config = home + "/.config/com.veltrin.kavlor-desktop",
          .cache = home + "/.cache/com.veltrin.kavlor-desktop",
          .log = home + "/.local/share/com.veltrin.kavlor-desktop/logs",
          .home = home,
          .state = home + "/.local/state/com.veltrin.kavlor-desktop",
          // backup folders the user chose: one in the home folder, one on a removable drive
          .granted = {{home + "/Backups/kavlor"}, {"/media/surgeon/KAVLOR USB/backup"}}};
}

// Asks for the command as the window "main" with local content would. An unexpected result means
// the command is not granted there.
tl::expected<webview::scope, std::string> grant(const std::string& command) {
  return webview::authorize(context().permissions, command, {.window = "main", .local = true});
}

} // namespace

// Any change to the compiled-in identity, window or plug-in list must be mirrored here.
TEST(Context, IdentityWindowAndPackage) {
  const auto& config = context().config;
  EXPECT_EQ(config.product_name, "Kavlor");
  EXPECT_EQ(config.version, "0.1.0");
  EXPECT_EQ(config.identifier, "com.veltrin.kavlor-desktop");
  EXPECT_EQ(config.package.name, "Kavlor");
  EXPECT_EQ(config.authors, "you");
  EXPECT_EQ(config.description, "Kavlor Desktop Backup App");
  ASSERT_EQ(config.windows.size(), 1U);
  EXPECT_EQ(config.windows[0].label, "main");
  EXPECT_EQ(config.windows[0].title, "Kavlor");
  EXPECT_EQ(config.windows[0].width, 800);
  EXPECT_EQ(config.windows[0].height, 600);
  EXPECT_FALSE(context().window_icon_png.empty());
  EXPECT_TRUE(config.plugins.contains("updater"));
}

// Directives are checked by position, so reordering them fails. The hash count must equal the
// number of assets served as text/javascript, and every hash starts with 'sha256-.
TEST(Context, PolicyHasFiveDirectivesInOrderAndHashesEveryScript) {
  const auto& csp = context().config.csp;
  ASSERT_EQ(csp.size(), 5U);
  const char* names[] = {"default-src", "connect-src", "script-src", "style-src", "img-src"};
  for (std::size_t i = 0; i < csp.size(); ++i)
    EXPECT_EQ(csp[i].name, names[i]);
  EXPECT_EQ(csp[4].sources, (std::vector<std::string>{"'self'", "asset:", "data:", "blob:", "https:"}));
  const auto& assets = context().assets;
  ASSERT_NE(webview::find_asset(assets, "/"), nullptr);
  std::size_t scripts = 0;
  for (const auto& f : assets.files)
    if (webview::mime_type_for(f.path) == "text/javascript") ++scripts;
  EXPECT_EQ(assets.script_hashes.size(), scripts);
  for (const auto& h : assets.script_hashes)
    EXPECT_EQ(h.rfind("'sha256-", 0), 0U) << h;
}

// 138 command names with 138 grants in all means each allowed command holds exactly one grant.
// Nothing is denied, and only fs and opener carry global scopes.
TEST(Context, GrantTableCounts) {
  const auto& table = context().permissions;
  std::size_t grants = 0;
  for (const auto& [name, list] : table.allowed)
    grants += list.size();
  EXPECT_EQ(table.allowed.size(), 138U);
  EXPECT_EQ(grants, 138U);
  EXPECT_TRUE(table.denied.empty());
  EXPECT_EQ(table.command_scopes.size(), 15U);
  ASSERT_EQ(table.global_scopes.size(), 2U);
  EXPECT_TRUE(table.global_scopes.contains("fs"));
  EXPECT_TRUE(table.global_scopes.contains("opener"));
}

// Each case names a command, a path, the access mode, and whether check_path, following the last
// link, must allow it. For example, read_text_file reaches a backup below the home folder, while
// read_file does not.
TEST(Context, FileScopesAsTheFrontEndNeedsThem) {
  const auto d = dirs();
  // backup_default lies in the backup folder under local_data, the app's own default place.
  const std::string backup_outside = "/home/surgeon/Backups/kavlor/case_index.json";
  const std::string backup_default = d.local_data + "/backup/case_index.json";
  const std::string on_drive = "/media/surgeon/KAVLOR USB/backup/case_index.json";
  const std::string on_drive_lock = "/media/surgeon/KAVLOR USB/backup/.kavlor-backup.lock";
  using webview::access;
  struct Case {
    const char* command;
    std::string path;
    access mode;
    bool allowed;
  };
  // Inside a backup folder, the lock file, its takeover claims, a case's .media_moves.json and
  // renames into .kept pass. .bashrc there is refused, as is writing a bare x into .kept and the
  // lock name outside a backup folder.
  const Case cases[] = {
      {"plugin:fs|read_text_file", backup_outside, access::read, true},
      {"plugin:fs|read_text_file", d.home + "/Documents/old-backup/case_index.json", access::read, true},
      {"plugin:fs|read_text_file", on_drive, access::read, true},
      {"plugin:fs|read_dir", "/media/surgeon/KAVLOR USB/backup", access::read, true},
      {"plugin:fs|read_file", backup_outside, access::read, false}, // not scoped to the home directory
      {"plugin:fs|read_file", backup_default, access::read, true},
      {"plugin:fs|write_text_file", backup_outside, access::write, true},
      {"plugin:fs|write_text_file", on_drive, access::write, true},
      {"plugin:fs|write_text_file", "/mnt/other-volume/case_index.json", access::write, false},
      {"plugin:fs|write_file", "/etc/passwd", access::write, false},
      {"plugin:fs|mkdir", "/home/surgeon/Backups/kavlor", access::write, true},
      {"plugin:fs|mkdir", "/media/surgeon/KAVLOR USB/backup", access::write, true},
      {"plugin:fs|stat", d.config, access::read, true},
      // the backup folder's lock file, and no other hidden name there
      {"plugin:fs|write_text_file", "/home/surgeon/Backups/kavlor/.kavlor-backup.lock", access::write, true},
      {"plugin:fs|write_text_file", on_drive_lock, access::write, true},
      {"plugin:fs|read_text_file", d.local_data + "/backup/.kavlor-backup.lock", access::read, true},
      {"plugin:fs|remove", "/home/surgeon/Backups/kavlor/.kavlor-backup.lock", access::write, true},
      {"plugin:fs|write_text_file", "/home/surgeon/Backups/kavlor/.bashrc", access::write, false},
      {"plugin:fs|write_text_file", "/home/surgeon/.kavlor-backup.lock/x", access::write, false},
      {"plugin:fs|write_text_file", "/home/surgeon/Documents/.kavlor-backup.lock", access::write, false},
      // a takeover's claim of the lock, a case's note of moved files, files set aside
      {"plugin:fs|write_text_file", "/home/surgeon/Backups/kavlor/.kavlor-backup.lock.takeover-0123456789abcdef",
       access::write, true},
      {"plugin:fs|write_text_file", "/home/surgeon/Backups/kavlor/2026-01-01_Knee/.media_moves.json", access::write,
       true},
      {"plugin:fs|mkdir", "/home/surgeon/Backups/kavlor/2026-01-01_Knee/photos/.kept", access::write, true},
      {"plugin:fs|rename", "/home/surgeon/Backups/kavlor/2026-01-01_Knee/photos/.kept/0a1b2c3d-photo_001.jpg",
       access::write, true},
      {"plugin:fs|write_text_file", "/home/surgeon/Backups/kavlor/2026-01-01_Knee/photos/.kept/x", access::write,
       false},
      // the case folder shown in the file manager: wherever the backup folder may be, and nowhere else
      {"plugin:opener|reveal_item_in_dir", backup_outside, access::read, true},
      {"plugin:opener|reveal_item_in_dir", backup_default, access::read, true},
      {"plugin:opener|reveal_item_in_dir", "/etc/passwd", access::read, false},
      {"plugin:opener|reveal_item_in_dir", d.home + "/.ssh", access::read, false},
  };
  // ASSERT stops the test at the first command with no grant, since its scope cannot be checked.
  for (const auto& c : cases) {
    auto scope = grant(c.command);
    ASSERT_TRUE(scope) << c.command;
    EXPECT_EQ(webview::check_path(*scope, d, c.path, webview::last_link::follow, c.mode).has_value(), c.allowed)
        << c.command << " " << c.path;
  }
}

// The page reads where the home folder reaches, but creates, changes, moves and removes only in
// the app's own folders and the folders the user chose.
TEST(Context, EveryCommandThatWritesActsOnlyInTheAppsFoldersAndTheGrantedOnes) {
  // Each writer is checked against each path below. A granted path must be writable only by a
  // writer marked true, and an app path by every writer.
  const auto d = dirs();
  // copy_file and truncate have no command scope: the app's own folders only.
  const std::pair<const char*, bool> writers[] = {
      {"plugin:fs|mkdir", true},           {"plugin:fs|create", true},    {"plugin:fs|remove", true},
      {"plugin:fs|rename", true},          {"plugin:fs|write", true},     {"plugin:fs|write_file", true},
      {"plugin:fs|write_text_file", true}, {"plugin:fs|open", true},      {"plugin:http|fetch_to_file", true},
      {"plugin:fs|copy_file", false},      {"plugin:fs|truncate", false},
  };
  enum class where { nowhere, granted, app };
  struct Case {
    std::string path;
    where writable;
  };
  // "kavlor-old" shares its start with the granted "kavlor", so matching must go by whole path
  // components. The state folder is not writable by any writer, although it is one of the app's
  // directories.
  const Case cases[] = {
      {d.home + "/.venv/lib/python3.11/site-packages/x.pth", where::nowhere},
      {d.home + "/venv/lib/python3.11/site-packages/x.pth", where::nowhere},
      {d.home + "/Documents/notes.txt", where::nowhere},
      {d.home + "/Backups/other/case_index.json", where::nowhere},
      {d.home + "/Backups/kavlor-old/case_index.json", where::nowhere}, // begins like a granted folder
      {"/media/surgeon/KAVLOR USB/elsewhere.txt", where::nowhere},
      {d.state + "/granted-folders.json", where::nowhere},
      {d.home + "/Backups/kavlor/case_index.json", where::granted},
      {d.home + "/Backups/kavlor/Case 1/photos/p.jpg", where::granted},
      {"/media/surgeon/KAVLOR USB/backup/Case 1/case_data.json", where::granted},
      {d.local_data + "/backup/case_index.json", where::app},
  };
  for (const auto& [command, scoped] : writers) {
    auto scope = grant(command);
    ASSERT_TRUE(scope) << command;
    for (const auto& c : cases) {
      // For example, copy_file expects false on the granted drive path but true on the backup path
      // under local_data.
      const bool expected = c.writable == where::app || (scoped && c.writable == where::granted);
      EXPECT_EQ(webview::check_path(*scope, d, c.path, webview::last_link::follow, webview::access::write).has_value(),
                expected)
          << command << " " << c.path;
    }
  }
  // Reads keep the home folder.
  for (const char* command : {"plugin:fs|read_text_file", "plugin:fs|read_dir", "plugin:fs|exists", "plugin:fs|open"}) {
    // "plugin:fs|open" is in both lists: it writes only in the app's and granted folders, yet it
    // reads Documents/notes.txt. check_path uses its default link and access arguments here.
    auto scope = grant(command);
    ASSERT_TRUE(scope) << command;
    EXPECT_TRUE(webview::check_path(*scope, d, d.home + "/Documents/notes.txt")) << command;
  }
}

// Two write scopes and the asset scope get the same cases. A dot-named folder or file below home
// is refused, including .git inside the granted folder.
TEST(Context, HiddenNamesBelowHomeAreOutOfEveryFileScope) {
  const auto d = dirs();
  auto write_text = grant("plugin:fs|write_text_file");
  auto write_bytes = grant("plugin:fs|write_file");
  ASSERT_TRUE(write_text);
  ASSERT_TRUE(write_bytes);
  const webview::scope* scopes[] = {&*write_text, &*write_bytes, &context().config.asset_scope};
  struct Case {
    std::string path;
    bool allowed;
  };
  const Case cases[] = {
      {d.home + "/.ssh/authorized_keys", false},        {d.home + "/.bashrc", false},
      {d.home + "/.config/autostart/x.desktop", false}, {d.home + "/Documents/.hidden/x", false},
      {d.home + "/Backups/kavlor/.git/x", false},       {d.home + "/Backups/kavlor/Case/x", true},
      {d.local_data + "/backup/case_index.json", true}, {d.local_data + "/backup/media/case-1/photo.jpg", true},
  };
  // Called with check_path's default link and access arguments, unlike the cases with explicit
  // modes.
  for (const auto* scope : scopes)
    for (const auto& c : cases)
      EXPECT_EQ(webview::check_path(*scope, d, c.path).has_value(), c.allowed) << c.path;
  // The application's own configuration folder stays readable and writable.
  for (const char* command : {"plugin:fs|write_text_file", "plugin:fs|read_text_file", "plugin:fs|exists"}) {
    // The config folder lies under the hidden ".config" yet stays allowed, while
    // ".config/autostart" in the cases above is refused.
    auto scope = grant(command);
    ASSERT_TRUE(scope) << command;
    EXPECT_TRUE(webview::check_path(*scope, d, d.config + "/settings.json")) << command;
  }
}

TEST(Context, HttpAndOpenerScopes) {
  // The backend URL, storage origin and anon key come from build-time macros, so the expected
  // grants follow the backend the test is built for.
  const std::string backend = KAVLOR_TEST_BACKEND_URL;
  const std::string storage = KAVLOR_TEST_STORAGE_ORIGIN;
  auto fetch = grant("plugin:http|fetch");
  ASSERT_TRUE(fetch);
  EXPECT_TRUE(webview::check_url(*fetch, backend + "/functions/v1/get-user-dek"));
  // fetch reaches only the functions path of the backend; its REST path and other hosts are
  // refused.
  EXPECT_FALSE(webview::check_url(*fetch, backend + "/rest/v1/cases"));
  EXPECT_FALSE(webview::check_url(*fetch, "https://elsewhere.example.com/functions/v1/x"));
  // Downloads into files: from object storage only, into the same folders that write_file may write.
  auto to_file = grant("plugin:http|fetch_to_file");
  ASSERT_TRUE(to_file);
  // A signed query string on the storage URL does not stop the match.
  EXPECT_TRUE(webview::check_url(*to_file, storage + "/kavlor-media/u/cases/c/photos/p.jpg?X-Amz-Signature=s"));
  EXPECT_FALSE(webview::check_url(*to_file, backend + "/functions/v1/get-user-dek"));
  const auto d = dirs();
  // Both access modes give the same answers: the granted folder and the backup under local_data
  // are reachable, while system and Downloads paths are not.
  for (const auto mode : {webview::access::read, webview::access::write}) {
    EXPECT_TRUE(webview::check_path(*to_file, d, d.home + "/Backups/kavlor/Case/photos/photo_001.jpg",
                                    webview::last_link::follow, mode));
    EXPECT_TRUE(webview::check_path(*to_file, d, d.local_data + "/backup/Case/photos/photo_001.jpg",
                                    webview::last_link::follow, mode));
    EXPECT_FALSE(webview::check_path(*to_file, d, "/etc/cron.d/job", webview::last_link::follow, mode));
    // Downloads stays refused although it lies below home, because fetch_to_file writes only where
    // write_file may.
    EXPECT_FALSE(
        webview::check_path(*to_file, d, d.home + "/Downloads/photo_001.jpg", webview::last_link::follow, mode));
  }
  auto opener = grant("plugin:opener|open_url");
  ASSERT_TRUE(opener);
  EXPECT_TRUE(webview::check_url(*opener, "mailto:help@example.com"));
  EXPECT_TRUE(webview::check_url(*opener, "https://example.com/"));
  EXPECT_FALSE(webview::check_url(*opener, "file:///etc/passwd"));
  // Window resizing, window closing and fs size are not granted to "main", and path join is
  // refused to a window labelled "other".
  EXPECT_FALSE(grant("plugin:window|set_size"));
  EXPECT_FALSE(grant("plugin:window|close"));
  EXPECT_FALSE(grant("plugin:fs|size"));
  EXPECT_FALSE(webview::authorize(context().permissions, "plugin:path|join", {.window = "other", .local = true}));
}

// Started from a launcher the app has no developer environment: an unset variable falls back to
// the backend the build was made for; a set one (empty included) wins.
TEST(SyncEndpoint, EachUnsetVariableFallsBackToTheBuildSettings) {
  // The expected fallbacks are the build's backend URL and anon key.
  const std::string built_url = KAVLOR_TEST_BACKEND_URL;
  const std::string built_key = KAVLOR_TEST_BACKEND_ANON_KEY;
  struct row {
    std::optional<std::string> url, key;
    std::string want_url, want_key;
  };
  // The last row sets both variables to empty strings, which count as set, so the endpoint comes
  // out with an empty URL and key.
  const row rows[] = {
      {std::nullopt, std::nullopt, built_url, built_key},
      {"https://other.example.com", std::nullopt, "https://other.example.com", built_key},
      {std::nullopt, "other-key", built_url, "other-key"},
      {"https://other.example.com", "other-key", "https://other.example.com", "other-key"},
      {"", "", "", ""},
  };
  for (const auto& r : rows) {
    const auto endpoint = kavlor_desktop_lib::sync_endpoint(r.url, r.key);
    EXPECT_EQ(endpoint.backend_url, r.want_url) << r.url.value_or("(unset)");
    EXPECT_EQ(endpoint.anon_key, r.want_key) << r.key.value_or("(unset)");
  }
}
