/*
 * Splits URLs into scheme, host, port and path for scope checks, and matches them against patterns
 * of the same shape. `parse` does the work for both kinds; a pattern may hold `*` in its host and
 * keeps its path raw for `glob_match`, while a URL's path goes through `normalise_path`.
 * `url_pattern_matches` then compares two parsed results, using the raw text for opaque URLs.
 */
#include "url.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

#include "glob.hpp"

namespace webview::detail {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool valid_scheme(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s.front()))) return false;
  return std::all_of(s.begin(), s.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; });
}

// A bracketed host is checked only for hex digits, colons and dots, and "[]" fails on length; a
// name may not start or end with a dot or hold an empty label such as "a..b".
bool valid_host(std::string_view host, bool pattern) {
  if (host.empty()) return false;
  if (host.front() == '[') {
    if (host.back() != ']' || host.size() < 3) return false;
    return std::all_of(host.begin() + 1, host.end() - 1,
                       [](unsigned char c) { return std::isxdigit(c) || c == ':' || c == '.'; });
  }
  if (host.front() == '.' || host.back() == '.' || host.find("..") != std::string_view::npos) return false;
  return std::all_of(host.begin(), host.end(),
                     [&](unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || (pattern && c == '*'); });
}

// RFC 3986 section 5.2.4, after decoding "%2e" so that encoded dot segments
// count as dot segments. Encoded "/" and "\" are refused: a server may
// decode them into separators that the check never saw.
std::optional<std::string> normalise_path(std::string_view raw) {
  std::string path;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // Only "%2e" or "%2E" is decoded here; any other valid escape falls through and is copied as
    // its three raw characters, so the path keeps its other encodings.
    if (raw[i] == '%' && i + 2 < raw.size()) {
      const int hi = hex_value(raw[i + 1]);
      const int lo = hex_value(raw[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      const char c = static_cast<char>(hi * 16 + lo);
      if (c == '/' || c == '\\' || c == '\0') return std::nullopt;
      if (c == '.') {
        path.push_back('.');
        i += 2;
        continue;
      }
    } else if (raw[i] == '%') {
      return std::nullopt;
    }
    path.push_back(raw[i]);
  }
  if (path.empty()) return std::string("/");
  std::vector<std::string_view> out;
  std::string_view rest(path);
  rest.remove_prefix(1); // leading "/"
  bool trailing = false;
  while (true) {
    const auto slash = rest.find('/');
    const auto seg = rest.substr(0, slash);
    const bool last = slash == std::string_view::npos;
    // `trailing` records whether the last segment was "." or "..", so "/a/b/.." gives "/a/" and
    // not "/a"; ".." at the root is dropped, so "/../x" gives "/x".
    if (seg == ".") {
      trailing = last;
    } else if (seg == "..") {
      if (!out.empty()) out.pop_back();
      trailing = last;
    } else {
      out.push_back(seg);
      trailing = false;
    }
    if (last) break;
    rest.remove_prefix(slash + 1);
  }
  std::string result;
  for (auto seg : out) {
    result.push_back('/');
    result.append(seg);
  }
  if (trailing || result.empty()) result.push_back('/');
  return result;
}

std::optional<url_parts> parse(std::string_view url, bool pattern) {
  if (url.empty()) return std::nullopt;
  // Rejects control bytes, space, DEL, every non-ASCII byte and backslash before anything else is
  // looked at.
  for (unsigned char c : url)
    if (c <= 0x20 || c >= 0x7f || c == '\\') return std::nullopt;
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || !valid_scheme(url.substr(0, colon))) return std::nullopt;
  url_parts parts;
  parts.scheme = lower(url.substr(0, colon));
  auto rest = url.substr(colon + 1);
  // Without "//" the URL is opaque: "about:blank" keeps "blank" in `opaque` and has no host or
  // path.
  if (rest.substr(0, 2) != "//") {
    parts.opaque = std::string(rest);
    return parts;
  }
  parts.hierarchical = true;
  rest.remove_prefix(2);
  const auto end = std::min(rest.find_first_of("/?#"), rest.size());
  const auto authority = rest.substr(0, end);
  if (authority.find('@') != std::string_view::npos) return std::nullopt; // userinfo never matches
  auto host = authority;
  const auto port_colon = authority.rfind(':');
  // The port colon is the last ':' with no ']' after it: "[::1]:8080" gives port 8080, while
  // "[::1]" keeps all its colons in the host.
  if (port_colon != std::string_view::npos && authority.find(']', port_colon) == std::string_view::npos) {
    host = authority.substr(0, port_colon);
    const auto digits = authority.substr(port_colon + 1);
    int port = 0;
    const auto* first = digits.data();
    const auto* last = digits.data() + digits.size();
    const auto [ptr, ec] = std::from_chars(first, last, port);
    // `from_chars` accepts a leading '-', which the range check then refuses; empty digits, as in
    // "host:", fail too.
    if (digits.empty() || ec != std::errc() || ptr != last || port < 0 || port > 65535) return std::nullopt;
    parts.port = port;
  }
  if (!valid_host(host, pattern)) return std::nullopt;
  parts.host = lower(host);
  auto path_and_more = rest.substr(end);
  const auto query = path_and_more.find_first_of("?#");
  auto raw_path = path_and_more.substr(0, query);
  // Pattern paths stay as written so that their '*' reach `glob_match` unchanged.
  if (pattern) {
    parts.path = std::string(raw_path);
  } else {
    auto normal = normalise_path(raw_path);
    if (!normal) return std::nullopt;
    parts.path = std::move(*normal);
  }
  return parts;
}

bool host_matches(std::string_view pattern, std::string_view host) {
  // "*.example.com" matches "a.example.com" but not "example.com", since the host must be longer
  // than the ".example.com" suffix.
  if (pattern == "*") return true;
  if (pattern.substr(0, 2) == "*.") {
    const auto suffix = pattern.substr(1); // ".example.com"
    return host.size() > suffix.size() && host.substr(host.size() - suffix.size()) == suffix;
  }
  return pattern == host;
}

} // namespace

std::optional<url_parts> parse_url(std::string_view url) {
  return parse(url, false);
}
std::optional<url_parts> parse_url_pattern(std::string_view pattern) {
  return parse(pattern, true);
}

std::optional<int> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return std::nullopt;
}

bool url_pattern_matches(const url_parts& pattern, const url_parts& url, std::string_view raw_url) {
  if (pattern.scheme != url.scheme) return false;
  if (!pattern.hierarchical) {
    // An opaque pattern is matched against the raw text after the URL's first colon.
    const auto rest = raw_url.substr(raw_url.find(':') + 1);
    return glob_match(pattern.opaque, rest);
  }
  if (!url.hierarchical || !host_matches(pattern.host, url.host)) return false;
  const auto url_port = url.port ? url.port : default_port(url.scheme);
  if (pattern.port) {
    if (url_port != pattern.port) return false;
  } else if (pattern.host != "*" && url_port != default_port(url.scheme)) {
    return false;
  }
  // A pattern with nothing after its host matches every path.
  if (pattern.path.empty()) return true;
  return glob_match(pattern.path, url.path);
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // A '%' with fewer than two characters after it fails the whole decode, as does "%00".
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hex_value(text[i + 1]);
    const int lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

std::string percent_encode_component(std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    // Every other byte becomes '%' and two upper-case hex digits, so a space becomes "%20" and "/"
    // becomes "%2F".
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    }
  }
  return out;
}

std::string without_query(std::string_view url) {
  return std::string(url.substr(0, url.find('?')));
}

std::string without_queries(std::string message, std::span<const std::string> urls) {
  for (const auto& url : urls) {
    if (url.find('?') == std::string::npos) continue;
    const auto shown = without_query(url);
    // The search resumes past the replacement, so the shown text, a prefix of `url`, is never
    // scanned again.
    for (auto at = message.find(url); at != std::string::npos; at = message.find(url, at + shown.size()))
      message.replace(at, url.size(), shown);
  }
  return message;
}

} // namespace webview::detail
