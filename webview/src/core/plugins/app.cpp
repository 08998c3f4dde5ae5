/*
 * Builds the "app" plugin: a table from command names to handlers. The handlers answer at once
 * from the host's package data and configuration, or turn down commands this platform lacks.
 */
#include "webview/plugins/app.hpp"

#include <functional>
#include <utility>

namespace webview::plugins {

namespace {

using answer_of = std::function<json(const command_context&)>;

plugin_handler answering(answer_of f) {
  // The handler resolves the reply with whatever f computes from the calling context.
  return [f = std::move(f)](invocation call, const command_context& context) { call.reply.resolve(f(context)); };
}

plugin_handler not_available(std::string command, std::string why) {
  // The rejection text is built once, for example "plugin:app|remove_listener is not available: "
  // followed by the reason.
  return [text = "plugin:app|" + command + " is not available: " + why](invocation call, const command_context&) {
    call.reply.reject(json(text));
  };
}

} // namespace

plugin app() {
  plugin p{.name = "app", .commands = {}};
  p.commands["version"] = answering([](const command_context& c) { return json(c.host.package.version); });
  p.commands["name"] = answering([](const command_context& c) { return json(c.host.package.name); });
  p.commands["identifier"] = answering([](const command_context& c) { return json(c.host.package.identifier); });
  p.commands["framework_version"] = answering([](const command_context&) { return json(framework_version); });
  // How the application was packaged ("deb", "rpm", "appimage"), when the
  // configuration says; null for a plain build.
  p.commands["bundle_type"] = answering([](const command_context& c) {
    // A missing key gives null, and so does a configuration that is not an object.
    return c.host.config.is_object() ? c.host.config.value("bundleType", json(nullptr)) : json(nullptr);
  });
  // Always true, whatever the context.
  p.commands["supports_multiple_windows"] = answering([](const command_context&) { return json(true); });
  const std::string why = "application-level event listeners exist only on mobile platforms";
  p.commands["register_listener"] = not_available("register_listener", why);
  p.commands["remove_listener"] = not_available("remove_listener", why);
  return p;
}

} // namespace webview::plugins
