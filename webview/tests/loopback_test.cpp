// The loopback endpoint over real HTTP on 127.0.0.1: media with ranges within
// the scope, the secret, CORS for the application's origin only, and the
// binary command path. The main loop runs here; the client is libcurl on a
// worker thread.
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <unistd.h>

#include <curl/curl.h>
#include <glib.h>
#include <gtest/gtest.h>

#include "loopback.hpp"

namespace fs = std::filesystem;
using namespace webview;

namespace {

struct response {
  long status = 0;
  std::map<std::string, std::string> headers; // lower-case names
  std::string body;
};

response http(const std::string& method, const std::string& url, std::vector<std::string> headers = {},
              const std::string& body = {}) {
  response out;
  CURL* curl = curl_easy_init();
  curl_slist* list = nullptr;
  for (const auto& h : headers)
    list = curl_slist_append(list, h.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  if (method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  } else if (method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* d) {
        static_cast<std::string*>(d)->append(p, s * n);
        return s * n;
      });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out.body);
  curl_easy_setopt(
      curl, CURLOPT_HEADERFUNCTION, +[](char* p, size_t s, size_t n, void* d) {
        std::string line(p, s * n);
        if (auto colon = line.find(':'); colon != std::string::npos) {
          std::string name = line.substr(0, colon);
          for (auto& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          auto value = line.substr(colon + 1);
          value.erase(0, value.find_first_not_of(' '));
          value.erase(value.find_last_not_of("\r\n") + 1);
          (*static_cast<std::map<std::string, std::string>*>(d))[name] = value;
        }
        return s * n;
      });
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &out.headers);
  curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return out;
}

class Loopback : public ::testing::Test {
protected:
  void SetUp() override {
    home = fs::temp_directory_path() / ("loopback-test-" + std::to_string(::getpid()));
    fs::create_directories(home / "videos");
    std::ofstream out(home / "videos" / "clip one.webm", std::ios::binary);
    for (int i = 0; i < 1000; ++i)
      content.push_back(static_cast<char>(i % 251));
    out << content;
    out.close();
    dirs.home = home.string();
    auto started = gtk::loopback_server::start({.media_scope = {.allow = {{.path = "$HOME/**", .url = {}}}, .deny = {}},
                                                .dirs = dirs,
                                                .app_origin = "app://localhost"});
    ASSERT_TRUE(started) << started.error();
    server = std::move(*started);
    base = server->register_window([this](invocation call) {
      if (call.command == "echo") {
        bytes reversed(call.body->span().rbegin(), call.body->span().rend());
        call.reply.resolve_bytes(std::move(reversed));
      } else if (call.command == "args") {
        call.reply.resolve(call.args);
      } else if (call.command == "later") {
        parked = std::move(call.reply);
      } else {
        call.reply.reject(json("Command " + call.command + " not found"));
      }
    });
  }
  void TearDown() override { fs::remove_all(home); }

  // Runs the request on a worker while this thread runs the main loop.
  response fetch(const std::string& method, const std::string& url, std::vector<std::string> headers = {},
                 const std::string& body = {}) {
    auto result = std::async(std::launch::async, http, method, url, headers, body);
    while (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
      g_main_context_iteration(nullptr, FALSE);
    return result.get();
  }
  std::string media(const fs::path& p) {
    char* escaped = g_uri_escape_string(p.c_str(), nullptr, FALSE);
    std::string url = base + "/media/" + escaped;
    g_free(escaped);
    return url;
  }

  fs::path home;
  std::string content;
  app_directories dirs;
  std::unique_ptr<gtk::loopback_server> server;
  std::string base;
  std::optional<reply> parked;
};

} // namespace

TEST_F(Loopback, ServesMediaWithRangesAndHead) {
  const auto url = media(home / "videos" / "clip one.webm");
  auto whole = fetch("GET", url);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, content);
  EXPECT_EQ(whole.headers["content-type"], "video/webm");
  EXPECT_EQ(whole.headers["accept-ranges"], "bytes");

  auto part = fetch("GET", url, {"Range: bytes=10-19"});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, content.substr(10, 10));
  EXPECT_EQ(part.headers["content-range"], "bytes 10-19/1000");

  auto tail = fetch("GET", url, {"Range: bytes=-5"});
  EXPECT_EQ(tail.status, 206);
  EXPECT_EQ(tail.body, content.substr(995));

  auto beyond = fetch("GET", url, {"Range: bytes=5000-"});
  EXPECT_EQ(beyond.status, 416);
  EXPECT_EQ(beyond.headers["content-range"], "bytes */1000");

  auto head = fetch("HEAD", url);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers["content-length"], "1000");
  EXPECT_TRUE(head.body.empty());
}

TEST_F(Loopback, RefusesWithoutTheSecretOrOutsideTheScope) {
  auto outside = fetch("GET", media("/etc/hostname"));
  EXPECT_EQ(outside.status, 403);
  EXPECT_EQ(outside.body, "forbidden path: /etc/hostname");
  auto escape = fetch("GET", media(home / "videos" / ".." / ".." / "etc" / "hostname"));
  EXPECT_TRUE(escape.status == 403 || escape.status == 400) << escape.status; // refused, by us or by the HTTP layer
  EXPECT_TRUE(escape.body.empty() || escape.body.rfind("forbidden path: ", 0) == 0) << escape.body;
  EXPECT_EQ(fetch("GET", media(home / "videos" / "missing.webm")).status, 404);

  const auto origin = server->origin();
  const auto secret = base.substr(origin.size() + 1);
  for (const auto& url : {origin + "/media/x", origin + "/" + std::string(secret.size(), '0') + "/media/x",
                          origin + "/" + secret.substr(0, secret.size() - 1) + "/media/x", origin + "/"}) {
    auto r = fetch("GET", url);
    EXPECT_EQ(r.status, 404) << url;
    EXPECT_TRUE(r.body.empty()) << url;
  }
  EXPECT_EQ(origin.rfind("http://127.0.0.1:", 0), 0U);
}

TEST_F(Loopback, CorsOnlyForTheApplicationOrigin) {
  const auto url = media(home / "videos" / "clip one.webm");
  EXPECT_EQ(fetch("GET", url, {"Origin: app://localhost"}).headers["access-control-allow-origin"], "app://localhost");
  EXPECT_FALSE(fetch("GET", url, {"Origin: http://evil.example"}).headers.contains("access-control-allow-origin"));
  auto preflight = fetch("OPTIONS", base + "/ipc/echo", {"Origin: app://localhost"});
  EXPECT_EQ(preflight.status, 204);
  EXPECT_EQ(preflight.headers["access-control-allow-origin"], "app://localhost");
}

TEST_F(Loopback, BinaryCommandsFromTheApplicationOriginOnly) {
  const std::vector<std::string> app = {"Origin: app://localhost"};
  auto echoed = fetch("POST", base + "/ipc/echo", app, std::string("abc\0def", 7));
  EXPECT_EQ(echoed.status, 200);
  EXPECT_EQ(echoed.body, std::string("fed\0cba", 7));
  EXPECT_EQ(echoed.headers["content-type"], "application/octet-stream");

  auto args = fetch("POST", base + "/ipc/args",
                    {"Origin: app://localhost", "X-Invoke-Args: %7B%22path%22%3A%22%2Fa%20b%22%7D"});
  EXPECT_EQ(args.status, 200);
  EXPECT_EQ(json::parse(args.body), (json{{"path", "/a b"}}));

  auto refused = fetch("POST", base + "/ipc/nothing", app);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(json::parse(refused.body), "Command nothing not found");

  EXPECT_EQ(fetch("POST", base + "/ipc/echo", {}, "x").status, 403);
  EXPECT_EQ(fetch("POST", base + "/ipc/echo", {"Origin: http://evil.example"}, "x").status, 403);
  EXPECT_EQ(fetch("POST", base + "/ipc/args", {"Origin: app://localhost", "X-Invoke-Args: %5B1%5D"}).status, 400);
}

TEST_F(Loopback, AnAnswerAfterTheServerIsGoneGoesNowhere) {
  auto pending = std::async(std::launch::async, http, "POST", base + "/ipc/later",
                            std::vector<std::string>{"Origin: app://localhost"}, std::string());
  while (!parked)
    g_main_context_iteration(nullptr, FALSE);
  server.reset();
  parked->resolve(json("too late"));
  for (int i = 0; i < 20; ++i)
    g_main_context_iteration(nullptr, FALSE);
  EXPECT_NE(pending.get().status, 200);
}
