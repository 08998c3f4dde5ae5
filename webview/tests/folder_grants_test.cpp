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

// A store written by someone else grants only what a chooser could have granted.
TEST_F(FolderGrants, AStoreNamingTheHomeFolderGrantsNothingOfIt) {
  fs::create_directories(store.parent_path());
  std::ofstream(store) << R"({"folders": [")" << home.string() << R"(", "/", 7, "relative", ")"
                       << (home / "Backups/kavlor").string() << R"("]})";
  EXPECT_EQ(load()->folders(), std::vector<std::string>{(home / "Backups/kavlor").string()});
  std::ofstream(store) << "not json";
  EXPECT_TRUE(load()->folders().empty());
}
