/*
 * create makes a file with mkostemp in the system temporary folder and unlinks it at once, keeping
 * only the descriptor. append writes each chunk in full and adds its length to size_, and view
 * maps exactly size_ bytes read-only into a file_view. The file_view unmaps itself when destroyed,
 * so a view may be taken again after further appends.
 */
#include "staged_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

namespace webview::update {

namespace {

std::string os_error(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

} // namespace

// The moved-from view is left null with size 0, so its destructor unmaps nothing.
file_view::file_view(file_view&& other) noexcept
    : address_(std::exchange(other.address_, nullptr)), size_(std::exchange(other.size_, 0)) {}

file_view::~file_view() {
  if (address_) ::munmap(address_, size_);
}

std::span<const std::byte> file_view::bytes() const {
  return {static_cast<const std::byte*>(address_), size_};
}

tl::expected<staged_file, std::string> staged_file::create() {
  std::error_code ec;
  const auto folder = std::filesystem::temp_directory_path(ec);
  if (ec) return tl::unexpected("cannot find the temporary folder: " + ec.message());
  std::string name = (folder / ".kavlor-update-XXXXXX").string();
  // O_CLOEXEC keeps the descriptor out of programs this process spawns.
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return tl::unexpected(os_error("cannot write to the folder " + folder.string()));
  // Unnamed from here on: nothing is left behind, whatever happens next.
  ::unlink(name.c_str());
  return staged_file(fd);
}

staged_file::staged_file(staged_file&& other) noexcept
    : fd_(std::move(other.fd_)), size_(std::exchange(other.size_, 0)) {}

tl::expected<void, std::string> staged_file::append(std::span<const std::byte> data) {
  if (const int error = write_all(fd_.get(), data); error != 0) {
    // write_all returns the error number instead of leaving it in errno, so it is put back there
    // for os_error.
    errno = error;
    return tl::unexpected(os_error("cannot store the update download"));
  }
  // Counted only after a complete write, so view never maps past the bytes that were counted.
  size_ += data.size();
  return {};
}

tl::expected<file_view, std::string> staged_file::view() const {
  // mmap refuses a zero length, so an empty file gets a null view with an empty span and nothing
  // to unmap.
  if (size_ == 0) return file_view(nullptr, 0);
  void* address = ::mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd_.get(), 0);
  if (address == MAP_FAILED) return tl::unexpected(os_error("cannot read the update download"));
  ::madvise(address, size_, MADV_SEQUENTIAL);
  return file_view(address, size_);
}

} // namespace webview::update
