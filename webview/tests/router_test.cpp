// The command bridge's dispatcher: permission check first, plug-ins by name,
// native commands by the application's dispatcher; every call is answered.
#include <optional>
#include <stdexcept>

#include <gtest/gtest.h>

#include "router.hpp"
#include "webview/page_work.hpp"

using namespace webview;
using detail::router;
using detail::router_options;

namespace {

// Call::make reads every reply with std::get<json>, so the handlers in these tests answer JSON
// only.
struct Answer {
  bool ok = false;
  json value;
};

struct Call {
  std::optional<Answer> answer;
  // The reply writes into this Call, so the Call must outlive the routing of the invocation it
  // makes.
  invocation make(std::string command, std::string window = "main") {
    invocation inv;
    inv.command = std::move(command);
    inv.window_label = std::move(window);
    inv.reply = reply([this](bool ok, reply_value v) { answer = Answer{ok, std::get<json>(v.value)}; });
    return inv;
  }
};

router_options options() {
  router_options o;
  // Grants window "main" path|join, path|missing and fs|read_text_file. read_text_file gets one
  // command-scope allow entry and fs one global allow entry, so its handler counts 2.
  o.permissions = parse_permission_table(json::parse(R"({
    "windows": ["main"],
    "commands": {"path": ["join", "missing"], "fs": ["read_text_file"]},
    "commandScopes": [{"commands": ["fs|read_text_file"], "allow": [{"path": "$HOME/**"}]}],
    "globalScopes": {"fs": {"allow": [{"path": "$APPDATA/**"}]}}
  })"))
                      .value();
  o.app = std::make_shared<app_handle>();
  // Only join is registered, so path|missing passes the permission table yet has no handler and is
  // answered as not found.
  plugin path{.name = "path", .commands = {}};
  path.commands["join"] = [](invocation call, const command_context&) { call.reply.resolve("joined"); };
  plugin fs{.name = "fs", .commands = {}};
  // Answers how many allow entries reached it, which shows the router merging command and global
  // scopes into one scope.
  fs.commands["read_text_file"] = [](invocation call, const command_context& ctx) {
    call.reply.resolve(static_cast<int>(ctx.scope.allow.size()));
  };
  o.plugins = {path, fs};
  // Returning false for an unknown command makes the router answer "not found". A throw becomes an
  // error answer carrying the exception's text, as "boom" shows.
  o.dispatcher = [](invocation& call) {
    if (call.command == "native_ok") {
      call.reply.resolve(true);
      return true;
    }
    if (call.command == "native_throws") throw std::runtime_error("boom");
    return false;
  };
  return o;
}

} // namespace

TEST(Router, AnswersEveryKindOfCall) {
  auto r = router::create(options()).value();
  struct Case {
    const char* command;
    const char* window;
    bool local;
    bool ok;
    json value;
  };
  // The third column says whether the page is local. Non-local calls are refused before plug-ins
  // or the native dispatcher are asked, with different texts for the two kinds.
  const Case cases[] = {
      {"plugin:path|join", "main", true, true, "joined"},
      {"plugin:fs|read_text_file", "main", true, true, 2}, // command scope + global scope
      {"plugin:fs|remove", "main", true, false, "Command plugin:fs|remove not allowed by ACL"},
      {"plugin:path|join", "other", true, false, "Command plugin:path|join not allowed by ACL"},
      {"plugin:path|join", "main", false, false, "Command plugin:path|join not allowed by ACL"},
      {"plugin:path|missing", "main", true, false, "Command plugin:path|missing not found"},
      {"native_ok", "main", true, true, true},
      {"native_unknown", "main", true, false, "Command native_unknown not found"},
      {"native_throws", "main", true, false, "boom"},
      {"native_ok", "main", false, false, "Command native_ok not allowed from this page"},
  };
  for (const auto& c : cases) {
    Call call;
    r->route(call.make(c.command, c.window), c.local);
    ASSERT_TRUE(call.answer) << c.command;
    EXPECT_EQ(call.answer->ok, c.ok) << c.command;
    EXPECT_EQ(call.answer->value, c.value) << c.command;
  }
}

TEST(Router, AHandlerThatDropsItsReplyStillAnswers) {
  auto o = options();
  // The handler takes the invocation by value and drops it unanswered, and the router still sends
  // an error answer.
  o.plugins[0].commands["join"] = [](invocation, const command_context&) {};
  auto r = router::create(std::move(o)).value();
  Call call;
  r->route(call.make("plugin:path|join"), true);
  ASSERT_TRUE(call.answer);
  EXPECT_FALSE(call.answer->ok);
  EXPECT_EQ(call.answer->value, "command ended without an answer");
}

TEST(Router, RefusesAPluginNameRegisteredTwice) {
  auto o = options();
  // Adding a copy of the first plug-in, with the same name, makes creation fail with that name in
  // the error.
  o.plugins.push_back(o.plugins[0]);
  auto r = router::create(std::move(o));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "plug-in registered twice: path");
}

TEST(Router, PluginsKeepRegistrationOrderAndTheirSettings) {
  auto o = options();
  o.plugin_config["fs"] = {{"k", 1}};
  plugin probe{.name = "probe", .commands = {}};
  probe.commands["config"] = [](invocation call, const command_context& ctx) { call.reply.resolve(ctx.host.config); };
  o.plugins.push_back(probe);
  o.plugin_config["probe"] = {{"endpoints", {"x"}}};
  // probe has no entry in the table parsed by options(), so its command is granted here for main
  // and for local pages.
  o.permissions.allowed["plugin:probe|config"].push_back(
      grant{.windows = {"main"}, .webviews = {}, .local = true, .scope_id = {}});
  auto r = router::create(std::move(o)).value();
  // The two plug-ins from options() come first and probe third, in the order given.
  ASSERT_EQ(r->plugins().size(), 3U);
  EXPECT_EQ(r->plugins()[0].name, "path");
  EXPECT_EQ(r->plugins()[2].name, "probe");
  Call call;
  r->route(call.make("plugin:probe|config"), true);
  ASSERT_TRUE(call.answer);
  EXPECT_EQ(call.answer->value, (json{{"endpoints", {"x"}}}));
}

TEST(Router, CallsOfAnEndedOwnerAreRefusedAndItsEndWaitsForTheCallUnderWay) {
  auto o = options();
  // "join" keeps its reply until the test answers it: a call under way.
  auto held = std::make_shared<std::optional<webview::reply>>();
  json seen_args;
  // seen_args is captured by reference and is written only while this test's frame lives.
  o.plugins[0].commands["join"] = [held, &seen_args](invocation call, const command_context&) {
    seen_args = call.args;
    held->emplace(std::move(call.reply));
  };
  auto r = router::create(std::move(o)).value();
  auto page = std::make_shared<page_work>();
  // The owner's id travels to the router in the "__owner" argument.
  const auto owner = page->new_owner().value();
  auto owned = [](Call& call, const std::shared_ptr<page_work>& from, std::uint64_t id) {
    auto inv = call.make("plugin:path|join");
    inv.args = json{{"paths", json::array()}, {"__owner", id}};
    inv.page = from;
    return inv;
  };

  Call first;
  r->route(owned(first, page, owner), true);
  // The router strips "__owner" before the handler sees the arguments.
  EXPECT_EQ(seen_args, json({{"paths", json::array()}})); // the owner leaves the arguments
  bool ended = false;
  // The callback runs only once every call of that owner has answered, and the held reply keeps
  // the first call open.
  page->end_owner(owner, [&ended] { ended = true; });
  EXPECT_FALSE(ended);

  Call late;
  r->route(owned(late, page, owner), true);
  ASSERT_TRUE(late.answer);
  EXPECT_FALSE(late.answer->ok);
  EXPECT_EQ(late.answer->value, "the work this call belongs to has ended");

  (*held)->resolve("joined");
  ASSERT_TRUE(first.answer);
  EXPECT_EQ(first.answer->value, "joined");
  EXPECT_TRUE(ended);
}

TEST(Router, OwnersBelongToTheirPageAndEndWithIt) {
  auto r = router::create(options()).value();
  auto joined = [&r](const std::shared_ptr<page_work>& from, std::uint64_t id) {
    Call call;
    auto inv = call.make("plugin:path|join");
    inv.args = json{{"paths", json::array({"a"})}, {"__owner", id}};
    inv.page = from;
    r->route(std::move(inv), true);
    return call.answer.value().ok;
  };
  // A reloaded page numbers its owners afresh; the ended owner of the page
  // before, of the same number, does not touch the new page's.
  auto before = std::make_shared<page_work>();
  auto after = std::make_shared<page_work>();
  const auto old_owner = before->new_owner().value();
  const auto new_owner = after->new_owner().value();
  // Both fresh pages hand out the same first number, so only the page tells their owners apart.
  EXPECT_EQ(old_owner, new_owner);
  before->end_owner(old_owner, [] {});
  before->end();
  EXPECT_FALSE(joined(before, old_owner));
  EXPECT_TRUE(joined(after, new_owner));
  // An owner the page never made, or one of a page that has ended, is refused.
  EXPECT_FALSE(joined(after, new_owner + 1));
  const auto working = after->new_owner().value();
  after->end();
  EXPECT_FALSE(joined(after, working));
  // An ended page makes no more owners.
  EXPECT_FALSE(after->new_owner());
  // Calls without a page cannot name an owner.
  EXPECT_FALSE(joined(nullptr, 1));
}
