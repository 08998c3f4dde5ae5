// Embedded files (fallback chain, per-file Brotli), MIME types, byte ranges,
// the policy text and the configuration reader.
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "http_range.hpp"
#include "webview/assets.hpp"
#include "webview/context.hpp"

using namespace webview;

namespace {

// Sizes the buffer to BrotliEncoderMaxCompressedSize, the most the encoder can write for this
// input, then trims it to the length the encoder reports back through `size`.
std::string compress(const std::string& text) {
  std::string out(BrotliEncoderMaxCompressedSize(text.size()), '\0');
  std::size_t size = out.size();
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                        reinterpret_cast<const uint8_t*>(text.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

// `streams` is declared before `files` because members are initialised in declaration order and
// each embedded_file is built from streams[i]; the number after each stream is its uncompressed
// length, e.g. "<html>entry</html>" is 6 + 5 + 7 = 18 bytes and "<html>docs</html>" is 17.
struct Fixture {
  std::vector<std::string> streams{compress("<html>entry</html>"), compress("console.log(1)"),
                                   compress("<html>about</html>"), compress("<html>docs</html>")};
  std::vector<embedded_file> files{
      {"/index.html", streams[0], 18},
      {"/assets/app.js", streams[1], 14},
      {"/about.html", streams[2], 18},
      {"/docs/index.html", streams[3], 17},
  };
  // The script hash lists stay empty; only the files matter to these tests.
  embedded_assets assets{.files = files, .script_hashes = {}, .page_script_hashes = {}};
};

} // namespace

// An exact path wins, "/about" gains ".html", "/docs" with or without a trailing slash gains
// "/index.html", and anything else, including an application route such as "/cases/42", falls back
// to "/index.html", so none of these requests may find nothing.
TEST(Assets, FallbackChainEndsAtTheEntryPage) {
  Fixture f;
  struct Case {
    const char* request;
    const char* served;
  };
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/assets/app.js", "/assets/app.js"},
      {"/about", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/no/such/file.png", "/index.html"},
      {"/cases/42", "/index.html"},
  };
  for (const auto& c : cases) {
    const auto* file = find_asset(f.assets, c.request);
    // ASSERT rather than EXPECT, so that a null result stops the loop before the next line
    // dereferences it.
    ASSERT_NE(file, nullptr) << c.request;
    EXPECT_EQ(file->path, c.served) << c.request;
  }
}

// Files are decompressed one at a time: file 1 is read before file 0, so no file depends on
// another's stream.
TEST(Assets, DecompressesEachFileOnItsOwnAndDetectsCorruption) {
  Fixture f;
  EXPECT_EQ(decompress(f.files[1]).value(), "console.log(1)");
  EXPECT_EQ(decompress(f.files[0]).value(), "<html>entry</html>");
  // The stream is valid but declares 99 bytes where it holds 14, so a wrong length alone must
  // count as corruption.
  embedded_file wrong_size = f.files[1];
  wrong_size.size = 99;
  EXPECT_FALSE(decompress(wrong_size));
  const std::string garbage = "not brotli at all";
  EXPECT_FALSE(decompress(embedded_file{"/x", garbage, 10}));
}

// The extension is taken after the last slash and matched without regard to case: ".CSS" and
// ".JPG" resolve, and "/dir.with.dot/README", whose dots all lie in a folder name, falls back to
// octet-stream.
TEST(Assets, MimeTypeByExtension) {
  EXPECT_EQ(mime_type_for("/index.html"), "text/html");
  EXPECT_EQ(mime_type_for("/assets/index-X.js"), "text/javascript");
  EXPECT_EQ(mime_type_for("/a.CSS"), "text/css");
  EXPECT_EQ(mime_type_for("/home/u/case 1/photos/IMG.JPG"), "image/jpeg");
  EXPECT_EQ(mime_type_for("clip.mp4"), "video/mp4");
  EXPECT_EQ(mime_type_for("clip.webm"), "video/webm");
  EXPECT_EQ(mime_type_for("/dir.with.dot/README"), "application/octet-stream");
}

TEST(Ranges, SingleRangesSuffixesAndUnsatisfiable) {
  using detail::byte_range;
  using detail::parse_range;
  // std::get throws if parse_range gives anything but a byte_range, which fails the test.
  auto range = [](std::string_view h, std::uint64_t size) { return std::get<byte_range>(parse_range(h, size)); };
  // The end is inclusive: 0-99 covers 100 bytes.
  EXPECT_EQ(range("bytes=0-99", 1000).length, 100U);
  EXPECT_EQ(range("bytes=900-", 1000).offset, 900U);
  EXPECT_EQ(range("bytes=900-", 1000).length, 100U);
  // An end past the file is clamped: 900-5000 on 1000 bytes gives 900..999, 100 bytes.
  EXPECT_EQ(range("bytes=900-5000", 1000).length, 100U);
  // A suffix counts from the end: -10 on 1000 bytes starts at 990, and -5000 takes the whole 1000.
  EXPECT_EQ(range("bytes=-10", 1000).offset, 990U);
  EXPECT_EQ(range("bytes=-5000", 1000).length, 1000U);
  // A start at or beyond the size, which is every start in an empty file, cannot be served.
  EXPECT_TRUE(std::holds_alternative<detail::unsatisfiable>(parse_range("bytes=1000-", 1000)));
  EXPECT_TRUE(std::holds_alternative<detail::unsatisfiable>(parse_range("bytes=0-", 0)));
  EXPECT_TRUE(std::holds_alternative<detail::whole_file>(parse_range("", 1000)));
  // A reversed range, several ranges or another unit gives the whole file rather than an error.
  EXPECT_TRUE(std::holds_alternative<detail::whole_file>(parse_range("bytes=5-1", 1000)));
  EXPECT_TRUE(std::holds_alternative<detail::whole_file>(parse_range("bytes=0-1,5-6", 1000)));
  EXPECT_TRUE(std::holds_alternative<detail::whole_file>(parse_range("items=0-1", 1000)));
}

// Hashes join script-src alone, the loopback origin joins default-src and connect-src alone, and
// the directives keep their given order, with img-src untouched.
TEST(Policy, ScriptHashesJoinScriptSrcAndTheLoopbackOriginDefaultAndConnect) {
  const std::vector<csp_directive> directives{{"default-src", {"'self'", "asset:"}},
                                              {"connect-src", {"'self'"}},
                                              {"script-src", {"'self'", "'unsafe-inline'"}},
                                              {"img-src", {"'self'"}}};
  EXPECT_EQ(build_csp(directives, {"'sha256-AAA='"}, {"http://127.0.0.1:4000"}),
            "default-src 'self' asset: http://127.0.0.1:4000; connect-src 'self' http://127.0.0.1:4000; "
            "script-src 'self' 'unsafe-inline' 'sha256-AAA='; img-src 'self'");
}

TEST(Config, ReadsIdentityWindowsPolicyAndScopes) {
  auto config = parse_app_config(nlohmann::json::parse(R"({
    "productName": "P", "version": "1.2.3", "identifier": "org.example.p",
    "package": {"name": "P", "authors": "me", "description": "d"},
    "windows": [{"label": "main", "title": "T"}],
    "security": {"csp": [["default-src", "'self'"]], "assetScope": {"allow": [{"path": "$HOME/**"}]}},
    "plugins": {"updater": {"pubkey": "k"}}
  })"));
  // On failure the error message is printed with the assertion.
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->package.version, "1.2.3");
  ASSERT_EQ(config->windows.size(), 1U);
  // Width 800 and url "index.html" come from defaults, since the window gives neither.
  EXPECT_EQ(config->windows[0].width, 800);
  EXPECT_EQ(config->windows[0].url, "index.html");
  EXPECT_EQ(config->asset_scope.allow.at(0).path, "$HOME/**");
  EXPECT_EQ(config->plugins.at("updater").at("pubkey"), "k");
  // Only a product name is not enough for a configuration.
  EXPECT_FALSE(parse_app_config(nlohmann::json::parse(R"({"productName": "P"})")));
}
