#include "atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "folder_fd.hpp"
#include "temporary_name.hpp"

namespace webview::plugins {

namespace {

using webview::detail::unique_fd;

bool write_all(int fd, std::span<const std::byte> data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

std::string temporary_name(std::string_view target) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  return webview::detail::atomic_temporary_name(target, random());
}

} // namespace

std::string system_error_text(std::string_view what, const std::string& path, int error) {
  std::string text(what);
  text.append(" ").append(path).append(": ").append(std::strerror(error));
  return text;
}

tl::expected<void, std::string> write_atomically(const write_target& target, std::span<const std::byte> data) {
  auto failure = [&](int error) { return tl::unexpected(system_error_text("cannot write", target.shown, error)); };
  struct stat existing {};
  mode_t mode = 0666; // narrowed by the umask, like any new file
  bool keep_mode = false;
  if (::fstatat(target.folder, target.name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(existing.st_mode)) return failure(EISDIR);
    keep_mode = S_ISREG(existing.st_mode);
    if (keep_mode) mode = existing.st_mode & 07777;
  }

  const std::string temp = temporary_name(target.name);
  unique_fd fd(::openat(target.folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd.valid()) return failure(errno);
  auto fail = [&](int error) {
    fd.close();
    ::unlinkat(target.folder, temp.c_str(), 0);
    return failure(error);
  };
  if (keep_mode && ::fchmod(fd.get(), mode) != 0) return fail(errno);
  if (!write_all(fd.get(), data)) return fail(errno);
  if (::fdatasync(fd.get()) != 0) return fail(errno);
  if (fd.close() != 0) return fail(errno);
  if (::renameat(target.folder, temp.c_str(), target.folder, target.name.c_str()) != 0) return fail(errno);
  // Flush the folder so the rename itself survives a power loss.
  unique_fd folder(::openat(target.folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.valid()) ::fsync(folder.get());
  return {};
}

tl::expected<void, std::string> append_flushed(const write_target& target, std::span<const std::byte> data) {
  auto failure = [&](int error) { return tl::unexpected(system_error_text("cannot write", target.shown, error)); };
  unique_fd fd(
      ::openat(target.folder, target.name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd.valid()) return failure(errno);
  if (!write_all(fd.get(), data) || ::fdatasync(fd.get()) != 0 || fd.close() != 0) return failure(errno);
  return {};
}

} // namespace webview::plugins
