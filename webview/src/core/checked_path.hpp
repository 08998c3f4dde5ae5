#pragma once
// A path checked against a scope and reached in the same step: what was
// checked is what is opened. A path free of links is opened at once beneath
// its scope's base (one openat2 where the kernel has it); one with links has
// them resolved and checked first, and is then opened the same way, so a
// link put in place since the check is refused, never followed. A granted
// folder is reached only while its path still leads to the folder that was
// granted.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "folder_fd.hpp"
#include "webview/scope.hpp"

namespace webview::detail {

// How the directories of a scope's patterns are taken: as written, or with their links resolved.
enum class base_form { literal, canonical };

// A path that passed the scope check.
struct admitted_path {
  std::filesystem::path path;            // normalised
  const granted_folder* grant = nullptr; // the grant that admits it, when no other entry does
};

// check_path's decision, with `bases` literal for a path taken as written
// (".." refuses; links are left to the open, which refuses them).
tl::expected<admitted_path, std::string> admit_path(const scope& s, const app_directories& dirs, std::string_view path,
                                                    last_link last, access mode, base_form bases);

// Why a checked open failed: the scope's refusal (in words), or errno.
struct open_failure {
  std::string refusal;
  int error = 0;
};

// A checked entry reached through the folder that holds it: operations act on
// `name` within `folder` without following a link there.
struct checked_entry {
  std::filesystem::path path; // normalised, as checked
  unique_fd folder;
  [[nodiscard]] std::string name() const { return path.filename().string(); }
};

// Checks `path` and opens the folder that holds it (with `create_missing`,
// folders missing on the way are made). With last_link::follow, a link in the
// last place is resolved and checked as well.
tl::expected<checked_entry, open_failure> reach_checked(const scope& s, const app_directories& dirs,
                                                        std::string_view path, last_link last, access mode,
                                                        bool create_missing = false);

// An entry opened in the step that checked it.
struct checked_file {
  std::filesystem::path path; // normalised, as checked
  unique_fd fd;
};

// Checks `path` and opens it with `flags` (O_NOFOLLOW and O_CLOEXEC added) and `mode`.
tl::expected<checked_file, open_failure> open_checked(const scope& s, const app_directories& dirs,
                                                      std::string_view path, access mode, int flags,
                                                      mode_t create_mode = 0);

} // namespace webview::detail
