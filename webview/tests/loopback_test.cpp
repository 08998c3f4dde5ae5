// The loopback endpoint over real HTTP on 127.0.0.1: media with ranges within
// the scope, the secret, CORS for the application's origin only, the binary
// command path, and the gate in front (the user, the head before the body,
// the number of connections held). The main loop runs here; the clients
// (libcurl, plain sockets, a child process of another user) run beside it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>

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

// A socket connected to the endpoint's port. Reads wait at most `bound` seconds: a liveness
// bound for the test, far above any limit of the endpoint.
int open_connection(int port, int bound = 6 * gtk::connection_gate::head_time_limit_seconds) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const timeval wait{.tv_sec = bound, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ADD_FAILURE() << "connect failed";
  return fd;
}

void send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const auto n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Everything the server sends until it closes the connection (or the bound runs out).
std::string read_to_end(int fd) {
  std::string out;
  std::array<char, 4096> buffer{};
  for (ssize_t n = 0; (n = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0;)
    out.append(buffer.data(), static_cast<std::size_t>(n));
  return out;
}

// Sends `request` on a new connection, ends the sending side (no body follows) and answers what
// came back.
std::string exchange(int port, const std::string& request) {
  const int fd = open_connection(port);
  send_all(fd, request);
  ::shutdown(fd, SHUT_WR);
  auto answer = read_to_end(fd);
  ::close(fd);
  return answer;
}

// Whether the server closes the connection (or resets it: it leaves the head unread) without a
// byte of answer.
bool ends_unanswered(int fd) {
  char byte = 0;
  const auto n = ::recv(fd, &byte, 1, 0);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

std::string status_line(const std::string& answer) {
  return answer.substr(0, answer.find("\r\n"));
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

  // Runs `work` on a worker while this thread runs the main loop.
  template <class F> static auto beside_the_loop(F work) {
    auto result = std::async(std::launch::async, std::move(work));
    while (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
      g_main_context_iteration(nullptr, FALSE);
    return result.get();
  }
  response fetch(const std::string& method, const std::string& url, std::vector<std::string> headers = {},
                 const std::string& body = {}) {
    return beside_the_loop([=] { return http(method, url, headers, body); });
  }
  [[nodiscard]] int port() const { return std::stoi(server->origin().substr(server->origin().rfind(':') + 1)); }
  [[nodiscard]] std::string secret() const { return base.substr(server->origin().size() + 1); }
  // A plain GET of the test video, as a client sends it.
  [[nodiscard]] std::string media_request() const {
    char* escaped = g_uri_escape_string((home / "videos" / "clip one.webm").c_str(), nullptr, FALSE);
    std::string request = "GET /" + secret() + "/media/" + escaped + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    g_free(escaped);
    return request;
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

// Another user's process reaches the port, the secret in hand: it is never answered, while the
// app's own user is.
TEST_F(Loopback, ServesOnlyTheAppsOwnUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a process of another user needs root";
  const auto request = media_request();
  EXPECT_EQ(status_line(beside_the_loop([&] { return exchange(port(), request); })), "HTTP/1.1 200 OK");

  const struct {
    const char* who;
    uid_t uid;
  } others[] = {{"nobody", 65534}, {"a user without a name", 54321}};
  for (const auto& other : others) {
    int answer[2];
    ASSERT_EQ(::pipe(answer), 0);
    std::array<char, 512> received{};
    const int server_port = port();
    const pid_t child = ::fork();
    if (child == 0) {
      // Only system calls from here on: the parent has threads.
      ::close(answer[0]);
      if (::setgid(other.uid) != 0 || ::setuid(other.uid) != 0) ::_exit(2);
      const int fd = open_connection(server_port);
      send_all(fd, request);
      const auto n = ::recv(fd, received.data(), received.size(), 0);
      if (n > 0 && ::write(answer[1], received.data(), static_cast<std::size_t>(n)) != n) ::_exit(3);
      ::_exit(0);
    }
    ::close(answer[1]);
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0)
      g_main_context_iteration(nullptr, FALSE);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << other.who;
    const auto n = ::read(answer[0], received.data(), received.size());
    ::close(answer[0]);
    EXPECT_EQ(n, 0) << other.who << " was answered: " << std::string(received.data(), std::max<ssize_t>(n, 0));
  }
}

// Method, secret and length are judged on the head alone: each answer below comes although no
// byte of a body is ever sent. The largest body taken is still taken whole.
TEST_F(Loopback, JudgesTheHeadBeforeReadingAnyBody) {
  const auto over = std::to_string(gtk::loopback_server::max_body_size + 1);
  const std::string ipc = "/" + secret() + "/ipc/echo";
  const std::string app = "Host: 127.0.0.1\r\nOrigin: app://localhost\r\n";
  const struct {
    std::string request;
    const char* status;
  } cases[] = {
      {"POST /wrong/ipc/echo HTTP/1.1\r\n" + app + "Content-Length: 1073741824\r\n\r\n", "HTTP/1.1 404 Not Found"},
      {"POST " + ipc + " HTTP/1.1\r\n" + app + "Content-Length: 1073741824\r\n\r\n",
       "HTTP/1.1 413 Request Entity Too Large"},
      {"POST " + ipc + " HTTP/1.1\r\n" + app + "Content-Length: " + over + "\r\n\r\n",
       "HTTP/1.1 413 Request Entity Too Large"},
      {"POST " + ipc + " HTTP/1.1\r\n" + app + "Transfer-Encoding: chunked\r\n\r\n", "HTTP/1.1 411 Length Required"},
      {"PUT " + ipc + " HTTP/1.1\r\n" + app + "Content-Length: 1048576\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
      {"GET " + ipc + " HTTP/1.1\r\n" + app + "Content-Length: 1048576\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET " + ipc + " HTTP/1.1\r\n" + app + "X-Long: " + std::string(gtk::connection_gate::max_head_size, 'x') +
           "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(status_line(beside_the_loop([&] { return exchange(port(), c.request); })), c.status)
        << c.request.substr(0, 80);

  std::string largest(gtk::loopback_server::max_body_size, 'a');
  largest.back() = 'z';
  const auto echoed = fetch("POST", base + "/ipc/echo", {"Origin: app://localhost"}, largest);
  EXPECT_EQ(echoed.status, 200);
  EXPECT_EQ(echoed.body.size(), largest.size());
  EXPECT_EQ(echoed.body.front(), 'z');
}

// Connections that never finish a request head have a budget of their own: with it full, the
// oldest is closed for each newcomer, so a request still gets its answer; every silent one ends
// unanswered (made room for, or at the head's time limit). After many served requests there is
// room again.
TEST_F(Loopback, SilentConnectionsMakeRoomForNewOnesAndAreClosed) {
  const auto silent = beside_the_loop([port = port()] {
    std::vector<int> opened;
    for (std::size_t i = 0; i < gtk::connection_gate::max_waiting + 4; ++i) {
      opened.push_back(open_connection(port));
      send_all(opened.back(), "GET /");
    }
    return opened;
  });
  const auto request = media_request();
  EXPECT_EQ(status_line(beside_the_loop([&] { return exchange(port(), request); })), "HTTP/1.1 200 OK");
  const auto closed = beside_the_loop([&] { return std::count_if(silent.begin(), silent.end(), ends_unanswered); });
  EXPECT_EQ(static_cast<std::size_t>(closed), silent.size());
  for (const int fd : silent)
    ::close(fd);
  for (std::size_t i = 0; i < 2 * gtk::connection_gate::max_connections; ++i)
    ASSERT_EQ(status_line(beside_the_loop([&] { return exchange(port(), request); })), "HTTP/1.1 200 OK") << i;
}

// An admitted connection has deadlines: a body that never arrives whole ends its connection
// unanswered, and an answer that no one reads is cut off, short of its length.
TEST_F(Loopback, ABodyThatNeverArrivesAndAnAnswerNoOneReadsEndTheirConnections) {
  const std::size_t large = std::size_t{48} << 20; // beyond what the sockets' buffers hold
  {
    std::ofstream out(home / "videos" / "large.webm", std::ios::binary);
    const std::string piece(std::size_t{1} << 20, 'v');
    for (std::size_t i = 0; i < (large >> 20); ++i)
      out << piece;
  }
  server.reset();
  auto started = gtk::loopback_server::start({.media_scope = {.allow = {{.path = "$HOME/**", .url = {}}}, .deny = {}},
                                              .dirs = dirs,
                                              .grants = nullptr,
                                              .app_origin = "app://localhost",
                                              .body_time_limit_seconds = 1,
                                              .answer_stall_seconds = 1});
  ASSERT_TRUE(started) << started.error();
  server = std::move(*started);
  base = server->register_window([](invocation call) { call.reply.resolve(nullptr); });

  const std::string post = "POST /" + secret() +
                           "/ipc/echo HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: app://localhost\r\n" +
                           "Content-Length: 100\r\n\r\nten bytes.";
  EXPECT_TRUE(beside_the_loop([&] {
    const int fd = open_connection(port());
    send_all(fd, post);
    const bool ended = ends_unanswered(fd);
    ::close(fd);
    return ended;
  }));

  char* escaped = g_uri_escape_string((home / "videos" / "large.webm").c_str(), nullptr, FALSE);
  const std::string get = "GET /" + secret() + "/media/" + escaped + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  g_free(escaped);
  const auto received = beside_the_loop([&] {
    const int fd = open_connection(port());
    const int small = 64 << 10;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    send_all(fd, get);
    std::this_thread::sleep_for(std::chrono::seconds(4)); // reading nothing, well past the stall bound
    const auto answer = read_to_end(fd);
    ::close(fd);
    return answer;
  });
  EXPECT_EQ(status_line(received), "HTTP/1.1 200 OK");
  EXPECT_LT(received.size(), large);
}

// Processes of another user that connect and close in a loop take nothing from the app's own
// requests: each is answered, on a connection the kernel does not drop (one SYN retry at most,
// where a full listen queue would drop the SYN again and again).
TEST_F(Loopback, AFloodOfAnotherUsersConnectionsLeavesTheAppsRequestsAnswered) {
  if (::geteuid() != 0) GTEST_SKIP() << "making processes of another user needs root";
  const int server_port = port();
  std::vector<pid_t> flooders;
  for (int i = 0; i < 3; ++i) {
    const pid_t child = ::fork();
    if (child == 0) {
      // Only system calls from here on: the parent has threads.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<std::uint16_t>(server_port));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      for (;;) {
        // Not waiting for the handshake: as many connections as the kernel takes.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        // In progress or refused alike: the connection is closed at once.
        (void)::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::close(fd);
      }
    }
    flooders.push_back(child);
  }
  const auto request = media_request();
  std::vector<std::string> answers = beside_the_loop([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the flood under way
    std::vector<std::string> out;
    for (int i = 0; i < 20; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const int one_retry = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_SYNCNT, &one_retry, sizeof one_retry);
      const timeval wait{.tv_sec = 30, .tv_usec = 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<std::uint16_t>(server_port));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        out.push_back(std::string("connect: ") + std::strerror(errno));
      } else {
        send_all(fd, request);
        ::shutdown(fd, SHUT_WR);
        out.push_back(status_line(read_to_end(fd)));
      }
      ::close(fd);
    }
    return out;
  });
  for (const pid_t child : flooders) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  for (std::size_t i = 0; i < answers.size(); ++i)
    EXPECT_EQ(answers[i], "HTTP/1.1 200 OK") << "request " << i;
}
