// The updater: versions, manifests, minisign signatures made by the minisign
// tool, the atomic install, and the plug-in's commands against a loopback
// release server.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include <curl/curl.h>
#include <httplib.h>
#include <sodium.h>
#include <sys/stat.h>

#include "download.hpp"
#include "install.hpp"
#include "manifest.hpp"
#include "minisign.hpp"
#include "paced_answer.hpp"
#include "package_owner.hpp"
#include "semver.hpp"
#include "webview/plugins/updater.hpp"

namespace fs = std::filesystem;
using namespace webview;

namespace {

// Reads in binary mode, so signatures and artefacts keep their exact bytes.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Truncates, so a shorter text fully replaces an earlier one.
void write_file(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// Views the string's bytes without copying, so the span is valid only while the string lives.
std::span<const std::byte> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::byte*>(s.data()), s.size()};
}

// Standard alphabet with padding. sodium_base64_encoded_len counts a terminating NUL, which the
// resize drops: for 3 bytes it gives 5, and the text is 4 characters.
std::string base64(const std::string& raw) {
  std::string out(sodium_base64_encoded_len(raw.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// Runs a shell command and fails the test unless it exits with status 0.
void run(const std::string& command) {
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Two key pairs and signatures made by the minisign tool in a temporary folder.
class Signed : public ::testing::Test {
protected:
  // Made once in SetUpTestSuite and shared by every test of this suite and of UpdaterPlugin.
  static inline fs::path dir;

  // Makes two key pairs without passwords (-W), a 100 kB artefact and an older one, then signs
  // them. The default .minisig files carry the "version platform" comment the updater demands.
  // artefact.unnamed names neither field, artefact.legacy is a legacy (-l) signature, and
  // artefact.other is made with key b.
  static void SetUpTestSuite() {
    dir = fs::temp_directory_path() / ("updater-test-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const auto d = dir.string();
    run("minisign -G -W -p " + d + "/a.pub -s " + d + "/a.sec >/dev/null");
    run("minisign -G -W -p " + d + "/b.pub -s " + d + "/b.sec >/dev/null");
    write_file(dir / "artefact", std::string(100000, 'x') + "new build");
    write_file(dir / "old-artefact", "old build");
    const std::string platform(update::current_platform());
    run("minisign -S -s " + d + "/a.sec -m " + d + "/artefact -t 'version:0.2.0 platform:" + platform + "' >/dev/null");
    run("minisign -S -s " + d + "/a.sec -m " + d + "/old-artefact -t 'version:0.1.5 platform:" + platform +
        "' >/dev/null");
    run("minisign -S -s " + d + "/a.sec -m " + d + "/artefact -x " + d +
        "/artefact.unnamed -t 'timestamp:1 file:artefact' >/dev/null");
    run("minisign -S -l -s " + d + "/a.sec -m " + d + "/artefact -x " + d + "/artefact.legacy -t legacy >/dev/null");
    run("minisign -S -s " + d + "/b.sec -m " + d + "/artefact -x " + d + "/artefact.other >/dev/null");
  }
  static void TearDownTestSuite() { fs::remove_all(dir); }

  // Reads and parses a public-key file from the suite's folder.
  static update::public_key key(const char* name) {
    auto k = update::parse_public_key(read_file(dir / name));
    EXPECT_TRUE(k) << k.error();
    return *k;
  }
  static std::string artefact() { return read_file(dir / "artefact"); }
  static std::string signature(const char* name = "artefact.minisig") { return read_file(dir / name); }
};

} // namespace

// Semantic-versioning precedence: parts compare as numbers (0.10.0 above 0.9.0), and a pre-release
// sorts below its release. Numeric identifiers compare numerically (beta.2 below beta.11) and
// below names (alpha.1 below alpha.beta). Build metadata is ignored.
TEST(Version, Precedence) {
  struct row {
    const char* a;
    const char* b;
    int expected; // sign of a <=> b
  };
  const row rows[] = {
      {"0.1.1", "0.1.0", 1},
      {"0.1.0", "0.1.0", 0},
      {"0.0.9", "0.1.0", -1},
      {"1.0.0", "0.99.99", 1},
      {"0.10.0", "0.9.0", 1},
      {"1.0.0-alpha", "1.0.0", -1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-rc.1", "1.0.0-beta.11", 1},
      {"1.0.0+build.5", "1.0.0", 0},
  };
  for (const auto& r : rows) {
    auto a = update::parse_version(r.a);
    auto b = update::parse_version(r.b);
    ASSERT_TRUE(a && b) << r.a << " " << r.b;
    auto c = update::compare(*a, *b);
    EXPECT_EQ(c < 0 ? -1 : (c > 0 ? 1 : 0), r.expected) << r.a << " vs " << r.b;
  }
}

// Refuses fewer or more than three parts, leading zeros in numbers or numeric pre-release
// identifiers, an empty pre-release or build part, letters in place of numbers, and a leading
// sign.
TEST(Version, RefusesMalformed) {
  for (const char* bad : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.0.0-", "1.0.0-01", "a.b.c", "1.0.0+", "-1.0.0"})
    EXPECT_FALSE(update::parse_version(bad)) << bad;
}

TEST(Manifest, PicksThisPlatformAndOnlyNewerVersions) {
  // The leading "v" is dropped from the version, and only the asked platform's entry is read.
  const std::string text = R"({"version":"v0.2.0","notes":"Fixes","pub_date":"2026-12-01T00:00:00Z",
    "platforms":{"linux-x86_64":{"url":"https://example.com/k","signature":"c2ln"},
                 "darwin-aarch64":{"url":"https://example.com/m","signature":"c2ln"}}})";
  auto r = update::parse_manifest(text, "linux-x86_64");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->version, "0.2.0");
  EXPECT_EQ(r->notes, "Fixes");
  EXPECT_EQ(r->url, "https://example.com/k");

  // newer_release answers an empty optional when the offer is equal to or older than the running
  // version.
  EXPECT_TRUE(update::newer_release(*r, "0.1.0").value().has_value());
  EXPECT_FALSE(update::newer_release(*r, "0.2.0").value().has_value());
  EXPECT_FALSE(update::newer_release(*r, "0.3.0").value().has_value());
}

TEST(Manifest, RefusesMalformed) {
  // Each row pairs a manifest with a fragment its error must contain.
  const std::pair<const char*, const char*> rows[] = {
      {"not json", "not a JSON object"},
      {"[]", "not a JSON object"},
      {R"({"platforms":{}})", "missing \"version\""},
      {R"({"version":"0.2.0"})", "missing \"platforms\""},
      {R"({"version":"0.2.0","platforms":{"darwin-aarch64":{"url":"u","signature":"s"}}})", "no release for"},
      {R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"u","signature":""}}})", "empty signature"},
      {R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"u"}}})", "missing \"signature\""},
      {R"({"version":"0.2","platforms":{"linux-x86_64":{"url":"u","signature":"s"}}})", "invalid version"},
      {R"({"version":2,"platforms":{"linux-x86_64":{"url":"u","signature":"s"}}})", "is not a string"},
  };
  for (const auto& [text, message] : rows) {
    auto r = update::parse_manifest(text, "linux-x86_64");
    ASSERT_FALSE(r) << text;
    EXPECT_NE(r.error().find(message), std::string::npos) << text << " -> " << r.error();
  }
}

// verify answers the trusted comment once both the file and the comment verify.
TEST_F(Signed, AcceptsPrehashedAndLegacySignatures) {
  auto k = key("a.pub");
  auto prehashed = update::verify(k, signature(), bytes_of(artefact()));
  ASSERT_TRUE(prehashed) << prehashed.error();
  EXPECT_EQ(*prehashed, "version:0.2.0 platform:" + std::string(update::current_platform()));
  auto legacy = update::verify(k, signature("artefact.legacy"), bytes_of(artefact()));
  ASSERT_TRUE(legacy) << legacy.error();
  EXPECT_EQ(*legacy, "legacy");
  // Manifests carry the signature file and the key as base64 text.
  auto wrapped_key = update::parse_public_key(base64(read_file(dir / "a.pub")));
  ASSERT_TRUE(wrapped_key);
  EXPECT_TRUE(update::verify(*wrapped_key, base64(signature()), bytes_of(artefact())));
}

TEST_F(Signed, RefusesWhatDoesNotVerify) {
  auto k = key("a.pub");
  std::string tampered = artefact();
  // Changes one byte of the data, so only the signature over the file fails.
  tampered[10] = 'y';

  std::string comment_changed = signature();
  // Editing the trusted comment leaves the file signature valid but breaks the global signature
  // over the signature and comment, so the error names the comment.
  comment_changed.replace(comment_changed.find("version:0.2.0"), 13, "version:9.9.9");

  const struct {
    const char* what;
    std::string sig;
    std::string data;
    const char* message;
  } rows[] = {
      {"tampered file", signature(), tampered, "signature verification failed"},
      {"legacy over tampered file", signature("artefact.legacy"), tampered, "signature verification failed"},
      {"other key", signature("artefact.other"), artefact(), "signature was made with another key"},
      {"tampered trusted comment", comment_changed, artefact(), "trusted comment verification failed"},
      {"empty", "", artefact(), "invalid signature"},
      {"garbage", "untrusted comment: x\nnot base64\ntrusted comment: y\nzz", artefact(), "invalid signature"},
  };
  for (const auto& r : rows) {
    auto v = update::verify(k, r.sig, bytes_of(r.data));
    ASSERT_FALSE(v) << r.what;
    EXPECT_NE(v.error().find(r.message), std::string::npos) << r.what << " -> " << v.error();
  }
}

TEST(Manifest, TheSignedCommentIsExactlyTheOfferedVersionAndPlatform) {
  // The comment must name version 0.2.0 and the platform passed to check_signed_release.
  const update::release offered{"0.2.0", "", "", "https://example.com/k", "c2ln"};
  const struct {
    const char* comment;
    const char* error; // empty: accepted
  } rows[] = {
      {"version:0.2.0 platform:linux-x86_64", ""},
      {"version:v0.2.0 platform:linux-x86_64", ""},
      // minisign's default comment, for a file whose name carries the fields.
      {"timestamp:1765000000\tfile:x version:0.2.0 platform:linux-x86_64", "names no version and platform"},
      {"timestamp:1765000000 file:kavlor-desktop version:v0.2.0 platform:linux-x86_64",
       "names no version and platform"},
      {"version:0.2.0 version:0.1.5 platform:linux-x86_64", "names no version and platform"},
      {"version:0.2.0 platform:linux-x86_64 platform:linux-aarch64", "names no version and platform"},
      {"version:0.2.0 platform:linux-x86_64 signed-by:me", "names no version and platform"},
      {"platform:linux-x86_64 version:0.2.0", "names no version and platform"},
      {"version:0.2.0  platform:linux-x86_64", "names no version and platform"},
      {"version:0.2.0\tplatform:linux-x86_64", "names no version and platform"},
      {"version:0.2.0 platform:linux-x86_64 ", "names no version and platform"},
      {" version:0.2.0 platform:linux-x86_64", "names no version and platform"},
      {"version: platform:linux-x86_64", "names no version and platform"},
      {"version:0.1.5 platform:linux-x86_64", "signed as version 0.1.5, not 0.2.0"},
      {"version:0.2.0-rc.1 platform:linux-x86_64", "signed as version 0.2.0-rc.1, not 0.2.0"},
      {"version:0.2.0 platform:linux-aarch64", "signed for linux-aarch64, not linux-x86_64"},
      {"kavlor 0.2.0", "names no version and platform"},
      {"version:0.2.0", "names no version and platform"},
      {"platform:linux-x86_64 xversion:0.2.0", "names no version and platform"},
      {"", "names no version and platform"},
  };
  for (const auto& r : rows) {
    auto checked = update::check_signed_release(r.comment, offered, "linux-x86_64");
    // An empty expected error means the comment is accepted.
    if (*r.error == '\0') {
      EXPECT_TRUE(checked) << r.comment << " -> " << checked.error();
    } else {
      ASSERT_FALSE(checked) << r.comment;
      EXPECT_NE(checked.error().find(r.error), std::string::npos) << r.comment << " -> " << checked.error();
    }
  }
}

TEST(Install, ReplacesTheFileAndKeepsItsMode) {
  auto dir = fs::temp_directory_path() / ("install-test-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto target = dir / "app";
  write_file(target, "old");
  ::chmod(target.c_str(), 0750);

  ASSERT_TRUE(update::install_executable(target.string(), bytes_of("new contents")));
  EXPECT_EQ(read_file(target), "new contents");
  struct stat st {};
  ::stat(target.c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0750U);
  // A single entry left in the folder shows the installer's temporary file is gone.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "no temporary file left";

  // Empty contents and a missing folder are refused, and the installed file keeps its contents.
  EXPECT_FALSE(update::install_executable(target.string(), {}));
  EXPECT_FALSE(update::install_executable((dir / "missing" / "app").string(), bytes_of("x")));
  EXPECT_EQ(read_file(target), "new contents");
  fs::remove_all(dir);
}

TEST(Download, OnlyHttpsOrLoopbackForALoopbackEndpoint) {
  using update::plain_http;
  struct Case {
    const char* url;
    bool for_https_endpoint;
    bool for_loopback_endpoint;
  };
  const Case cases[] = {
      {"https://github.com/a/kavlor-desktop/releases/latest/download/latest.json", true, true},
      {"http://127.0.0.1:54323/latest.json", false, true},
      {"http://localhost:1/x", false, true},
      {"http://[::1]:1/x", false, true},
      {"http://example.com/latest.json", false, false},
      {"http://127.0.0.1.example.com/latest.json", false, false},
      {"https://user:pw@example.com/x", false, false},
      {"file:///etc/passwd", false, false},
      {"not a url", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(update::allowed_url(c.url, plain_http::refused).has_value(), c.for_https_endpoint) << c.url;
    EXPECT_EQ(update::allowed_url(c.url, plain_http::to_loopback).has_value(), c.for_loopback_endpoint) << c.url;
  }
  // The rule comes from the endpoint: an http endpoint on a loopback host permits loopback http,
  // and anything else refuses it.
  EXPECT_EQ(update::plain_http_for("https://updates.example/latest.json"), plain_http::refused);
  EXPECT_EQ(update::plain_http_for("http://example.com/latest.json"), plain_http::refused);
  EXPECT_EQ(update::plain_http_for("http://127.0.0.1:54323/latest.json"), plain_http::to_loopback);
  EXPECT_EQ(update::plain_http_for("http://localhost/latest.json"), plain_http::to_loopback);
  // A refusal names the URL without its query, where a signature would sit.
  EXPECT_EQ(update::allowed_url("http://127.0.0.1:1/a.bin?X-Amz-Signature=secret", plain_http::refused).error(),
            "update url must use https: http://127.0.0.1:1/a.bin");
}

// The plug-in's commands against a release server on 127.0.0.1.
class UpdaterPlugin : public Signed {
protected:
  // The server runs on its own thread, and its handlers read manifest and served_artefact at
  // request time, so a test may change them between calls.
  httplib::Server server;
  std::thread thread;
  int port = 0;
  fs::path install_dir;
  std::string manifest;
  std::string served_artefact;
  std::string endpoint = "/latest.json";
  std::string pubkey; // base64 of the public-key file; set in SetUp

  void SetUp() override {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    served_artefact = artefact();
    server.Get("/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(manifest, "application/json");
    });
    server.Get("/artefact", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(served_artefact, "application/octet-stream");
    });
    // Holds the answer until release_held: it records the request, wakes wait_until_held_asked,
    // then waits on the same condition variable.
    server.Get("/held-artefact", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(held_mutex);
      held_asked = true;
      held_changed.notify_all();
      held_changed.wait(lock, [&] { return held_released; });
      res.set_content(served_artefact, "application/octet-stream");
    });
    // One byte every 400 ms, 25 in all.
    server.Get("/drip-artefact",
               webview::testing::paced_answer(
                   {.total = 25, .piece = 1, .interval = std::chrono::milliseconds(400), .fill = 'd'}));
    // 10 kB every 100 ms for ten seconds: a good pace, for long.
    server.Get("/long-artefact",
               webview::testing::paced_answer(
                   {.total = 1'000'000, .piece = 10'000, .interval = std::chrono::milliseconds(100), .fill = 'a'}));
    // Redirects to a plain-http URL off loopback, which the download must refuse.
    server.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "http://example.com/artefact");
    });
    // bind_to_any_port takes a free loopback port; listen_after_bind then serves on the thread, so
    // SetUp returns at once.
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    install_dir = fs::temp_directory_path() / ("updater-plugin-" + std::to_string(::getpid()));
    fs::create_directories(install_dir);
    // Tests check for "running build" to see that nothing was installed.
    write_file(install_dir / "kavlor-desktop", "running build");
    pubkey = base64(read_file(dir / "a.pub"));
  }
  void TearDown() override {
    // Releases any held request before stopping, so no handler is left waiting on held_changed
    // when the server shuts down.
    release_held();
    server.stop();
    thread.join();
    fs::remove_all(install_dir);
  }

  [[nodiscard]] std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  }

  // The manifest offers one version for this platform only, with its URL on the loopback server
  // and the signature file as base64.
  void offer(const std::string& version, const std::string& artefact_path, const std::string& sig) {
    manifest =
        json{{"version", version},
             {"notes", "Notes"},
             {"pub_date", "2026-12-01T00:00:00Z"},
             {"platforms",
              {{std::string(update::current_platform()), {{"url", url(artefact_path)}, {"signature", base64(sig)}}}}}}
            .dump();
  }

  struct outcome {
    bool ok = false;
    json value;
  };

  // Starts one command; `events` collects channel messages until it answers.
  std::future<outcome> start(webview::plugin& p, const std::string& command, json args,
                             std::vector<json>* events = nullptr, std::shared_ptr<page_work> page = nullptr) {
    // The promise is shared, so a reply from another thread after start returns still has it to
    // fill.
    auto answered = std::make_shared<std::promise<outcome>>();
    auto future = answered->get_future();
    plugin_host host;
    // The package reports version 0.1.0, which check compares offers against.
    host.package = {"Kavlor", "0.1.0", "com.example.test"};
    // The endpoint and pubkey members are read here, when each command starts, so changing them
    // affects the next call.
    host.config = {{"endpoints", {url(endpoint)}}, {"pubkey", pubkey}};
    // emit may be called from the plug-in's own threads, so pushes into events go through a mutex
    // shared by every copy of the lambda.
    host.emit = [events, m = std::make_shared<std::mutex>()](std::uint64_t, json message) {
      std::scoped_lock lock(*m);
      if (events) events->push_back(std::move(message));
    };
    scope none;
    app_directories dirs;
    command_context ctx{none, dirs, host};
    invocation inv;
    inv.command = "plugin:updater|" + command;
    inv.args = std::move(args);
    inv.page = std::move(page);
    inv.reply = reply([answered](bool ok, reply_value v) {
      // Reads the reply as JSON.
      answered->set_value(outcome{ok, std::get<json>(v.value)});
    });
    // at throws for a command the plug-in does not register.
    p.commands.at(command)(std::move(inv), ctx);
    return future;
  }

  // Runs one command and waits for its answer.
  outcome call(webview::plugin& p, const std::string& command, json args, std::vector<json>* events = nullptr) {
    // get blocks until the reply, with no time limit.
    return start(p, command, std::move(args), events).get();
  }

  // The artefact behind "/held-artefact" is served once release_held() is called.
  void release_held() {
    std::scoped_lock lock(held_mutex);
    held_released = true;
    held_changed.notify_all();
  }
  // Waits up to 30 seconds for the held route to be asked; false means it never was.
  bool wait_until_held_asked() {
    std::unique_lock lock(held_mutex);
    return held_changed.wait_for(lock, std::chrono::seconds(30), [&] { return held_asked; });
  }

  std::mutex held_mutex;
  std::condition_variable held_changed;
  bool held_asked = false;
  // Guarded by held_mutex. held_released stays true once set, so any later held request is
  // answered at once.
  bool held_released = false;

  // The updater replaces the file that stands for the running executable in install_dir.
  webview::plugin make() { return plugins::updater({.executable_path = (install_dir / "kavlor-desktop").string()}); }
};

TEST_F(UpdaterPlugin, InstallsAVerifiedNewerRelease) {
  offer("0.2.0", "/artefact", signature());
  auto p = make();
  auto found = call(p, "check", json::object());
  ASSERT_TRUE(found.ok) << found.value;
  EXPECT_EQ(found.value["version"], "0.2.0");
  EXPECT_EQ(found.value["currentVersion"], "0.1.0");
  EXPECT_EQ(found.value["body"], "Notes");

  std::vector<json> events;
  // rid names the release found by check, and "__channel" marks onEvent as the channel the plug-in
  // emits progress to.
  auto done = call(p, "download_and_install", {{"rid", found.value["rid"]}, {"onEvent", {{"__channel", 7}}}}, &events);
  ASSERT_TRUE(done.ok) << done.value;
  EXPECT_EQ(read_file(install_dir / "kavlor-desktop"), artefact());

  // Started carries the artefact's length, the Progress events between add up to it, and Finished
  // comes last, so there are at least three.
  ASSERT_GE(events.size(), 3U);
  EXPECT_EQ(events.front()["event"], "Started");
  EXPECT_EQ(events.front()["data"]["contentLength"], artefact().size());
  EXPECT_EQ(events.back()["event"], "Finished");
  std::size_t total = 0;
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["event"], "Progress");
    total += events[i]["data"]["chunkLength"].get<std::size_t>();
  }
  EXPECT_EQ(total, artefact().size());
}

TEST_F(UpdaterPlugin, AnExecutableOfASystemPackageIsOfferedTheUpdateButLeftToThePackageManager) {
  offer("0.2.0", "/artefact", signature());
  const std::string executable = (install_dir / "kavlor-desktop").string();
  std::vector<std::string> asked;
  // A package owns the executable, so check still offers the release, but both installing commands
  // refuse before downloading anything.
  auto p = plugins::updater({.executable_path = executable, .package_owner = [&asked](const std::string& path) {
                               asked.push_back(path);
                               return std::optional<std::string>("kavlor-desktop");
                             }});
  auto found = call(p, "check", json::object());
  ASSERT_TRUE(found.ok) << found.value;
  EXPECT_EQ(found.value["version"], "0.2.0");
  for (const char* command : {"download_and_install", "install"}) {
    std::vector<json> events;
    auto refused = call(p, command, {{"rid", found.value["rid"]}, {"onEvent", {{"__channel", 7}}}}, &events);
    EXPECT_FALSE(refused.ok) << command;
    EXPECT_EQ(refused.value, "Kavlor was installed by the system's package manager (package kavlor-desktop): update "
                             "it through the package manager instead");
    EXPECT_TRUE(events.empty()) << command << ": nothing is downloaded";
  }
  // Each installing command asks once with the executable's path, and check asks nothing.
  EXPECT_EQ(asked, (std::vector<std::string>{executable, executable}));
  EXPECT_EQ(read_file(install_dir / "kavlor-desktop"), "running build");
}

TEST(PackageOwner, NamesThePackageThatListsAFileAndNoneForOtherFiles) {
  // Skips unless the system's package database names the owner of dpkg-query.
  if (!update::owning_package("/usr/bin/dpkg-query")) GTEST_SKIP() << "no dpkg on this system";
  EXPECT_EQ(update::owning_package("/usr/bin/dpkg-query"), "dpkg");
  const auto own = fs::temp_directory_path() / ("package-owner-" + std::to_string(::getpid()));
  write_file(own, "not from a package");
  EXPECT_EQ(update::owning_package(own.string()), std::nullopt);
  fs::remove(own);
  // Never read as a pattern that would match a package's files.
  EXPECT_EQ(update::owning_package("/usr/bin/dpkg-quer*"), std::nullopt);
  EXPECT_EQ(update::owning_package("usr/bin/dpkg-query"), std::nullopt);
  EXPECT_EQ(update::owning_package(""), std::nullopt);
}

TEST_F(UpdaterPlugin, TheCommandsOfOneUpdateRunOneAtATime) {
  offer("0.2.0", "/held-artefact", signature());
  auto p = make();
  auto found = call(p, "check", json::object());
  ASSERT_TRUE(found.ok) << found.value;
  // start returns at once, and the download blocks in the held route until release_held.
  auto download = start(p, "download", {{"rid", found.value["rid"]}});
  ASSERT_TRUE(wait_until_held_asked());
  // Asked while the download runs: it waits for the verified file, then installs it.
  auto install = start(p, "install", {{"rid", found.value["rid"]}});
  // The release comes only after install is asked, so install must wait for the running download
  // rather than fail for want of one.
  release_held();
  auto downloaded = download.get();
  EXPECT_TRUE(downloaded.ok) << downloaded.value;
  auto installed = install.get();
  EXPECT_TRUE(installed.ok) << installed.value;
  EXPECT_EQ(read_file(install_dir / "kavlor-desktop"), artefact());
}

TEST_F(UpdaterPlugin, ADownloadKeepsThePaceAndHasAnOverallBound) {
  struct row {
    const char* artefact_path;
    plugins::updater_options options;
    const char* message;
  };
  const std::string executable = (install_dir / "kavlor-desktop").string();
  // The first row stalls: 25 bytes over ten seconds is far below 1024 bytes a second across a
  // two-second window. The second keeps a good pace of 100 kB a second, but runs ten seconds
  // against a two-second bound.
  const row rows[] = {
      {"/drip-artefact",
       {.executable_path = executable, .pace = {.rate_window_seconds = 2}},
       "update download stalled: fewer than 1024 bytes a second arrived for 2 seconds"},
      {"/long-artefact",
       {.executable_path = executable, .download_bound = std::chrono::seconds(2)},
       "update download took longer than 2 seconds"},
  };
  for (const auto& r : rows) {
    offer("0.2.0", r.artefact_path, signature());
    auto p = plugins::updater(r.options);
    auto found = call(p, "check", json::object());
    ASSERT_TRUE(found.ok) << found.value;
    auto done = call(p, "download_and_install", {{"rid", found.value["rid"]}});
    EXPECT_FALSE(done.ok) << r.artefact_path;
    EXPECT_EQ(done.value, r.message);
    // A failed download leaves the running build in place.
    EXPECT_EQ(read_file(install_dir / "kavlor-desktop"), "running build");
  }
}

TEST_F(UpdaterPlugin, ADownloadEndsWithThePageThatAskedForIt) {
  offer("0.2.0", "/held-artefact", signature());
  auto p = make();
  auto found = call(p, "check", json::object());
  ASSERT_TRUE(found.ok) << found.value;
  auto page = std::make_shared<page_work>();
  auto download = start(p, "download_and_install", {{"rid", found.value["rid"]}}, nullptr, page);
  ASSERT_TRUE(wait_until_held_asked());
  // Ending the page while the request is held cancels the download. The page stays ended, so a
  // later check from it is refused.
  page->end();
  ASSERT_EQ(download.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(download.get().value, "update download cancelled");
  EXPECT_EQ(read_file(install_dir / "kavlor-desktop"), "running build");
  EXPECT_EQ(start(p, "check", json::object(), nullptr, page).get().value, "the page that asked for the update is gone");
}

TEST_F(UpdaterPlugin, NeverInstallsWhatFailsVerification) {
  struct row {
    const char* what;
    std::string artefact;
    std::string sig;
    const char* message;
  };
  std::string tampered = artefact();
  // Only the served bytes change; the signature is still the one made for the genuine file.
  tampered.back() = '!';
  const row rows[] = {
      {"tampered artefact", tampered, signature(), "signature verification failed"},
      {"signed by another key", artefact(), signature("artefact.other"), "another key"},
      // A genuine older build offered as the newer version: a downgrade.
      {"older build under a newer version", read_file(dir / "old-artefact"), signature("old-artefact.minisig"),
       "signed as version 0.1.5, not 0.2.0"},
      {"signature naming no release", artefact(), signature("artefact.unnamed"), "names no version and platform"},
  };
  for (const auto& r : rows) {
    // The server reads served_artefact on each request, so each row serves its own file.
    served_artefact = r.artefact;
    offer("0.2.0", "/artefact", r.sig);
    auto p = make();
    auto found = call(p, "check", json::object());
    ASSERT_TRUE(found.ok) << r.what;
    std::vector<json> events;
    auto done =
        call(p, "download_and_install", {{"rid", found.value["rid"]}, {"onEvent", {{"__channel", 1}}}}, &events);
    EXPECT_FALSE(done.ok) << r.what;
    EXPECT_NE(done.value.get<std::string>().find(r.message), std::string::npos) << r.what << ": " << done.value;
    EXPECT_EQ(read_file(install_dir / "kavlor-desktop"), "running build") << r.what;
    // Finished must not be sent for a download that fails verification.
    for (const auto& e : events)
      EXPECT_NE(e["event"], "Finished") << r.what;
  }
}

TEST_F(UpdaterPlugin, AnInstallThatFailsIsAFailureAndNeverFinishes) {
  offer("0.2.0", "/artefact", signature());
  // The executable's folder does not exist, so installing fails only after the download has
  // verified.
  auto p = plugins::updater({.executable_path = (install_dir / "gone" / "kavlor-desktop").string()});
  auto found = call(p, "check", json::object());
  ASSERT_TRUE(found.ok) << found.value;
  std::vector<json> events;
  auto done = call(p, "download_and_install", {{"rid", found.value["rid"]}, {"onEvent", {{"__channel", 3}}}}, &events);
  EXPECT_FALSE(done.ok);
  // The error names the folder and the system's error text.
  EXPECT_EQ(done.value,
            "cannot write to the folder " + (install_dir / "gone").string() + ": No such file or directory");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front()["event"], "Started");
  for (const auto& e : events)
    EXPECT_NE(e["event"], "Finished") << "Finished is sent only once the update is installed";
}

TEST_F(UpdaterPlugin, ChecksAnswerNothingNewOrAnError) {
  auto p = make();
  offer("0.1.0", "/artefact", signature());
  // check answers null, not an error, when the offer is not newer than 0.1.0.
  EXPECT_EQ(call(p, "check", json::object()).value, nullptr) << "an equal version is not an update";
  offer("0.0.9", "/artefact", signature());
  EXPECT_EQ(call(p, "check", json::object()).value, nullptr) << "an older version is not an update";

  manifest = "{ not json";
  auto malformed = call(p, "check", json::object());
  EXPECT_FALSE(malformed.ok);

  // No route serves /missing.json, so the server answers 404.
  endpoint = "/missing.json";
  auto gone = call(p, "check", json::object());
  EXPECT_FALSE(gone.ok);
  EXPECT_EQ(gone.value, "update server answered status 404");

  endpoint = "/latest.json";
  offer("0.2.0", "/artefact", signature());
  // Without a key, check refuses rather than offering an update it could not verify.
  pubkey.clear();
  auto keyless = call(p, "check", json::object());
  EXPECT_FALSE(keyless.ok) << "a build without a key offers nothing";
  EXPECT_EQ(keyless.value, "no update public key is configured");
}

TEST_F(UpdaterPlugin, RefusesARedirectAwayFromAllowedOrigins) {
  // The redirect target is checked like any update URL, so plain http off loopback is refused and
  // the file is left as it was.
  offer("0.2.0", "/moved", signature());
  auto p = make();
  auto found = call(p, "check", json::object());
  ASSERT_TRUE(found.ok);
  auto done = call(p, "download_and_install", {{"rid", found.value["rid"]}});
  EXPECT_FALSE(done.ok);
  EXPECT_NE(done.value.get<std::string>().find("must use https: http://example.com/artefact"), std::string::npos)
      << done.value;
  EXPECT_EQ(read_file(install_dir / "kavlor-desktop"), "running build");
}

TEST_F(UpdaterPlugin, InstallNeedsAVerifiedDownload) {
  offer("0.2.0", "/artefact", signature());
  auto p = make();
  auto found = call(p, "check", json::object());
  ASSERT_TRUE(found.ok);
  // install before any download fails, as does download with an unknown rid or a rid of the wrong
  // type.
  EXPECT_FALSE(call(p, "install", {{"rid", found.value["rid"]}}).ok);
  EXPECT_FALSE(call(p, "download", {{"rid", 999}}).ok);
  EXPECT_FALSE(call(p, "download", {{"rid", "1"}}).ok);
  EXPECT_EQ(read_file(install_dir / "kavlor-desktop"), "running build");
  // download only fetches and verifies; the later install writes the verified file.
  ASSERT_TRUE(call(p, "download", {{"rid", found.value["rid"]}}).ok);
  EXPECT_EQ(read_file(install_dir / "kavlor-desktop"), "running build") << "download alone installs nothing";
  ASSERT_TRUE(call(p, "install", {{"rid", found.value["rid"]}}).ok);
  EXPECT_EQ(read_file(install_dir / "kavlor-desktop"), artefact());
}
