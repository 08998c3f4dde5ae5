#pragma once
// A framework plug-in: a named set of commands ("plugin:<name>|<command>").
// The layer checks the permission table before a handler runs and hands it
// the call's effective scope.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "webview/invocation.hpp"
#include "webview/scope.hpp"

namespace webview {

struct package_info {
  std::string name;
  std::string version;
  std::string identifier;
};

// Services of the running application that plug-ins may use. Every member
// may be called from any thread.
struct plugin_host {
  std::function<void(std::function<void()>)> post_ui;            // run on the main thread
  std::function<void(std::uint64_t channel, json message)> emit; // to a page channel
  std::function<void(int status)> exit;
  std::function<void()> restart;
  // Grants the page the folder and everything below it ("$GRANTED" in scopes), kept across launches.
  std::function<tl::expected<void, std::string>(std::string_view folder)> grant_folder;
  package_info package;
  json config; // this plug-in's settings from the configuration (null if none)
};

struct command_context {
  const webview::scope& scope; // command scopes of the grants plus the component's global scope
  const app_directories& dirs;
  const plugin_host& host;
};

using plugin_handler = std::function<void(invocation call, const command_context& context)>;

struct plugin {
  std::string name;
  std::map<std::string, plugin_handler, std::less<>> commands;
};

} // namespace webview
