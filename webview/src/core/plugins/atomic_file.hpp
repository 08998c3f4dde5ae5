#pragma once
// Replacing a file so that no crash or power loss leaves it torn: the bytes
// go to a temporary file in the same folder, are flushed to the disk, and the
// temporary file is renamed over the target; the folder is flushed last.
// Both writers act on an entry of an open folder and never follow a link in
// the target's place: the atomic write replaces the link, appending refuses it.

#include <sys/stat.h>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "webview/posix_io.hpp"

namespace webview::plugins {

// Where a write goes: the entry `name` of the open folder `folder`; `shown`
// names the target in error texts.
struct write_target {
  int folder;
  std::string name;
  std::string shown;
};

// The permission bits a file keeps once a page has created or written it: at most reading and
// writing by its owner. No other user reads it, and a page can never make a program (no execute,
// set-user-id or set-group-id bits).
constexpr mode_t private_file_bits(mode_t mode) {
  return mode & mode_t{S_IRUSR | S_IWUSR};
}

// Takes the other bits off the open file `fd` (of status `st`) where it has them: 0 or errno.
int make_private(int fd, const struct stat& st);

// A replacement written piece by piece: the temporary file is opened beside
// the target, filled by write(), and renamed over the target by commit(). An
// uncommitted writer removes its temporary file when it goes. The folder
// descriptor of the target must outlive the writer. Move-only.
class atomic_writer {
public:
  // A new file is made 0600; an existing one keeps its private bits (private_file_bits).
  static tl::expected<atomic_writer, std::string> open(const write_target& target);
  atomic_writer(atomic_writer&& other) noexcept;
  atomic_writer& operator=(atomic_writer&&) = delete;
  atomic_writer(const atomic_writer&) = delete;
  atomic_writer& operator=(const atomic_writer&) = delete;
  ~atomic_writer();

  tl::expected<void, std::string> write(std::span<const std::byte> data);
  // Flushes the file, renames it over the target and flushes the folder.
  tl::expected<void, std::string> commit();

private:
  atomic_writer(write_target target, std::string temp, int fd);
  void discard(); // closes and removes the temporary file, if still there
  tl::expected<void, std::string> fail(int error);
  write_target target_;
  std::string temp_; // "" once renamed or removed
  unique_fd fd_;     // invalid once closed
};

// Writes `data` as the whole content of the target, with the modes of atomic_writer::open.
// On failure the previous file is untouched and
// no temporary file is left.
tl::expected<void, std::string> write_atomically(const write_target& target, std::span<const std::byte> data);

// Appends `data` to the target (created 0600 when missing; else a regular file, which keeps only
// its private bits) and flushes it.
tl::expected<void, std::string> append_flushed(const write_target& target, std::span<const std::byte> data);

// Creates the target with `data` as its content and flushes it; fails when
// an entry of its name exists. Exclusive, not atomic: a crash can leave it short.
tl::expected<void, std::string> create_exclusively(const write_target& target, std::span<const std::byte> data);

// "<what> <path>: <the system's message for error>".
std::string system_error_text(std::string_view what, const std::string& path, int error);

} // namespace webview::plugins
