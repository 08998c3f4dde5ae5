/*
 * Sorts one head line from libcurl into one of four kinds. A status line gives its reason phrase,
 * and a blank line ends the head. A line with a colon becomes a header whose name is lower-cased
 * and whose name and value are trimmed. Any other line is ignored.
 */
#include "response_header.hpp"

#include <algorithm>
#include <cctype>

namespace webview::plugins {

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && is_space(s.back()))
    s.remove_suffix(1);
  return s;
}

} // namespace

response_line parse_response_line(std::string_view line) {
  if (line.starts_with("HTTP/")) {
    status_line status;
    // "HTTP/1.1 200 OK": the reason follows the second space.
    auto space = line.find(' ');
    if (space != std::string_view::npos) {
      auto reason = line.find(' ', space + 1);
      if (reason != std::string_view::npos) status.reason = std::string(trim(line.substr(reason + 1)));
    }
    return status;
  }
  // Tested after the status line. A line of only "\r\n" ends the head, since trim strips both CR
  // and LF.
  if (trim(line).empty()) return end_of_head{};
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return ignored_line{};
  header_field field{std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))};
  std::transform(field.name.begin(), field.name.end(), field.name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return field;
}

} // namespace webview::plugins
