#pragma once
// Bytes handed between the UI and web processes in sealed memfds: the
// receiver takes the size from fstat and reads bytes the sender can no
// longer change. Shared by the layer and its web-process extension.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>

namespace webview::gtk {

inline constexpr const char* binary_message_name = "webview-binary";
inline constexpr int binary_seals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;

// A sealed memfd holding `length` bytes, or -1.
inline int sealed_memfd(const void* data, std::size_t length) {
  const int fd = memfd_create("webview-binary", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  // write(2), not a mapping: page faults on fresh shared memory cost far more.
  const auto* at = static_cast<const char*>(data);
  for (std::size_t left = length; left > 0;) {
    const ssize_t n = ::write(fd, at, left);
    if (n <= 0) {
      ::close(fd);
      return -1;
    }
    at += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fcntl(fd, F_ADD_SEALS, binary_seals | F_SEAL_SEAL) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A read-only view of a sealed memfd's bytes; empty when the descriptor is
// not sealed or cannot be mapped (`ok` tells the two empties apart).
class sealed_view {
public:
  explicit sealed_view(int fd) {
    struct stat st {};
    const int seals = ::fcntl(fd, F_GET_SEALS);
    if (seals < 0 || (seals & binary_seals) != binary_seals || ::fstat(fd, &st) != 0) return;
    size_ = static_cast<std::size_t>(st.st_size);
    if (size_ > 0) {
      // Populated at once: one fault per page would cost more than the copy it spares.
      void* p = ::mmap(nullptr, size_, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
      if (p == MAP_FAILED) return;
      data_ = p;
    }
    ok_ = true;
  }
  ~sealed_view() {
    if (data_) ::munmap(data_, size_);
  }
  sealed_view(const sealed_view&) = delete;
  sealed_view& operator=(const sealed_view&) = delete;

  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] const std::byte* data() const { return static_cast<const std::byte*>(data_); }
  [[nodiscard]] std::size_t size() const { return size_; }

private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
  bool ok_ = false;
};

} // namespace webview::gtk
