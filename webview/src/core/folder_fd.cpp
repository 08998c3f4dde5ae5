/*
 * Opens files and folders beneath a base folder without following links, pins granted folders by
 * device and inode and reopens them only while those match, and removes trees without following
 * links. open_beneath tries one openat2 first. When the kernel lacks that call, or folders must be
 * made, it walks the path one component at a time through open_step. open_folder, pin_folder and
 * open_granted are built on open_beneath. kernel_resolves is shared by all threads; once ENOSYS is
 * seen it stays off until resolve_in_kernel sets it again.
 */
#include "folder_fd.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace webview::detail {

namespace {

// O_PATH gives a descriptor only for *at calls and fstat, and O_NOFOLLOW makes a link in the last
// place fail.
constexpr int folder_flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

int open_step(int at, const char* name, bool create_missing) {
  int fd = ::openat(at, name, folder_flags);
  // A folder is made only when the open failed with ENOENT. EEXIST covers a folder made meanwhile,
  // and the reopen still refuses a link found there.
  if (fd < 0 && errno == ENOENT && create_missing) {
    if (::mkdirat(at, name, private_folder_mode) != 0 && errno != EEXIST) return -1;
    fd = ::openat(at, name, folder_flags);
  }
  return fd;
}

// Whether the kernel has openat2; false once it answered ENOSYS.
std::atomic<bool> kernel_resolves{true};

// One openat2 that refuses links and leaving `base`: the descriptor, -1 with
// errno, or -2 when the kernel lacks the call.
int open_resolved(int base, const char* path, int flags, mode_t mode) {
  // Relaxed order is enough: the flag only chooses between the two ways of opening, and no other
  // data is published through it.
  if (!kernel_resolves.load(std::memory_order_relaxed)) return -2;
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  // openat2 refuses a nonzero mode unless O_CREAT or O_TMPFILE is set, so the mode is zeroed
  // otherwise.
  how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
  // RESOLVE_BENEATH is left out for AT_FDCWD, where the path is absolute and the whole tree is the
  // base.
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | (base == AT_FDCWD ? 0 : RESOLVE_BENEATH);
  long fd = 0;
  do
    fd = ::syscall(SYS_openat2, base, path, &how, sizeof how);
  while (fd < 0 && errno == EINTR);
  if (fd < 0 && errno == ENOSYS) {
    kernel_resolves.store(false, std::memory_order_relaxed);
    return -2;
  }
  return static_cast<int>(fd);
}

} // namespace

tl::expected<unique_fd, int> open_beneath(int base, const std::filesystem::path& path, int flags, mode_t mode,
                                          bool create_missing) {
  // The base and the path must agree: AT_FDCWD takes an absolute path, and a folder descriptor
  // takes a relative one.
  if ((base == AT_FDCWD) != path.is_absolute()) return tl::unexpected(EINVAL);
  std::vector<std::string> parts;
  for (const auto& part : path.relative_path()) {
    const auto& name = part.native();
    // For "/a/b/" the parts are "a" and "b"; the trailing empty component is dropped.
    if (name.empty()) continue; // a trailing "/"
    if (name == "." || name == "..") return tl::unexpected(EINVAL);
    parts.push_back(name);
  }
  flags |= O_NOFOLLOW | O_CLOEXEC;
  // openat2 cannot make folders, so with create_missing the walk is used directly.
  if (!create_missing) {
    std::string joined;
    for (const auto& part : parts) {
      // Parts "a" and "b" give "/a/b" from the root or "a/b" from a base, and no parts give "/" or
      // ".".
      if (!joined.empty() || base == AT_FDCWD) joined += '/';
      joined += part;
    }
    const char* root_or_base = base == AT_FDCWD ? "/" : ".";
    const int fd = open_resolved(base, joined.empty() ? root_or_base : joined.c_str(), flags, mode);
    if (fd >= 0) return unique_fd(fd);
    // -1 is a real failure with errno set, while -2 falls through to the walk.
    if (fd == -1) return tl::unexpected(errno);
  }
  unique_fd root;
  if (base == AT_FDCWD) {
    root = unique_fd(::open("/", folder_flags));
    if (!root.valid()) return tl::unexpected(errno);
  }
  int at = base == AT_FDCWD ? root.get() : base;
  unique_fd held;
  // Every part but the last is opened as a folder. held keeps the current folder open while `at`
  // moves along, and each reassignment closes the one before.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    unique_fd next(open_step(at, parts[i].c_str(), create_missing));
    if (!next.valid()) return tl::unexpected(errno);
    held = std::move(next);
    at = held.get();
  }
  const char* last = parts.empty() ? "." : parts.back().c_str();
  unique_fd fd;
  // A folder wanted at the end goes through open_step so that it is made if missing; any other
  // entry is opened with the caller's flags.
  if (create_missing && (flags & O_DIRECTORY) != 0)
    fd = unique_fd(open_step(at, last, true));
  else
    fd = unique_fd(::openat(at, last, flags, mode));
  if (!fd.valid()) return tl::unexpected(errno);
  return fd;
}

void resolve_in_kernel(bool enabled) {
  kernel_resolves.store(enabled, std::memory_order_relaxed);
}

tl::expected<unique_fd, int> open_folder(const std::filesystem::path& path, bool create_missing) {
  return open_beneath(AT_FDCWD, path, O_PATH | O_DIRECTORY, 0, create_missing);
}

tl::expected<granted_folder, int> pin_folder(const std::string& path) {
  auto folder = open_folder(path);
  if (!folder) return tl::unexpected(folder.error());
  struct stat st {};
  if (::fstat(folder->get(), &st) != 0) return tl::unexpected(errno);
  return granted_folder{.path = path, .device = st.st_dev, .inode = st.st_ino};
}

tl::expected<unique_fd, int> open_granted(const granted_folder& folder) {
  auto fd = open_folder(folder.path);
  // ELOOP or ENOTDIR means a link now lies on the path, and that is reported as ESTALE.
  if (!fd) return tl::unexpected(fd.error() == ELOOP || fd.error() == ENOTDIR ? ESTALE : fd.error());
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return tl::unexpected(errno);
  // A record with inode 0 is refused, as is a folder with another device or inode than the one
  // pinned.
  if (folder.inode == 0 || st.st_dev != folder.device || st.st_ino != folder.inode) return tl::unexpected(ESTALE);
  return fd;
}

int remove_tree(int folder, const std::string& name) {
  struct stat st {};
  // The entry is examined without following it, so a link is unlinked rather than descended.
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
  // errno is cleared first because readdir answers null both at the end of the listing and on
  // failure.
  errno = 0;
  // Names are collected before anything is removed, so the listing does not change while it is
  // being read.
  while (const dirent* entry = ::readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
      children.emplace_back(entry->d_name);
  }
  int error = errno;
  for (const auto& child : children) {
    if (error != 0) break;
    // Children are removed through the listing's own descriptor and the walk stops at the first
    // error; closedir closes that descriptor, and the folder itself is removed last.
    error = remove_tree(::dirfd(listing), child);
  }
  ::closedir(listing);
  if (error != 0) return error;
  return ::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

} // namespace webview::detail
