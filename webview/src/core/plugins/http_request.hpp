#pragma once
// One HTTP exchange on libcurl, run on a worker thread: redirects are
// followed here, not by libcurl, so that every Location is checked against
// the scope before it is requested.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "webview/invocation.hpp"
#include "webview/scope.hpp"

namespace webview::plugins {

using header_list = std::vector<std::pair<std::string, std::string>>;

struct http_request {
  std::string method = "GET";
  std::string url;
  header_list headers;
  std::optional<bytes> body;
  std::size_t max_redirects = 20;
  long connect_timeout_ms = 0; // 0: libcurl's default
};

struct http_response_head {
  long status = 0;
  std::string status_text;
  std::string url; // after redirects
  header_list headers;
};

// Callbacks of one exchange; called on the worker thread.
struct http_observer {
  std::function<void(http_response_head)> on_head; // once, before any body byte
  std::function<void(const std::byte* data, std::size_t size)> on_body;
  const std::atomic<bool>* cancelled = nullptr; // polled; true aborts the exchange
};

// Performs the request, checking each redirect target with `scope`. Answers
// nothing on success; an error text (transport, scope, cancel) otherwise.
tl::expected<void, std::string> perform_http(const http_request& request, const scope& scope,
                                             const http_observer& observer);

inline constexpr std::string_view request_cancelled = "Request cancelled";

// Announced body lengths beyond this are not trusted for preallocation.
inline constexpr std::size_t max_body_reserve = std::size_t{512} << 20;

// The standard reason phrase of a status ("" when unknown).
std::string_view reason_phrase(long status);

} // namespace webview::plugins
