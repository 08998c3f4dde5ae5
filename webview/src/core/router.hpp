#pragma once
// The command bridge's one dispatcher: framework commands ("plugin:…|…")
// pass the permission table and go to their plug-in with the call's
// effective scope; every other name goes to the application's dispatcher.
// Platform-neutral; the platform code hands it invocations.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "webview/folder_grants.hpp"
#include "webview/invocation.hpp"
#include "webview/permissions.hpp"
#include "webview/plugin.hpp"

namespace webview::detail {

struct router_options {
  permission_table permissions;
  std::vector<plugin> plugins; // registration order
  command_dispatcher dispatcher;
  std::map<std::string, json, std::less<>> plugin_config;
  plugin_host host; // `config` is filled in per plug-in
  std::shared_ptr<const app_handle> app;
  std::shared_ptr<const folder_grants> grants; // "$GRANTED" of the scopes; none when null
};

class router {
public:
  // Fails when two plug-ins share a name.
  static tl::expected<std::unique_ptr<router>, std::string> create(router_options options);

  // `local`: the call comes from the top-level page of the window on the
  // application's own origin. Never throws; every failure becomes a rejection.
  void route(invocation call, bool local) noexcept;

  [[nodiscard]] const std::vector<plugin>& plugins() const { return options_.plugins; }

private:
  explicit router(router_options options);
  const tl::expected<scope, std::string>& effective_scope(const std::string& command, const caller& who);

  router_options options_;
  std::vector<plugin_host> hosts_; // one per plug-in, same order
  std::mutex scopes_mutex_;
  // Node-based map: references stay valid, so async handlers may keep their scope.
  std::map<std::string, tl::expected<scope, std::string>, std::less<>> scopes_;
};

} // namespace webview::detail
