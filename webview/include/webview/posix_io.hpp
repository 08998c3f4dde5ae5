#pragma once
// The POSIX mechanics every file writer of the layer and of its application
// shares: one owner of a file descriptor, and whole writes and reads that
// retry after signals and short transfers. Failures are errno values.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace webview {

// An open file descriptor, closed on destruction. Move-only.
class unique_fd {
public:
  unique_fd() = default;
  explicit unique_fd(int fd) : fd_(fd) {}
  unique_fd(unique_fd&& other) noexcept : fd_(other.release()) {}
  unique_fd& operator=(unique_fd&& other) noexcept;
  unique_fd(const unique_fd&) = delete;
  unique_fd& operator=(const unique_fd&) = delete;
  ~unique_fd() { close(); }

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  int release();
  // Closing can report a deferred write error (e.g. on network file systems): 0 or -1 with errno.
  int close();

private:
  int fd_ = -1;
};

// Writes all of `data` to `fd`: 0, or errno of the write that failed.
int write_all(int fd, std::span<const std::byte> data);
int write_all(int fd, std::string_view data);

// Reads `fd` to its end: what it held, or errno.
tl::expected<std::string, int> read_all(int fd);

} // namespace webview
