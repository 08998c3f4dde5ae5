#pragma once
// One line of an HTTP response head as libcurl hands it over: the status
// line, a header field, or the empty line that ends the head.

#include <string>
#include <string_view>
#include <variant>

namespace webview::plugins {

struct status_line {
  std::string reason; // the reason phrase ("" when absent)
};

struct header_field {
  std::string name;  // lower-case
  std::string value; // without surrounding white space
};

struct end_of_head {};

struct ignored_line {}; // neither: no colon, for instance

using response_line = std::variant<status_line, header_field, end_of_head, ignored_line>;

response_line parse_response_line(std::string_view line);

} // namespace webview::plugins
