/*
 * Tests the fs plugin by calling its commands by name through a harness, with JSON arguments and
 * an optional raw body, and then checks both the answer and the files on disk. The FsPlugin
 * fixture builds home, config and outside folders under a temporary root and points the harness's
 * dirs at them, so scope variables such as $HOME and $APPLOCALDATA resolve inside that root. The
 * tests cover scope checks before any file is touched, argument validation, file modes, link
 * handling, watch limits, the whole-file read cap, read-only grants and pinned granted folders.
 * Some tests change process-wide state (umask, the file-size limit, the SIGXFSZ handler,
 * resolve_in_kernel) and set it back at the end.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <condition_variable>
#include <csignal>
#include <functional>
#include <mutex>
#include <thread>

#include "../folder_fd.hpp"
#include "plugins_test_support.hpp"
#include "webview/plugins/fs.hpp"
#include "webview/plugins/resources.hpp"

namespace {

namespace fs = std::filesystem;
using plugins_test::read_file;
using plugins_test::to_bytes;
using plugins_test::write_plain;
using webview::json;

// The grants of the application: the command scope ($APPLOCALDATA/**,
// $HOME/**) joined with the component's global scope (the app's own folders).
webview::scope app_scope() {
  webview::scope s;
  for (const char* p : {"$APPLOCALDATA/**", "$HOME/**", "$APPCONFIG", "$APPCONFIG/**", "$APPDATA", "$APPDATA/**",
                        "$APPLOCALDATA", "$APPCACHE", "$APPCACHE/**", "$APPLOG", "$APPLOG/**"})
    s.allow.push_back({.path = p, .url = {}});
  return s;
}

class FsPlugin : public ::testing::Test {
protected:
  // Only the home, local-data, config and outside folders are created. The cache and log paths are
  // set in dirs but do not exist on disk.
  void SetUp() override {
    fs::create_directories(home() / ".local/share/app");
    fs::create_directories(root.path / "config/app");
    fs::create_directories(root.path / "outside");
    // The local-data and data folders are the same path, and the log folder lies inside it.
    h.dirs = {.local_data = (home() / ".local/share/app").string(),
              .data = (home() / ".local/share/app").string(),
              .config = (root.path / "config/app").string(),
              .cache = (home() / ".cache/app").string(),
              .log = (home() / ".local/share/app/logs").string(),
              .home = home().string(),
              .state = {},
              .granted = {}};
  }
  [[nodiscard]] fs::path home() const { return root.path / "home"; }
  plugins_test::answer call(const std::string& command, json args, std::optional<webview::bytes> body = {}) {
    return h.call(command, std::move(args), std::move(body));
  }

  plugins_test::temp_folder root;
  // The harness starts with empty dirs; SetUp fills them in once root exists.
  plugins_test::harness h{.plugin = webview::plugins::fs(), .scope = app_scope(), .dirs = {}, .host = {}, .pump = {}};
};

TEST_F(FsPlugin, ScopeIsCheckedBeforeAnyFileIsTouched) {
  fs::create_directories(home() / "sub");
  // A folder literally named "%2e%2e". It shows that percent sequences are never decoded into
  // "..".
  fs::create_directories(home() / "%2e%2e");
  // link-out leaves the scope and link-in stays inside it. A path is judged by where its links
  // lead, not by its text.
  fs::create_symlink(root.path / "outside", home() / "link-out");
  fs::create_symlink(home() / "sub", home() / "link-in");
  const std::string r = root.path.string();
  struct Case {
    std::string path;
    bool allowed;
    fs::path lands; // where an allowed write ends up
  };
  // Allowed cases give where the write really lands after "//", "." and links are resolved.
  // Refused ones include home itself, "..", an escape through a link, a relative path and a path
  // outside every grant.
  const Case cases[] = {
      {r + "/home/notes.txt", true, home() / "notes.txt"},
      {r + "/home/.local/share/app/backup.json", true, home() / ".local/share/app/backup.json"},
      {r + "/config/app/settings.json", true, root.path / "config/app/settings.json"}, // global scope only
      {r + "/home//sub/./a.txt", true, home() / "sub/a.txt"},
      {r + "/home/link-in/b.txt", true, home() / "sub/b.txt"},
      {r + "/home/%2e%2e/c.txt", true, home() / "%2e%2e/c.txt"}, // a literal name, not an escape
      {r + "/home", false, {}},
      {r + "/outside/x.txt", false, {}},
      {r + "/home/../outside/x.txt", false, {}},
      {r + "/home/sub/../../outside/x.txt", false, {}},
      {r + "/home/link-out/x.txt", false, {}},
      {r + "/config/other/x.txt", false, {}},
      {"home/notes.txt", false, {}},
      {"/etc/kavlor-test.txt", false, {}},
  };
  for (const auto& c : cases) {
    auto a = call("write_text_file", {{"path", c.path}, {"data", "v"}});
    EXPECT_EQ(a.ok, c.allowed) << c.path << ": " << a.error();
    if (c.allowed) {
      EXPECT_EQ(read_file(c.lands), "v") << c.path;
    } else {
      // A refusal quotes the path exactly as the call gave it, not its resolved form.
      EXPECT_EQ(a.error(), "forbidden path: " + c.path);
    }
  }
  EXPECT_TRUE(fs::is_empty(root.path / "outside"));
  EXPECT_FALSE(fs::exists("/etc/kavlor-test.txt"));

  // Every scoped command refuses the same way, renames on either side.
  const std::string out = r + "/outside/x";
  write_plain(root.path / "outside/x", "keep");
  for (const auto& [command, args] : std::vector<std::pair<std::string, json>>{
           {"read_text_file", {{"path", out}}},
           {"read_file", {{"path", out}}},
           {"read_dir", {{"path", r + "/outside"}}},
           {"exists", {{"path", out}}},
           {"stat", {{"path", out}}},
           {"mkdir", {{"path", r + "/outside/d"}, {"options", {{"recursive", true}}}}},
           {"remove", {{"path", out}, {"options", {{"recursive", true}}}}},
           {"truncate", {{"path", out}}},
           {"rename", {{"oldPath", out}, {"newPath", r + "/home/stolen"}}},
           {"copy_file", {{"fromPath", out}, {"toPath", r + "/home/stolen"}}},
       }) {
    auto a = call(command, args);
    EXPECT_FALSE(a.ok) << command;
    EXPECT_TRUE(a.error().starts_with("forbidden path: " + r + "/outside")) << command << ": " << a.error();
  }
  auto a = call("rename", {{"oldPath", r + "/home/notes.txt"}, {"newPath", out}});
  EXPECT_EQ(a.error(), "forbidden path: " + out);
  // Neither rename touched anything: the outside file, the home file and the would-be copy are all
  // as before.
  EXPECT_EQ(read_file(root.path / "outside/x"), "keep");
  EXPECT_TRUE(fs::exists(home() / "notes.txt"));
  EXPECT_FALSE(fs::exists(home() / "stolen"));
}

TEST_F(FsPlugin, ArgumentShapesAreCheckedByName) {
  const std::string p = (home() / "a.txt").string();
  const std::pair<std::pair<const char*, json>, const char*> cases[] = {
      {{"read_text_file", json::object()},
       "invalid args `path` for command `read_text_file`: missing required argument"},
      {{"read_text_file", {{"path", 3}}},
       "invalid args `path` for command `read_text_file`: expected a string, got a number"},
      {{"write_text_file", {{"path", p}}},
       "invalid args `data` for command `write_text_file`: missing required argument"},
      {{"write_text_file", {{"path", p}, {"data", {1, 2}}}},
       "invalid args `data` for command `write_text_file`: expected a string, got an array"},
      {{"write_file", {{"path", p}}},
       "invalid args `data` for command `write_file`: the contents must be sent as the raw body of the call"},
      {{"mkdir", {{"path", p}, {"options", true}}},
       "invalid args `options` for command `mkdir`: expected an object, got a boolean"},
      {{"remove", {{"path", p}, {"options", {{"recursive", "yes"}}}}},
       "invalid args `recursive` for command `remove`: expected a boolean, got a string"},
      {{"rename", {{"oldPath", p}}}, "invalid args `newPath` for command `rename`: missing required argument"},
      {{"exists", {{"path", p + std::string("\0/../../x", 9)}}},
       "invalid args `path` for command `exists`: the path contains a NUL character"},
  };
  for (const auto& [call_, expected] : cases) {
    auto a = call(call_.first, call_.second);
    EXPECT_FALSE(a.ok) << call_.first;
    EXPECT_EQ(a.error(), expected);
  }
  EXPECT_FALSE(fs::exists(p));
}

TEST_F(FsPlugin, TextAndBinaryFilesRoundTrip) {
  const auto text_path = (home() / "case_data.json").string();
  // Non-ASCII UTF-8 text must come back byte for byte.
  const std::string text = "{\"patient_name\":\"Zoë Ångström ✓\"}";
  ASSERT_TRUE(call("write_text_file", {{"path", text_path}, {"data", text}}).ok);
  EXPECT_EQ(read_file(text_path), text);
  EXPECT_EQ(call("read_text_file", {{"path", text_path}}).json_value(), text);

  // Contents that are not UTF-8 are decoded as a page would: U+FFFD, BOM dropped.
  write_plain(home() / "odd.txt", "\xEF\xBB\xBF"
                                  "a\xFF"
                                  "b\xE2\x82"
                                  "c");
  EXPECT_EQ(call("read_text_file", {{"path", (home() / "odd.txt").string()}}).json_value(), "a\uFFFDb\uFFFDc");

  // 70,000 bytes where byte i is i × 7 mod 256 (e.g. byte 40 is 280 mod 256 = 24). Every byte
  // value appears, and the size spans several 64 KiB blocks.
  webview::bytes binary(70000);
  for (std::size_t i = 0; i < binary.size(); ++i)
    binary[i] = std::byte(i * 7 % 256);
  const auto bin_path = (home() / "photo.jpg").string();
  ASSERT_TRUE(call("write_file", {{"path", bin_path}}, binary).ok);
  EXPECT_EQ(fs::file_size(bin_path), binary.size());
  auto back = call("read_file", {{"path", bin_path}});
  ASSERT_TRUE(back.ok);
  EXPECT_EQ(back.raw(), binary);

  // Empty contents make an empty file.
  ASSERT_TRUE(call("write_file", {{"path", bin_path}}, webview::bytes{}).ok);
  EXPECT_EQ(fs::file_size(bin_path), 0U);
}

TEST_F(FsPlugin, WriteOptionsAppendCreateAndCreateNew) {
  const auto p = (home() / "log.txt").string();
  // append creates the missing file and then extends it, so two appends give "ab".
  ASSERT_TRUE(call("write_text_file", {{"path", p}, {"data", "a"}, {"options", {{"append", true}}}}).ok);
  ASSERT_TRUE(call("write_text_file", {{"path", p}, {"data", "b"}, {"options", {{"append", true}}}}).ok);
  EXPECT_EQ(read_file(p), "ab");
  // createNew on an existing file and create false on a missing one fail with the system's
  // messages, and neither creates anything.
  EXPECT_TRUE(call("write_text_file", {{"path", p}, {"data", "c"}, {"options", {{"createNew", true}}}})
                  .error()
                  .ends_with("File exists"));
  const auto missing = (home() / "missing.txt").string();
  EXPECT_TRUE(call("write_text_file", {{"path", missing}, {"data", "c"}, {"options", {{"create", false}}}})
                  .error()
                  .ends_with("No such file or directory"));
  EXPECT_FALSE(fs::exists(missing));
}

TEST_F(FsPlugin, ReplacingAFileKeepsItsPermissions) {
  const auto p = home() / "device_id.txt";
  write_plain(p, "old");
  fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(call("write_text_file", {{"path", p.string()}, {"data", "new"}}).ok);
  EXPECT_EQ(read_file(p), "new");
  // Masking with perms::all drops any bits outside the permission set before comparing.
  EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// Whatever mode a page asks for or a file had, what a page creates or writes is its owner's alone
// (it holds patient data) and cannot be run ("~/bin" is on the default PATH). A file the page
// only reads keeps its mode.
TEST_F(FsPlugin, FilesThePageCreatesOrWritesArePrivateAndNeverExecutable) {
  // Under umask 022 an ordinary create would give 0644 or 0755. The expected 0600 therefore comes
  // from the plugin, not from the umask.
  const auto old_umask = ::umask(022);
  const auto p = home() / "bin/tool";
  const auto source = home() / "source.txt";
  write_plain(source, "#!/bin/sh\n");
  // open and create return resource ids. These are closed through the resources plugin, in its own
  // harness.
  plugins_test::harness resources{
      .plugin = webview::plugins::resources(), .scope = {}, .dirs = {}, .host = {}, .pump = {}};
  struct Case {
    const char* what;
    std::optional<mode_t> existing; // none: the command creates the file
    std::string command;
    json args;
    std::optional<webview::bytes> body;
    mode_t expected;
  };
  const json path = p.string();
  // Each case gives the mode the file had (none means the command creates it) and the mode
  // expected afterwards. Every write, append, truncate or copy ends at 0600, with set-user-id,
  // set-group-id and execute bits removed. Only the two read-only cases keep the existing mode.
  const Case cases[] = {
      {"open creating, mode 0o755",
       {},
       "open",
       {{"path", path}, {"options", {{"write", true}, {"create", true}, {"mode", 0755}}}},
       {},
       0600},
      {"open creating, mode 0o6777",
       {},
       "open",
       {{"path", path}, {"options", {{"write", true}, {"createNew", true}, {"mode", 06777}}}},
       {},
       0600},
      {"create, mode 0o4755", {}, "create", {{"path", path}, {"options", {{"mode", 04755}}}}, {}, 0600},
      {"open writing an executable", 0755, "open", {{"path", path}, {"options", {{"write", true}}}}, {}, 0600},
      {"open appending to a set-user-id file",
       04750,
       "open",
       {{"path", path}, {"options", {{"append", true}}}},
       {},
       0600},
      {"open truncating",
       06775,
       "open",
       {{"path", path}, {"options", {{"write", true}, {"truncate", true}}}},
       {},
       0600},
      {"write_text_file over an executable", 0755, "write_text_file", {{"path", path}, {"data", "echo"}}, {}, 0600},
      {"write_text_file over a readable file", 0644, "write_text_file", {{"path", path}, {"data", "x"}}, {}, 0600},
      {"write_text_file creating", {}, "write_text_file", {{"path", path}, {"data", "x"}}, {}, 0600},
      {"write_file creating", {}, "write_file", {{"path", path}}, to_bytes("x"), 0600},
      {"write_file over an executable", 0700, "write_file", {{"path", path}}, to_bytes("echo"), 0600},
      {"write_file appending",
       0755,
       "write_file",
       {{"path", path}, {"options", {{"append", true}}}},
       to_bytes("echo"),
       0600},
      {"write_file appending, creating",
       {},
       "write_file",
       {{"path", path}, {"options", {{"append", true}}}},
       to_bytes("x"),
       0600},
      {"copy_file onto an executable", 0755, "copy_file", {{"fromPath", source.string()}, {"toPath", path}}, {}, 0600},
      {"copy_file creating", {}, "copy_file", {{"fromPath", source.string()}, {"toPath", path}}, {}, 0600},
      {"open reading", 0755, "open", {{"path", path}, {"options", {{"read", true}}}}, {}, 0755},
      {"read_file", 04755, "read_file", {{"path", path}}, {}, 04755},
  };
  for (const auto& c : cases) {
    // The folder is rebuilt for each case, so a case never sees the file a previous case left
    // behind.
    fs::remove_all(p.parent_path());
    fs::create_directories(p.parent_path());
    if (c.existing) {
      write_plain(p, "#!/bin/sh\n");
      ASSERT_EQ(::chmod(p.c_str(), *c.existing), 0);
    }
    auto answer = call(c.command, c.args, c.body);
    ASSERT_TRUE(answer.ok) << c.what << ": " << answer.error();
    if (c.command == "open" || c.command == "create") {
      EXPECT_TRUE(resources.call("close", {{"rid", answer.json_value()}}).ok);
    }
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0) << c.what;
    // The 07777 mask keeps the set-user-id, set-group-id and sticky bits, so leftover special bits
    // would show up here.
    EXPECT_EQ(st.st_mode & 07777, c.expected) << c.what;
  }
  ::umask(old_umask);
}

// A FIFO (or any file that is not a regular one) in a path is refused at once instead of
// holding a thread until someone writes to it.
TEST_F(FsPlugin, CommandsRefuseAFifoWithoutWaitingOnIt) {
  const auto fifo = home() / "planted";
  // With no writer, opening this FIFO for reading would block. The commands must instead refuse it
  // as not a regular file.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const std::string f = fifo.string();
  struct Case {
    std::string command;
    json args;
    std::optional<webview::bytes> body;
    std::string error;
  };
  const Case cases[] = {
      {"read_file", {{"path", f}}, {}, "cannot read " + f + ": not a regular file"},
      {"read_text_file", {{"path", f}}, {}, "cannot read " + f + ": not a regular file"},
      {"read_text_file_lines", {{"path", f}}, {}, "cannot read " + f + ": not a regular file"},
      {"copy_file",
       {{"fromPath", f}, {"toPath", (home() / "copy").string()}},
       {},
       "cannot read " + f + ": not a regular file"},
      {"open", {{"path", f}, {"options", {{"read", true}}}}, {}, "cannot open " + f + ": not a regular file"},
      {"open", {{"path", f}, {"options", {{"write", true}}}}, {}, "cannot open " + f + ": not a regular file"},
      {"write_file",
       {{"path", f}, {"options", {{"append", true}}}},
       to_bytes("x"),
       "cannot write " + f + ": not a regular file"},
      {"truncate", {{"path", f}}, {}, "cannot truncate " + f + ": not a regular file"},
  };
  for (const auto& c : cases) {
    // The 20-second limit makes a command that does block on the FIFO fail the test instead of
    // hanging it.
    auto answer = h.call(c.command, c.args, c.body, std::chrono::seconds(20));
    EXPECT_EQ(answer.error(), c.error) << c.command << " " << c.args.dump();
  }
  EXPECT_FALSE(fs::exists(home() / "copy"));
}

// A write that fails part-way (here: the file-size limit, as a full disk
// would) leaves the previous file whole and no temporary file behind.
TEST_F(FsPlugin, AFailedWriteLeavesThePreviousFileIntact) {
  const auto p = home() / "case_index.json";
  write_plain(p, "previous contents");
  // With SIGXFSZ ignored, a write past the limit fails with EFBIG ("File too large") instead of
  // killing the process.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  // Only the soft limit drops, to 4096 bytes, so the 1 MiB write fails part-way through.
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto a = call("write_file", {{"path", p.string()}}, webview::bytes(1 << 20, std::byte{'x'}));
  // The limit and the handler are restored before any assertion, so a failed check cannot leave
  // them in place for the tests that follow.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.error(), "cannot write " + p.string() + ": File too large");
  EXPECT_EQ(read_file(p), "previous contents");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(home()))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  // .local comes from SetUp. Any third name would be a temporary file left by the failed write.
  EXPECT_EQ(names, (std::vector<std::string>{".local", "case_index.json"}));
}

TEST_F(FsPlugin, WritingIntoAMissingFolderFails) {
  const auto p = (home() / "no-such-folder/hospitals_summary.json").string();
  auto a = call("write_text_file", {{"path", p}, {"data", "{}"}});
  EXPECT_EQ(a.error(), "cannot write " + p + ": No such file or directory");
  EXPECT_FALSE(fs::exists(home() / "no-such-folder"));
}

TEST_F(FsPlugin, MkdirRecursiveAndExistingFolders) {
  const auto deep = (home() / "backup/Case/photos").string();
  EXPECT_TRUE(call("mkdir", {{"path", deep}, {"options", {{"recursive", true}}}}).ok);
  EXPECT_TRUE(fs::is_directory(deep));
  // Both the recursive and the plain mkdir of an existing folder succeed.
  EXPECT_TRUE(call("mkdir", {{"path", deep}, {"options", {{"recursive", true}}}}).ok); // exists: no error
  EXPECT_TRUE(call("mkdir", {{"path", deep}}).ok);
  const auto orphan = (home() / "a/b").string();
  // Without recursive a missing parent is an error, and a regular file at the path is refused even
  // with recursive.
  EXPECT_EQ(call("mkdir", {{"path", orphan}}).error(),
            "cannot create folder " + orphan + ": No such file or directory");
  write_plain(home() / "file", "x");
  EXPECT_EQ(call("mkdir", {{"path", (home() / "file").string()}, {"options", {{"recursive", true}}}}).error(),
            "cannot create folder " + (home() / "file").string() + ": File exists");
}

// Folders the page makes, also those made on the way, are their owner's alone; a folder that was
// there already is left as it is.
TEST_F(FsPlugin, FoldersThePageCreatesArePrivate) {
  // kept is set to 0755 before the calls. The last check shows a recursive mkdir through it leaves
  // its mode unchanged.
  const auto old_umask = ::umask(022);
  fs::create_directories(home() / "kept");
  fs::permissions(home() / "kept", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
  const struct {
    fs::path made;
    bool recursive;
    std::vector<fs::path> folders; // what the call made
  } cases[] = {
      {home() / "Kavlor Backup", false, {home() / "Kavlor Backup"}},
      {home() / "kept/Case_1/photos", true, {home() / "kept/Case_1", home() / "kept/Case_1/photos"}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(call("mkdir", {{"path", c.made.string()}, {"options", {{"recursive", c.recursive}}}}).ok) << c.made;
    for (const auto& folder : c.folders)
      EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all) << folder;
  }
  EXPECT_EQ(fs::status(home() / "kept").permissions() & fs::perms::others_read, fs::perms::others_read);
  ::umask(old_umask);
}

TEST_F(FsPlugin, ReadDirReportsKindsOfEntriesAndFileSizes) {
  fs::create_directories(home() / "backup/photos");
  write_plain(home() / "backup/case_data.json", "{}");
  fs::create_symlink(home() / "backup/photos", home() / "backup/link");
  auto a = call("read_dir", {{"path", (home() / "backup").string()}});
  ASSERT_TRUE(a.ok) << a.error();
  // The comparison is with an ordered array, so entries are expected in name order. Size is given
  // only for the regular file. The link is reported as a symlink and not followed, so it is
  // neither a file nor a directory.
  EXPECT_EQ(a.json_value(), json::parse(R"([
    {"name":"case_data.json","isFile":true,"isDirectory":false,"isSymlink":false,"size":2},
    {"name":"link","isFile":false,"isDirectory":false,"isSymlink":true},
    {"name":"photos","isFile":false,"isDirectory":true,"isSymlink":false}])"));
  EXPECT_TRUE(call("read_dir", {{"path", (home() / "none").string()}}).error().ends_with("No such file or directory"));
}

TEST_F(FsPlugin, ExistsRemoveAndRename) {
  const auto base = home() / "backup";
  fs::create_directories(base / "Case_1/photos");
  write_plain(base / "Case_1/photos/p.jpg", "jpg");
  const auto s = [](const fs::path& p) { return p.string(); };
  EXPECT_EQ(call("exists", {{"path", s(base / "Case_1/photos/p.jpg")}}).json_value(), true);
  EXPECT_EQ(call("exists", {{"path", s(base / "nope")}}).json_value(), false);

  EXPECT_TRUE(call("rename", {{"oldPath", s(base / "Case_1")}, {"newPath", s(base / "2024-01-01 Case")}}).ok);
  EXPECT_EQ(read_file(base / "2024-01-01 Case/photos/p.jpg"), "jpg");

  // Without recursive, removing a non-empty folder fails and leaves its contents.
  auto refused = call("remove", {{"path", s(base / "2024-01-01 Case")}});
  EXPECT_TRUE(refused.error().ends_with("Directory not empty")) << refused.error();
  EXPECT_TRUE(fs::exists(base / "2024-01-01 Case/photos/p.jpg"));

  // A link is removed, never what it points to.
  fs::create_directories(home() / "keep");
  write_plain(home() / "keep/k.txt", "k");
  // A link inside the folder points at keep. The recursive remove must delete the link itself and
  // leave keep/k.txt alone.
  fs::create_symlink(home() / "keep", base / "2024-01-01 Case/link");
  EXPECT_TRUE(call("remove", {{"path", s(base / "2024-01-01 Case")}, {"options", {{"recursive", true}}}}).ok);
  EXPECT_FALSE(fs::exists(base / "2024-01-01 Case"));
  EXPECT_EQ(read_file(home() / "keep/k.txt"), "k");

  write_plain(base / "f.txt", "f");
  EXPECT_TRUE(call("remove", {{"path", s(base / "f.txt")}}).ok);
  EXPECT_FALSE(fs::exists(base / "f.txt"));
  // A second remove of the same file reports the missing file.
  EXPECT_TRUE(call("remove", {{"path", s(base / "f.txt")}}).error().ends_with("No such file or directory"));
}

// Links that make a path's ".." mean something other than its text: every
// command acts where the check resolved the path (as the kernel does), never
// where the text collapses to.
TEST_F(FsPlugin, DotDotAfterALinkMeansWhatTheCheckResolved) {
  fs::create_directories(home() / "a/b/c");
  fs::create_directories(home() / "a/outside");
  fs::create_directories(home() / "x");
  fs::create_directories(home() / "outside");
  fs::create_directory_symlink(home() / "a/b/c", home() / "deep");
  fs::create_directory_symlink(home() / "a/b/c", home() / "x/deep");
  struct Layout {
    std::string path; // as text it collapses to <root>/outside/victim
    fs::path lands;   // where the kernel resolves it
  };
  // deep points to a/b/c, so deep/../.. is a and the path lands in a/outside. x/deep/../../..
  // climbs c→b→a→home and lands in home/outside. As text, both collapse to <root>/outside/victim.
  const Layout layouts[] = {
      {(home() / "deep/../../outside/victim").string(), home() / "a/outside/victim"},    // link to a deeper folder
      {(home() / "x/deep/../../../outside/victim").string(), home() / "outside/victim"}, // link inside a folder
  };
  const auto victim = root.path / "outside/victim";
  const auto moved = (home() / "moved").string();
  const auto incoming = home() / "incoming";
  for (const auto& l : layouts) {
    // Resets the landing file, the victim, the rename source and the rename target before each
    // command, so each one starts from the same state.
    auto reset = [&] {
      write_plain(l.lands, "checked");
      write_plain(victim, "keep");
      write_plain(incoming, "incoming");
      fs::remove(moved);
    };
    reset();
    auto a = call("remove", {{"path", l.path}});
    EXPECT_TRUE(a.ok) << l.path << ": " << a.error();
    EXPECT_FALSE(fs::exists(l.lands)) << l.path;
    EXPECT_EQ(read_file(victim), "keep") << l.path;

    reset();
    a = call("rename", {{"oldPath", l.path}, {"newPath", moved}});
    EXPECT_TRUE(a.ok) << l.path << ": " << a.error();
    EXPECT_EQ(read_file(moved), "checked") << l.path;
    EXPECT_EQ(read_file(victim), "keep") << l.path;

    reset();
    a = call("rename", {{"oldPath", incoming.string()}, {"newPath", l.path}});
    EXPECT_TRUE(a.ok) << l.path << ": " << a.error();
    EXPECT_EQ(read_file(l.lands), "incoming") << l.path;
    EXPECT_EQ(read_file(victim), "keep") << l.path;

    reset();
    // lstat sees 7 bytes ("checked") at the resolved place, not the 4 of the victim.
    EXPECT_EQ(call("lstat", {{"path", l.path}}).json_value()["size"], 7) << l.path; // "checked", not "keep"
  }
  // As text this is home itself; through the link it is ~/a.
  auto a = call("remove", {{"path", (home() / "x/deep/../..").string()}, {"options", {{"recursive", true}}}});
  EXPECT_TRUE(a.ok) << a.error();
  EXPECT_FALSE(fs::exists(home() / "a"));
  EXPECT_TRUE(fs::exists(home() / "incoming"));
  EXPECT_EQ(read_file(victim), "keep");
}

// A dangling link in the last place is never followed by a command that
// creates: the file would appear wherever the link points.
TEST_F(FsPlugin, CreatingNeverFollowsALinkInTheLastPlace) {
  // The link points outside the scope at a file that does not exist, so any command that followed
  // it would create the file there.
  const auto target = root.path / "outside/new";
  const auto link = (home() / "dangling").string();
  fs::create_symlink(target, link);
  const std::pair<std::string, json> creating[] = {
      {"create", {{"path", link}}},
      {"open", {{"path", link}, {"options", {{"write", true}, {"create", true}}}}},
      {"open", {{"path", link}, {"options", {{"append", true}, {"create", true}}}}},
      {"write_text_file", {{"path", link}, {"data", "x"}, {"options", {{"append", true}}}}},
  };
  for (const auto& [command, args] : creating) {
    auto a = call(command, args);
    EXPECT_FALSE(a.ok) << command << " " << args.dump();
    // Each creating command fails with ELOOP's text, and the link is left in place.
    EXPECT_TRUE(a.error().ends_with("Too many levels of symbolic links")) << a.error();
    EXPECT_FALSE(fs::exists(target)) << command << " " << args.dump();
    EXPECT_TRUE(fs::is_symlink(link));
  }
  // Appending through write_file is refused too; only its effect, no file at the target, is
  // checked.
  auto appended = call("write_file", {{"path", link}, {"options", {{"append", true}}}}, to_bytes("x"));
  EXPECT_FALSE(appended.ok);
  EXPECT_FALSE(fs::exists(target));
  // A whole-file write replaces the link with the file.
  ASSERT_TRUE(call("write_text_file", {{"path", link}, {"data", "x"}}).ok);
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(read_file(link), "x");
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(FsPlugin, StatCopyAndTruncate) {
  const auto p = home() / "a.bin";
  write_plain(p, "12345");
  fs::create_symlink(p, home() / "a.link");
  // stat follows the link and reports the file's 5 bytes; lstat reports the link itself.
  auto st = call("stat", {{"path", (home() / "a.link").string()}}).json_value();
  EXPECT_EQ(st["isFile"], true);
  EXPECT_EQ(st["size"], 5);
  auto lst = call("lstat", {{"path", (home() / "a.link").string()}}).json_value();
  EXPECT_EQ(lst["isSymlink"], true);
  EXPECT_TRUE(call("copy_file", {{"fromPath", p.string()}, {"toPath", (home() / "b.bin").string()}}).ok);
  EXPECT_EQ(read_file(home() / "b.bin"), "12345");
  EXPECT_TRUE(call("truncate", {{"path", p.string()}, {"len", 2}}).ok);
  EXPECT_EQ(read_file(p), "12");
}

TEST_F(FsPlugin, FileHandlesReadWriteSeekAndClose) {
  const auto p = (home() / "handle.bin").string();
  auto rid = call("create", {{"path", p}});
  ASSERT_TRUE(rid.ok) << rid.error();
  const json r = rid.json_value();
  // The write answers the number of bytes written, 11, and the seek answers the new offset.
  EXPECT_EQ(call("write", {{"rid", r}}, to_bytes("hello world")).json_value(), 11);
  EXPECT_EQ(call("seek", {{"rid", r}, {"offset", 6}, {"whence", 0}}).json_value(), 6);
  auto got = call("read", {{"rid", r}, {"len", 100}}).raw();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(got.data()), got.size()), "world");
  // A read at end of file returns an empty body, not an error.
  EXPECT_TRUE(call("read", {{"rid", r}, {"len", 100}}).raw().empty()); // end of file
  // Truncating to 5 leaves "hello". whence accepts only 0 to 2.
  EXPECT_TRUE(call("ftruncate", {{"rid", r}, {"len", 5}}).ok);
  EXPECT_EQ(call("fstat", {{"rid", r}}).json_value()["size"], 5);
  EXPECT_EQ(call("seek", {{"rid", r}, {"offset", 0}, {"whence", 3}}).error(),
            "invalid args `whence` for command `seek`: expected 0 (start), 1 (current) or 2 (end)");

  plugins_test::harness resources{
      .plugin = webview::plugins::resources(), .scope = {}, .dirs = {}, .host = {}, .pump = {}};
  // After a close through the resources plugin, the test expects the fs commands to see the id as
  // unknown, and a second close to fail the same way.
  EXPECT_TRUE(resources.call("close", {{"rid", r}}).ok);
  EXPECT_EQ(call("read", {{"rid", r}, {"len", 1}}).error(), "invalid resource id " + r.dump());
  EXPECT_EQ(resources.call("close", {{"rid", r}}).error(), "invalid resource id " + r.dump());
  EXPECT_EQ(read_file(p), "hello");

  // Opening is scoped like any path; read-only handles refuse writes.
  EXPECT_EQ(call("open", {{"path", (root.path / "outside/x").string()}}).error(),
            "forbidden path: " + (root.path / "outside/x").string());
  // create, truncate and createNew without write or append are refused during argument checking,
  // before the file is opened.
  EXPECT_EQ(call("open", {{"path", p}, {"options", {{"create", true}}}}).error(),
            "invalid args `options` for command `open`: truncate, create and createNew need write or append");
  auto ro = call("open", {{"path", p}, {"options", {{"read", true}}}}).json_value();
  // The write reaches a handle opened only for reading, and the system's EBADF text comes back.
  EXPECT_EQ(call("write", {{"rid", ro}}, to_bytes("x")).error(), "cannot write " + p + ": Bad file descriptor");
  EXPECT_TRUE(resources.call("close", {{"rid", ro}}).ok);
}

TEST_F(FsPlugin, TextFileLinesOneByOne) {
  const auto p = home() / "lines.txt";
  // CRLF and LF both end a line, and the last line counts even with no newline after it.
  write_plain(p, "first\r\nsecond\nthird");
  auto rid = call("read_text_file_lines", {{"path", p.string()}}).json_value();
  std::vector<json> seen;
  // The loop allows five calls for three lines plus the end, so a reader that never reports done
  // still stops.
  for (int i = 0; i < 5; ++i) {
    auto next = call("read_text_file_lines_next", {{"rid", rid}}).json_value();
    seen.push_back(next);
    if (next["done"] == true) break;
  }
  EXPECT_EQ(json(seen), json::parse(R"([{"line":"first","done":false},{"line":"second","done":false},
    {"line":"third","done":false},{"line":null,"done":true}])"));
  // Once done is reported, the line reader's id has been released.
  EXPECT_EQ(call("read_text_file_lines_next", {{"rid", rid}}).error(), "invalid resource id " + rid.dump());
}

TEST_F(FsPlugin, WatchReportsChangesToTheChannelUntilUnwatched) {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::uint64_t, json>> events;
  // emit collects every event with its channel, under the mutex, and wakes wait_for.
  h.host.emit = [&](std::uint64_t channel, json message) {
    std::scoped_lock lock(mutex);
    events.emplace_back(channel, std::move(message));
    changed.notify_all();
  };
  // Waits up to 10 s for an event equal to `message`. Events that are not matched stay recorded.
  auto wait_for = [&](const json& message) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] {
      return std::any_of(events.begin(), events.end(), [&](const auto& e) { return e.second == message; });
    });
  };
  const auto folder = home() / "backup";
  fs::create_directories(folder / "case");
  // A recursive watch with a 10 ms delay, reporting to channel 7 through the "__channel" object.
  auto rid = call("watch", {{"paths", {folder.string()}},
                            {"options", {{"recursive", true}, {"delayMs", 10}}},
                            {"onEvent", {{"__channel", 7}}}});
  ASSERT_TRUE(rid.ok) << rid.error();
  write_plain(folder / "case/case_data.json", "{}");
  EXPECT_TRUE(wait_for({{"type", "create"}, {"paths", {(folder / "case/case_data.json").string()}}}));
  fs::remove(folder / "case/case_data.json");
  EXPECT_TRUE(wait_for({{"type", "remove"}, {"paths", {(folder / "case/case_data.json").string()}}}));
  {
    std::scoped_lock lock(mutex);
    for (const auto& e : events)
      EXPECT_EQ(e.first, 7U);
  }
  ASSERT_TRUE(call("unwatch", {{"rid", rid.json_value()}}).ok);
  // Counts the events seen at unwatch. A write after that must add none within 100 ms.
  const auto seen = [&] {
    std::scoped_lock lock(mutex);
    return events.size();
  }();
  write_plain(folder / "after.txt", "x");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  {
    std::scoped_lock lock(mutex);
    EXPECT_EQ(events.size(), seen);
  }
  // Watched paths are scope-checked like any other path, and a missing onEvent channel is refused.
  EXPECT_EQ(call("watch", {{"paths", {(root.path / "outside").string()}}, {"onEvent", {{"__channel", 1}}}}).error(),
            "forbidden path: " + (root.path / "outside").string());
  EXPECT_EQ(call("watch", {{"paths", {folder.string()}}}).error(),
            "invalid args `onEvent` for command `watch`: expected a channel");
}

// The walk of the folders never runs on the thread that hands the call over (the main thread), and
// all watches together hold a bounded share of the user's inotify instances and watches.
TEST_F(FsPlugin, WatchesWalkOffTheCallingThreadAndAreCapped) {
  // Events are dropped here; only the answers to watch and unwatch matter.
  h.host.emit = [](std::uint64_t, json) {};
  const auto folder = home() / "watched";
  fs::create_directories(folder);
  auto watch = [&](const fs::path& p, bool recursive) {
    return call("watch",
                {{"paths", {p.string()}}, {"options", {{"recursive", recursive}}}, {"onEvent", {{"__channel", 1}}}});
  };
  std::vector<json> rids;
  for (int i = 0; i < 16; ++i) {
    auto a = watch(folder, false);
    ASSERT_TRUE(a.ok) << i << ": " << a.error();
    // replied_on records the thread that answered, which must not be the one that made the call.
    EXPECT_NE(a.replied_on, std::this_thread::get_id());
    rids.push_back(a.json_value());
  }
  // The seventeenth watch is refused because 16 is the limit.
  EXPECT_EQ(watch(folder, false).error(), "cannot watch files: 16 watches are held, the most there may be");
  ASSERT_TRUE(call("unwatch", {{"rid", rids.back()}}).ok);
  rids.pop_back();
  // A watch given back makes room for a tree; all watches hold at most 4,096 folders (the 15 hold one each).
  const auto tree = home() / "tree";
  for (int i = 0; i < 4096 - 15; ++i) // with the tree's own folder, one more than fits
    fs::create_directories(tree / std::to_string(i));
  // The tree holds 4096 − 15 = 4081 subfolders plus its own folder, 4082 in all. With the 15
  // folders already held that is 4097, one over 4096. Removing one subfolder brings it to exactly
  // 4096, which fits.
  auto refused = watch(tree, true).error();
  EXPECT_TRUE(refused.starts_with("cannot watch " + tree.string())) << refused;
  EXPECT_TRUE(refused.ends_with(": the watches hold 4096 folders, the most they may")) << refused;
  fs::remove(tree / "0");
  auto fits = watch(tree, true);
  EXPECT_TRUE(fits.ok) << fits.error();
  rids.push_back(fits.json_value());
  for (const auto& rid : rids)
    ASSERT_TRUE(call("unwatch", {{"rid", rid}}).ok);
  // Once every watch is given back, a recursive watch fits again.
  EXPECT_TRUE(watch(folder, true).ok);
}

// Whole-file reads hold at most 16 MiB: a planted sparse file larger than that is refused before it is read.
TEST_F(FsPlugin, WholeFileReadsAreCapped) {
  constexpr std::uintmax_t cap = std::uintmax_t{16} << 20;
  const auto at_cap = home() / "case_index.json";
  const auto over = home() / "hospitals_summary.json";
  // resize_file makes sparse files, so sizes of 16 MiB and 16 MiB + 1 take almost no disk space.
  // The refusal therefore rests on the file's size, not on reading it.
  for (const auto& [p, size] : {std::pair{at_cap, cap}, std::pair{over, cap + 1}}) {
    write_plain(p, "");
    fs::resize_file(p, size);
  }
  const auto copy = home() / "copy.json";
  const std::pair<const char*, json> reads[] = {
      {"read_file", {{"path", over.string()}}},
      {"read_text_file", {{"path", over.string()}}},
      {"copy_file", {{"fromPath", over.string()}, {"toPath", copy.string()}}},
  };
  for (const auto& [command, args] : reads) {
    auto a = call(command, args);
    EXPECT_EQ(a.error(), "cannot read " + over.string() +
                             ": it is larger than 16777216 bytes (16 MiB), the most a whole-file read holds")
        << command;
  }
  EXPECT_FALSE(fs::exists(copy));
  auto whole = call("read_file", {{"path", at_cap.string()}});
  ASSERT_TRUE(whole.ok) << whole.error();
  EXPECT_EQ(whole.raw().size(), cap);
  // copy_file is capped like a read: a file of exactly 16,777,216 bytes is copied, and one byte
  // more is refused (checked above).
  ASSERT_TRUE(call("copy_file", {{"fromPath", at_cap.string()}, {"toPath", copy.string()}}).ok);
  EXPECT_EQ(fs::file_size(copy), cap);
}

// With the home folder granted for reading only and one folder granted for writing, every command that
// creates, changes, moves or removes acts only in that folder and the app's own, while reads reach home.
TEST_F(FsPlugin, WritesActOnlyWhereAWriteIsGranted) {
  const auto granted = home() / "Backups/kavlor";
  fs::create_directories(granted);
  // pin_folder records the folder as it is now, and $GRANTED refers to that record.
  h.dirs.granted = {webview::detail::pin_folder(granted.string()).value()};
  // Home is readable but read-only. Writes are allowed only in the granted folder and the app's
  // local-data folder.
  h.scope.allow = {{.path = "$HOME/**", .url = {}, .read_only = true},
                   {.path = "$GRANTED/**", .url = {}},
                   {.path = "$APPLOCALDATA/**", .url = {}}};
  const auto venv = home() / "venv/lib/site-packages";
  fs::create_directories(venv);
  write_plain(venv / "kept.pth", "kept");
  // Eleven commands that each create, change, move or remove something at `at`. Renames go in both
  // directions, so a read-only side is refused whether it is the source or the destination.
  auto writes = [&](const fs::path& at) {
    const std::string f = (at / "kept.pth").string();
    const std::string n = (at / "new.pth").string();
    return std::vector<std::pair<std::string, json>>{
        {"write_text_file", {{"path", n}, {"data", "import os"}}},
        {"write_text_file", {{"path", f}, {"data", "x"}, {"options", {{"append", true}}}}},
        {"mkdir", {{"path", (at / "d").string()}}},
        {"create", {{"path", n}}},
        {"open", {{"path", n}, {"options", {{"write", true}, {"create", true}}}}},
        {"open", {{"path", f}, {"options", {{"append", true}}}}},
        {"truncate", {{"path", f}}},
        {"copy_file", {{"fromPath", (venv / "kept.pth").string()}, {"toPath", n}}},
        {"rename", {{"oldPath", f}, {"newPath", (granted / "moved.pth").string()}}},
        {"rename", {{"oldPath", (granted / "in.pth").string()}, {"newPath", n}}},
        {"remove", {{"path", n}}},
    };
  };
  write_plain(granted / "in.pth", "in");
  for (const auto& [command, args] : writes(venv)) {
    auto a = call(command, args);
    // Every refusal names a path in venv: the write target, or whichever side of a rename lies
    // there.
    EXPECT_TRUE(a.error().starts_with("forbidden path: " + venv.string()))
        << command << " " << args << ": " << a.error();
  }
  EXPECT_EQ(read_file(venv / "kept.pth"), "kept");
  // Only kept.pth remains: nothing was created, moved or removed in venv.
  EXPECT_EQ(fs::directory_iterator(venv)->path().filename(), "kept.pth");
  EXPECT_EQ(call("write_file", {{"path", (venv / "new.pth").string()}}, to_bytes("x")).error(),
            "forbidden path: " + (venv / "new.pth").string());
  // Reads of home stay.
  EXPECT_EQ(call("read_text_file", {{"path", (venv / "kept.pth").string()}}).json_value(), "kept");
  // Read-only grants still allow reading the file and opening it for reading.
  EXPECT_TRUE(call("open", {{"path", (venv / "kept.pth").string()}, {"options", {{"read", true}}}}).ok);
  // In the granted folder each of them runs.
  write_plain(granted / "kept.pth", "kept");
  // In order: kept.pth is appended to, truncated and renamed to moved.pth; new.pth is created and
  // opened several times and replaced by in.pth; finally new.pth is removed.
  for (const auto& [command, args] : writes(granted)) {
    auto a = call(command, args);
    EXPECT_TRUE(a.ok) << command << " " << args << ": " << a.error();
  }
  // moved.pth is empty because it was appended to and truncated before the rename.
  EXPECT_EQ(read_file(granted / "moved.pth"), ""); // appended to, then truncated
  EXPECT_FALSE(fs::exists(granted / "new.pth"));   // removed last
}

// A granted folder stays the folder that was granted. Once its path leads through a link (to home,
// to the root) or to another folder, nothing is read, written, made or removed through it, by
// either way of opening; with the folder back in its place, it is reached again.
TEST_F(FsPlugin, AGrantedFolderReplacedSinceItsGrantFailsClosed) {
  const auto granted = root.path / "drive/backup";
  const auto original = root.path / "drive/original";
  fs::create_directories(granted);
  write_plain(granted / "case_index.json", "{}");
  fs::create_directories(home() / "Documents/notes");
  write_plain(home() / "Documents/notes/a.txt", "mine");
  h.dirs.granted = {webview::detail::pin_folder(granted.string()).value()};
  // Only the granted folder and what lies in it are allowed. Home is reachable only through the
  // planted links.
  h.scope.allow = {{.path = "$GRANTED", .url = {}}, {.path = "$GRANTED/**", .url = {}}};
  const std::string words = "is no longer the folder that was granted";
  const auto g = granted.string();
  struct Swap {
    const char* what;
    std::function<void()> make;
    std::string documents; // home's Documents as a path through the granted folder
  };
  const Swap swaps[] = {
      {"a link to home", [&] { fs::create_directory_symlink(home(), granted); }, g + "/Documents"},
      {"a link to the root", [&] { fs::create_directory_symlink("/", granted); }, g + home().string() + "/Documents"},
      {"another folder", [&] { fs::create_directories(granted / "Documents/notes"); }, g + "/Documents"},
  };
  // Each swap is tried with resolve_in_kernel on and off, the two ways of opening that the comment
  // above refers to.
  for (const bool kernel : {true, false}) {
    webview::detail::resolve_in_kernel(kernel);
    for (const auto& swap : swaps) {
      // The real folder moves to original, and a link or a new folder takes its place at the
      // granted path.
      fs::rename(granted, original);
      swap.make();
      // Writes, folder creation, removes, renames and reads through the replaced path. Each one
      // must fail with the "no longer the folder that was granted" words.
      const std::pair<std::string, json> calls[] = {
          {"write_text_file", {{"path", swap.documents + "/notes/b.txt"}, {"data", "planted"}}},
          {"write_text_file", {{"path", swap.documents + "/notes/a.txt"}, {"data", "planted"}}},
          {"mkdir", {{"path", swap.documents + "/new"}}},
          {"mkdir", {{"path", swap.documents + "/deep/new"}, {"options", {{"recursive", true}}}}},
          {"remove", {{"path", swap.documents}, {"options", {{"recursive", true}}}}},
          {"remove", {{"path", swap.documents + "/notes/a.txt"}}},
          {"rename", {{"oldPath", swap.documents + "/notes/a.txt"}, {"newPath", g + "/taken.txt"}}},
          {"read_text_file", {{"path", swap.documents + "/notes/a.txt"}}},
          {"read_dir", {{"path", g}}},
          {"write_text_file", {{"path", g + "/case_index.json"}, {"data", "planted"}}},
      };
      for (const auto& [command, args] : calls) {
        auto a = call(command, args);
        EXPECT_FALSE(a.ok) << swap.what << ": " << command << " " << args;
        EXPECT_NE(a.error().find(words), std::string::npos) << swap.what << ": " << command << ": " << a.error();
      }
      // Home and the original folder are untouched: no file planted, changed or removed, and no
      // folder made.
      EXPECT_EQ(read_file(home() / "Documents/notes/a.txt"), "mine") << swap.what;
      EXPECT_FALSE(fs::exists(home() / "Documents/notes/b.txt")) << swap.what;
      EXPECT_FALSE(fs::exists(home() / "Documents/new")) << swap.what;
      EXPECT_EQ(read_file(original / "case_index.json"), "{}") << swap.what;
      // The swap is removed and the real folder is put back, so the next swap starts from the
      // granted state.
      fs::remove_all(granted);
      fs::rename(original, granted);
    }
    // With the original folder back in place, reading and writing through the grant work again.
    EXPECT_EQ(call("read_text_file", {{"path", g + "/case_index.json"}}).json_value(), "{}");
    EXPECT_TRUE(call("write_text_file", {{"path", g + "/case_index.json"}, {"data", "[]"}}).ok);
    EXPECT_EQ(read_file(granted / "case_index.json"), "[]");
    // Restores the index's contents, so the next pass of the kernel loop starts from the same
    // file.
    write_plain(granted / "case_index.json", "{}");
  }
  // Resolution in the kernel is switched back on, so later tests do not inherit the last loop
  // value (false).
  webview::detail::resolve_in_kernel(true);
}

} // namespace
