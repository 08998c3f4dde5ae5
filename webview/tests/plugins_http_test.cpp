#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "http_request.hpp"
#include "loopback_http.hpp"
#include "paced_answer.hpp"
#include "plugins_test_support.hpp"
#include "webview/plugins/fs.hpp"
#include "webview/plugins/http.hpp"
#include "webview/runtime.hpp"

#include <asio/post.hpp>

namespace {

using webview::json;

// [[name, value], ...] as the wire carries headers.
json pairs(std::initializer_list<std::pair<const char*, const char*>> list) {
  // An array rather than an object, so header order and repeated names stay as given.
  json out = json::array();
  for (const auto& [k, v] : list)
    out.push_back(json::array({k, v}));
  return out;
}

// A loopback server; records every request path it receives.
class loopback_server {
public:
  // Every route and setting is put in place before http_.start(), the last step, so nothing is
  // served half set up.
  loopback_server() {
    auto& server = http_.server;
    // Runs before routing. It logs the path, which excludes the query, under the lock and returns
    // Unhandled so the matching route still answers. paths() reads this log to prove that a
    // refused call never reached the network.
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      std::scoped_lock lock(mutex_);
      paths_.push_back(req.path);
      return httplib::Server::HandlerResponse::Unhandled;
    });
    // Lowercases header names so tests can look them up whatever case the client sent. A name that
    // arrives twice keeps only one value in the object. The reply carries the method, the body,
    // the "sig" query value and the headers.
    auto echo = [](const httplib::Request& req, httplib::Response& res) {
      json headers = json::object();
      for (const auto& [k, v] : req.headers) {
        std::string name = k;
        for (auto& c : name)
          c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        headers[name] = v;
      }
      res.set_content(
          json{{"method", req.method}, {"body", req.body}, {"query", req.get_param_value("sig")}, {"headers", headers}}
              .dump(),
          "application/json");
    };
    server.Get("/functions/v1/echo", echo);
    server.Post("/functions/v1/echo", echo);
    // 8 MiB of non-text bytes, to show a large binary body arrives unchanged.
    server.Get("/functions/v1/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(big_body(), "application/octet-stream");
    });
    // A 404 with a JSON body: error statuses are answers, not failures.
    server.Get("/functions/v1/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content(R"({"error":"Object not found"})", "application/json");
    });
    // A relative redirect that stays in scope. set_redirect's default status is 302, which the
    // maxRedirections = 0 case sees unchanged.
    server.Get("/functions/v1/redirect-in", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/functions/v1/echo?sig=after-redirect");
    });
    // An absolute redirect to /rest/v1/cases, which no scope rule allows.
    server.Get("/functions/v1/redirect-out", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(origin() + "/rest/v1/cases");
    });
    // Same port under the name localhost, so a different origin that the second scope rule still
    // allows. The 307 keeps the method.
    server.Get("/functions/v1/redirect-other-origin", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("http://localhost:" + std::to_string(port()) + "/functions/v1/echo", 307);
    });
    // A 303 after a POST, which the client must follow as a GET without a body.
    server.Post("/functions/v1/see-other",
                [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/functions/v1/echo", 303); });
    // Redirects to itself, so following only ends at the client's redirect limit.
    server.Get("/functions/v1/loop",
               [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/functions/v1/loop"); });
    // Plain slow chunks; CancelEndsAWaitingBodyRead cancels a body read on this route.
    server.Get("/functions/v1/slow", plugins_test::answer_slow_chunks);
    // Counts itself under the lock and wakes wait_for_hanging, then blocks this server thread
    // until release_hanging. released_ is never reset, so every later hang answers at once.
    server.Get("/functions/v1/hang", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mutex_);
      ++hanging_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_; });
      res.set_content("late", "text/plain");
    });
    // "?size=N": N bytes, with their Content-Length.
    server.Get("/functions/v1/sized", [](const httplib::Request& req, httplib::Response& res) {
      // Content-Length is `size`. The provider is called repeatedly and writes at most 64 KiB of
      // 'z' each time. For example, size 67108865 takes 1025 calls, the last one writing a single
      // byte.
      const auto size = std::stoull(req.get_param_value("size"));
      res.set_content_provider(size, "application/octet-stream",
                               [](std::size_t, std::size_t length, httplib::DataSink& sink) {
                                 const std::string piece(std::min<std::size_t>(length, 1 << 16), 'z');
                                 return sink.write(piece.data(), piece.size());
                               });
    });
    // One chunk of the body, then nothing until released.
    server.Get("/functions/v1/stall", [this](const httplib::Request&, httplib::Response& res) {
      // The first call, at offset 0, writes the 5 bytes "chunk", so the head and some body arrive.
      // The next call, at offset 5, waits for release and then ends the body.
      res.set_chunked_content_provider("application/octet-stream", [this](std::size_t offset, httplib::DataSink& sink) {
        if (offset == 0) return sink.write("chunk", 5);
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return released_; });
        sink.done();
        return true;
      });
    });
    // One byte every 400 ms, 25 in all.
    server.Get("/functions/v1/drip",
               webview::testing::paced_answer(
                   {.total = 25, .piece = 1, .interval = std::chrono::milliseconds(400), .fill = 'd'}));
    // A slow but real link: 10 kB every 100 ms (100 kB/s), 300 kB in all.
    server.Get(
        "/functions/v1/slow-link",
        webview::testing::paced_answer(
            {.total = slow_link_size, .piece = 10'000, .interval = std::chrono::milliseconds(100), .fill = 'l'}));
    // Redirects whose targets carry a signature in their query.
    server.Get("/functions/v1/signed-out-of-scope", [](const httplib::Request&, httplib::Response& res) {
      // The hop's query carries "secret", and these routes show that no error text repeats a
      // query.
      res.set_redirect("/rest/v1/cases?sig=hop-secret");
    });
    server.Get("/functions/v1/signed-to-nowhere", [](const httplib::Request&, httplib::Response& res) {
      // Port 1 on loopback, which the tests treat as a server that is gone, so the hop fails in
      // transport.
      res.set_redirect("http://127.0.0.1:1/functions/v1/x?sig=hop-secret");
    });
    // Leads into the trickle, so the pace failure happens on a redirected hop.
    server.Get("/functions/v1/signed-to-drip", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/functions/v1/drip?sig=hop-secret");
    });
    // Must never be requested. Tests check the path log for it.
    server.Get("/rest/v1/cases",
               [](const httplib::Request&, httplib::Response& res) { res.set_content("[]", "application/json"); });
    // Enough threads to hold every hung request of a test open at once.
    server.new_task_queue = [] { return new httplib::ThreadPool(64); };
    // Every answer closes its connection, so that stopping the server waits for no idle one.
    server.set_keep_alive_max_count(1);
    // Start comes last, after routes, pool and keep-alive settings.
    http_.start();
  }
  // Releases blocked hang and stall handlers first, so that stopping the server does not wait on
  // threads that would never return.
  ~loopback_server() {
    release_hanging();
    http_.stop();
  }
  [[nodiscard]] std::string origin() const { return http_.origin(); }
  [[nodiscard]] int port() const { return http_.port(); }
  // Waits until `count` requests hang in /functions/v1/hang; false after a generous bound.
  bool wait_for_hanging(std::size_t count) {
    // wait_for with a predicate returns the predicate's value, so false means fewer than `count`
    // arrived within 30 s.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return hanging_ >= count; });
  }
  void release_hanging() {
    std::scoped_lock lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // Returns a copy taken under the lock, so the caller can iterate while handlers keep logging.
  std::vector<std::string> paths() {
    std::scoped_lock lock(mutex_);
    return paths_;
  }
  // At 10 000 bytes per 100 ms, these 300 000 bytes take about 3 seconds.
  static constexpr std::size_t slow_link_size = 300'000;
  static std::string big_body() {
    // 8 << 20 is 8 388 608 bytes. Byte i is (i*31)>>3 cut to a char, for example i=1 gives 3 and
    // i=8 gives 31. The same call always yields the same bytes, so a test can compare against a
    // second call.
    std::string body(8 << 20, '\0');
    for (std::size_t i = 0; i < body.size(); ++i)
      body[i] = static_cast<char>((i * 31) >> 3);
    return body;
  }

private:
  plugins_test::loopback_http http_;
  // Guards hanging_, released_ and paths_. changed_ signals both a new hung arrival and the
  // release.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t hanging_ = 0;
  bool released_ = false;
  std::vector<std::string> paths_;
};

// Each test builds its own server and harness, so path logs and request ids never carry over
// between tests.
class HttpPlugin : public ::testing::Test {
protected:
  // Two URL rules: the server's origin and the same port under localhost, which the cross-origin
  // redirect needs.
  void SetUp() override {
    h.scope.allow = {{.path = {}, .url = server.origin() + "/functions/v1/*"},
                     {.path = {}, .url = "http://localhost:" + std::to_string(server.port()) + "/functions/v1/*"}};
  }
  // Empty headers and null data are the defaults; tests overwrite fields of the returned object.
  json config(const std::string& url, const std::string& method = "GET") {
    return {{"clientConfig", {{"method", method}, {"url", url}, {"headers", json::array()}, {"data", nullptr}}}};
  }
  // fetch + fetch_send; the head answer or the error.
  plugins_test::answer send(json args) {
    // A failed fetch is returned as it is, so callers check scope and argument errors the same way
    // as transport errors.
    auto rid = h.call("fetch", std::move(args));
    if (!rid.ok) return rid;
    return h.call("fetch_send", {{"rid", rid.json_value()}});
  }
  std::string text_body(const json& head) {
    // Reading the body uses up the request id, as BinaryBodyAndErrorStatusesPassThrough shows, so
    // call this once per head.
    auto body = h.call("fetch_read_body", {{"rid", head["rid"]}});
    EXPECT_TRUE(body.ok) << body.error();
    auto raw = body.raw();
    // The raw bytes are copied into a std::string; NUL bytes survive because the length is passed
    // explicitly.
    return {reinterpret_cast<const char*>(raw.data()), raw.size()};
  }

  // Declared before h, so h is destroyed first and the server, whose destructor releases hung
  // handlers, last.
  loopback_server server;
  plugins_test::harness h{.plugin = webview::plugins::http(), .scope = {}, .dirs = {}, .host = {}, .pump = {}};
};

TEST_F(HttpPlugin, HeadersThatFrameTheRequestOrSpeakForTheClientAreRefused) {
  // A body that is a second request: with "Content-Length: 0" a server would read two.
  const std::string smuggled = "GET /rest/v1/cases HTTP/1.1\r\nHost: x\r\n\r\n";
  // Headers that frame the message or speak for the client or its connection. The lowercase
  // content-length shows the check ignores case.
  const std::pair<const char*, const char*> refused[] = {
      {"Content-Length", "0"},
      {"content-length", "0"},
      {"Transfer-Encoding", "chunked"},
      {"Host", "evil.test"},
      {"Connection", "close"},
      {"Keep-Alive", "timeout=5"},
      {"Expect", "100-continue"},
      {"TE", "trailers"},
      {"Trailer", "X-A"},
      {"Upgrade", "websocket"},
      {"Proxy-Authorization", "Basic eDp5"},
      {"Proxy-Connection", "keep-alive"},
      {"Sec-Fetch-Site", "same-origin"},
      {"Cookie", "a=b"},
      {"Origin", "http://evil.test"},
      {"Referer", "http://evil.test/"},
      {"Accept-Encoding", "gzip"},
      {"Accept-Charset", "utf-8"},
      {"Access-Control-Request-Method", "PUT"},
      {"Access-Control-Request-Headers", "x-a"},
      {"Cookie2", "a"},
      {"Date", "Thu, 01 Jan 1970 00:00:00 GMT"},
      {"DNT", "1"},
      {"Set-Cookie", "a=b"},
      {"Via", "1.1 proxy"},
      {"X-HTTP-Method-Override", "TRACE"},
      {"X-HTTP-Method", "GET, connect"},
      {"X-Method-Override", "track"},
  };
  // Each refused header is paired with an allowed apikey header and a body that is itself a
  // request. The refusal must name the header as the page wrote it.
  for (const auto& [name, value] : refused) {
    auto args = config(server.origin() + "/functions/v1/echo", "POST");
    args["clientConfig"]["headers"] = pairs({{"apikey", "k"}, {name, value}});
    args["clientConfig"]["data"] = smuggled;
    EXPECT_EQ(h.call("fetch", args).error(), std::string("invalid args `clientConfig.headers` for command `fetch`: "
                                                         "header \"") +
                                                 name + "\" may not be set by the page")
        << name;
  }
  // Every refusal happened inside fetch, so the server saw nothing.
  EXPECT_TRUE(server.paths().empty());

  // Headers the page may set still arrive as given.
  auto args = config(server.origin() + "/functions/v1/echo", "POST");
  // X-HTTP-Method-Override with TRACE is refused above but PUT passes here, so the check looks at
  // the value as well as the name.
  args["clientConfig"]["headers"] = pairs({{"X-HTTP-Method-Override", "PUT"}, {"X-Client-Info", "supabase-js/2"}});
  auto head = send(args);
  ASSERT_TRUE(head.ok) << head.error();
  auto echo = json::parse(text_body(head.json_value()));
  EXPECT_EQ(echo["headers"]["x-http-method-override"], "PUT");
  EXPECT_EQ(echo["headers"]["x-client-info"], "supabase-js/2");
  // The client adds no Expect header on its own to this POST.
  EXPECT_FALSE(echo["headers"].contains("expect"));
}

TEST_F(HttpPlugin, AnAnswerLargerThanTheFetchLimitFailsInWords) {
  const auto limit = webview::plugins::fetch_body_limit;
  // Exactly the limit reads whole.
  auto head = send(config(server.origin() + "/functions/v1/sized?size=" + std::to_string(limit)));
  ASSERT_TRUE(head.ok) << head.error();
  auto body = h.call("fetch_read_body", {{"rid", head.json_value()["rid"]}});
  ASSERT_TRUE(body.ok) << body.error();
  EXPECT_EQ(body.raw().size(), limit);

  // One byte more still answers its head; the size failure comes only at the body read. The text
  // gives the limit as 67108864 bytes.
  auto over = send(config(server.origin() + "/functions/v1/sized?size=" + std::to_string(limit + 1)));
  ASSERT_TRUE(over.ok) << over.error();
  EXPECT_EQ(h.call("fetch_read_body", {{"rid", over.json_value()["rid"]}}).error(),
            "error reading the response body: it is larger than 67108864 bytes (64 MiB), the most fetch holds");
}

TEST_F(HttpPlugin, ATransferThatStallsFailsAndSaysSo) {
  // A harness whose stall window is 1 second. It shares h's scope but has its own request ids.
  const plugins_test::harness quick{.plugin = webview::plugins::http({.pace = {.stall_seconds = 1}}),
                                    .scope = h.scope,
                                    .dirs = {},
                                    .host = {},
                                    .pump = {}};
  // Silent before the answer's head, and after the first chunk of its body.
  const std::string before = server.origin() + "/functions/v1/hang";
  auto rid = quick.call("fetch", config(before));
  ASSERT_TRUE(rid.ok) << rid.error();
  // /hang never sends a head, so fetch_send itself fails after 1 silent second.
  EXPECT_EQ(quick.call("fetch_send", {{"rid", rid.json_value()}}).error(),
            "error sending request for url (" + before + "): the transfer stalled: nothing arrived for 1 second");

  const std::string during = server.origin() + "/functions/v1/stall";
  rid = quick.call("fetch", config(during));
  ASSERT_TRUE(rid.ok) << rid.error();
  // /stall sends its head and the first chunk, so the head succeeds and the stall surfaces in the
  // body read.
  auto head = quick.call("fetch_send", {{"rid", rid.json_value()}});
  ASSERT_TRUE(head.ok) << head.error();
  EXPECT_EQ(quick.call("fetch_read_body", {{"rid", rid.json_value()}}).error(),
            "error sending request for url (" + during + "): the transfer stalled: nothing arrived for 1 second");
}

// The pace rule over a shortened window: a trickle fails, a slow but real link does not.
TEST_F(HttpPlugin, ATrickleFailsThePaceAndASlowLinkKeepsIt) {
  // Only the rate window is shortened to 2 seconds.
  const plugins_test::harness paced{.plugin = webview::plugins::http({.pace = {.rate_window_seconds = 2}}),
                                    .scope = h.scope,
                                    .dirs = {},
                                    .host = {},
                                    .pump = {}};
  const std::string drip = server.origin() + "/functions/v1/drip";
  auto rid = paced.call("fetch", config(drip));
  ASSERT_TRUE(rid.ok) << rid.error();
  ASSERT_TRUE(paced.call("fetch_send", {{"rid", rid.json_value()}}).ok);
  // The drip sends 1 byte per 400 ms, about 2.5 bytes a second, well under the 1024 bytes a second
  // the message names, so 2 seconds of it fail.
  EXPECT_EQ(paced.call("fetch_read_body", {{"rid", rid.json_value()}}).error(),
            "error sending request for url (" + drip +
                "): the transfer stalled: fewer than 1024 bytes a second arrived for 2 seconds");

  rid = paced.call("fetch", config(server.origin() + "/functions/v1/slow-link"));
  ASSERT_TRUE(rid.ok) << rid.error();
  ASSERT_TRUE(paced.call("fetch_send", {{"rid", rid.json_value()}}).ok);
  // 100 000 bytes a second stays far above the rate, so all 300 000 bytes arrive.
  auto body = paced.call("fetch_read_body", {{"rid", rid.json_value()}});
  ASSERT_TRUE(body.ok) << body.error();
  EXPECT_EQ(body.raw().size(), loopback_server::slow_link_size);
}

// A trickle that keeps the rate rule still ends once the transfer has run longer than its
// bytes take at the assured rate; a slow but real link, whose allowance grows as its bytes
// arrive, passes.
TEST_F(HttpPlugin, ATrickleThatKeepsTheRateEndsAtItsDeadline) {
  // The rate rule is loosened to 1 byte a second over 60 seconds, which the drip's 2.5 bytes a
  // second keeps. Its 25 bytes are worth about 0.02 s at 1024 bytes a second, under the 1 s floor,
  // while the drip needs about 10 s. The slow link's 300 000 bytes are worth about 293 s at that
  // rate against about 3 s of transfer.
  const webview::transfer_pace lenient{.stall_seconds = 30,
                                       .min_bytes_per_second = 1,
                                       .rate_window_seconds = 60,
                                       .deadline_floor_seconds = 1,
                                       .assured_bytes_per_second = 1024};
  const plugins_test::harness paced{
      .plugin = webview::plugins::http({.pace = lenient}), .scope = h.scope, .dirs = {}, .host = {}, .pump = {}};
  const std::string drip = server.origin() + "/functions/v1/drip";
  auto rid = paced.call("fetch", config(drip));
  ASSERT_TRUE(rid.ok) << rid.error();
  ASSERT_TRUE(paced.call("fetch_send", {{"rid", rid.json_value()}}).ok);
  const auto ended = paced.call("fetch_read_body", {{"rid", rid.json_value()}});
  // Only the start of the text is fixed; the allowance it reports after "the most for" is not
  // checked.
  EXPECT_TRUE(ended.error().starts_with("error sending request for url (" + drip +
                                        "): the transfer stalled: it took longer than 1 second, the most for "))
      << ended.error();

  rid = paced.call("fetch", config(server.origin() + "/functions/v1/slow-link"));
  ASSERT_TRUE(rid.ok) << rid.error();
  ASSERT_TRUE(paced.call("fetch_send", {{"rid", rid.json_value()}}).ok);
  auto body = paced.call("fetch_read_body", {{"rid", rid.json_value()}});
  ASSERT_TRUE(body.ok) << body.error();
  EXPECT_EQ(body.raw().size(), loopback_server::slow_link_size);
}

TEST_F(HttpPlugin, ErrorTextsShowNoQueryOfAnyHop) {
  // Port 1 joins the scope so the hop to it is tried and fails in transport, not in the scope
  // check.
  h.scope.allow.push_back({.path = {}, .url = "http://127.0.0.1:1/*"});
  // Stall after 1 second and a rate window of 3 seconds keep each failing case short.
  const webview::transfer_pace quick{.stall_seconds = 1, .min_bytes_per_second = 1024, .rate_window_seconds = 3};
  const plugins_test::harness paced{
      .plugin = webview::plugins::http({.pace = quick}), .scope = h.scope, .dirs = {}, .host = {}, .pump = {}};
  const std::string o = server.origin();
  // One case per kind of failure: a scope refusal on a hop, a transport error on a hop, a pace
  // failure on a hop, and a stall on the first request.
  const std::pair<std::string, std::string> cases[] = {
      {"/functions/v1/signed-out-of-scope", "url not allowed on the configured scope: " + o + "/rest/v1/cases"},
      {"/functions/v1/signed-to-nowhere", "error sending request for url (http://127.0.0.1:1/functions/v1/x): "},
      {"/functions/v1/signed-to-drip", "error sending request for url (" + o +
                                           "/functions/v1/drip): the transfer stalled: fewer than 1024 bytes a "
                                           "second arrived for 3 seconds"},
      {"/functions/v1/hang", "error sending request for url (" + o +
                                 "/functions/v1/hang): the transfer stalled: nothing arrived for 1 second"},
  };
  plugins_test::temp_folder folder;
  // Lets fetch_to_file write into the temporary folder. Harnesses built later in the loop copy
  // this rule.
  h.scope.allow.push_back({.path = (folder.path / "**").string(), .url = {}});
  for (const auto& [path, expected] : cases) {
    // The first request's query also holds "secret", so the check below covers it as well as each
    // hop's query.
    const auto url = o + path + "?sig=first-secret";
    // A plain fetch fails in fetch_send or in the body read that follows its head.
    auto rid = paced.call("fetch", config(url));
    ASSERT_TRUE(rid.ok) << rid.error();
    auto head = paced.call("fetch_send", {{"rid", rid.json_value()}});
    // A failure after the head shows up only in the body read.
    const auto fetched = head.ok ? paced.call("fetch_read_body", {{"rid", rid.json_value()}}).error() : head.error();
    EXPECT_TRUE(fetched.starts_with(expected)) << fetched;
    EXPECT_EQ(fetched.find("secret"), std::string::npos) << fetched;

    // A download into a file answers {stage, message}.
    const plugins_test::harness download{
        .plugin = webview::plugins::http({.pace = quick}), .scope = h.scope, .dirs = {}, .host = {}, .pump = {}};
    rid = download.call("fetch", config(url));
    ASSERT_TRUE(rid.ok) << rid.error();
    auto saved = download.call("fetch_to_file", {{"rid", rid.json_value()}, {"path", (folder.path / "f").string()}});
    ASSERT_FALSE(saved.ok) << path;
    // A failed download answers an object; only its message is checked here.
    const auto message = saved.json_value()["message"].get<std::string>();
    EXPECT_EQ(message.find("secret"), std::string::npos) << message;
  }
}

TEST_F(HttpPlugin, MethodsThatTunnelOrEchoAreRefused) {
  // Lowercase spellings are refused too, and the error reports the method uppercased.
  for (const char* method : {"TRACE", "trace", "TRACK", "CONNECT", "connect"}) {
    std::string upper = method;
    for (auto& c : upper)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(h.call("fetch", config(server.origin() + "/functions/v1/echo", method)).error(),
              "invalid args `clientConfig.method` for command `fetch`: " + upper + " may not be sent by the page");
  }
  // The refusals happened in fetch, before any network use.
  EXPECT_TRUE(server.paths().empty());
  // fetch alone sends nothing, so these only show the methods pass the check.
  for (const char* method : {"GET", "PUT", "PATCH", "DELETE", "OPTIONS"})
    EXPECT_TRUE(h.call("fetch", config(server.origin() + "/functions/v1/echo", method)).ok) << method;
}

TEST_F(HttpPlugin, PostWithHeadersAndBody) {
  auto args = config(server.origin() + "/functions/v1/echo", "POST");
  args["clientConfig"]["headers"] =
      pairs({{"Authorization", "Bearer t"}, {"apikey", "k"}, {"Content-Type", "application/json"}});
  args["clientConfig"]["data"] = R"({"stored_path":"a/b.jpg"})";
  auto head = send(args);
  ASSERT_TRUE(head.ok) << head.error();
  EXPECT_EQ(head.json_value()["status"], 200);
  EXPECT_EQ(head.json_value()["statusText"], "OK");
  EXPECT_EQ(head.json_value()["url"], server.origin() + "/functions/v1/echo");
  // Head headers come as [name, value] pairs with lowercase names. A repeated content-type leaves
  // the last one's result.
  bool has_type = false;
  const json answer = head.json_value();
  for (const auto& pair : answer["headers"])
    if (pair[0] == "content-type") has_type = pair[1] == "application/json";
  EXPECT_TRUE(has_type) << answer.dump();
  auto echo = json::parse(text_body(head.json_value()));
  EXPECT_EQ(echo["method"], "POST");
  EXPECT_EQ(echo["body"], "{\"stored_path\":\"a/b.jpg\"}");
  EXPECT_EQ(echo["headers"]["authorization"], "Bearer t");
  EXPECT_EQ(echo["headers"]["apikey"], "k");
  EXPECT_EQ(echo["headers"]["content-type"], "application/json");
}

TEST_F(HttpPlugin, BinaryBodyAndErrorStatusesPassThrough) {
  auto head = send(config(server.origin() + "/functions/v1/big"));
  ASSERT_TRUE(head.ok) << head.error();
  // The 8 MiB body matches a second call of big_body() byte for byte.
  EXPECT_EQ(text_body(head.json_value()), loopback_server::big_body());
  // The body was handed over: its resource is gone.
  EXPECT_EQ(h.call("fetch_read_body", {{"rid", head.json_value()["rid"]}}).error(),
            "invalid request id " + head.json_value()["rid"].dump());

  auto missing = send(config(server.origin() + "/functions/v1/missing"));
  ASSERT_TRUE(missing.ok);
  EXPECT_EQ(missing.json_value()["status"], 404);
  EXPECT_EQ(missing.json_value()["statusText"], "Not Found");
  // A 404's body is read like any other.
  EXPECT_EQ(text_body(missing.json_value()), "{\"error\":\"Object not found\"}");
}

TEST_F(HttpPlugin, UrlsOutsideTheScopeNeverReachTheNetwork) {
  const std::string o = server.origin();
  const std::string port = std::to_string(server.port());
  // A 4000-character query that must pass the scope check and reach the server whole.
  const std::string long_query(4000, 'a');
  struct Case {
    std::string url;
    bool allowed;
  };
  // The first case is allowed. The rest are refused: traversal written plainly and
  // percent-encoded, a look-alike host, userinfo, the next port, https and file.
  const Case cases[] = {
      {o + "/functions/v1/echo?sig=" + long_query + "&X-Amz-Expires=600", true}, // a signed URL
      {o + "/rest/v1/cases", false},
      {o + "/functions/v1/../../rest/v1/cases", false},
      {o + "/functions/v1/%2e%2e/%2e%2e/rest/v1/cases", false},
      {"http://127.0.0.1.evil.test:" + port + "/functions/v1/echo", false}, // look-alike host
      {"http://user:pw@127.0.0.1:" + port + "/functions/v1/echo", false},   // userinfo
      {"http://evil.test@127.0.0.1:" + port + "/functions/v1/echo", false},
      {"http://127.0.0.1:" + std::to_string(server.port() + 1) + "/functions/v1/echo", false},
      {"https://127.0.0.1:" + port + "/functions/v1/echo", false},
      {"file:///etc/passwd", false},
  };
  for (const auto& c : cases) {
    auto rid = h.call("fetch", config(c.url));
    EXPECT_EQ(rid.ok, c.allowed) << c.url;
    if (!c.allowed) {
      // The error repeats the URL exactly as given, for the refused cases.
      EXPECT_EQ(rid.error(), "url not allowed on the configured scope: " + c.url);
    }
  }
  // Scope refusals and even the allowed fetch sent nothing.
  EXPECT_TRUE(server.paths().empty()); // fetch alone sends nothing

  auto signed_head = send(config(cases[0].url));
  ASSERT_TRUE(signed_head.ok) << signed_head.error();
  EXPECT_EQ(json::parse(text_body(signed_head.json_value()))["query"], long_query);
  // Only the signed request was sent; the log holds the path without its query.
  EXPECT_EQ(server.paths(), std::vector<std::string>{"/functions/v1/echo"});
}

TEST_F(HttpPlugin, RedirectsAreFollowedOnlyWithinTheScope) {
  // The answer's url is the final hop, query included.
  auto in = send(config(server.origin() + "/functions/v1/redirect-in"));
  ASSERT_TRUE(in.ok) << in.error();
  EXPECT_EQ(in.json_value()["status"], 200);
  EXPECT_EQ(in.json_value()["url"], server.origin() + "/functions/v1/echo?sig=after-redirect");
  EXPECT_EQ(json::parse(text_body(in.json_value()))["query"], "after-redirect");

  auto out = send(config(server.origin() + "/functions/v1/redirect-out"));
  // A redirect out of scope fails before its target is requested, as the path check below
  // confirms.
  EXPECT_EQ(out.error(), "url not allowed on the configured scope: " + server.origin() + "/rest/v1/cases");
  for (const auto& p : server.paths())
    EXPECT_NE(p, "/rest/v1/cases");

  auto loop = send(config(server.origin() + "/functions/v1/loop"));
  // The loop is stopped with a redirect error naming the first URL.
  EXPECT_EQ(loop.error(),
            "error following redirect for url (" + server.origin() + "/functions/v1/loop): too many redirects");

  auto manual = config(server.origin() + "/functions/v1/redirect-in");
  // With zero redirections allowed, the 302 itself comes back as the answer.
  manual["clientConfig"]["maxRedirections"] = 0;
  auto as_is = send(manual);
  ASSERT_TRUE(as_is.ok);
  EXPECT_EQ(as_is.json_value()["status"], 302);
}

TEST_F(HttpPlugin, RedirectsChangeMethodAndDropCredentialsAcrossOrigins) {
  auto post = config(server.origin() + "/functions/v1/see-other", "POST");
  post["clientConfig"]["data"] = "payload";
  auto see_other = send(post);
  ASSERT_TRUE(see_other.ok) << see_other.error();
  auto echo = json::parse(text_body(see_other.json_value()));
  // After the 303 the request became a GET with an empty body.
  EXPECT_EQ(echo["method"], "GET");
  EXPECT_EQ(echo["body"], "");

  auto cross = config(server.origin() + "/functions/v1/redirect-other-origin");
  cross["clientConfig"]["headers"] = pairs({{"Authorization", "Bearer secret"}, {"apikey", "k"}});
  auto moved = send(cross);
  ASSERT_TRUE(moved.ok) << moved.error();
  EXPECT_EQ(moved.json_value()["url"], "http://localhost:" + std::to_string(server.port()) + "/functions/v1/echo");
  auto headers = json::parse(text_body(moved.json_value()))["headers"];
  // Moving to another origin drops Authorization but keeps other headers such as apikey.
  EXPECT_FALSE(headers.contains("authorization"));
  EXPECT_EQ(headers["apikey"], "k");
}

TEST_F(HttpPlugin, CancelEndsAWaitingBodyRead) {
  auto head = send(config(server.origin() + "/functions/v1/slow"));
  ASSERT_TRUE(head.ok) << head.error();
  const auto rid = head.json_value()["rid"];
  // Cancels from another thread 100 ms in, while fetch_read_body below is blocked on the slow
  // body.
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    h.call("fetch_cancel", {{"rid", rid}});
  });
  auto body = h.call("fetch_read_body", {{"rid", rid}});
  canceller.join();
  EXPECT_EQ(body.error(), "Request cancelled");
  // A cancelled request's id is spent.
  EXPECT_EQ(h.call("fetch_read_body", {{"rid", rid}}).error(), "invalid request id " + rid.dump());

  // Cancelling before sending drops the request; nothing reaches the server.
  auto rid2 = h.call("fetch", config(server.origin() + "/functions/v1/echo")).json_value();
  // fetch_cancel_body before fetch_send drops the request, so the send finds no id.
  EXPECT_TRUE(h.call("fetch_cancel_body", {{"rid", rid2}}).ok);
  EXPECT_EQ(h.call("fetch_send", {{"rid", rid2}}).error(), "invalid request id " + rid2.dump());
}

TEST_F(HttpPlugin, HungRequestsNeverHoldFileCommands) {
  // One more hung request than the local runtime has threads.
  const std::size_t local_threads = std::max(4U, std::thread::hardware_concurrency());
  std::vector<std::shared_ptr<std::promise<void>>> answered;
  for (std::size_t k = 0; k <= local_threads; ++k) {
    auto rid = h.call("fetch", config(server.origin() + "/functions/v1/hang"));
    ASSERT_TRUE(rid.ok) << rid.error();
    auto done = std::make_shared<std::promise<void>>();
    answered.push_back(done);
    webview::invocation send;
    send.command = "plugin:http|fetch_send";
    send.args = {{"rid", rid.json_value()}};
    // The reply only fulfils the promise. The command call returns before the answer, so the loop
    // goes on while requests hang.
    send.reply = webview::reply([done](bool, webview::reply_value) { done->set_value(); });
    h.plugin.commands.at("fetch_send")(std::move(send), webview::command_context{h.scope, h.dirs, h.host});
  }
  // Enough requests hang in the server before the file command is tried.
  ASSERT_TRUE(server.wait_for_hanging(local_threads));

  plugins_test::temp_folder folder;
  plugins_test::write_plain(folder.path / "note.txt", "kept");
  webview::scope files;
  files.allow.push_back({.path = (folder.path / "**").string(), .url = {}});
  const plugins_test::harness fs{.plugin = webview::plugins::fs(), .scope = files, .dirs = {}, .host = {}, .pump = {}};
  // The fs plug-in must answer while every hung fetch is still open.
  const auto read = fs.call("read_text_file", {{"path", (folder.path / "note.txt").string()}});
  EXPECT_TRUE(read.ok) << read.error();

  // Each fetch is waited for after release, so none answers once the test's objects are gone.
  server.release_hanging();
  for (const auto& done : answered)
    done->get_future().wait();
}

// Sends fetch `rid` without waiting; the future holds its answer.
std::future<plugins_test::answer> send_async(const plugins_test::harness& h, const json& rid) {
  // The promise is shared so the reply callback keeps it alive however late it answers.
  auto answered = std::make_shared<std::promise<plugins_test::answer>>();
  auto future = answered->get_future();
  webview::invocation send;
  send.command = "plugin:http|fetch_send";
  send.args = {{"rid", rid}};
  // The transfer belongs to h.page, which most tests leave unset and
  // APagesTransfersAndUnreadBodiesEndWithIt sets.
  send.page = h.page;
  send.reply = webview::reply([answered](bool ok, webview::reply_value value) {
    answered->set_value({ok, std::move(value)});
  });
  h.plugin.commands.at("fetch_send")(std::move(send), webview::command_context{h.scope, h.dirs, h.host});
  return future;
}

// Hung page transfers fill only their own pool: the host's network work runs,
// and a transfer that is only queued is not reported as running.
TEST_F(HttpPlugin, HungPageTransfersLeaveTheHostsNetworkThreadsFree) {
  // More than either pool has threads.
  const std::size_t hung = std::max(webview::network_threads, webview::page_network_threads) + 1;
  std::vector<json> rids;
  std::vector<std::future<plugins_test::answer>> answers;
  for (std::size_t k = 0; k < hung; ++k) {
    auto rid = h.call("fetch", config(server.origin() + "/functions/v1/hang"));
    ASSERT_TRUE(rid.ok) << rid.error();
    rids.push_back(rid.json_value());
    answers.push_back(send_async(h, rids.back()));
  }
  ASSERT_TRUE(server.wait_for_hanging(webview::page_network_threads));

  std::promise<void> ran;
  // A task posted to the host's network runtime must still run while the page transfers hang.
  asio::post(webview::network_runtime(), [&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);

  std::size_t running = 0;
  for (const auto& rid : rids)
    running += h.call("fetch_running", {{"rid", rid}}).json_value() == true ? 1 : 0;
  // Only the page_network_threads transfers a worker took up count as running; the rest are only
  // queued.
  EXPECT_EQ(running, webview::page_network_threads);

  server.release_hanging();
  for (auto& answer : answers)
    EXPECT_TRUE(answer.get().ok);
}

// A page's transfers end with it, sent or queued, and what it never read goes with it.
TEST_F(HttpPlugin, APagesTransfersAndUnreadBodiesEndWithIt) {
  // Gives every later request in this test to one page.
  h.page = std::make_shared<webview::page_work>();
  auto unread = send(config(server.origin() + "/functions/v1/echo"));
  ASSERT_TRUE(unread.ok) << unread.error();
  const auto unread_rid = unread.json_value()["rid"];
  const auto unsent_rid = h.call("fetch", config(server.origin() + "/functions/v1/echo")).json_value();
  std::vector<std::future<plugins_test::answer>> hanging;
  // page_network_threads + 1 requests, so one stays queued behind the hung ones.
  for (std::size_t k = 0; k <= webview::page_network_threads; ++k) // one of them queued
    hanging.push_back(send_async(h, h.call("fetch", config(server.origin() + "/functions/v1/hang")).json_value()));
  ASSERT_TRUE(server.wait_for_hanging(webview::page_network_threads));

  std::promise<void> idle;
  // Ends the page, then asks to be told when its work is done. Both sent and queued transfers must
  // answer "Request cancelled".
  h.page->end();
  h.page->when_idle([&] { idle.set_value(); });
  for (auto& answer : hanging) {
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(answer.get().error(), "Request cancelled");
  }
  EXPECT_EQ(idle.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // The unread body went with the page.
  EXPECT_EQ(h.call("fetch_read_body", {{"rid", unread_rid}}).error(), "invalid request id " + unread_rid.dump());
  EXPECT_EQ(h.call("fetch_send", {{"rid", unsent_rid}}).error(), "invalid request id " + unsent_rid.dump());
  // A new fetch for the ended page is refused outright.
  EXPECT_EQ(h.call("fetch", config(server.origin() + "/functions/v1/echo")).error(),
            "the page that made the request is gone");
}

TEST_F(HttpPlugin, ArgumentShapesAndTransportErrors) {
  const std::pair<json, const char*> cases[] = {
      {json::object(), "invalid args `clientConfig` for command `fetch`: missing required argument"},
      {{{"clientConfig", {{"method", "GET"}}}}, "invalid args `url` for command `fetch`: missing required argument"},
      {{{"clientConfig", {{"url", 5}}}}, "invalid args `url` for command `fetch`: expected a string, got a number"},
      {{{"clientConfig", {{"url", "http://x/"}, {"headers", json::array({json::array({"a", 1})})}}}},
       "invalid args `clientConfig.headers` for command `fetch`: expected an array of [name, value] pairs of strings"},
      {{{"clientConfig", {{"url", "http://x/"}, {"headers", pairs({{"X-A", "v\r\nInjected: 1"}})}}}},
       "invalid args `clientConfig.headers` for command `fetch`: the value of header \"X-A\" contains a line break or "
       "NUL"},
      {{{"clientConfig", {{"url", "http://x/"}, {"method", "GET /x"}}}},
       "invalid args `clientConfig.method` for command `fetch`: not a valid HTTP method"},
      {{{"clientConfig", {{"url", "http://x/"}, {"data", {1, 2, 3}}}}},
       "invalid args `clientConfig.data` for command `fetch`: expected a string or null, got an array"},
  };
  for (const auto& [args, expected] : cases)
    EXPECT_EQ(h.call("fetch", args).error(), expected) << args.dump();
  // Request ids must be JSON integers, not numeric strings.
  EXPECT_EQ(h.call("fetch_send", {{"rid", "1"}}).error(),
            "invalid args `rid` for command `fetch_send`: expected a non-negative integer, got a string");
  EXPECT_EQ(h.call("fetch_send", {{"rid", 999}}).error(), "invalid request id 999");

  // A server that is gone: the transport's own message.
  h.scope.allow.push_back({.path = {}, .url = "http://127.0.0.1:1/*"});
  auto refused = send(config("http://127.0.0.1:1/x"));
  EXPECT_TRUE(refused.error().starts_with("error sending request for url (http://127.0.0.1:1/x): ")) << refused.error();
}

// A keep-alive server that notes the client port of every connection it sees. With
// `together` > 0, each request is held until that many have arrived.
class connection_counter {
public:
  // `answers_per_connection`: how many answers a connection carries before the server closes it.
  explicit connection_counter(int together = 0, int answers_per_connection = 100) : together_(together) {
    auto& server = http_.server;
    server.Get("/functions/v1/echo", [this](const httplib::Request& req, httplib::Response& res) {
      std::unique_lock lock(mutex_);
      // One entry per client port, that is per connection, however many requests it carries.
      connections_.insert(req.remote_port);
      ++arrived_;
      arrived_changed_.notify_all();
      if (together_ > 0) {
        // Holds each batch until all of it has arrived. With together = 4, arrivals 1 to 4 form
        // batch 0 and wait until 4 have arrived; the 5th is batch 1 and waits until 8. This forces
        // the client to have that many connections open at once.
        const int batch = (arrived_ - 1) / together_;
        arrived_changed_.wait(lock, [&] { return arrived_ >= (batch + 1) * together_; });
      }
      res.set_content("ok", "text/plain");
    });
    server.new_task_queue = [] { return new httplib::ThreadPool(32); };
    server.set_keep_alive_max_count(answers_per_connection);
    // Idle connections close after 2 seconds, longer than any wait between requests in these
    // tests.
    server.set_keep_alive_timeout(2);
    http_.start();
    // Exactly url() is allowed.
    scope_.allow = {{.path = {}, .url = url()}};
  }
  connection_counter(const connection_counter&) = delete;
  connection_counter& operator=(const connection_counter&) = delete;

  [[nodiscard]] std::string url() const { return http_.origin() + "/functions/v1/echo"; }
  [[nodiscard]] const webview::scope& scope() const { return scope_; }
  // An error text, or "" when the request succeeded.
  [[nodiscard]] std::string fetch() const {
    webview::plugins::http_request request;
    request.url = url();
    // Calls the request function directly rather than through a plug-in command, with the server's
    // scope.
    auto done = webview::plugins::perform_http(request, scope_, {});
    return done ? "" : done.error().message;
  }
  std::size_t connections() {
    // Distinct client ports seen so far.
    std::scoped_lock lock(mutex_);
    return connections_.size();
  }

private:
  int together_;
  std::mutex mutex_;
  std::condition_variable arrived_changed_;
  std::set<int> connections_;
  int arrived_ = 0;
  webview::scope scope_;
  plugins_test::loopback_http http_; // last: stops before the locks its handler waits on go
};

// Requests one after another, each from another of several living threads, as
// the network pool runs them: each thread's idle connection serves its next
// request; no connection passes between threads.
TEST(HttpConnections, EachThreadsIdleConnectionServesItsNextRequest) {
  connection_counter server;
  constexpr int threads = 4;
  constexpr int rounds = 3;
  std::mutex mutex;
  std::condition_variable turn_changed;
  int turn = 0; // request number; thread turn % threads makes it
  std::vector<std::string> failures;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (int round = 0; round < rounds; ++round) {
        std::unique_lock lock(mutex);
        // Thread t makes requests t, t+4 and t+8. The lock is dropped during the fetch, yet no
        // other thread can start until turn advances, so requests run one at a time from rotating
        // threads.
        turn_changed.wait(lock, [&] { return turn == round * threads + t; });
        lock.unlock();
        auto failure = server.fetch();
        lock.lock();
        if (!failure.empty()) failures.push_back(failure);
        ++turn;
        turn_changed.notify_all();
      }
    });
  }
  for (auto& w : workers)
    w.join();
  // gtest builds the streamed message only when the expectation fails, so front() is read only
  // when failures is not empty.
  EXPECT_TRUE(failures.empty()) << failures.front();
  // Four threads, four connections: each thread's second and third request reused its own, and
  // none took another thread's.
  EXPECT_EQ(server.connections(), static_cast<std::size_t>(threads));
}

// Rounds of page requests that fill the pool of page transfers at once: the
// connections of the first round serve every later one.
TEST(HttpConnections, ThePagePoolKeepsOneConnectionPerThread) {
  // One per page-pool thread, and the server holds each batch until all of them have arrived.
  constexpr auto at_once = static_cast<int>(webview::page_network_threads);
  connection_counter server(at_once);
  const plugins_test::harness h{
      .plugin = webview::plugins::http(), .scope = server.scope(), .dirs = {}, .host = {}, .pump = {}};
  for (int round = 0; round < 3; ++round) {
    std::vector<std::future<plugins_test::answer>> answers;
    for (int k = 0; k < at_once; ++k) {
      auto rid = h.call("fetch", {{"clientConfig", {{"url", server.url()}}}});
      ASSERT_TRUE(rid.ok) << rid.error();
      answers.push_back(send_async(h, rid.json_value()));
    }
    for (auto& answer : answers) {
      auto head = answer.get();
      ASSERT_TRUE(head.ok) << head.error();
      // Reading the body completes each request and spends its id.
      EXPECT_TRUE(h.call("fetch_read_body", {{"rid", head.json_value()["rid"]}}).ok);
    }
  }
  // Three rounds, yet only the first round's connections were ever opened.
  EXPECT_EQ(server.connections(), static_cast<std::size_t>(at_once));
}

// Many threads, many requests, a server that closes its connections after two
// answers: connection handling stays within one thread (the race detector's
// suite runs this).
TEST(HttpConnections, ThreadsThatLoseConnectionsOftenShareNoneOfThem) {
  // Each connection closes after two answers, so 8 threads making 60 requests each keep losing and
  // opening connections. Every request must still succeed.
  connection_counter server(0, 2);
  constexpr int threads = 8;
  constexpr int requests = 60;
  std::mutex mutex;
  std::vector<std::string> failures;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (int k = 0; k < requests; ++k) {
        auto failure = server.fetch();
        if (failure.empty()) continue;
        std::scoped_lock lock(mutex);
        failures.push_back(failure);
      }
    });
  }
  for (auto& w : workers)
    w.join();
  EXPECT_TRUE(failures.empty()) << failures.front();
}

} // namespace
