// Every call of the HTTP plug-in gets exactly one answer, whatever arrives
// first: a cancel racing the answer, a body read after the transfer ended, a
// request id used once its transfer is over.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "loopback_http.hpp"
#include "plugins_test_support.hpp"
#include "webview/plugins/http.hpp"

namespace {

using webview::json;
namespace stdfs = std::filesystem;

class HttpReplies : public ::testing::Test {
protected:
  void SetUp() override {
    auto& server = http_.server;
    server.Get("/bucket/small", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(4096, 's'), "application/octet-stream");
    });
    server.Get("/bucket/reset", plugins_test::answer_half_then_close);
    server.Get("/bucket/slow", plugins_test::answer_slow_chunks);
    server.new_task_queue = [] { return new httplib::ThreadPool(16); };
    server.set_keep_alive_max_count(1);
    http_.start();
    h.scope.allow = {{.path = {}, .url = origin() + "/bucket/*"}, {.path = folder.path.string() + "/**", .url = {}}};
  }
  [[nodiscard]] std::string origin() const { return http_.origin(); }
  json fetch(const std::string& path) {
    auto rid = h.call("fetch", {{"clientConfig", {{"method", "GET"}, {"url", origin() + path}}}});
    EXPECT_TRUE(rid.ok) << rid.error();
    return rid.json_value();
  }
  bool running(const json& rid) { return h.call("fetch_running", {{"rid", rid}}).json_value() == json(true); }
  // Waits until the host reports the request's transfer as ended.
  void wait_until_ended(const json& rid) {
    while (running(rid))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  // Starts `command` and counts its answers; the future holds the first.
  struct started {
    std::shared_ptr<std::atomic<int>> answers = std::make_shared<std::atomic<int>>(0);
    std::future<plugins_test::answer> first;
  };
  started start(const std::string& command, json args) {
    started s;
    auto promise = std::make_shared<std::promise<plugins_test::answer>>();
    s.first = promise->get_future();
    webview::invocation call;
    call.command = "plugin:http|" + command;
    call.args = std::move(args);
    call.reply = webview::reply([promise, answers = s.answers](bool ok, webview::reply_value value) {
      if (answers->fetch_add(1) == 0) promise->set_value(plugins_test::answer{ok, std::move(value)});
    });
    h.plugin.commands.at(command)(std::move(call), webview::command_context{h.scope, h.dirs, h.host});
    return s;
  }

  plugins_test::temp_folder folder;
  plugins_test::harness h{.plugin = webview::plugins::http(), .scope = {}, .dirs = {}, .host = {}, .pump = {}};

private:
  plugins_test::loopback_http http_;
};

TEST_F(HttpReplies, ABodyThatBreaksOffAfterTheHeadAnswersItsReadWithTheFailure) {
  const auto rid = fetch("/bucket/reset");
  auto head = h.call("fetch_send", {{"rid", rid}});
  ASSERT_TRUE(head.ok) << head.error();
  EXPECT_EQ(head.json_value()["status"], 200);
  // The body is asked for only after the transfer has ended.
  wait_until_ended(rid);
  const auto body = h.call("fetch_read_body", {{"rid", rid}});
  EXPECT_FALSE(body.ok);
  EXPECT_NE(body.error(), "invalid request id " + rid.dump());
  EXPECT_NE(body.error().find("error sending request for url"), std::string::npos) << body.error();
  // Its failure was answered: the request is gone.
  EXPECT_EQ(h.call("fetch_read_body", {{"rid", rid}}).error(), "invalid request id " + rid.dump());
}

TEST_F(HttpReplies, TheHostReportsATransferAsRunningUntilItEnds) {
  EXPECT_FALSE(running(json(987654)));
  const auto rid = fetch("/bucket/slow");
  EXPECT_FALSE(running(rid)); // not sent yet
  auto download = start("fetch_to_file", {{"rid", rid}, {"path", (folder.path / "slow.bin").string()}});
  // Running once a worker has taken the transfer up.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!running(rid) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(running(rid));
  EXPECT_TRUE(h.call("fetch_cancel", {{"rid", rid}}).ok);
  EXPECT_EQ(download.first.get().json_value(), (json{{"stage", "cancelled"}, {"message", "Request cancelled"}}));
  EXPECT_FALSE(running(rid));
  EXPECT_EQ(*download.answers, 1);
}

// A cancel sent at any moment of a transfer: each call answers once, the
// request ends, and either the whole file or nothing is written.
TEST_F(HttpReplies, ACancelRacingTheAnswerLeavesOneAnswerAndNoRequest) {
  for (int round = 0; round < 60; ++round) {
    const auto target = folder.path / ("small-" + std::to_string(round) + ".bin");
    const auto rid = fetch("/bucket/small");
    auto download = start("fetch_to_file", {{"rid", rid}, {"path", target.string()}});
    // Spread the cancel over the transfer's life: before, during and after its answer.
    std::this_thread::sleep_for(std::chrono::microseconds(round * 50));
    const auto cancelled = h.call("fetch_cancel", {{"rid", rid}});
    const auto answer = download.first.get();
    if (answer.ok) {
      EXPECT_EQ(answer.json_value()["size"], 4096) << round;
      EXPECT_EQ(stdfs::file_size(target), 4096U) << round;
    } else {
      EXPECT_EQ(answer.json_value()["stage"], "cancelled") << round << " " << answer.json_value().dump();
      EXPECT_FALSE(stdfs::exists(target)) << round;
    }
    // The cancel itself answers, and once the download has answered the id is spent.
    EXPECT_TRUE(cancelled.ok || cancelled.error() == "invalid request id " + rid.dump()) << cancelled.error();
    EXPECT_FALSE(running(rid));
    EXPECT_EQ(h.call("fetch_to_file", {{"rid", rid}, {"path", target.string()}}).error(),
              "invalid request id " + rid.dump());
    EXPECT_EQ(*download.answers, 1) << round;
  }
  // No temporary file is left behind.
  for (const auto& entry : stdfs::directory_iterator(folder.path))
    EXPECT_EQ(entry.path().filename().string().rfind("small-", 0), 0U) << entry.path();
}

TEST_F(HttpReplies, ACancelRacingAFetchAnswersTheHeadAndTheBodyReadOnceEach) {
  for (int round = 0; round < 60; ++round) {
    const auto rid = fetch("/bucket/small");
    auto head = start("fetch_send", {{"rid", rid}});
    std::this_thread::sleep_for(std::chrono::microseconds(round * 50));
    h.call("fetch_cancel", {{"rid", rid}});
    const auto answer = head.first.get();
    if (answer.ok) {
      // The head came first: the body read answers the body or the cancel, never nothing.
      const auto body = h.call("fetch_read_body", {{"rid", rid}});
      EXPECT_TRUE(body.ok ? body.raw().size() == 4096
                          : body.error() == "Request cancelled" || body.error() == "invalid request id " + rid.dump())
          << round << " " << body.error();
    } else {
      EXPECT_EQ(answer.error(), "Request cancelled") << round;
    }
    EXPECT_FALSE(running(rid));
    EXPECT_EQ(*head.answers, 1) << round;
  }
}

} // namespace
