/*
 * Keeps this machine's device id and name as small files in a caller-given directory, and suggests
 * a name from the host name. Both files are written by writing a private temporary file, syncing
 * it and renaming it into place. get_or_create_device_id holds a process-wide mutex from the
 * moment it reads the file until it writes it, so one id wins. Reading the name is lenient: any
 * read failure is simply "no name". The suggestion runs the "hostname" program and reads its
 * output through a pipe.
 */
#include "device.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <cerrno>
#include <mutex>
#include <system_error>

#include "text.hpp"
#include "webview/directories.hpp"
#include "webview/posix_io.hpp"

namespace kavlor_desktop_lib::device {
namespace {

constexpr const char* id_file = "device_id.txt";
constexpr const char* name_file = "device_name.txt";

// Gives text such as "No such file or directory (os error 2)".
std::string os_error_text(int error) {
  return std::system_category().message(error) + " (os error " + std::to_string(error) + ")";
}

using webview::unique_fd;

tl::expected<void, std::string> create_directory(const std::string& directory) {
  auto made = webview::make_private_folder(directory);
  if (!made) return tl::unexpected(os_error_text(made.error()));
  return {};
}

// The whole content of `path`, or errno.
tl::expected<std::string, int> read_file(const std::string& path) {
  unique_fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  // errno is read right after open fails, before any other call can change it.
  if (fd.get() < 0) return tl::unexpected(errno);
  return webview::read_all(fd.get());
}

// Replaces `directory/name` with `content` through a temporary file in the same directory,
// flushed before the rename, so a reader never sees a partly written file.
tl::expected<void, std::string> write_file_atomically(const std::string& directory, const char* name,
                                                      std::string_view content) {
  // mkostemp fills in the X's. The temporary file stays in the same directory, so the rename stays
  // on one file system and replaces the target in one step.
  std::string temporary = directory + "/." + name + ".XXXXXX";
  unique_fd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (fd.get() < 0) return tl::unexpected(os_error_text(errno));
  // Every failure after the temporary file exists deletes it before returning.
  const auto fail = [&](int error) {
    ::unlink(temporary.c_str());
    return tl::unexpected(os_error_text(error));
  };
  if (::fchmod(fd.get(), S_IRUSR | S_IWUSR) != 0) return fail(errno);
  if (const int error = webview::write_all(fd.get(), content); error != 0) return fail(error);
  // Syncing before the rename means a crash cannot leave the final name pointing at an empty or
  // partial file.
  if (::fsync(fd.get()) != 0) return fail(errno);
  fd.close();
  if (::rename(temporary.c_str(), (directory + "/" + name).c_str()) != 0) return fail(errno);
  // Syncing the directory makes the rename itself durable. A failure here is ignored because the
  // file is already in place.
  unique_fd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return {};
}

std::string new_device_id() {
  uuid_t uuid;
  uuid_generate_random(uuid);
  // 36 characters of the hyphenated lower-case form, plus the terminating NUL.
  char text[37];
  uuid_unparse_lower(uuid, text);
  return text;
}

// Serialises the creation of the id file within the process.
std::mutex device_id_mutex;

} // namespace

tl::expected<std::string, std::string> get_or_create_device_id(const std::string& directory) {
  if (auto made = create_directory(directory); !made) return tl::unexpected(made.error());
  // The lock covers both reading and writing, so a caller that waits reads the id the first caller
  // wrote instead of making its own.
  std::scoped_lock lock(device_id_mutex);

  const std::string path = directory + "/" + id_file;
  if (auto content = read_file(path)) {
    if (!text::is_valid_utf8(*content)) return tl::unexpected(std::string("stream did not contain valid UTF-8"));
    const auto id = text::trim_whitespace(*content);
    // A file that is empty after trimming falls through, and a new id is written over it.
    if (!id.empty()) return std::string(id);
  } else if (content.error() != ENOENT) {
    return tl::unexpected(os_error_text(content.error()));
  }

  std::string id = new_device_id();
  if (auto written = write_file_atomically(directory, id_file, id); !written) return tl::unexpected(written.error());
  return id;
}

tl::expected<void, std::string> save_device_name(const std::string& directory, const std::string& name) {
  // On failure `made` already holds the error text, so it is returned as is.
  if (auto made = create_directory(directory); !made) return made;
  return write_file_atomically(directory, name_file, name);
}

std::optional<std::string> load_device_name(const std::string& directory) {
  auto content = read_file(directory + "/" + name_file);
  if (!content || !text::is_valid_utf8(*content)) return std::nullopt;
  const auto name = text::trim_whitespace(*content);
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

std::string get_device_name_suggestion() {
  const auto host_name = []() -> std::string {
    int pipe_fds[2];
    // Both pipe ends are close-on-exec. The child gets the write end only through the dup2 onto
    // its stdout.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return "Unknown";
    unique_fd read_end(pipe_fds[0]);
    unique_fd write_end(pipe_fds[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    char program[] = "hostname";
    char* argv[] = {program, nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end, so read_all sees end-of-file once the child exits.
    write_end.close();
    if (spawned != 0) return "Unknown";

    auto output = webview::read_all(read_end.get());
    int status = 0;
    // waitpid is retried on EINTR so the child is always reaped. Its exit status is not looked at.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!output || !text::is_valid_utf8(*output)) return "Unknown";
    // Empty output gives an empty host name, so the suggestion becomes " (macOS)".
    return std::string(text::trim_whitespace(*output));
  }();
  return host_name + " (macOS)";
}

} // namespace kavlor_desktop_lib::device
