// Device identity files and the suggested device name, on real files and a real "hostname".

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <regex>
#include <set>
#include <thread>

#include "device.hpp"
#include "paths.hpp"
#include "support/fixtures.hpp"

namespace {

using kavlor_test::read_file;
using kavlor_test::TempDir;
using kavlor_test::write_file;
namespace device = kavlor_desktop_lib::device;

// A lowercase version-4 UUID, whose variant digit is 8, 9, a or b.
const std::regex uuid_v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

// Counts the entries in a folder, to show that no temporary file is left behind.
std::size_t entries_in(const std::filesystem::path& dir) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

TEST(DeviceId, IsMadeOnceInAFreshDirectoryAndKept) {
  TempDir dir;
  // Both missing folder levels are created on the first call.
  const auto data = dir.path() / "nested" / "data";
  auto first = device::get_or_create_device_id(data.string());
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(std::regex_match(*first, uuid_v4)) << *first;
  EXPECT_EQ(read_file(data / "device_id.txt"), *first); // 36 characters, no line end
  // The second call reads the file and returns the same id.
  EXPECT_EQ(device::get_or_create_device_id(data.string()).value(), *first);
  EXPECT_EQ(entries_in(data), 1U); // no temporary file left behind
}

// Reading trims Unicode whitespace but leaves the file untouched, and it accepts text that is not
// a UUID. Empty or blank content is replaced by a new id written without a line end.
TEST(DeviceId, ReadsTheFileTrimmedAndReplacesBlankContent) {
  const struct {
    std::string content;
    bool kept;
    std::string expected;
  } cases[] = {
      {"3f1c0a2e-7b4d-4e59-9a61-0c2b8d7e6f10\n", true, "3f1c0a2e-7b4d-4e59-9a61-0c2b8d7e6f10"},
      {" \xC2\xA0not-a-uuid\r\n", true, "not-a-uuid"},
      {"", false, ""},
      {" \n\t ", false, ""},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir.path() / "device_id.txt", c.content);
    auto id = device::get_or_create_device_id(dir.str());
    ASSERT_TRUE(id) << id.error();
    if (c.kept) {
      EXPECT_EQ(*id, c.expected);
      EXPECT_EQ(read_file(dir.path() / "device_id.txt"), c.content);
    } else {
      EXPECT_TRUE(std::regex_match(*id, uuid_v4));
      EXPECT_EQ(read_file(dir.path() / "device_id.txt"), *id);
    }
  }
}

// Each failure answers the OS text followed by "(os error N)". A folder at the file path, a file
// in the parent path, and non-UTF-8 content all fail rather than being replaced.
TEST(DeviceId, AnswersTheFileSystemsTextWhenItCannotBeRead) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "device_id.txt");
  EXPECT_EQ(device::get_or_create_device_id(dir.str()).error(), "Is a directory (os error 21)");

  write_file(dir.path() / "file", "");
  EXPECT_EQ(device::get_or_create_device_id((dir.path() / "file" / "sub").string()).error(),
            "Not a directory (os error 20)");

  std::filesystem::create_directory(dir.path() / "bad");
  write_file(dir.path() / "bad" / "device_id.txt", "\xFF\xFE");
  EXPECT_EQ(device::get_or_create_device_id((dir.path() / "bad").string()).error(),
            "stream did not contain valid UTF-8");
}

// Sixteen concurrent first calls must settle on one id. Exactly one file remains and no temporary
// file is left.
TEST(DeviceId, SixteenThreadsCreatingAtOnceAllGetTheOneIdInTheFile) {
  TempDir dir;
  std::vector<std::string> ids(16);
  std::vector<std::thread> threads;
  for (auto& id : ids) {
    // Each thread writes only its own slot. An error shows up as "<error>", which would make the
    // set larger than one.
    threads.emplace_back([&] { id = device::get_or_create_device_id(dir.str()).value_or("<error>"); });
  }
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 1U);
  EXPECT_EQ(read_file(dir.path() / "device_id.txt"), ids.front());
  EXPECT_EQ(entries_in(dir.path()), 1U);
}

// Saving writes the text exactly. Loading trims it and returns nullopt when nothing is left.
TEST(DeviceName, IsSavedExactlyAndLoadedTrimmed) {
  const struct {
    std::string saved;
    std::optional<std::string> loaded;
  } cases[] = {
      {"  Theatre Mac  ", "Theatre Mac"},
      {"Clinic\n", "Clinic"},
      {"", std::nullopt},
      {" \t\n", std::nullopt},
  };
  for (const auto& c : cases) {
    TempDir dir;
    ASSERT_TRUE(device::save_device_name((dir.path() / "data").string(), c.saved));
    EXPECT_EQ(read_file(dir.path() / "data" / "device_name.txt"), c.saved);
    EXPECT_EQ(device::load_device_name((dir.path() / "data").string()), c.loaded);
  }
}

// Loading turns every failure into nullopt, while saving onto a folder answers false.
TEST(DeviceName, LoadsNothingFromAMissingUnreadableOrNonUtf8File) {
  TempDir dir;
  EXPECT_EQ(device::load_device_name(dir.str()), std::nullopt);
  write_file(dir.path() / "device_name.txt", "name\xFF");
  EXPECT_EQ(device::load_device_name(dir.str()), std::nullopt);
  std::filesystem::remove(dir.path() / "device_name.txt");
  std::filesystem::create_directory(dir.path() / "device_name.txt");
  EXPECT_EQ(device::load_device_name(dir.str()), std::nullopt);
  EXPECT_FALSE(device::save_device_name(dir.str(), "x"));
}

// Puts a "hostname" program of the test's own first on the search path.
class HostName : public testing::Test {
protected:
  // PATH holds only the test's folder, so only the fake program can be found, and before install
  // nothing is found at all.
  void SetUp() override {
    const char* path = std::getenv("PATH");
    saved_path_ = path ? path : "";
    setenv("PATH", dir_.str().c_str(), 1);
  }
  void TearDown() override { setenv("PATH", saved_path_.c_str(), 1); }
  // The fake prints the chosen bytes, writes to stderr and exits with status 3. The suggestion
  // uses standard output whatever the exit status or stderr.
  void install(const std::string& output_bytes) {
    write_file(dir_.path() / "output", output_bytes);
    write_file(dir_.path() / "hostname",
               "#!/bin/sh\n/bin/cat '" + (dir_.path() / "output").string() + "'\necho ignored >&2\nexit 3\n");
    ::chmod((dir_.path() / "hostname").c_str(), 0755);
  }
  TempDir dir_;
  std::string saved_path_;
};

// Empty output keeps the leading space, and output that is not valid UTF-8 gives Unknown.
TEST_F(HostName, SuggestionIsTheTrimmedOutputFollowedByMacOS) {
  const struct {
    std::string output;
    std::string expected;
  } cases[] = {
      {"mac-mini.local\n", "mac-mini.local (macOS)"},
      {"", " (macOS)"},
      {"  theatre-2 \r\n", "theatre-2 (macOS)"},
      {"bad\xFF\n", "Unknown (macOS)"},
  };
  for (const auto& c : cases) {
    install(c.output);
    EXPECT_EQ(device::get_device_name_suggestion(), c.expected);
  }
}

// Nothing is installed, so the command cannot be found.
TEST_F(HostName, SuggestionSaysUnknownWhenTheCommandIsMissing) {
  EXPECT_EQ(device::get_device_name_suggestion(), "Unknown (macOS)");
}

// Sets environment variables for one test and puts the previous values back.
class ScopedEnvironment {
public:
  // Records the earlier value, or its absence, before changing it. A null value unsets the
  // variable.
  void set(const char* name, const char* value) {
    const char* previous = std::getenv(name);
    saved_.emplace_back(name, previous ? std::optional<std::string>(previous) : std::nullopt);
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  // Restores in reverse order, so a name set twice ends up with its original value.
  ~ScopedEnvironment() {
    std::for_each(saved_.rbegin(), saved_.rend(), [](const auto& entry) {
      const auto& [name, value] = entry;
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    });
  }

private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A relative or empty XDG_DATA_HOME is ignored, like an unset one, and the folder falls back to
// HOME/.local/share.
TEST(LocalDataDirectory, FollowsXdgDataHomeOnlyWhenItIsAbsolute) {
  const struct {
    const char* xdg;
    const char* expected;
  } cases[] = {
      {"/srv/xdg", "/srv/xdg/com.veltrin.kavlor-desktop"},
      {"relative/xdg", "/home/surgeon/.local/share/com.veltrin.kavlor-desktop"},
      {"", "/home/surgeon/.local/share/com.veltrin.kavlor-desktop"},
      {nullptr, "/home/surgeon/.local/share/com.veltrin.kavlor-desktop"},
  };
  for (const auto& c : cases) {
    ScopedEnvironment environment;
    environment.set("HOME", "/home/surgeon");
    environment.set("XDG_DATA_HOME", c.xdg);
    EXPECT_EQ(kavlor_desktop_lib::paths::local_data_dir().value(), c.expected);
  }
  // A handle with no local_data set, and a null handle, both answer "unknown path". Unlike
  // init_sqlite, neither falls back to the environment.
  webview::app_handle without_directory;
  EXPECT_EQ(kavlor_desktop_lib::paths::local_data_dir(&without_directory).error(), "unknown path");
  EXPECT_EQ(kavlor_desktop_lib::paths::local_data_dir(nullptr).error(), "unknown path");
}

} // namespace
