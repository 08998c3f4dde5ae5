/*
 * Turns a path request into a file_response: open_checked applies the scope and opens in one step,
 * fstat gives the size, and parse_range picks a whole or partial body, or none. The body is a
 * file_slice, an open descriptor with an offset and a remaining count. slice_stream wraps a slice
 * in a GInputStream subclass whose read_fn calls file_slice::read, and the stream owns the slice
 * until finalisation. random_token hex-encodes kernel random bytes.
 */
#include "file_bytes.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "checked_path.hpp"
#include "http_range.hpp"
#include "webview/assets.hpp"

namespace webview::gtk {

ssize_t file_slice::read(std::span<std::byte> buffer) {
  // Example: a 65536-byte buffer with 10 bytes remaining reads 10.
  const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), remaining));
  if (wanted == 0) return 0;
  ssize_t n = 0;
  do
    n = ::pread(fd.get(), buffer.data(), wanted, static_cast<off_t>(offset));
  while (n < 0 && errno == EINTR);
  if (n < 0) return -1;
  // A file that ends before the slice does ends it.
  remaining = n == 0 ? 0 : remaining - static_cast<std::uint64_t>(n);
  offset += static_cast<std::uint64_t>(n);
  return n;
}

file_response read_local_file(const scope& allowed, const app_directories& dirs, std::string_view path,
                              std::string_view range_header) {
  file_response out;
  // Checked and opened in one step: what was checked is what is served. Non-blocking, so a FIFO in
  // its place cannot hold the request.
  auto file = detail::open_checked(allowed, dirs, path, access::read, O_RDONLY | O_NONBLOCK);
  // A refusal with text is a scope denial (403); an error with no text falls through to 404.
  if (!file && !file.error().refusal.empty()) {
    out.status = 403;
    out.error = file.error().refusal;
    return out;
  }
  struct stat st {};
  // Directories, FIFOs and other non-regular files are reported as not found.
  if (!file || ::fstat(file->fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    out.status = 404;
    out.error = "file not found: " + std::string(path);
    return out;
  }
  auto fd = std::move(file->fd);
  const auto& checked = file->path;
  out.content_type = std::string(mime_type_for(checked.string()));
  out.total_size = static_cast<std::uint64_t>(st.st_size);
  // No usable range leaves the default 200 with the whole file as the body.
  const auto range = detail::parse_range(range_header, out.total_size);
  if (std::holds_alternative<detail::unsatisfiable>(range)) {
    out.status = 416;
    return out;
  }
  out.body = {.fd = std::move(fd), .offset = 0, .remaining = out.total_size};
  if (const auto* r = std::get_if<detail::byte_range>(&range)) {
    out.status = 206;
    out.body.offset = r->offset;
    out.body.remaining = r->length;
  }
  return out;
}

namespace {

// A GInputStream over a file_slice. GIO runs the blocking read of the default async read on a
// worker thread.
struct SliceStream {
  GInputStream parent;
  file_slice* slice;
};

struct SliceStreamClass {
  GInputStreamClass parent_class;
};

G_DEFINE_TYPE(SliceStream, slice_stream_object, G_TYPE_INPUT_STREAM)

gssize slice_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError** error) {
  auto* self = reinterpret_cast<SliceStream*>(stream);
  const auto n = self->slice->read(std::span(static_cast<std::byte*>(buffer), count));
  if (n < 0) {
    const int code = errno;
    g_set_error_literal(error, G_IO_ERROR, g_io_error_from_errno(code), g_strerror(code));
  }
  return n;
}

void slice_stream_finalize(GObject* object) {
  // Deleting the slice closes its descriptor.
  delete reinterpret_cast<SliceStream*>(object)->slice;
  G_OBJECT_CLASS(slice_stream_object_parent_class)->finalize(object);
}

void slice_stream_object_class_init(SliceStreamClass* klass) {
  G_INPUT_STREAM_CLASS(klass)->read_fn = slice_stream_read;
  G_OBJECT_CLASS(klass)->finalize = slice_stream_finalize;
}

void slice_stream_object_init(SliceStream* self) {
  // Null until slice_stream fills it in, right after g_object_new.
  self->slice = nullptr;
}

} // namespace

g_object_ptr<GInputStream> slice_stream(file_slice slice) {
  auto* stream = static_cast<SliceStream*>(g_object_new(slice_stream_object_get_type(), nullptr));
  stream->slice = new file_slice(std::move(slice));
  return g_object_ptr<GInputStream>::adopt(G_INPUT_STREAM(stream));
}

std::string random_token(std::size_t bytes) {
  std::string raw(bytes, '\0');
  std::size_t got = 0;
  while (got < bytes) {
    const auto n = ::getrandom(raw.data() + got, bytes - got, 0);
    // Each call may return fewer bytes than asked, or fail; the loop asks again until all are
    // filled.
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    // Each byte becomes two lowercase digits, high nibble first: 0xa7 gives "a7", so the token is
    // twice `bytes` long.
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

} // namespace webview::gtk
