// Folders reached the way a scope check resolved them: one component at a
// time, never through a link put in place after the check.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "folder_fd.hpp"
#include "webview/scope.hpp"

namespace fs = std::filesystem;
using webview::detail::open_folder;

namespace {

// Two trees share the tail "b/file" but hold different text, so what is read shows which of them a
// folder descriptor reached.
class FolderFd : public ::testing::Test {
protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("folder-fd-test-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "home/a/b");
    fs::create_directories(root / "outside/b");
    std::ofstream(root / "home/a/b/file") << "home";
    std::ofstream(root / "outside/b/file") << "outside";
    dirs.home = (root / "home").string();
  }
  void TearDown() override { fs::remove_all(root); }

  fs::path root;
  webview::app_directories dirs;
  webview::scope home{.allow = {{.path = "$HOME/**", .url = {}}}, .deny = {}};
};

// Opens `name` relative to the folder descriptor and refuses a link there; gives "" when it cannot
// open or reads nothing, and reads at most 64 bytes.
std::string read_entry(int folder, const char* name) {
  const int fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW);
  if (fd < 0) return "";
  char buffer[64];
  const auto n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
}

} // namespace

TEST_F(FolderFd, ReachesTheCheckedFolderAndRefusesALinkSwappedInSince) {
  auto checked = webview::check_path(home, dirs, (root / "home/a/b/file").string());
  ASSERT_TRUE(checked);
  // open_folder gives an owning descriptor (get()) or an errno value.
  auto folder = open_folder(checked->parent_path());
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(read_entry(folder->get(), "file"), "home");

  // A folder on the way becomes a link out of the scope after the check.
  fs::rename(root / "home/a", root / "home/a-moved");
  // After this the checked path root/home/a/b would lead, through the link, to outside/b.
  fs::create_directory_symlink(root / "outside", root / "home/a");
  auto swapped = open_folder(checked->parent_path());
  ASSERT_FALSE(swapped);
  // Either value counts, as both mean the walk stopped at the link.
  EXPECT_TRUE(swapped.error() == ELOOP || swapped.error() == ENOTDIR) << swapped.error();
  // The link is still in place and still points outside, so nothing was created past it.
  EXPECT_FALSE(open_folder(checked->parent_path(), true)); // nor made anew through the link
  EXPECT_EQ(fs::read_symlink(root / "home/a"), root / "outside");
}

TEST_F(FolderFd, MakesMissingFoldersOnTheWayOnlyWhenAsked) {
  const auto deep = root / "home/new/deeper";
  // Without the second argument, a missing folder fails with ENOENT and nothing is created.
  auto missing = open_folder(deep);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), ENOENT);
  EXPECT_FALSE(fs::exists(root / "home/new"));
  EXPECT_TRUE(open_folder(deep, true));
  EXPECT_TRUE(fs::is_directory(deep));
  // Only absolute paths are walked; a relative one gives EINVAL.
  EXPECT_EQ(open_folder("relative/path").error(), EINVAL);
}
