#include "atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <utility>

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

tl::expected<atomic_writer, std::string> atomic_writer::open(const write_target& target) {
  auto failure = [&](int error) { return tl::unexpected(system_error_text("cannot write", target.shown, error)); };
  struct stat existing {};
  mode_t mode = 0666; // narrowed by the umask, like any new file
  bool keep_mode = false;
  if (::fstatat(target.folder, target.name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(existing.st_mode)) return failure(EISDIR);
    keep_mode = S_ISREG(existing.st_mode);
    if (keep_mode) mode = existing.st_mode & 07777;
  }

  std::string temp = temporary_name(target.name);
  const int fd = ::openat(target.folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return failure(errno);
  atomic_writer out(target, std::move(temp), fd);
  if (keep_mode && ::fchmod(fd, mode) != 0) return tl::unexpected(out.fail(errno).error());
  return out;
}

atomic_writer::atomic_writer(write_target target, std::string temp, int fd)
    : target_(std::move(target)), temp_(std::move(temp)), fd_(fd) {}

atomic_writer::atomic_writer(atomic_writer&& other) noexcept
    : target_(std::move(other.target_)), temp_(std::exchange(other.temp_, {})), fd_(std::exchange(other.fd_, -1)) {}

atomic_writer::~atomic_writer() {
  discard();
}

void atomic_writer::discard() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!temp_.empty()) ::unlinkat(target_.folder, std::exchange(temp_, {}).c_str(), 0);
}

tl::expected<void, std::string> atomic_writer::fail(int error) {
  discard();
  return tl::unexpected(system_error_text("cannot write", target_.shown, error));
}

tl::expected<void, std::string> atomic_writer::write(std::span<const std::byte> data) {
  if (fd_ < 0) return fail(EBADF);
  if (!write_all(fd_, data)) return fail(errno);
  return {};
}

tl::expected<void, std::string> atomic_writer::commit() {
  if (fd_ < 0) return fail(EBADF);
  if (::fdatasync(fd_) != 0) return fail(errno);
  if (::close(std::exchange(fd_, -1)) != 0) return fail(errno);
  if (::renameat(target_.folder, temp_.c_str(), target_.folder, target_.name.c_str()) != 0) return fail(errno);
  temp_.clear();
  // Flush the folder so the rename itself survives a power loss.
  unique_fd folder(::openat(target_.folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.valid()) ::fsync(folder.get());
  return {};
}

tl::expected<void, std::string> write_atomically(const write_target& target, std::span<const std::byte> data) {
  auto writer = atomic_writer::open(target);
  if (!writer) return tl::unexpected(writer.error());
  if (auto written = writer->write(data); !written) return written;
  return writer->commit();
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
