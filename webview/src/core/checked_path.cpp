#include "checked_path.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace webview::detail {
namespace fs = std::filesystem;
namespace {

// A link (or a file where a folder should be) on the way: the path is looked at again, resolved.
bool maybe_link(int error) {
  return error == ELOOP || error == ENOTDIR;
}

tl::unexpected<open_failure> refused(std::string text) {
  return tl::unexpected(open_failure{.refusal = std::move(text), .error = 0});
}

tl::unexpected<open_failure> failed(std::string_view given, const admitted_path& a, int error) {
  if (error == ESTALE && a.grant)
    return refused("forbidden path: " + std::string(given) + ": the granted folder " + a.grant->path +
                   " is no longer the folder that was granted (moved, replaced or made a link)");
  return tl::unexpected(open_failure{.refusal = {}, .error = error});
}

// Opens `target` (normalised) beneath the base that admitted it: a granted
// folder only once it is found to be the folder that was granted, anything
// else from the root, never through a link.
tl::expected<unique_fd, int> open_admitted(const admitted_path& a, const fs::path& target, int flags, mode_t mode,
                                           bool create_missing) {
  if (!a.grant) return open_beneath(AT_FDCWD, target, flags, mode, create_missing);
  auto base = open_granted(*a.grant);
  if (!base) return tl::unexpected(base.error());
  const auto inside = target.lexically_relative(fs::path(a.grant->path));
  // The granted folder's own entry is reached through the folder that holds it.
  if (inside.empty() || *inside.begin() == "..") return open_beneath(AT_FDCWD, target, flags, mode, create_missing);
  return open_beneath(base->get(), inside == "." ? fs::path() : inside, flags, mode, create_missing);
}

// Whether the entry `name` of `folder` is a link.
bool is_link(int folder, const std::string& name) {
  struct stat st {};
  return !name.empty() && ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

} // namespace

tl::expected<checked_entry, open_failure> reach_checked(const scope& s, const app_directories& dirs,
                                                        std::string_view path, last_link last, access mode,
                                                        bool create_missing) {
  // As written first: a path free of links is what it says.
  if (auto plain = admit_path(s, dirs, path, last, mode, base_form::literal)) {
    auto folder = open_admitted(*plain, plain->path.parent_path(), O_PATH | O_DIRECTORY, 0, create_missing);
    if (folder && !(last == last_link::follow && is_link(folder->get(), plain->path.filename().string())))
      return checked_entry{.path = std::move(plain->path), .folder = std::move(*folder)};
    if (!folder && !maybe_link(folder.error())) return failed(path, *plain, folder.error());
  }
  auto resolved = admit_path(s, dirs, path, last, mode, base_form::canonical);
  if (!resolved) return refused(resolved.error());
  auto folder = open_admitted(*resolved, resolved->path.parent_path(), O_PATH | O_DIRECTORY, 0, create_missing);
  if (!folder) return failed(path, *resolved, folder.error());
  return checked_entry{.path = std::move(resolved->path), .folder = std::move(*folder)};
}

tl::expected<checked_file, open_failure> open_checked(const scope& s, const app_directories& dirs,
                                                      std::string_view path, access mode, int flags,
                                                      mode_t create_mode) {
  if (auto plain = admit_path(s, dirs, path, last_link::follow, mode, base_form::literal)) {
    auto fd = open_admitted(*plain, plain->path, flags, create_mode, false);
    if (fd) return checked_file{.path = std::move(plain->path), .fd = std::move(*fd)};
    if (!maybe_link(fd.error())) return failed(path, *plain, fd.error());
  }
  auto resolved = admit_path(s, dirs, path, last_link::follow, mode, base_form::canonical);
  if (!resolved) return refused(resolved.error());
  auto fd = open_admitted(*resolved, resolved->path, flags, create_mode, false);
  if (!fd) return failed(path, *resolved, fd.error());
  return checked_file{.path = std::move(resolved->path), .fd = std::move(*fd)};
}

} // namespace webview::detail
