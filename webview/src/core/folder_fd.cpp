#include "folder_fd.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace webview::detail {

unique_fd& unique_fd::operator=(unique_fd&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.release();
  }
  return *this;
}

int unique_fd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

int unique_fd::close() {
  if (fd_ < 0) return 0;
  const int rc = ::close(fd_);
  fd_ = -1;
  return rc;
}

namespace {

constexpr int folder_flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

int open_step(int at, const char* name, bool create_missing) {
  int fd = ::openat(at, name, folder_flags);
  if (fd < 0 && errno == ENOENT && create_missing) {
    if (::mkdirat(at, name, private_folder_mode) != 0 && errno != EEXIST) return -1;
    fd = ::openat(at, name, folder_flags);
  }
  return fd;
}

} // namespace

tl::expected<unique_fd, int> open_folder(const std::filesystem::path& path, bool create_missing) {
  if (!path.is_absolute()) return tl::unexpected(EINVAL);
  unique_fd at(::open("/", folder_flags));
  if (!at.valid()) return tl::unexpected(errno);
  for (const auto& part : path.relative_path()) {
    const auto& name = part.native();
    if (name.empty()) continue; // a trailing "/"
    if (name == "." || name == "..") return tl::unexpected(EINVAL);
    unique_fd next(open_step(at.get(), name.c_str(), create_missing));
    if (!next.valid()) return tl::unexpected(errno);
    at = std::move(next);
  }
  return at;
}

int remove_tree(int folder, const std::string& name) {
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(folder, name.c_str(), 0) == 0 ? 0 : errno;
  const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  DIR* listing = ::fdopendir(fd);
  if (!listing) {
    const int error = errno;
    ::close(fd);
    return error;
  }
  std::vector<std::string> children;
  errno = 0;
  while (const dirent* entry = ::readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
      children.emplace_back(entry->d_name);
  }
  int error = errno;
  for (const auto& child : children) {
    if (error != 0) break;
    error = remove_tree(::dirfd(listing), child);
  }
  ::closedir(listing);
  if (error != 0) return error;
  return ::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

} // namespace webview::detail
