#pragma once
// An update artefact on its way in: an unnamed temporary file that receives
// the download as it arrives and is read back through a read-only mapping
// (for the signature check and the install), so the artefact is never held
// in the process's own memory. The file vanishes with its descriptor.

#include <cstddef>
#include <span>
#include <string>

#include <tl/expected.hpp>

#include "webview/posix_io.hpp"

namespace webview::update {

// A read-only mapping of a staged file; unmapped on destruction. Move-only.
class file_view {
public:
  file_view(void* address, std::size_t size) : address_(address), size_(size) {}
  file_view(file_view&& other) noexcept;
  file_view& operator=(file_view&&) = delete;
  file_view(const file_view&) = delete;
  file_view& operator=(const file_view&) = delete;
  ~file_view();
  [[nodiscard]] std::span<const std::byte> bytes() const;

private:
  void* address_;
  std::size_t size_;
};

class staged_file {
public:
  // In the system's temporary folder.
  static tl::expected<staged_file, std::string> create();
  staged_file(staged_file&& other) noexcept;
  staged_file& operator=(staged_file&&) = delete;
  staged_file(const staged_file&) = delete;
  staged_file& operator=(const staged_file&) = delete;
  ~staged_file() = default;

  tl::expected<void, std::string> append(std::span<const std::byte> data);
  [[nodiscard]] tl::expected<file_view, std::string> view() const;

private:
  explicit staged_file(int fd) : fd_(fd) {}
  unique_fd fd_;
  std::size_t size_ = 0;
};

} // namespace webview::update
