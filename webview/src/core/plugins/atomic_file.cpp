/*
 * Writes files through descriptors relative to an open folder, in three ways. atomic_writer writes
 * to a randomly named temporary file beside the target and renames it over the target in commit();
 * it removes the temporary file on any failure or on destruction. append_flushed() adds to the end
 * of a regular file, and create_exclusively() makes a new file that must not already exist. Each
 * flushes the data before returning, and errors come back as "cannot write" text with the path and
 * the system message.
 */
#include "atomic_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include "folder_fd.hpp"
#include "temporary_name.hpp"

namespace webview::plugins {

namespace {

using webview::detail::unique_fd;

// A temporary name with a suffix from the system's random source; none (errno set) when it fails.
std::optional<std::string> temporary_name(std::string_view target) {
  std::uint64_t suffix = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&suffix);
  // getrandom may return fewer bytes than asked or be interrupted, so it is called until all 8
  // bytes of the suffix are filled.
  for (std::size_t got = 0; got < sizeof suffix;) {
    const ssize_t n = ::getrandom(bytes + got, sizeof suffix - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  return webview::detail::atomic_temporary_name(target, suffix);
}

} // namespace

int make_private(int fd, const struct stat& st) {
  const mode_t mode = st.st_mode & 07777;
  // Returns 0 or an errno value; fchmod runs only when private_file_bits changes the current
  // permission bits.
  if (private_file_bits(mode) == mode) return 0;
  return ::fchmod(fd, private_file_bits(mode)) == 0 ? 0 : errno;
}

std::string system_error_text(std::string_view what, const std::string& path, int error) {
  std::string text(what);
  text.append(" ").append(path).append(": ").append(std::strerror(error));
  return text;
}

tl::expected<atomic_writer, std::string> atomic_writer::open(const write_target& target) {
  auto failure = [&](int error) { return tl::unexpected(system_error_text("cannot write", target.shown, error)); };
  struct stat existing {};
  mode_t mode = private_file_bits(0666); // narrowed by the umask too, like any new file
  bool keep_mode = false;
  // AT_SYMLINK_NOFOLLOW stats a symlink itself, so only a regular file at the name passes its mode
  // on. A missing file or any other kind keeps the default mode.
  if (::fstatat(target.folder, target.name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(existing.st_mode)) return failure(EISDIR);
    keep_mode = S_ISREG(existing.st_mode);
    if (keep_mode) mode = private_file_bits(existing.st_mode);
  }

  auto name = temporary_name(target.name);
  if (!name) return failure(errno);
  std::string temp = std::move(*name);
  // O_EXCL makes a name clash fail instead of reusing an existing file.
  const int fd = ::openat(target.folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return failure(errno);
  atomic_writer out(target, std::move(temp), fd);
  // The mode given to openat is narrowed by the umask, so fchmod sets the carried-over mode
  // exactly. On failure, out.fail removes the temporary file.
  if (keep_mode && ::fchmod(fd, mode) != 0) return tl::unexpected(out.fail(errno).error());
  return out;
}

atomic_writer::atomic_writer(write_target target, std::string temp, int fd)
    : target_(std::move(target)), temp_(std::move(temp)), fd_(fd) {}

atomic_writer::atomic_writer(atomic_writer&& other) noexcept
    : target_(std::move(other.target_)), temp_(std::exchange(other.temp_, {})), fd_(std::move(other.fd_)) {}

atomic_writer::~atomic_writer() {
  discard();
}

void atomic_writer::discard() {
  fd_.close();
  if (!temp_.empty()) ::unlinkat(target_.folder, std::exchange(temp_, {}).c_str(), 0);
}

tl::expected<void, std::string> atomic_writer::fail(int error) {
  discard();
  return tl::unexpected(system_error_text("cannot write", target_.shown, error));
}

tl::expected<void, std::string> atomic_writer::write(std::span<const std::byte> data) {
  if (!fd_.valid()) return fail(EBADF);
  if (const int error = write_all(fd_.get(), data); error != 0) return fail(error);
  return {};
}

tl::expected<void, std::string> atomic_writer::commit() {
  if (!fd_.valid()) return fail(EBADF);
  // The data is flushed before the rename, so the file's contents are on disk before the target
  // name points to it.
  if (::fdatasync(fd_.get()) != 0) return fail(errno);
  if (fd_.close() != 0) return fail(errno);
  if (::renameat(target_.folder, temp_.c_str(), target_.folder, target_.name.c_str()) != 0) return fail(errno);
  // The temporary name no longer exists; clearing it stops discard() from later unlinking anything
  // under that name.
  temp_.clear();
  // Flush the folder so the rename itself survives a power loss.
  unique_fd folder(::openat(target_.folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A failure to open or sync the folder is not reported, because the write has already succeeded.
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
  // Non-blocking, so that a FIFO in the target's place cannot hold the thread.
  unique_fd fd(::openat(target.folder, target.name.c_str(),
                        O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, private_file_bits(0666)));
  auto not_regular = [&] { return tl::unexpected("cannot write " + target.shown + ": not a regular file"); };
  // Opening a FIFO that no one reads for writing fails with ENXIO.
  if (!fd.valid()) return errno == ENXIO ? not_regular() : failure(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return failure(errno);
  if (!S_ISREG(st.st_mode)) return not_regular();
  // F_SETFL replaces the status flags, which drops O_NONBLOCK for the writes that follow.
  if (::fcntl(fd.get(), F_SETFL, O_APPEND) != 0) return failure(errno);
  if (const int error = make_private(fd.get(), st); error != 0) return failure(error);
  if (const int error = write_all(fd.get(), data); error != 0) return failure(error);
  if (::fdatasync(fd.get()) != 0 || fd.close() != 0) return failure(errno);
  return {};
}

tl::expected<void, std::string> create_exclusively(const write_target& target, std::span<const std::byte> data) {
  auto failure = [&](int error) { return tl::unexpected(system_error_text("cannot write", target.shown, error)); };
  unique_fd fd(
      ::openat(target.folder, target.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return failure(errno);
  if (const int error = write_all(fd.get(), data); error != 0) return failure(error);
  if (::fdatasync(fd.get()) != 0 || fd.close() != 0) return failure(errno);
  return {};
}

} // namespace webview::plugins
