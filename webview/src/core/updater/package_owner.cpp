#include "package_owner.hpp"

#include <cerrno>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace webview::update {
namespace {

// Standard output of a program run with no input; none when it cannot be started or fails.
std::optional<std::string> output_of(std::vector<std::string> args) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t n = 0; spawned == 0 && (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

} // namespace

std::optional<std::string> owning_package(const std::string& path) {
  // dpkg reads a path with wildcards as a pattern; such a path is never a package's file here.
  if (path.empty() || path.front() != '/' || path.find_first_of("*?[\\") != std::string::npos) return std::nullopt;
  auto listed = output_of({"dpkg-query", "--search", "--", path});
  if (!listed) return std::nullopt;
  // "package[, package...]: /path"; diversion notes name no owner.
  std::istringstream lines(*listed);
  const std::string suffix = ": " + path;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("diversion ") || !line.ends_with(suffix)) continue;
    auto owner = line.substr(0, line.size() - suffix.size());
    return owner.substr(0, owner.find(','));
  }
  return std::nullopt;
}

} // namespace webview::update
