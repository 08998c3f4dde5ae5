// The permission decision: grants by window and context, effective scopes.
#include <gtest/gtest.h>

#include "webview/permissions.hpp"

using nlohmann::json;
using webview::authorize;
using webview::caller;
using webview::parse_permission_table;

namespace {

json grants() {
  return json::parse(R"({
    "windows": ["main"],
    "context": "local",
    "commands": {"fs": ["read_file", "read_text_file", "write_file", "open"], "path": ["join"]},
    "commandScopes": [
      {"commands": ["fs|read_text_file"], "allow": [{"path": "$HOME/**"}]},
      {"commands": ["fs|write_file", "fs|open"], "allow": [{"path": "$HOME/**"}], "deny": [{"path": "$HOME/.ssh/**"}]}
    ],
    "globalScopes": {"fs": {"allow": [{"path": "$APPDATA"}, {"path": "$APPDATA/**"}]}}
  })");
}

} // namespace

// Each case goes through authorize; a refusal must carry the exact text "Command <command> not
// allowed by ACL", with the command as it was passed.
TEST(Permissions, RefusesWhatIsNotGrantedToThisCaller) {
  auto table = parse_permission_table(grants());
  ASSERT_TRUE(table) << table.error();
  const caller main_local{.window = "main", .local = true};
  struct Case {
    const char* command;
    caller who;
    bool allowed;
  };
  const Case cases[] = {
      {"plugin:path|join", main_local, true},
      {"plugin:fs|read_file", main_local, true},
      {"plugin:fs|remove", main_local, false},                         // not in the table
      {"plugin:window|set_size", main_local, false},                   // window-changing, not granted
      {"plugin:path|join", {.window = "other", .local = true}, false}, // another window
      {"plugin:path|join", {.window = "main", .local = false}, false}, // a remote page
      {"plugin:path", main_local, false},
      {"join", main_local, false},
  };
  for (const auto& c : cases) {
    auto result = authorize(*table, c.command, c.who);
    EXPECT_EQ(result.has_value(), c.allowed) << c.command << " from " << c.who.window;
    if (!c.allowed) {
      EXPECT_EQ(result.error(), std::string("Command ") + c.command + " not allowed by ACL");
    }
  }
}

TEST(Permissions, EffectiveScopeIsCommandScopeWithComponentGlobalScope) {
  auto table = parse_permission_table(grants());
  ASSERT_TRUE(table);
  const caller who{.window = "main", .local = true};
  auto read_file = authorize(*table, "plugin:fs|read_file", who);
  ASSERT_TRUE(read_file);
  ASSERT_EQ(read_file->allow.size(), 2U); // global scope only
  EXPECT_EQ(read_file->allow[0].path, "$APPDATA");
  auto write_file = authorize(*table, "plugin:fs|write_file", who);
  ASSERT_TRUE(write_file);
  ASSERT_EQ(write_file->allow.size(), 3U);
  EXPECT_EQ(write_file->allow[0].path, "$HOME/**");
  ASSERT_EQ(write_file->deny.size(), 1U);
  auto join = authorize(*table, "plugin:path|join", who);
  ASSERT_TRUE(join);
  EXPECT_TRUE(join->allow.empty());
}

// Each of these is refused: a top-level array, a table with no window list, a scope naming an
// ungranted command, and a path entry whose value is not a string.
TEST(Permissions, RejectsMalformedGrantFiles) {
  EXPECT_FALSE(parse_permission_table(json::array()));
  EXPECT_FALSE(parse_permission_table(json{{"commands", json::object()}})); // no window
  auto orphan = grants();
  orphan["commandScopes"].push_back({{"commands", {"fs|remove"}}, {"allow", json::array()}});
  EXPECT_FALSE(parse_permission_table(orphan)); // a scope for a command without a grant
  auto bad_entry = grants();
  bad_entry["commandScopes"][0]["allow"] = {{{"path", 1}}};
  EXPECT_FALSE(parse_permission_table(bad_entry));
}

// "access": "read" marks a path entry read-only, and an entry without "access" stays writable. Any
// other access value, an unknown key such as "mode", access on a url entry and a non-string access
// are all refused, with the entry's compact dump in the message.
TEST(Permissions, ReadOnlyPathEntries) {
  auto parsed = webview::parse_scope(
      json::parse(R"({"allow": [{"path": "$HOME/**", "access": "read"}, {"path": "$APPDATA/**"}]})"));
  ASSERT_TRUE(parsed) << parsed.error();
  ASSERT_EQ(parsed->allow.size(), 2U);
  EXPECT_TRUE(parsed->allow[0].read_only);
  EXPECT_FALSE(parsed->allow[1].read_only);
  for (const char* entry : {R"({"path": "$HOME/**", "access": "write"})", R"({"path": "$HOME/**", "mode": "read"})",
                            R"({"url": "https://x/*", "access": "read"})", R"({"path": "$HOME/**", "access": true})"}) {
    auto refused = webview::parse_scope(json{{"allow", {json::parse(entry)}}});
    ASSERT_FALSE(refused) << entry;
    EXPECT_EQ(refused.error(), "invalid scope entry: " + json::parse(entry).dump());
  }
}
