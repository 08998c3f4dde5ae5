#pragma once
// Serving local files: scope check, memory-mapped bytes, byte ranges. Shared
// by the "asset" scheme and the loopback media endpoint.

#include <cstdint>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "glib_ptr.hpp"
#include "webview/invocation.hpp"
#include "webview/scope.hpp"

namespace webview::gtk {

struct file_response {
  int status = 200;         // 200, 206, 403, 404, 416
  std::string content_type; // by file name
  std::uint64_t total_size = 0;
  std::uint64_t offset = 0;
  g_bytes_ptr body;  // the selected bytes (null for errors)
  std::string error; // text of a refusal
};

// `path` is the decoded absolute path; `range_header` the request's Range
// value (empty when absent).
file_response read_local_file(const scope& allowed, const app_directories& dirs, std::string_view path,
                              std::string_view range_header);

// Random bytes from the kernel, hex encoded (per-launch secrets).
std::string random_token(std::size_t bytes);

} // namespace webview::gtk
