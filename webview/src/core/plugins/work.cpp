/*
 * The "work" plug-in hands out and ends owner ids through the calling page. new_owner answers the
 * page's fresh owner. end_owner answers only when the page calls back. Without a page, new_owner
 * fails but end_owner succeeds at once.
 */
#include "webview/plugins/work.hpp"

#include <memory>

#include "command_support.hpp"

namespace webview::plugins {

plugin work() {
  plugin p{.name = "work", .commands = {}};
  p.commands["new_owner"] = [](invocation call, const command_context&) {
    auto owner = call.page ? call.page->new_owner() : std::nullopt;
    if (!owner) return call.reply.reject(json("the page that asked for an owner is gone"));
    call.reply.resolve(*owner);
  };
  p.commands["end_owner"] = [](invocation call, const command_context&) {
    const detail::arguments args("end_owner", call.args);
    auto owner = args.unsigned_integer("owner");
    if (!owner) return call.reply.reject(json(owner.error()));
    if (!call.page) return call.reply.resolve(nullptr);
    // The reply is moved into shared storage so that the completion callback can hold it even when
    // the callback is copied.
    auto answer = std::make_shared<webview::reply>(std::move(call.reply));
    call.page->end_owner(*owner, [answer] { answer->resolve(nullptr); });
  };
  return p;
}

} // namespace webview::plugins
