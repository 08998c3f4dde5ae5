/*
 * Holds the process-wide resource table and the "resources" plug-in. Its "close" command takes an
 * id out of that table and closes what it held.
 */
#include "webview/plugins/resources.hpp"

#include "command_support.hpp"
#include "resource_table.hpp"

namespace webview::plugins {

resource_table& resources_table() {
  static auto* table = new resource_table(); // outlives workers still finishing at exit
  return *table;
}

plugin resources() {
  plugin p{.name = "resources", .commands = {}};
  p.commands["close"] = [](invocation call, const command_context&) {
    auto rid = detail::arguments("close", call.args).unsigned_integer("rid");
    if (!rid) return call.reply.reject(json(rid.error()));
    // take removes the entry before close runs, so closing the same id a second time is rejected
    // as invalid.
    auto r = resources_table().take(*rid);
    if (!r) return call.reply.reject(json("invalid resource id " + std::to_string(*rid)));
    r->close();
    call.reply.resolve(nullptr);
  };
  return p;
}

} // namespace webview::plugins
