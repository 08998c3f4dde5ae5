#include "atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace webview::plugins {

namespace {

class file_descriptor {
public:
  explicit file_descriptor(int fd) : fd_(fd) {}
  file_descriptor(const file_descriptor&) = delete;
  file_descriptor& operator=(const file_descriptor&) = delete;
  ~file_descriptor() { close(); }
  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  // Closing can report a deferred write error (e.g. on network file systems).
  int close() {
    if (fd_ < 0) return 0;
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

private:
  int fd_;
};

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

std::string temporary_name(const std::filesystem::path& target) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  char suffix[17];
  std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
  return (target.parent_path() / ("." + target.filename().string() + ".tmp-" + suffix)).string();
}

std::string folder_of(const std::filesystem::path& target) {
  auto parent = target.parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

} // namespace

std::string system_error_text(std::string_view what, const std::string& path, int error) {
  std::string text(what);
  text.append(" ").append(path).append(": ").append(std::strerror(error));
  return text;
}

tl::expected<void, std::string> write_atomically(const std::filesystem::path& target, std::span<const std::byte> data) {
  const std::string target_text = target.string();
  struct stat existing {};
  mode_t mode = 0666; // narrowed by the umask, like any new file
  bool keep_mode = false;
  if (::stat(target_text.c_str(), &existing) == 0) {
    if (S_ISDIR(existing.st_mode)) return tl::unexpected(system_error_text("cannot write", target_text, EISDIR));
    mode = existing.st_mode & 07777;
    keep_mode = true;
  }

  const std::string temp = temporary_name(target);
  file_descriptor fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (!fd.valid()) return tl::unexpected(system_error_text("cannot write", target_text, errno));
  auto fail = [&](int error) -> tl::unexpected<std::string> {
    fd.close();
    ::unlink(temp.c_str());
    return tl::unexpected(system_error_text("cannot write", target_text, error));
  };
  if (keep_mode && ::fchmod(fd.get(), mode) != 0) return fail(errno);
  if (!write_all(fd.get(), data)) return fail(errno);
  if (::fdatasync(fd.get()) != 0) return fail(errno);
  if (fd.close() != 0) return fail(errno);
  if (::rename(temp.c_str(), target_text.c_str()) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    return tl::unexpected(system_error_text("cannot write", target_text, error));
  }
  // Flush the folder so the rename itself survives a power loss.
  file_descriptor dir(::open(folder_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) ::fsync(dir.get());
  return {};
}

tl::expected<void, std::string> append_flushed(const std::filesystem::path& target, std::span<const std::byte> data) {
  const std::string target_text = target.string();
  file_descriptor fd(::open(target_text.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
  if (!fd.valid()) return tl::unexpected(system_error_text("cannot write", target_text, errno));
  if (!write_all(fd.get(), data) || ::fdatasync(fd.get()) != 0 || fd.close() != 0)
    return tl::unexpected(system_error_text("cannot write", target_text, errno));
  return {};
}

} // namespace webview::plugins
