#include "install.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace webview::update {
namespace {

std::string os_error(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

class fd_owner {
public:
  explicit fd_owner(int fd) : fd_(fd) {}
  fd_owner(const fd_owner&) = delete;
  fd_owner& operator=(const fd_owner&) = delete;
  ~fd_owner() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

private:
  int fd_;
};

} // namespace

tl::expected<void, std::string> install_executable(const std::string& target, std::span<const std::byte> bytes) {
  if (bytes.empty()) return tl::unexpected(std::string("update artefact is empty"));
  struct stat old {};
  mode_t mode = 0755;
  if (::stat(target.c_str(), &old) == 0) mode = old.st_mode & 07777;

  const auto dir = std::filesystem::path(target).parent_path();
  std::string temp = (dir / ".kavlor-update-XXXXXX").string();
  fd_owner fd(::mkstemp(temp.data()));
  if (fd.get() < 0) return tl::unexpected(os_error("cannot write to the folder " + (dir.empty() ? "." : dir.string())));
  auto fail = [&](const std::string& what) {
    auto message = os_error(what);
    ::unlink(temp.c_str());
    return tl::unexpected(message);
  };
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("cannot write " + temp);
    written += static_cast<std::size_t>(n);
  }
  if (::fchmod(fd.get(), mode) != 0) return fail("cannot set the mode of " + temp);
  if (::fsync(fd.get()) != 0) return fail("cannot flush " + temp);
  if (::close(fd.release()) != 0) return fail("cannot close " + temp);
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail("cannot replace " + target);
  fd_owner dir_fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY));
  if (dir_fd.get() >= 0) ::fsync(dir_fd.get());
  return {};
}

} // namespace webview::update
