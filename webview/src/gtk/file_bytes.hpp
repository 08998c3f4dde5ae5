#pragma once
// Serving local files: scope check, byte ranges, and the bytes read from the open file in
// chunks as they are sent (never a mapping: a file that shrinks meanwhile ends the answer early
// instead of faulting). Shared by the "asset" scheme and the loopback media endpoint.

#include <gio/gio.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "folder_fd.hpp"
#include "glib_ptr.hpp"
#include "webview/invocation.hpp"
#include "webview/scope.hpp"

namespace webview::gtk {

// The bytes [offset, offset + remaining) of an open file, read in order.
struct file_slice {
  detail::unique_fd fd;
  std::uint64_t offset = 0;
  std::uint64_t remaining = 0;

  // Reads the next bytes into `buffer`: how many, 0 once the slice is served or the file ends
  // before it, -1 with errno on failure.
  ssize_t read(std::span<std::byte> buffer);
};

struct file_response {
  int status = 200;         // 200, 206, 403, 404, 416
  std::string content_type; // by file name
  std::uint64_t total_size = 0;
  file_slice body;   // what to send (none for errors)
  std::string error; // text of a refusal
};

// `path` is the decoded absolute path; `range_header` the request's Range
// value (empty when absent).
file_response read_local_file(const scope& allowed, const app_directories& dirs, std::string_view path,
                              std::string_view range_header);

// A stream of the slice's bytes; reads run where GIO runs them (a worker thread for async reads).
g_object_ptr<GInputStream> slice_stream(file_slice slice);

// Random bytes from the kernel, hex encoded (per-launch secrets).
std::string random_token(std::size_t bytes);

} // namespace webview::gtk
