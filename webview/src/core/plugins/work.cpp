#include "webview/plugins/work.hpp"

#include <memory>

#include "command_support.hpp"
#include "webview/call_owners.hpp"

namespace webview::plugins {

plugin work() {
  plugin p{.name = "work", .commands = {}};
  p.commands["end_owner"] = [](invocation call, const command_context&) {
    const detail::arguments args("end_owner", call.args);
    auto owner = args.unsigned_integer("owner");
    if (!owner) return call.reply.reject(json(owner.error()));
    auto answer = std::make_shared<webview::reply>(std::move(call.reply));
    process_call_owners().end(*owner, [answer] { answer->resolve(nullptr); });
  };
  return p;
}

} // namespace webview::plugins
