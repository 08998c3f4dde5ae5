#pragma once
// The application context: the compiled-in configuration, the embedded
// front end and the permission table, built once before the event loop.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "webview/assets.hpp"
#include "webview/permissions.hpp"
#include "webview/plugin.hpp"
#include "webview/scope.hpp"

namespace webview {

struct window_config {
  std::string label = "main";
  std::string title;
  std::string url = "index.html"; // a path of the embedded front end
  int width = 800;
  int height = 600;
};

struct csp_directive {
  std::string name;
  std::vector<std::string> sources;
};

struct app_config {
  std::string product_name;
  std::string version;
  std::string identifier; // names the per-user directories and the single-instance bus name
  package_info package;
  std::string authors;
  std::string description;
  std::vector<window_config> windows;
  std::vector<csp_directive> csp;
  scope asset_scope;
  std::map<std::string, nlohmann::json, std::less<>> plugins; // plug-in settings by plug-in name
};

struct context {
  app_config config;
  embedded_assets assets;
  permission_table permissions;
  std::string_view window_icon_png; // default window icon (PNG bytes), may be empty
};

// Reads the configuration format:
//   {"productName", "version", "identifier",
//    "package": {"name", "version", "authors", "description"},
//    "windows": [{"label", "title", "url", "width", "height"}],
//    "security": {"csp": [[directive, source...], ...], "assetScope": {"allow": [...], "deny": [...]}},
//    "plugins": {"<name>": {...}}}
tl::expected<app_config, std::string> parse_app_config(const nlohmann::json& config);

// The policy text: directives in order, "; "-separated, with `script_hashes`
// appended to "script-src" and `extra_origins` to "default-src" and
// "connect-src" (the layer's own loopback endpoint).
std::string build_csp(const std::vector<csp_directive>& directives, const std::vector<std::string>& script_hashes,
                      const std::vector<std::string>& extra_origins);

} // namespace webview
