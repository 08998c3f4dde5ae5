/*
 * Writes the new executable's bytes to a temporary file in the target's own folder, gives it the
 * old file's permission bits, flushes and closes it, then renames it over the target, so the
 * target is replaced in one step or not at all. Every failure after the temporary file exists
 * unlinks it and names the failing step with the system's error text.
 */
#include "install.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "webview/posix_io.hpp"

namespace webview::update {
namespace {

std::string os_error(const std::string& what, int error = errno) {
  return what + ": " + std::strerror(error);
}

} // namespace

tl::expected<void, std::string> install_executable(const std::string& target, std::span<const std::byte> bytes) {
  if (bytes.empty()) return tl::unexpected(std::string("update artefact is empty"));
  struct stat old {};
  mode_t mode = 0755;
  // Only the permission bits are kept (07777 includes setuid, setgid and sticky); when there is no
  // file at the target yet, the new one gets 0755.
  if (::stat(target.c_str(), &old) == 0) mode = old.st_mode & 07777;

  const auto dir = std::filesystem::path(target).parent_path();
  std::string temp = (dir / ".kavlor-update-XXXXXX").string();
  unique_fd fd(::mkstemp(temp.data()));
  if (fd.get() < 0) return tl::unexpected(os_error("cannot write to the folder " + (dir.empty() ? "." : dir.string())));
  auto fail = [&](const std::string& what, int error = errno) {
    auto message = os_error(what, error);
    ::unlink(temp.c_str());
    return tl::unexpected(message);
  };
  if (const int error = write_all(fd.get(), bytes); error != 0) return fail("cannot write " + temp, error);
  if (::fchmod(fd.get(), mode) != 0) return fail("cannot set the mode of " + temp);
  if (::fsync(fd.get()) != 0) return fail("cannot flush " + temp);
  if (::close(fd.release()) != 0) return fail("cannot close " + temp);
  // The temporary file sits in the same folder as the target, so rename replaces the target in one
  // step; the folder is then flushed so the new name itself is stored.
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail("cannot replace " + target);
  unique_fd dir_fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY));
  if (dir_fd.get() >= 0) ::fsync(dir_fd.get());
  return {};
}

} // namespace webview::update
