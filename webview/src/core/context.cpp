/*
 * Turns parsed JSON configuration into an app_config and builds a Content-Security-Policy string.
 * parse_app_config requires productName, version and identifier, fills everything else from
 * optional sections with defaults, and turns any JSON type or key error into an error string.
 * build_csp joins the directives, adding script hashes and extra origins to particular ones.
 */
#include "webview/context.hpp"

namespace webview {
using nlohmann::json;

// The function-try-block catches what at() and get() throw on a missing key or a wrong type.
tl::expected<app_config, std::string> parse_app_config(const json& config) try {
  app_config out;
  out.product_name = config.at("productName").get<std::string>();
  out.version = config.at("version").get<std::string>();
  out.identifier = config.at("identifier").get<std::string>();
  const auto& pkg = config.value("package", json::object());
  // The package name and version fall back to the top-level productName and version; the
  // identifier is always the top-level one.
  out.package = package_info{.name = pkg.value("name", out.product_name),
                             .version = pkg.value("version", out.version),
                             .identifier = out.identifier};
  out.authors = pkg.value("authors", std::string());
  out.description = pkg.value("description", std::string());
  for (const auto& w : config.value("windows", json::array())) {
    window_config wc;
    // Each window field keeps window_config's default when its key is absent.
    wc.label = w.value("label", wc.label);
    wc.title = w.value("title", wc.title);
    wc.url = w.value("url", wc.url);
    wc.width = w.value("width", wc.width);
    wc.height = w.value("height", wc.height);
    out.windows.push_back(std::move(wc));
  }
  const auto& security = config.value("security", json::object());
  for (const auto& d : security.value("csp", json::array())) {
    csp_directive directive;
    // Each entry is an array whose first element names the directive and whose remaining elements
    // are its sources: ["img-src", "'self'", "data:"] gives img-src with two sources.
    directive.name = d.at(0).get<std::string>();
    for (std::size_t i = 1; i < d.size(); ++i)
      directive.sources.push_back(d.at(i).get<std::string>());
    out.csp.push_back(std::move(directive));
  }
  auto assets = parse_scope(security.value("assetScope", json::object()));
  // A scope error is passed on as it stands, without the "invalid configuration" prefix.
  if (!assets) return tl::unexpected(assets.error());
  out.asset_scope = std::move(*assets);
  const auto plugins = config.value("plugins", json::object());
  for (const auto& [name, settings] : plugins.items())
    out.plugins.emplace(name, settings);
  return out;
} catch (const json::exception& e) {
  return tl::unexpected(std::string("invalid configuration: ") + e.what());
}

std::string build_csp(const std::vector<csp_directive>& directives, const std::vector<std::string>& script_hashes,
                      const std::vector<std::string>& extra_origins) {
  std::string out;
  // With default-src 'self' and script-src 'self', hash h and origin o, the result is "default-src
  // 'self' o; script-src 'self' h". Hashes go only to script-src, and origins only to default-src
  // and connect-src.
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources)
      out += " " + s;
    if (d.name == "script-src")
      for (const auto& h : script_hashes)
        out += " " + h;
    if (d.name == "default-src" || d.name == "connect-src")
      for (const auto& o : extra_origins)
        out += " " + o;
  }
  return out;
}

} // namespace webview
