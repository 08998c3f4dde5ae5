/*
 * Parses an HTTP/1.x request head in strict steps. request_head_end finds the blank line.
 * parse_request_head checks that the head ends exactly there, parses the request line with
 * parse_request_line, and then checks each field. A refusal carries a status: 400 for anything
 * malformed and 411 for Transfer-Encoding. The method and target are views into the input, so the
 * input must outlive the result.
 */
#include "request_head.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

namespace webview::detail {
namespace {

constexpr std::string_view line_end = "\r\n";
constexpr int bad_request = 400;
constexpr int length_required = 411;

// Token characters are letters, digits and this punctuation; method names and field names must
// consist of them.
bool is_token_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), is_token_char);
}

// Compares field names without regard to ASCII case.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

// "METHOD SP target SP HTTP/1.x", the target in origin form.
std::optional<request_head> parse_request_line(std::string_view line) {
  const auto first = line.find(' ');
  // Both spaces are required. A third space leaves the version as, say, "HTTP/1.1 x", which fails
  // the version check. A doubled first space leaves an empty target, which is refused.
  const auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  request_head head{.method = line.substr(0, first), .target = line.substr(first + 1, second - first - 1)};
  const auto version = line.substr(second + 1);
  if (!is_token(head.method) || head.target.empty() || head.target.front() != '/') return std::nullopt;
  // Spaces, control bytes and DEL in the target are refused; bytes above 0x7F pass.
  if (std::any_of(head.target.begin(), head.target.end(),
                  [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == '\x7f'; }))
    return std::nullopt;
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return std::nullopt;
  return head;
}

std::optional<std::size_t> parse_length(std::string_view value) {
  std::size_t length = 0;
  // Only digits are accepted, so signs, blanks and "0x" are refused before from_chars runs.
  // from_chars then catches values too large for size_t, such as a 30-digit length.
  if (value.empty() || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
  if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return length;
}

} // namespace

std::size_t request_head_end(std::string_view received) {
  const auto blank = received.find("\r\n\r\n");
  return blank == std::string_view::npos ? blank : blank + 4;
}

tl::expected<request_head, int> parse_request_head(std::string_view head) {
  // The head must end exactly at its first blank line. Any bytes after it, such as the start of a
  // body, make it a 400.
  if (request_head_end(head) != head.size()) return tl::unexpected(bad_request);
  // Leaves the head ending in a single "\r\n", so next_line finds every line, the last field
  // included.
  head.remove_suffix(line_end.size()); // the blank line
  auto next_line = [&head] {
    const auto end = head.find(line_end);
    const auto line = head.substr(0, end);
    head.remove_prefix(end + line_end.size());
    return line;
  };
  auto parsed = parse_request_line(next_line());
  if (!parsed) return tl::unexpected(bad_request);
  bool has_length = false;
  while (!head.empty()) {
    const auto line = next_line();
    const auto colon = line.find(':');
    // A line with no colon, with an empty name, or with blanks before the colon is a 400.
    if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) return tl::unexpected(bad_request);
    const auto name = line.substr(0, colon);
    const auto value = trim_blanks(line.substr(colon + 1));
    if (std::any_of(value.begin(), value.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; }))
      return tl::unexpected(bad_request);
    // Any Transfer-Encoding is refused with 411, whatever its value, so a body is only ever framed
    // by Content-Length.
    if (same_name(name, "Transfer-Encoding")) return tl::unexpected(length_required);
    if (!same_name(name, "Content-Length")) continue;
    const auto length = parse_length(value);
    // A second Content-Length is refused even when it repeats the same value.
    if (!length || has_length) return tl::unexpected(bad_request);
    has_length = true;
    parsed->body_length = *length;
  }
  return *parsed;
}

} // namespace webview::detail
