// The folders the host grants at run time: what may be granted, and that a
// grant outlives the process while a planted store grants nothing it must not.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "webview/folder_grants.hpp"

namespace fs = std::filesystem;
using webview::folder_grants;

namespace {

class FolderGrants : public ::testing::Test {
protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("folder-grants-test-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(home / "Backups/kavlor");
    fs::create_directories(root / "media/drive/backup");
    fs::create_directory_symlink(root / "media/drive", home / "drive-link");
  }
  void TearDown() override { fs::remove_all(root); }
  [[nodiscard]] std::shared_ptr<folder_grants> load() const { return folder_grants::load(store, {home.string()}); }

  fs::path root = fs::temp_directory_path() / ("folder-grants-test-" + std::to_string(::getpid()));
  fs::path home = root / "home/user";
  fs::path store = home / ".local/state/app/granted-folders.json";
};

} // namespace

TEST_F(FolderGrants, GrantsChosenFoldersAndKeepsThemAcrossLaunches) {
  auto grants = load();
  EXPECT_TRUE(grants->folders().empty());
  ASSERT_TRUE(grants->grant((home / "Backups/kavlor").string()));
  ASSERT_TRUE(grants->grant((home / "drive-link/backup/").string())); // a link and a trailing "/"
  ASSERT_TRUE(grants->grant((home / "Backups/kavlor").string()));     // once only
  const std::vector<std::string> expected = {(home / "Backups/kavlor").string(),
                                             (root / "media/drive/backup").string()};
  EXPECT_EQ(grants->folders(), expected);
  EXPECT_EQ(load()->folders(), expected);
}

TEST_F(FolderGrants, NeverGrantsTheHomeFolderTheHostsOwnFilesOrWhatHoldsThem) {
  auto grants = load();
  for (const fs::path& folder : {home, home / ".", home / "Backups/..", home.parent_path(), fs::path("/"),
                                 store.parent_path(), store.parent_path().parent_path(), home / ".local"}) {
    auto refused = grants->grant(folder.string());
    ASSERT_FALSE(refused) << folder;
    EXPECT_EQ(refused.error(),
              "cannot grant " + folder.string() + ": it holds the home folder or the host's own files");
  }
  EXPECT_FALSE(grants->grant("relative/folder"));
  EXPECT_TRUE(grants->folders().empty());
  EXPECT_FALSE(fs::exists(store));
}

// Hidden folders of home and the folders where programs keep their settings, data, state and
// caches (wherever the XDG variables put them) are never granted, nor what holds or lies in them.
TEST_F(FolderGrants, NeverGrantsHiddenFoldersOfHomeOrTheFoldersOfProgramsOwnFiles) {
  const auto xdg = root / "xdg";
  for (const fs::path& f : {home / ".ssh", home / ".config/autostart", home / ".local/share/app",
                            home / "Documents/.git", xdg / "config/app", xdg / "data", root / "media/drive/backup"})
    fs::create_directories(f);
  auto grants = folder_grants::load(
      store, {.home = home.string(), .kept_apart = {(xdg / "config").string(), (xdg / "data").string()}});
  const std::string hidden = ": it is a hidden folder of the home folder, where programs keep their own files";
  const std::string programs = ": it holds or lies in a folder where programs keep their settings, data or caches";
  const std::pair<fs::path, std::string> refused[] = {
      {home / ".ssh", hidden},         {home / ".config", hidden},        {home / ".config/autostart", hidden},
      {home / ".local/share", hidden}, {home / "Documents/.git", hidden}, {xdg / "config", programs},
      {xdg / "config/app", programs},  {xdg / "data", programs},          {xdg, programs},
  };
  for (const auto& [folder, why] : refused) {
    auto granted = grants->grant(folder.string());
    ASSERT_FALSE(granted) << folder;
    EXPECT_EQ(granted.error(), "cannot grant " + folder.string() + why);
  }
  EXPECT_TRUE(grants->folders().empty());
  // A link to a hidden folder is the hidden folder.
  fs::create_directory_symlink(home / ".ssh", home / "keys");
  EXPECT_EQ(grants->grant((home / "keys").string()).error(), "cannot grant " + (home / "keys").string() + hidden);
  // A store naming them grants none of them.
  fs::create_directories(store.parent_path());
  std::ofstream(store) << R"({"folders": [")" << (home / ".ssh").string() << R"(", ")" << (xdg / "data").string()
                       << R"(", ")" << (root / "media/drive/backup").string() << R"("]})";
  EXPECT_EQ(folder_grants::load(store, {.home = home.string(), .kept_apart = {(xdg / "data").string()}})->folders(),
            std::vector<std::string>{(root / "media/drive/backup").string()});
}

// A kept grant is the folder as it is at the launch: one whose path now leads through a link is
// another folder and is dropped.
TEST_F(FolderGrants, AKeptGrantWhosePathIsNowALinkIsDropped) {
  ASSERT_TRUE(load()->grant((root / "media/drive/backup").string()));
  fs::rename(root / "media/drive/backup", root / "media/drive/moved");
  fs::create_directory_symlink(home / "Backups", root / "media/drive/backup");
  EXPECT_TRUE(load()->folders().empty());
}

// A store written by someone else grants only what a chooser could have granted.
TEST_F(FolderGrants, AStoreNamingTheHomeFolderGrantsNothingOfIt) {
  fs::create_directories(store.parent_path());
  std::ofstream(store) << R"({"folders": [")" << home.string() << R"(", "/", 7, "relative", ")"
                       << (home / "Backups/kavlor").string() << R"("]})";
  EXPECT_EQ(load()->folders(), std::vector<std::string>{(home / "Backups/kavlor").string()});
  std::ofstream(store) << "not json";
  EXPECT_TRUE(load()->folders().empty());
}
