#pragma once
// File operations relative to folder descriptors: a path that a scope check
// resolved is reached beneath its base without following links, so the
// operation acts on exactly what was checked. A link put in place since
// the check is refused (ELOOP or ENOTDIR), never followed.

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <tl/expected.hpp>

#include "webview/invocation.hpp"
#include "webview/posix_io.hpp"

namespace webview::detail {

using webview::unique_fd;

// The mode of every folder made here and by the file commands: its owner's alone.
inline constexpr mode_t private_folder_mode = S_IRWXU;

// Opens `path` beneath the folder `base` with `flags` (O_NOFOLLOW and
// O_CLOEXEC added) and `mode`: `path` is relative to `base`, or absolute with
// `base` AT_FDCWD; "" is `base` itself. One openat2 (RESOLVE_BENEATH,
// RESOLVE_NO_SYMLINKS) where the kernel has it, otherwise one component at a
// time; either way a link anywhere on the way fails (ELOOP or ENOTDIR) and a
// "." or ".." component is refused (EINVAL). With `create_missing`, folders
// that do not exist are made on the way (private_folder_mode). Answers errno.
tl::expected<unique_fd, int> open_beneath(int base, const std::filesystem::path& path, int flags, mode_t mode = 0,
                                          bool create_missing = false);

// Whether open_beneath asks the kernel (openat2, the default where it has it)
// or walks the components itself; tests run both.
void resolve_in_kernel(bool enabled);

// Opens the folder `path` (absolute, free of links, as check_path answers a
// path) for use with the *at functions, as open_beneath does.
tl::expected<unique_fd, int> open_folder(const std::filesystem::path& path, bool create_missing = false);

// The folder `path` (absolute, free of links) as it is now, to be granted.
tl::expected<granted_folder, int> pin_folder(const std::string& path);

// Opens a granted folder: ESTALE when its path now leads through a link or to
// another folder than the one that was granted.
tl::expected<unique_fd, int> open_granted(const granted_folder& folder);

// Removes the entry `name` of `folder` and, for a folder, everything below
// it; links are removed, never followed. Answers 0 or errno.
int remove_tree(int folder, const std::string& name);

} // namespace webview::detail
