#pragma once
// URL parsing for scope checks and the layer's own URL schemes. Strict on
// purpose: anything ambiguous (userinfo, backslashes, encoded separators,
// non-ASCII or percent-encoded hosts) does not parse.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace webview::detail {

struct url_parts {
  std::string scheme;        // lower case
  bool hierarchical = false; // "scheme://authority/path" rather than "scheme:rest"
  std::string host;          // lower case; "[…]" kept for IPv6
  std::optional<int> port;   // as written; nullopt when absent
  std::string path;          // dot segments removed; "/" when empty
  std::string opaque;        // everything after "scheme:" for non-hierarchical URLs
};

std::optional<url_parts> parse_url(std::string_view url);
// Like parse_url, but "*" may stand in the host ("*", "*.example.com") and path.
std::optional<url_parts> parse_url_pattern(std::string_view pattern);
bool url_pattern_matches(const url_parts& pattern, const url_parts& url, std::string_view raw_url);

// Decodes %XX escapes once; nullopt on a malformed escape or an encoded NUL.
std::optional<std::string> percent_decode(std::string_view text);
// Encodes everything but unreserved characters (RFC 3986), "/" included.
std::string percent_encode_component(std::string_view text);

std::optional<int> default_port(std::string_view scheme);

// `url` up to its query: signed URLs carry their credentials there.
std::string without_query(std::string_view url);
// `message` with every occurrence of each of `urls` shown without its query.
std::string without_queries(std::string message, std::span<const std::string> urls);

} // namespace webview::detail
