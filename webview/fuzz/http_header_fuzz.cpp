// libFuzzer target: one response header line, as libcurl hands it over, through
// parse_response_line. Besides not crashing, the parts it answers must hold
// what the HTTP client relies on: lower-case names and values without
// surrounding white space, and a status for every line that starts "HTTP/".
// Sources: src/core/plugins/response_header.cpp and this file.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "response_header.hpp"

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool trimmed(std::string_view s) {
  return s.empty() || (!is_space(s.front()) && !is_space(s.back()));
}

void check(bool holds) {
  if (!holds) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const auto parsed = webview::plugins::parse_response_line(line);
  if (line.starts_with("HTTP/")) check(std::holds_alternative<webview::plugins::status_line>(parsed));
  if (const auto* status = std::get_if<webview::plugins::status_line>(&parsed)) check(trimmed(status->reason));
  if (const auto* field = std::get_if<webview::plugins::header_field>(&parsed)) {
    check(trimmed(field->name) && trimmed(field->value));
    for (char c : field->name)
      check(!(c >= 'A' && c <= 'Z'));
    check(line.find(':') != std::string_view::npos);
  }
  return 0;
}
