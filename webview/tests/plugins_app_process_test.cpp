/*
 * Drives the app and process plugins through plugins_test::harness, which calls a command by name
 * with JSON arguments and returns an answer carrying ok, json_value and error. The plugin_host
 * supplies package facts, config, and exit and restart callbacks. Changes to h.host between calls
 * show up in later answers. Process answers are compared with gethostname, getpid, /etc/machine-id
 * and a forked child that has already been reaped.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "plugins_test_support.hpp"
#include "webview/plugins/app.hpp"
#include "webview/plugins/process.hpp"

#include <sys/wait.h>
#include <unistd.h>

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
  // bundle_type is read from the host config's "bundleType" key, and a null config makes it answer
  // null.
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
  // A missing code reaches the host as 0.
  EXPECT_TRUE(h.call("exit", {{"code", 3}}).ok);
  EXPECT_TRUE(h.call("exit").ok);
  EXPECT_TRUE(h.call("restart").ok);
  EXPECT_EQ(seen, (std::vector<std::string>{"exit 3", "exit 0", "restart"}));
  // A string code is refused before the host is called, so seen keeps its 3 entries.
  EXPECT_EQ(h.call("exit", {{"code", "1"}}).error(),
            "invalid args `code` for command `exit`: expected an integer, got a string");
  EXPECT_EQ(seen.size(), 3U);
  // With no restart callback the command fails instead of doing nothing.
  h.host.restart = nullptr;
  EXPECT_EQ(h.call("restart").error(), "restart is not available in this host");
}

TEST(ProcessPlugin, TellsItsIdentityAndWhetherAProcessRuns) {
  plugins_test::harness h{.plugin = webview::plugins::process(), .scope = {}, .dirs = {}, .host = {}, .pump = {}};
  char name[256] = {};
  // Passing one byte less than the buffer keeps the final zero, so name stays terminated even if
  // the host name is cut short.
  ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
  const auto identity = h.call("identity").json_value();
  EXPECT_EQ(identity["host"], std::string(name));
  EXPECT_EQ(identity["pid"], ::getpid());
  // The machine id as the system keeps it, or none.
  std::string machine;
  // Reads a single whitespace-delimited token, and machine stays empty if the file is missing.
  // Only a 32-character value is expected to be reported.
  std::ifstream("/etc/machine-id") >> machine;
  EXPECT_EQ(identity["machine"], machine.size() == 32 ? machine : "");

  // The child exits at once and is reaped by waitpid, so its pid no longer names a running process
  // and "running" must answer false for it.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  struct Case {
    json pid;
    json answer;
  };
  const Case cases[] = {
      {::getpid(), true},
      {child, false}, // ended and reaped
      {0, "invalid args `pid` for command `running`: out of range"},
  };
  for (const auto& c : cases) {
    auto a = h.call("running", {{"pid", c.pid}});
    EXPECT_EQ(a.json_value(), c.answer) << c.pid;
  }
}

} // namespace
