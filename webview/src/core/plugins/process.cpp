#include "webview/plugins/process.hpp"

#include <climits>

#include "command_support.hpp"

namespace webview::plugins {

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
  return p;
}

} // namespace webview::plugins
