// A request head read before any of its body: where it ends, and what it says or why it is refused.
#include <string>

#include <gtest/gtest.h>

#include "request_head.hpp"

using webview::detail::parse_request_head;
using webview::detail::request_head_end;

TEST(RequestHead, EndsAtItsBlankLine) {
  EXPECT_EQ(request_head_end("GET / HTTP/1.1\r\nHost: a\r\n\r\nbody"), 27U);
  EXPECT_EQ(request_head_end("GET / HTTP/1.1\r\nHost: a\r\n"), std::string::npos);
  EXPECT_EQ(request_head_end("GET / HTTP/1.1\n\n"), std::string::npos);
}

TEST(RequestHead, ParsesTheRequestLineAndTheBodyLength) {
  const struct {
    const char* head;
    const char* method;
    const char* target;
    std::size_t body_length;
  } cases[] = {
      {"GET /s/media/%2Fa HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=0-\r\n\r\n", "GET", "/s/media/%2Fa", 0},
      {"POST /s/ipc/x?y HTTP/1.1\r\ncontent-length:  60 \r\n\r\n", "POST", "/s/ipc/x?y", 60},
      {"HEAD / HTTP/1.0\r\n\r\n", "HEAD", "/", 0},
      {"POST /s/ipc/x HTTP/1.1\r\nContent-Length: 1073741824\r\n\r\n", "POST", "/s/ipc/x", std::size_t{1} << 30},
  };
  for (const auto& c : cases) {
    const auto head = parse_request_head(c.head);
    ASSERT_TRUE(head) << c.head;
    EXPECT_EQ(head->method, c.method) << c.head;
    EXPECT_EQ(head->target, c.target) << c.head;
    EXPECT_EQ(head->body_length, c.body_length) << c.head;
  }
}

TEST(RequestHead, RefusesMalformedHeadsAndOtherBodyFraming) {
  const struct {
    std::string head;
    int status;
  } cases[] = {
      {"GET / HTTP/1.1\r\n", 400},                                                 // not whole
      {"GET / HTTP/1.1\r\n\r\nGET / HTTP/1.1\r\n\r\n", 400},                       // more than one head
      {"GET  / HTTP/1.1\r\n\r\n", 400},                                            // empty target
      {"GET http://127.0.0.1/ HTTP/1.1\r\n\r\n", 400},                             // not origin form
      {"GET / HTTP/2\r\n\r\n", 400},                                               // another version
      {"GET /a\x01 HTTP/1.1\r\n\r\n", 400},                                        // control character in the target
      {"G(T / HTTP/1.1\r\n\r\n", 400},                                             // method not a token
      {"GET / HTTP/1.1\r\nno colon\r\n\r\n", 400},                                 // field without a name
      {"GET / HTTP/1.1\r\n folded: x\r\n\r\n", 400},                               // obsolete line folding
      {"GET / HTTP/1.1\r\nA: b\nc\r\n\r\n", 400},                                  // bare line feed in a value
      {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},                      // not a number
      {"POST / HTTP/1.1\r\nContent-Length: 1,1\r\n\r\n", 400},                     // a list
      {"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", 400}, // too large to hold
      {"POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\n", 400},  // twice
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 411},              // no length
      {"POST / HTTP/1.1\r\nContent-Length: 3\r\ntransfer-encoding: gzip\r\n\r\n", 411}, // both
  };
  for (const auto& c : cases) {
    const auto head = parse_request_head(c.head);
    ASSERT_FALSE(head) << c.head;
    EXPECT_EQ(head.error(), c.status) << c.head;
  }
}
