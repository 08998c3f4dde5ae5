#include <gtest/gtest.h>

#include "plugins_test_support.hpp"
#include "webview/plugins/app.hpp"
#include "webview/plugins/process.hpp"

namespace {

using webview::json;

TEST(AppPlugin, AnswersWhatTheApplicationIs) {
  webview::plugin_host host;
  host.package = {.name = "Kavlor Desktop", .version = "1.4.2", .identifier = "com.example.kavlor"};
  host.config = {{"bundleType", "deb"}};
  plugins_test::harness h{.plugin = webview::plugins::app(), .scope = {}, .dirs = {}, .host = host, .pump = {}};
  EXPECT_EQ(h.call("version").json_value(), "1.4.2");
  EXPECT_EQ(h.call("name").json_value(), "Kavlor Desktop");
  EXPECT_EQ(h.call("identifier").json_value(), "com.example.kavlor");
  EXPECT_EQ(h.call("framework_version").json_value(), std::string(webview::plugins::framework_version));
  EXPECT_EQ(h.call("bundle_type").json_value(), "deb");
  EXPECT_EQ(h.call("supports_multiple_windows").json_value(), true);
  auto listener = h.call("register_listener", {{"event", "back"}});
  EXPECT_FALSE(listener.ok);
  EXPECT_EQ(listener.error(),
            "plugin:app|register_listener is not available: application-level event listeners exist only on mobile "
            "platforms");
  h.host.config = nullptr;
  EXPECT_EQ(h.call("bundle_type").json_value(), nullptr);
}

TEST(ProcessPlugin, ExitAndRestartGoThroughTheHost) {
  std::vector<std::string> seen;
  webview::plugin_host host;
  host.exit = [&](int status) { seen.push_back("exit " + std::to_string(status)); };
  host.restart = [&] { seen.emplace_back("restart"); };
  plugins_test::harness h{.plugin = webview::plugins::process(), .scope = {}, .dirs = {}, .host = host, .pump = {}};
  EXPECT_TRUE(h.call("exit", {{"code", 3}}).ok);
  EXPECT_TRUE(h.call("exit").ok);
  EXPECT_TRUE(h.call("restart").ok);
  EXPECT_EQ(seen, (std::vector<std::string>{"exit 3", "exit 0", "restart"}));
  EXPECT_EQ(h.call("exit", {{"code", "1"}}).error(),
            "invalid args `code` for command `exit`: expected an integer, got a string");
  EXPECT_EQ(seen.size(), 3U);
  h.host.restart = nullptr;
  EXPECT_EQ(h.call("restart").error(), "restart is not available in this host");
}

} // namespace
