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

#include "file_bytes.hpp"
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
                                                .grants = nullptr,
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

namespace {

// A GET whose first received bytes shrink the served file to `shrink_to`: the curl result and
// the body that arrived.
std::pair<CURLcode, std::size_t> fetch_while_shrinking(const std::string& url, const std::string& range,
                                                       const fs::path& file, std::uintmax_t shrink_to) {
  struct progress {
    const fs::path* file;
    std::uintmax_t shrink_to;
    bool shrunk = false;
    std::size_t received = 0;
  } state{&file, shrink_to};
  CURL* curl = curl_easy_init();
  curl_slist* list = range.empty() ? nullptr : curl_slist_append(nullptr, ("Range: " + range).c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t s, size_t n, void* d) {
        auto* p = static_cast<progress*>(d);
        if (!p->shrunk) fs::resize_file(*p->file, p->shrink_to);
        p->shrunk = true;
        p->received += s * n;
        return s * n;
      });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
  const auto code = curl_easy_perform(curl);
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return {code, state.received};
}

constexpr std::uintmax_t large = std::uintmax_t{64} << 20;

} // namespace

// A file the page truncates while it is being sent (it may: "plugin:fs|truncate") ends the
// answer early; the process stays up and goes on serving.
TEST_F(Loopback, AFileThatShrinksWhileItIsServedEndsTheAnswerEarly) {
  const auto video = home / "videos" / "long.webm";
  const struct {
    const char* range;
    std::uintmax_t shrink_to;
    std::uintmax_t served; // bytes the answer announced
  } cases[] = {
      {"", 1 << 20, large},
      {"bytes=8388608-", 4 << 20, large - (8 << 20)},
  };
  for (const auto& c : cases) {
    { std::ofstream(video, std::ios::binary).close(); }
    fs::resize_file(video, large);
    auto result = std::async(std::launch::async, fetch_while_shrinking, media(video), c.range, video, c.shrink_to);
    while (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
      g_main_context_iteration(nullptr, FALSE);
    const auto [code, received] = result.get();
    EXPECT_EQ(code, CURLE_PARTIAL_FILE) << c.range << ": " << curl_easy_strerror(code);
    EXPECT_LT(received, c.served) << c.range;
  }
  EXPECT_EQ(fetch("GET", media(home / "videos" / "clip one.webm")).body, content);
}

// The asset scheme's stream: the requested bytes, read from the file as WebKit asks; a file that
// shrinks meanwhile ends the stream instead of faulting.
TEST(AssetStream, ReadsTheRangeFromTheFileAndEndsEarlyWhenItShrinks) {
  const auto folder = fs::temp_directory_path() / ("asset-stream-test-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const auto file = folder / "photo.jpg";
  std::string content(std::size_t{4} << 20, '\0');
  for (std::size_t i = 0; i < content.size(); ++i)
    content[i] = static_cast<char>(i % 253);
  const webview::scope allowed{.allow = {{.path = folder.string() + "/*", .url = {}}}, .deny = {}};
  const struct {
    const char* range;
    bool shrink;
    int status;
    std::string expected; // what the stream gives
  } cases[] = {
      {"", false, 200, content},
      {"bytes=10-19", false, 206, content.substr(10, 10)},
      {"bytes=1048576-", false, 206, content.substr(1 << 20)},
      {"", true, 200, content.substr(0, 65536)},
      {"bytes=1048576-", true, 206, content.substr(1 << 20, 65536)},
  };
  for (const auto& c : cases) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
    auto answer = gtk::read_local_file(allowed, {}, file.string(), c.range);
    ASSERT_EQ(answer.status, c.status) << c.range;
    EXPECT_EQ(answer.content_type, "image/jpeg");
    auto stream = gtk::slice_stream(std::move(answer.body));
    std::string got;
    std::string buffer(65536, '\0');
    for (;;) {
      const auto n = g_input_stream_read(stream.get(), buffer.data(), buffer.size(), nullptr, nullptr);
      ASSERT_GE(n, 0) << c.range;
      if (n == 0) break;
      got.append(buffer.data(), static_cast<std::size_t>(n));
      if (c.shrink) fs::resize_file(file, 0);
    }
    EXPECT_EQ(got, c.expected) << c.range << (c.shrink ? " (shrunk)" : "");
  }
  fs::remove_all(folder);
}
