// fetch_to_file: downloads into real files from a loopback server, plain and
// AES-256-GCM encrypted (sealed here with OpenSSL), and every failure shape.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "aes_gcm.hpp"
#include "loopback_http.hpp"
#include "plugins_test_support.hpp"
#include "webview/plugins/http.hpp"

namespace {

using webview::json;
namespace stdfs = std::filesystem;

// Result of seal: the ciphertext, which the sealed route sends as the body, and the 16-byte GCM
// tag, which tests pass to fetch_to_file at the end of the key material.
struct sealed {
  std::string ciphertext;
  std::string tag;
};

// Encrypts all of `plain` in one AES-256-GCM pass with a 32-byte key, a 12-byte IV and no
// additional authenticated data. GCM adds no padding, so the ciphertext is exactly as long as the
// plain text. The final step still has to run before the tag is read, because the tag is only
// computed there.
sealed seal(const std::string& plain, const std::string& key, const std::string& iv) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // Both buffers are sized before encrypting: the ciphertext to the plain text's length, and the
  // tag to 16 bytes, the length that GCM_GET_TAG is asked for below.
  sealed out{std::string(plain.size(), '\0'), std::string(16, '\0')};
  int n = 0;
  auto u = [](std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); };
  EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                     reinterpret_cast<const unsigned char*>(iv.data()));
  EVP_EncryptUpdate(ctx, u(out.ciphertext), &n, reinterpret_cast<const unsigned char*>(plain.data()),
                    static_cast<int>(plain.size()));
  // `n` holds what EncryptUpdate wrote, so Final writes just past it. With GCM it writes no bytes.
  EVP_EncryptFinal_ex(ctx, u(out.ciphertext) + n, &n);
  // Reading the tag is valid only after Final. The tag depends on key, IV and every ciphertext
  // byte, so a change to any of them makes decryption fail.
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, u(out.tag));
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

// The sealed route encrypts with these same values, so any key material built from another key or
// a changed tag fails at the decrypt stage.
const std::string key(32, 'k');
const std::string iv(12, 'i');

// Builds 3 MiB (3 << 20 = 3,145,728 bytes) of fixed bytes. Byte i is the low 8 bits of (i * 131)
// >> 5; for i = 1 that is 131 >> 5 = 4. Every call yields the same body, so the server's routes
// and the test's expected digest agree without any shared state.
std::string plain_body() {
  std::string body(3 << 20, '\0');
  for (std::size_t i = 0; i < body.size(); ++i)
    body[i] = static_cast<char>((i * 131) >> 5);
  return body;
}

// Fixture that runs a loopback server with one route per outcome, plus a harness for the http
// plugin. The harness scope admits URLs under the bucket path and paths below the temporary
// folder. The stall and held routes block on a condition variable that TearDown or let_go()
// releases.
class Download : public ::testing::Test {
protected:
  void SetUp() override {
    auto& server = http_.server;
    server.Get("/bucket/plain", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(plain_body(), "application/octet-stream");
    });
    // Encrypts afresh on each request with the fixed key and IV. With the same nonce and body it
    // produces the same ciphertext, and the same tag, that the tests compute.
    server.Get("/bucket/sealed", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(seal(plain_body(), key, iv).ciphertext, "application/octet-stream");
    });
    server.Get("/bucket/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("<Error><Code>NoSuchKey</Code></Error>", "application/xml");
    });
    server.Get("/bucket/forbidden", [](const httplib::Request&, httplib::Response& res) {
      res.status = 403;
      res.set_content("<Error><Code>AccessDenied</Code></Error>", "application/xml");
    });
    // The failure test expects this route to break off after 500 of its 1000 bytes.
    server.Get("/bucket/reset", plugins_test::answer_half_then_close);
    server.Get("/bucket/slow", plugins_test::answer_slow_chunks);
    server.Get("/bucket/moved",
               [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/bucket/plain"); });
    server.Get("/bucket/to-functions",
               [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/functions/v1/secret"); });
    // Records whether a redirect ever reached this handler. The redirect test expects it never to
    // run.
    server.Get("/functions/v1/secret", [this](const httplib::Request&, httplib::Response& res) {
      functions_reached_ = true;
      res.set_content("not for a file", "text/plain");
    });
    // Five bytes of the body, then nothing until the test ends.
    server.Get("/bucket/stall", [this](const httplib::Request&, httplib::Response& res) {
      // httplib calls the provider with the offset sent so far. At offset 0 it writes five bytes.
      // The next call waits until TearDown sets ending_, so the client gets five bytes and then
      // silence for the whole test.
      res.set_chunked_content_provider("application/octet-stream", [this](std::size_t offset, httplib::DataSink& sink) {
        if (offset == 0) return sink.write("chunk", 5);
        std::unique_lock lock(mutex_);
        released_.wait(lock, [&] { return ending_; });
        sink.done();
        return true;
      });
    });
    // Five bytes, then the rest once the test lets it go.
    server.Get("/bucket/held", [this](const httplib::Request&, httplib::Response& res) {
      // Same shape as the stall route, but let_go() also wakes it. A test can therefore keep a
      // body open mid-transfer and then let it finish.
      res.set_chunked_content_provider("application/octet-stream", [this](std::size_t offset, httplib::DataSink& sink) {
        if (offset == 0) return sink.write("chunk", 5);
        std::unique_lock lock(mutex_);
        released_.wait(lock, [&] { return ending_ || let_go_; });
        sink.done();
        return true;
      });
    });
    // Every answer closes its connection, so that stopping the server waits for no idle one.
    server.set_keep_alive_max_count(1);
    // Keep-alive is limited before the server starts, and the scope is set after start because it
    // embeds origin().
    http_.start();
    // The first entry admits URLs under the bucket path but no file path; the second admits paths
    // below the folder but no URL. A download therefore needs both entries to pass.
    h.scope.allow = {{.path = {}, .url = origin() + "/bucket/*"}, {.path = folder.path.string() + "/**", .url = {}}};
  }
  // ending_ is set under the mutex before notify_all, so a provider waiting with the predicate
  // cannot miss the wake-up. This happens before stop, so no provider is still blocked when the
  // server shuts down.
  void TearDown() override {
    {
      std::scoped_lock lock(mutex_);
      ending_ = true;
    }
    released_.notify_all();
    http_.stop();
  }
  [[nodiscard]] std::string origin() const { return http_.origin(); }

  // fetch + fetch_to_file, with key material as the body when given.
  plugins_test::answer download(const std::string& url, const stdfs::path& target,
                                std::optional<std::string> material = std::nullopt) {
    // A download is two calls: fetch returns a request id, then fetch_to_file consumes it. If
    // fetch fails, its answer is returned unchanged.
    auto rid = h.call("fetch", {{"clientConfig", {{"method", "GET"}, {"url", url}}}});
    if (!rid.ok) return rid;
    std::optional<plugins_test::bytes> body;
    // Key material travels as the raw body of the fetch_to_file call, not as a JSON argument.
    if (material) body = plugins_test::to_bytes(*material);
    return h.call("fetch_to_file", {{"rid", rid.json_value()}, {"path", target.string()}}, std::move(body));
  }

  // Key material is the 32-byte key, the 12-byte IV and the 16-byte tag in that order, 60 bytes in
  // all.
  static std::string material(const std::string& k, const std::string& tag) { return k + iv + tag; }

  plugins_test::temp_folder folder;
  plugins_test::harness h{.plugin = webview::plugins::http(), .scope = {}, .dirs = {}, .host = {}, .pump = {}};
  // Atomic because the handler sets it on a server thread while the test reads it on its own.
  std::atomic<bool> functions_reached_{false};
  // Lets the held answer end.
  void let_go() {
    {
      std::scoped_lock lock(mutex_);
      let_go_ = true;
    }
    released_.notify_all();
  }

private:
  // The mutex guards ending_ and let_go_; released_ wakes the providers that wait on them.
  std::mutex mutex_;
  std::condition_variable released_;
  bool ending_ = false;
  bool let_go_ = false;
  plugins_test::loopback_http http_;
};

TEST_F(Download, WritesThePlainOrDecryptedBodyAndAnswersItsSizeAndHash) {
  const auto plain = plain_body();
  const auto digest = webview::plugins::sha256_hex(std::as_bytes(std::span(plain.data(), plain.size())));
  const auto tag = seal(plain, key, iv).tag;
  struct Case {
    const char* object;
    std::optional<std::string> material;
  };
  // Both cases expect the same answer and file contents. The plain object is saved as served, and
  // the sealed one is decrypted with the material.
  const Case cases[] = {{"plain", std::nullopt}, {"sealed", material(key, tag)}};
  for (const auto& c : cases) {
    const auto target = folder.path / (std::string(c.object) + ".bin");
    auto saved = download(origin() + "/bucket/" + c.object, target, c.material);
    // ASSERT stops the test at the first failed case, because the checks that follow read a file
    // that would not exist.
    ASSERT_TRUE(saved.ok) << c.object << ": " << saved.error();
    EXPECT_EQ(saved.json_value(),
              (json{{"status", 200}, {"statusText", "OK"}, {"size", plain.size()}, {"sha256", digest}}));
    EXPECT_EQ(plugins_test::read_file(target), plain) << c.object;
    // Media of patients: their user's alone.
    EXPECT_EQ(stdfs::status(target).permissions(), stdfs::perms::owner_read | stdfs::perms::owner_write) << c.object;
  }
  // Nothing but the two files: no temporary file is left beside them.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(folder.path), stdfs::directory_iterator()), 2);
}

// Before every case the target is rewritten to "earlier". Each failure, and each non-2xx answer,
// must leave that file and the folder exactly as they were.
TEST_F(Download, FailuresNameTheirStageAndLeaveAnEarlierFileAlone) {
  const auto tag = seal(plain_body(), key, iv).tag;
  std::string tampered = tag;
  // Flips the lowest bit of the first tag byte, which is enough to fail authentication.
  tampered[0] = static_cast<char>(tampered[0] ^ 1);
  struct Case {
    const char* object;
    std::optional<std::string> material;
    json expected; // the answer, or the rejection
    bool ok;
  };
  // 404 and 403 come back as ordinary answers with ok true, not as rejections. The checks below
  // show that even then no file is written.
  const Case cases[] = {
      {"missing", std::nullopt, {{"status", 404}, {"statusText", "Not Found"}}, true},
      {"forbidden", std::nullopt, {{"status", 403}, {"statusText", "Forbidden"}}, true},
      {"reset",
       std::nullopt,
       {{"stage", "body"}, {"message", "the connection was closed while downloading (500 of 1000 bytes received)"}},
       false},
      {"sealed",
       material(std::string(32, 'w'), tag),
       {{"stage", "decrypt"}, {"message", "The authentication tag does not match the data."}},
       false},
      {"sealed",
       material(key, tampered),
       {{"stage", "decrypt"}, {"message", "The authentication tag does not match the data."}},
       false},
  };
  const auto target = folder.path / "kept.bin";
  for (const auto& c : cases) {
    plugins_test::write_plain(target, "earlier");
    auto answer = download(origin() + "/bucket/" + c.object, target, c.material);
    EXPECT_EQ(answer.ok, c.ok) << c.object;
    EXPECT_EQ(answer.json_value(), c.expected) << c.object;
    EXPECT_EQ(plugins_test::read_file(target), "earlier") << c.object;
    EXPECT_EQ(std::distance(stdfs::directory_iterator(folder.path), stdfs::directory_iterator()), 1) << c.object;
  }

  // No answer at all: the request stage, with the URL's query left out of the message.
  h.scope.allow.push_back({.path = {}, .url = "http://127.0.0.1:1/*"});
  // The query carries a signature, which the error message must leave out.
  auto refused = download("http://127.0.0.1:1/bucket/a?X-Amz-Signature=secret", target);
  EXPECT_EQ(refused.json_value()["stage"], "request");
  const auto message = refused.json_value()["message"].get<std::string>();
  EXPECT_TRUE(message.starts_with("error sending request for url (http://127.0.0.1:1/bucket/a): ")) << message;
  EXPECT_EQ(message.find("secret"), std::string::npos) << message;
}

TEST_F(Download, TheTargetAndTheUrlPassTheScopesOfTheCommand) {
  // /tmp lies outside the folder's path scope, so the call is refused and no file appears there.
  auto outside = download(origin() + "/bucket/plain", "/tmp/elsewhere.bin");
  EXPECT_EQ(outside.error(), "forbidden path: /tmp/elsewhere.bin");
  EXPECT_FALSE(stdfs::exists("/tmp/elsewhere.bin"));
  // The path leads out of the folder through "..". The refusal echoes the path exactly as it was
  // given.
  auto escape = download(origin() + "/bucket/plain", folder.path / ".." / "escape.bin");
  EXPECT_EQ(escape.error(), "forbidden path: " + (folder.path / ".." / "escape.bin").string());

  // A request that fetch admitted, refused by a download scope without its URL.
  auto rid = h.call("fetch", {{"clientConfig", {{"url", origin() + "/bucket/plain"}}}});
  ASSERT_TRUE(rid.ok);
  // The copy keeps the plugin and can still redeem the id that h's fetch returned. Only its scope
  // changes: it keeps the folder entry and drops the bucket URL, so fetch_to_file has to check the
  // URL again itself.
  auto narrower = h;
  narrower.scope.allow = {{.path = folder.path.string() + "/**", .url = {}}};
  EXPECT_EQ(
      narrower.call("fetch_to_file", {{"rid", rid.json_value()}, {"path", (folder.path / "a.bin").string()}}).error(),
      "url not allowed on the configured scope: " + origin() + "/bucket/plain");
  EXPECT_FALSE(stdfs::exists(folder.path / "a.bin"));
}

TEST_F(Download, RedirectsAreFollowedOnlyWithinTheDownloadScope) {
  // fetch may reach the functions path; fetch_to_file only the bucket and the folder.
  const webview::scope download_scope = h.scope;
  h.scope.allow.push_back({.path = {}, .url = origin() + "/functions/v1/*"});
  struct Case {
    const char* object;
    json expected; // the answer, or the rejection
    bool ok;
  };
  const auto plain = plain_body();
  const auto digest = webview::plugins::sha256_hex(std::as_bytes(std::span(plain.data(), plain.size())));
  const Case cases[] = {
      {"moved", {{"status", 200}, {"statusText", "OK"}, {"size", plain.size()}, {"sha256", digest}}, true},
      {"to-functions",
       {{"stage", "request"},
        {"message", "url not allowed on the configured scope: " + origin() + "/functions/v1/secret"}},
       false},
  };
  // Each case fetches under the wider scope, then downloads under the saved one. A redirect is
  // therefore judged by the download's scope, not by fetch's.
  for (const auto& c : cases) {
    const auto target = folder.path / (std::string(c.object) + ".bin");
    auto rid = h.call("fetch", {{"clientConfig", {{"url", origin() + "/bucket/" + c.object}}}});
    ASSERT_TRUE(rid.ok) << rid.error();
    auto narrower = h;
    narrower.scope = download_scope;
    auto answer = narrower.call("fetch_to_file", {{"rid", rid.json_value()}, {"path", target.string()}});
    EXPECT_EQ(answer.ok, c.ok) << c.object;
    EXPECT_EQ(answer.json_value(), c.expected) << c.object;
    EXPECT_EQ(stdfs::exists(target), c.ok) << c.object;
  }
  // The to-functions redirect was refused before any request went to that path.
  EXPECT_FALSE(functions_reached_);
}

TEST_F(Download, ADownloadThatStallsFailsAndSaysSo) {
  // A separate plugin instance with a one-second stall limit. It shares h's scope, so the same
  // URLs and folder are allowed.
  const plugins_test::harness quick{.plugin = webview::plugins::http({.pace = {.stall_seconds = 1}}),
                                    .scope = h.scope,
                                    .dirs = {},
                                    .host = {},
                                    .pump = {}};
  const auto target = folder.path / "kept.bin";
  plugins_test::write_plain(target, "earlier");
  auto rid = quick.call("fetch", {{"clientConfig", {{"url", origin() + "/bucket/stall"}}}});
  ASSERT_TRUE(rid.ok) << rid.error();
  EXPECT_EQ(
      quick.call("fetch_to_file", {{"rid", rid.json_value()}, {"path", target.string()}}).json_value(),
      (json{{"stage", "body"}, {"message", "the download stalled: nothing arrived for 1 second (5 bytes received)"}}));
  EXPECT_EQ(plugins_test::read_file(target), "earlier");
  EXPECT_EQ(std::distance(stdfs::directory_iterator(folder.path), stdfs::directory_iterator()), 1);
}

TEST_F(Download, KeyMaterialMustBeComplete) {
  const auto target = folder.path / "a.bin";
  const auto tag = seal(plain_body(), key, iv).tag;
  // The two bodies are 59 and 61 bytes, one short of and one past the 60 required. Both fail
  // argument checking before anything is written.
  for (const auto& body : {material(key, tag).substr(1), material(key, tag) + "x"}) {
    EXPECT_EQ(
        download(origin() + "/bucket/sealed", target, body).error(),
        "invalid args `body` for command `fetch_to_file`: expected the 60 bytes of an AES-256-GCM key, IV and tag")
        << body.size();
  }
  EXPECT_FALSE(stdfs::exists(target));
}

TEST_F(Download, CancelEndsTheTransferAndWritesNothing) {
  // The slow route keeps the transfer open long enough for the cancel, sent 100 ms later from
  // another thread, to land while fetch_to_file is still waiting.
  auto rid = h.call("fetch", {{"clientConfig", {{"url", origin() + "/bucket/slow"}}}}).json_value();
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    h.call("fetch_cancel", {{"rid", rid}});
  });
  auto answer = h.call("fetch_to_file", {{"rid", rid}, {"path", (folder.path / "slow.bin").string()}});
  canceller.join();
  EXPECT_EQ(answer.json_value(), (json{{"stage", "cancelled"}, {"message", "Request cancelled"}}));
  EXPECT_TRUE(stdfs::is_empty(folder.path));
  // The cancelled id is gone, so a second fetch_to_file on it is refused as unknown.
  EXPECT_EQ(h.call("fetch_to_file", {{"rid", rid}, {"path", (folder.path / "slow.bin").string()}}).error(),
            "invalid request id " + rid.dump());
}

TEST_F(Download, AnEndedPageCancelsItsDownloadsAndIsIdleOnlyOnceTheyHaveEnded) {
  // Tying the harness to a page lets ending that page cancel the calls made through it.
  h.page = std::make_shared<webview::page_work>();
  auto rid = h.call("fetch", {{"clientConfig", {{"url", origin() + "/bucket/slow"}}}}).json_value();
  std::atomic<bool> idle = false;
  std::atomic<bool> idle_with_files = false;
  std::thread ender([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    h.page->end();
    // The idle callback also notes whether any file exists at that moment. The test expects it to
    // have run by the time fetch_to_file has answered and the thread has joined, and to have seen
    // an empty folder.
    h.page->when_idle([&] {
      idle_with_files = !stdfs::is_empty(folder.path);
      idle = true;
    });
  });
  auto answer = h.call("fetch_to_file", {{"rid", rid}, {"path", (folder.path / "slow.bin").string()}});
  ender.join();
  EXPECT_EQ(answer.json_value(), (json{{"stage", "cancelled"}, {"message", "Request cancelled"}}));
  EXPECT_TRUE(idle);
  EXPECT_FALSE(idle_with_files);

  // A download that the ended page asks for afterwards never starts: not even its request is made.
  EXPECT_EQ(h.call("fetch", {{"clientConfig", {{"url", origin() + "/bucket/plain"}}}}).error(),
            "the page that made the request is gone");
  EXPECT_TRUE(stdfs::is_empty(folder.path));
}

TEST_F(Download, ADownloadWhoseOwnerEndsMeanwhileNeverLandsAndTheEndWaitsForIt) {
  h.page = std::make_shared<webview::page_work>();
  // A new owner under the page, which end_owner can end without ending the whole page.
  h.owner = h.page->new_owner();
  auto rid = h.call("fetch", {{"clientConfig", {{"url", origin() + "/bucket/held"}}}}).json_value();
  std::atomic<bool> ended = false;
  std::thread ender([&] {
    // Polls until the transfer is running, so end_owner lands while the body is held open at five
    // bytes.
    while (h.call("fetch_running", {{"rid", rid}}).json_value() != json(true))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // end_owner's callback cannot run yet: the download still holds the owner. let_go() then
    // releases the body so the call can finish.
    h.page->end_owner(*h.owner, [&] { ended = true; });
    // The end waits for the download under way; the server then lets the body end.
    EXPECT_FALSE(ended);
    let_go();
  });
  auto answer = h.call("fetch_to_file", {{"rid", rid}, {"path", (folder.path / "held.bin").string()}});
  ender.join();
  // The transfer is reported as cancelled because its owner ended, even though the server went on
  // to finish the body.
  EXPECT_EQ(answer.json_value(),
            (json{{"stage", "cancelled"}, {"message", "the work this call belongs to has ended"}}));
  EXPECT_TRUE(stdfs::is_empty(folder.path));
  // The call ends on its worker thread just after its answer.
  for (int i = 0; i < 1000 && !ended; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(ended);
}

} // namespace
