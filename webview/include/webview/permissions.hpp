#pragma once
// The permission table: which framework commands ("plugin:<component>|<name>")
// a window may call, with the path and URL scopes each grant carries. Pure
// data and a pure decision, usable without a window.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "webview/scope.hpp"

namespace webview {

struct grant {
  std::vector<std::string> windows;  // label patterns ("*" matches any run of characters)
  std::vector<std::string> webviews; // empty: every web view of a matching window
  bool local = true;                 // pages the application serves itself
  std::optional<int> scope_id;       // a key of permission_table::command_scopes
};

struct permission_table {
  std::map<std::string, std::vector<grant>, std::less<>> allowed;
  std::map<std::string, std::vector<grant>, std::less<>> denied;
  std::map<int, scope> command_scopes;
  std::map<std::string, scope, std::less<>> global_scopes; // by component name
};

// Who is calling: the window's label, and whether the page is one the
// application serves itself (false for any remote origin).
struct caller {
  std::string_view window;
  bool local = false;
};

// The effective scope of `command` for `who` (the union of its grants'
// command scopes with its component's global scope), or
// "Command <command> not allowed by ACL".
tl::expected<scope, std::string> authorize(const permission_table& table, std::string_view command, const caller& who);

// Reads the grants file format:
//   {"windows": [...], "context": "local",
//    "commands": {"<component>": ["<name>", ...]},
//    "commandScopes": [{"commands": ["<component>|<name>", ...], "allow": [...], "deny": [...]}],
//    "globalScopes": {"<component>": {"allow": [...], "deny": [...]}}}
// Scope entries are {"path": pattern}, {"path": pattern, "access": "read"}
// (read-only) or {"url": pattern}. Command scopes are numbered from 1 in file
// order.
tl::expected<permission_table, std::string> parse_permission_table(const nlohmann::json& grants);

// One scope in the grants file's form: {"allow": [entry...], "deny": [entry...]}.
tl::expected<scope, std::string> parse_scope(const nlohmann::json& s);

// "plugin:fs|mkdir" -> "fs"; empty when the name is not a framework command.
std::string_view command_component(std::string_view command);

} // namespace webview
