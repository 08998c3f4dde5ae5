#include "webview/plugins/process.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <fstream>
#include <string>

#include <sys/types.h>
#include <unistd.h>

#include "command_support.hpp"

namespace webview::plugins {

namespace {

// The machine id systemd or D-Bus keeps for this computer: 32 hex digits, or "" when there is none.
std::string machine_id() {
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::ifstream file(path);
    std::string id;
    if (file && std::getline(file, id) && id.size() == 32 &&
        std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isxdigit(c) != 0; }))
      return id;
  }
  return {};
}

} // namespace

plugin process() {
  plugin p{.name = "process", .commands = {}};
  p.commands["exit"] = [](invocation call, const command_context& context) {
    const detail::arguments args("exit", call.args);
    int status = 0;
    if (args.find("code")) {
      auto code = args.integer("code");
      if (!code) return call.reply.reject(json(code.error()));
      if (*code < INT_MIN || *code > INT_MAX) return call.reply.reject(json(args.error("code", "out of range")));
      status = static_cast<int>(*code);
    }
    if (!context.host.exit) return call.reply.reject(json("exit is not available in this host"));
    call.reply.resolve(nullptr);
    context.host.exit(status);
  };
  p.commands["restart"] = [](invocation call, const command_context& context) {
    if (!context.host.restart) return call.reply.reject(json("restart is not available in this host"));
    call.reply.resolve(nullptr);
    context.host.restart();
  };
  // {host, machine, pid}: this computer's name and machine id ("" when it has
  // none) and this process's id, for a lock file naming its holder.
  p.commands["identity"] = [](invocation call, const command_context&) {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return call.reply.reject(json("cannot read the host name"));
    call.reply.resolve(
        json{{"host", std::string(name)}, {"machine", machine_id()}, {"pid", static_cast<std::int64_t>(::getpid())}});
  };
  // {pid} -> whether a process of that id runs on this computer.
  p.commands["running"] = [](invocation call, const command_context&) {
    const detail::arguments args("running", call.args);
    auto pid = args.unsigned_integer("pid");
    if (!pid) return call.reply.reject(json(pid.error()));
    if (*pid == 0 || *pid > static_cast<std::uint64_t>(INT_MAX))
      return call.reply.reject(json(args.error("pid", "out of range")));
    const bool running = ::kill(static_cast<pid_t>(*pid), 0) == 0 || errno == EPERM;
    call.reply.resolve(running);
  };
  return p;
}

} // namespace webview::plugins
