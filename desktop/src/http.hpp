#pragma once
// A small HTTP client over libcurl for the native side's backend requests. One Client is one
// easy handle: make a fresh one per command call or sync pass, and use it on one thread at a time.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace kavlor_desktop_lib::http {

// Initialises libcurl once for the process. Start-up calls it before any thread exists;
// Client::create calls it too, so calling it early is an optimisation, never a requirement.
void global_init();

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method; // "GET", "POST", "PATCH", "DELETE"
  std::string url;
  std::vector<Header> headers;
  std::optional<std::string> body;
};

// A response that arrived, whatever its status.
struct Response {
  long status = 0;
  std::string body;
};

struct ClientOptions {
  // Bound on the whole exchange of one request; zero waits for ever.
  std::chrono::milliseconds timeout{0};
  // Bound on making the connection; zero keeps libcurl's own.
  std::chrono::milliseconds connect_timeout{0};
  // A transfer that moves no byte for this long fails; zero waits for ever.
  std::chrono::milliseconds stall_timeout{0};
  // When set, requests go only to this origin (see origin_of); any other is refused unsent.
  std::optional<std::string> only_origin;
};

class Client {
public:
  static tl::expected<Client, std::string> create(ClientOptions options = {});

  // Sends `request` once. The error texts: "builder error" (not an absolute URL),
  // "builder error for url (<url>)" (no host, or a scheme other than http or https),
  // "<origin> is not the configured backend; nothing was sent" (outside only_origin) and
  // "error sending request for url (<url>)" (no response arrived).
  tl::expected<Response, std::string> send(const Request& request);

private:
  struct handle_closer {
    void operator()(void* handle) const;
  };
  Client(std::unique_ptr<void, handle_closer> handle, ClientOptions options)
      : handle_(std::move(handle)), options_(std::move(options)) {}

  std::unique_ptr<void, handle_closer> handle_;
  ClientOptions options_;
};

// "scheme://host:port" of an absolute http(s) URL, lower case, the port always written; none
// for a text that is not one.
std::optional<std::string> origin_of(std::string_view url);

// True when every byte may stand in a header value: tab, 32 to 126 and 128 to 255.
bool is_valid_header_value(std::string_view value);

// `value` percent-encoded for use as one query value (everything but A-Z a-z 0-9 - . _ ~).
std::string encode_query_value(std::string_view value);

} // namespace kavlor_desktop_lib::http
