// libFuzzer target: request heads as a local peer sends them to the loopback endpoint, before any
// body is read. Input: the bytes received on a connection.

#include <string_view>

#include "fuzz_check.hpp"
#include "request_head.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using webview::fuzz::require;
  namespace detail = webview::detail;
  const auto received = webview::fuzz::text_of(data, size);
  // npos means no blank line has arrived yet; otherwise the head taken below runs through its
  // first "\r\n\r\n" inclusive.
  const auto end = detail::request_head_end(received);
  if (end == std::string_view::npos) {
    require(received.find("\r\n\r\n") == std::string_view::npos, "a blank line ends the head");
    return 0;
  }
  const auto head = received.substr(0, end);
  require(head.size() >= 4 && head.substr(head.size() - 4) == "\r\n\r\n", "the head ends with its blank line");
  // find answers the first blank line, so a head that ends in one but holds an earlier one fails
  // here.
  require(head.find("\r\n\r\n") == head.size() - 4, "the head ends at its first blank line");
  const auto parsed = detail::parse_request_head(head);
  if (!parsed) {
    // 400 and 411 are the HTTP codes for a bad request and for a missing length.
    require(parsed.error() == 400 || parsed.error() == 411, "a refusal is 400 or 411");
    return 0;
  }
  const auto line = head.substr(0, head.find("\r\n"));
  require(line.substr(0, parsed->method.size()) == parsed->method, "the method leads the request line");
  require(!parsed->target.empty() && parsed->target.front() == '/', "the target is in origin form");
  for (const char c : parsed->target)
    require(static_cast<unsigned char>(c) > ' ' && c != '\x7f', "the target has no blank or control character");
  // One space parts method and target: for "GET /a HTTP/1.1" the method has 3 bytes and the target
  // is found at 4.
  require(line.find(parsed->target) == parsed->method.size() + 1, "the target follows the method");
  return 0;
}
