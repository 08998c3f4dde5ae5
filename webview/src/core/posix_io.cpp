/*
 * POSIX helpers. unique_fd owns one descriptor (-1 when it has none). write_all and read_all loop
 * until the data is done, retry after EINTR, and answer the errno value when they fail.
 */
#include "webview/posix_io.hpp"

#include <unistd.h>

#include <cerrno>

namespace webview {

unique_fd& unique_fd::operator=(unique_fd&& other) noexcept {
  // The self-check stops a self-move from closing the descriptor it would then keep.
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

int write_all(int fd, std::span<const std::byte> data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    // A write that returns zero while data is left is reported as EIO, so the loop cannot spin
    // forever.
    if (n == 0) return EIO;
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return 0;
}

int write_all(int fd, std::string_view data) {
  return write_all(fd, std::as_bytes(std::span(data.data(), data.size())));
}

tl::expected<std::string, int> read_all(int fd) {
  std::string content;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return tl::unexpected(errno);
    // Returns only at end of file, and the whole content is held in memory.
    if (n == 0) return content;
    content.append(buffer, static_cast<std::size_t>(n));
  }
}

} // namespace webview
