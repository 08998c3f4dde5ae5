// libFuzzer target: URL parsing, URL patterns and their matching, the URL scope check, and
// percent coding. Input: a URL pattern, a newline, a URL.

#include <string>

#include "fuzz_check.hpp"
#include "url.hpp"
#include "webview/scope.hpp"

namespace {

using webview::fuzz::require;
namespace detail = webview::detail;

// Only ASCII A to Z count as upper case; every other byte passes.
bool lower_case(std::string_view text) {
  for (const unsigned char c : text)
    if (c >= 'A' && c <= 'Z') return false;
  return true;
}

// "/a/./b" has a dot segment while "/a/.b" and "/a/..b" do not; the empty segment before a leading
// "/" is harmless.
bool has_dot_segment(std::string_view path) {
  for (std::size_t start = 0; start <= path.size();) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const auto segment = path.substr(start, end - start);
    if (segment == "." || segment == "..") return true;
    start = end + 1;
  }
  return false;
}

void check_parsed(const detail::url_parts& url) {
  require(!url.scheme.empty() && lower_case(url.scheme), "a parsed scheme is lower case");
  // A URL without hierarchy is checked only for its scheme.
  if (!url.hierarchical) return;
  require(!url.host.empty() && lower_case(url.host), "a parsed host is lower case");
  require(!url.port || (*url.port >= 0 && *url.port <= 65535), "a parsed port is a port");
  require(url.path.starts_with('/'), "a parsed path is absolute");
  require(!has_dot_segment(url.path), "a parsed path has no dot segments");
  // The parts written out again parse to the same parts.
  std::string again = url.scheme + "://" + url.host;
  // The rebuilt text adds the port only when present, then the path; only host, port and path are
  // compared afterwards.
  if (url.port) again += ":" + std::to_string(*url.port);
  again += url.path;
  const auto reparsed = detail::parse_url(again);
  require(reparsed && reparsed->host == url.host && reparsed->port == url.port && reparsed->path == url.path,
          "a parsed URL written out parses to the same parts");
}

void check_percent_coding(std::string_view text) {
  const auto encoded = detail::percent_encode_component(text);
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    const unsigned char c = encoded[i];
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    // Each byte is unreserved or a "%" with at least two bytes after it.
    require(unreserved || (c == '%' && i + 2 < encoded.size()), "percent encoding leaves only unreserved text");
  }
  const auto decoded = detail::percent_decode(encoded);
  // The encoder writes a NUL out, yet the decoder must refuse it, so input holding one cannot
  // round-trip.
  if (text.find('\0') == std::string_view::npos)
    require(decoded && *decoded == text, "percent decoding undoes percent encoding");
  else
    require(!decoded, "an encoded NUL does not decode");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = webview::fuzz::text_of(data, size);
  // Text before the first newline is the pattern, the rest the URL.
  const auto [pattern_text, url_text] = webview::fuzz::split_line(input);

  const auto url = detail::parse_url(url_text);
  if (url) check_parsed(*url);
  const auto pattern = detail::parse_url_pattern(pattern_text);
  if (pattern) require(lower_case(pattern->scheme), "a parsed pattern scheme is lower case");

  // The scope allows by URL only, with the pattern text as given.
  const webview::scope allowing{.allow = {{.path = {}, .url = std::string(pattern_text)}}, .deny = {}};
  const auto allowed = webview::check_url(allowing, url_text);
  // check_url must agree with parsing both sides and url_pattern_matches, which also receives the
  // raw URL text.
  require(allowed.has_value() == (url && pattern && detail::url_pattern_matches(*pattern, *url, url_text)),
          "a URL is allowed exactly when it parses and matches the allowing pattern");
  // An allowed URL comes back exactly as passed, not in parsed form.
  require(!allowed || *allowed == url_text, "an allowed URL is answered unchanged");
  const webview::scope denying{.allow = allowing.allow, .deny = allowing.allow};
  // Deny holds the same rule as allow, so deny must win.
  require(!webview::check_url(denying, url_text), "a denied pattern refuses what it would allow");

  // Percent coding runs on the whole input, newline included.
  check_percent_coding(input);
  return 0;
}
