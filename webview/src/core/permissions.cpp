/*
 * Decides whether a caller may run a plugin command, and with which scope.
 * parse_permission_table() builds the table from a grants document: each listed command gets a
 * grant for the document's windows and context, tied to at most one command scope, and global
 * scopes are kept per component. authorize() checks the deny grants first, then collects the allow
 * grants that match the caller and merges their scopes with the component's global scope into the
 * one scope it returns.
 */
#include "webview/permissions.hpp"

#include <algorithm>
#include <set>

#include "glob.hpp"

namespace webview {
namespace {

bool grant_applies(const grant& g, const caller& who) {
  // A grant for local content never applies to a remote caller; otherwise the caller's window must
  // match one of the grant's glob patterns.
  if (g.local && !who.local) return false;
  return std::any_of(g.windows.begin(), g.windows.end(),
                     [&](const std::string& pattern) { return detail::glob_match(pattern, who.window); });
}

void append(scope& into, const scope& from) {
  into.allow.insert(into.allow.end(), from.allow.begin(), from.allow.end());
  into.deny.insert(into.deny.end(), from.deny.begin(), from.deny.end());
}

// {"path": pattern}, {"path": pattern, "access": "read"} (read-only) or {"url": pattern}.
tl::expected<scope_entry, std::string> parse_entry(const nlohmann::json& e) {
  auto invalid = [&] { return tl::unexpected("invalid scope entry: " + e.dump()); };
  if (!e.is_object() || e.empty()) return tl::unexpected(std::string(R"(scope entry must be {"path"} or {"url"})"));
  // A url entry must stand alone: {"url": "x"} passes, while {"url": "x", "access": "read"} is
  // refused.
  if (e.contains("url")) {
    if (e.size() != 1 || !e["url"].is_string()) return invalid();
    return scope_entry{.path = {}, .url = e["url"].get<std::string>(), .read_only = false};
  }
  if (!e.contains("path") || !e["path"].is_string()) return invalid();
  const bool read_only = e.contains("access");
  // With "access" present, the entry must have exactly two members and the value must be "read";
  // {"path": "p", "access": "write"} is refused.
  if (e.size() != (read_only ? 2U : 1U) || (read_only && e["access"] != "read")) return invalid();
  return scope_entry{.path = e["path"].get<std::string>(), .url = {}, .read_only = read_only};
}

} // namespace

tl::expected<scope, std::string> parse_scope(const nlohmann::json& s) {
  if (!s.is_object()) return tl::unexpected(std::string("a scope must be a JSON object"));
  scope out;
  // Members other than allow and deny are ignored, and the first bad entry fails the whole scope.
  for (const auto* key : {"allow", "deny"}) {
    if (!s.contains(key)) continue;
    if (!s[key].is_array()) return tl::unexpected(std::string("scope member \"") + key + "\" must be an array");
    for (const auto& e : s[key]) {
      auto entry = parse_entry(e);
      if (!entry) return tl::unexpected(entry.error());
      (std::string_view(key) == "allow" ? out.allow : out.deny).push_back(std::move(*entry));
    }
  }
  return out;
}

namespace {

std::vector<std::string> strings(const nlohmann::json& j) {
  std::vector<std::string> out;
  if (j.is_array())
    for (const auto& v : j)
      if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

} // namespace

std::string_view command_component(std::string_view command) {
  constexpr std::string_view prefix = "plugin:";
  if (command.substr(0, prefix.size()) != prefix) return {};
  command.remove_prefix(prefix.size());
  const auto bar = command.find('|');
  // "plugin:fs|read" gives "fs"; "plugin:|read", "plugin:fs|" and names without the prefix give
  // empty, which authorize() refuses.
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == command.size()) return {};
  return command.substr(0, bar);
}

tl::expected<scope, std::string> authorize(const permission_table& table, std::string_view command, const caller& who) {
  auto refuse = [&] { return tl::unexpected("Command " + std::string(command) + " not allowed by ACL"); };
  const auto component = command_component(command);
  if (component.empty()) return refuse();
  // A matching deny grant refuses the command whatever the allow grants say.
  if (auto denied = table.denied.find(command); denied != table.denied.end())
    if (std::any_of(denied->second.begin(), denied->second.end(),
                    [&](const grant& g) { return grant_applies(g, who); }))
      return refuse();
  const auto allowed = table.allowed.find(command);
  if (allowed == table.allowed.end()) return refuse();
  scope effective;
  std::set<int> seen;
  bool any = false;
  for (const auto& g : allowed->second) {
    if (!grant_applies(g, who)) continue;
    any = true;
    // A scope shared by several matching grants is appended once. A matching grant without a scope
    // still allows the command but adds nothing.
    if (!g.scope_id || !seen.insert(*g.scope_id).second) continue;
    if (auto s = table.command_scopes.find(*g.scope_id); s != table.command_scopes.end()) append(effective, s->second);
  }
  if (!any) return refuse();
  // The component's global scope is added after the command scopes. The result may have empty
  // allow and deny lists.
  if (auto global = table.global_scopes.find(component); global != table.global_scopes.end())
    append(effective, global->second);
  return effective;
}

tl::expected<permission_table, std::string> parse_permission_table(const nlohmann::json& grants) {
  if (!grants.is_object()) return tl::unexpected(std::string("grants must be a JSON object"));
  permission_table table;
  const auto windows = strings(grants.value("windows", nlohmann::json::array()));
  if (windows.empty()) return tl::unexpected(std::string("grants name no window"));
  const auto context = grants.value("context", std::string("local"));
  if (context != "local" && context != "remote") return tl::unexpected("unknown grant context: " + context);

  std::map<std::string, int> scope_of;
  int next_scope = 1;
  for (const auto& s : grants.value("commandScopes", nlohmann::json::array())) {
    auto parsed = parse_scope(s);
    if (!parsed) return tl::unexpected(parsed.error());
    const int id = next_scope++;
    table.command_scopes.emplace(id, std::move(*parsed));
    // Names here carry no prefix: "fs|read" is stored as "plugin:fs|read". Naming a command in two
    // scopes fails.
    for (const auto& name : strings(s.value("commands", nlohmann::json::array())))
      if (!scope_of.emplace("plugin:" + name, id).second)
        return tl::unexpected("command with two scopes: plugin:" + name);
  }

  const auto& commands = grants.value("commands", nlohmann::json::object());
  if (!commands.is_object()) return tl::unexpected(std::string("\"commands\" must be an object"));
  for (const auto& [component, names] : commands.items()) {
    for (const auto& name : strings(names)) {
      const auto full = "plugin:" + component + "|" + name;
      grant g{.windows = windows, .webviews = {}, .local = context == "local", .scope_id = std::nullopt};
      if (auto s = scope_of.find(full); s != scope_of.end()) {
        g.scope_id = s->second;
        // Erasing the link marks the scope as taken, so a command listed twice gets the scope only
        // on its first grant.
        scope_of.erase(s);
      }
      table.allowed[full].push_back(std::move(g));
    }
  }
  // Whatever is left names a scope for a command that "commands" never grants.
  if (!scope_of.empty()) return tl::unexpected("scope for a command without a grant: " + scope_of.begin()->first);

  const auto& globals = grants.value("globalScopes", nlohmann::json::object());
  for (const auto& [component, s] : globals.items()) {
    auto parsed = parse_scope(s);
    if (!parsed) return tl::unexpected(parsed.error());
    // Global scopes are keyed by component, as command_component() returns it, not by full
    // command.
    table.global_scopes.emplace(component, std::move(*parsed));
  }
  return table;
}

} // namespace webview
