#pragma once
// One HTTP exchange on libcurl, run on a worker thread: redirects are
// followed here, not by libcurl, so that every Location is checked against
// the scope before it is requested. Each thread keeps its own connections;
// name lookups and TLS sessions are shared by all. Every exchange keeps the
// transfer pace, and its error texts show its URLs without their queries
// (where signed URLs carry their credentials).

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "webview/invocation.hpp"
#include "webview/plugins/http.hpp"
#include "webview/scope.hpp"
#include "webview/transfer_pace.hpp"

namespace webview::plugins {

using header_list = std::vector<std::pair<std::string, std::string>>;

struct http_request {
  std::string method = "GET";
  std::string url;
  header_list headers;
  std::optional<bytes> body;
  std::size_t max_redirects = 20;
  long connect_timeout_ms = 0; // 0: libcurl's default
  transfer_pace pace;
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
  // An error ends the exchange, which then fails with that text.
  std::function<tl::expected<void, std::string>(std::span<const std::byte> chunk)> on_body;
  const std::atomic<bool>* cancelled = nullptr; // polled; true aborts the exchange
};

struct http_failure {
  std::string message;
  std::optional<std::string> stalled; // why the transfer pace ended it
};

// Performs the request, checking each redirect target with `scope`. Answers
// nothing on success; the failure (transport, pace, scope, cancel, or the
// observer's own error) otherwise. Fails at once when already cancelled.
tl::expected<void, http_failure> perform_http(const http_request& request, const scope& scope,
                                              const http_observer& observer);

inline constexpr std::string_view request_cancelled = "Request cancelled";

// The standard reason phrase of a status ("" when unknown).
std::string_view reason_phrase(long status);

} // namespace webview::plugins
