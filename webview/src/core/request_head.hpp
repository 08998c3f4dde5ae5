#pragma once
// The head of an HTTP/1.x request (request line and header fields) as it
// arrives on a connection, read before any of its body: where it ends, its
// method and target, and the length of the body that would follow.

#include <cstddef>
#include <string_view>

#include <tl/expected.hpp>

namespace webview::detail {

struct request_head {
  std::string_view method;
  std::string_view target;     // as sent: "/a/b?c"
  std::size_t body_length = 0; // from Content-Length; 0 without one
};

// The offset just past the blank line that ends the head in `received`, or npos while it has not
// all arrived.
std::size_t request_head_end(std::string_view received);

// Parses a whole head, its blank line included. On refusal, the HTTP status that says why: 400 for
// a malformed head, 411 for a body framed other than by one Content-Length (a transfer coding).
tl::expected<request_head, int> parse_request_head(std::string_view head);

} // namespace webview::detail
