#include "file_bytes.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>

#include <glib.h>

#include "folder_fd.hpp"
#include "http_range.hpp"
#include "webview/assets.hpp"

namespace webview::gtk {

file_response read_local_file(const scope& allowed, const app_directories& dirs, std::string_view path,
                              std::string_view range_header) {
  file_response out;
  auto checked = check_path(allowed, dirs, path);
  if (!checked) {
    out.status = 403;
    out.error = checked.error();
    return out;
  }
  // Opened through its folder without following links: what was checked is what is served.
  // Non-blocking, so a FIFO in its place cannot hold the request.
  auto folder = detail::open_folder(checked->parent_path());
  detail::unique_fd fd(
      folder ? ::openat(folder->get(), checked->filename().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)
             : -1);
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    out.status = 404;
    out.error = "file not found: " + std::string(path);
    return out;
  }
  out.content_type = std::string(mime_type_for(checked->string()));
  g_bytes_ptr whole;
  if (st.st_size > 0) {
    GMappedFile* mapped = g_mapped_file_new_from_fd(fd.get(), FALSE, nullptr);
    if (!mapped) {
      out.status = 404;
      out.error = "cannot read " + std::string(path);
      return out;
    }
    whole = g_bytes_ptr::adopt(g_mapped_file_get_bytes(mapped));
    g_mapped_file_unref(mapped); // the bytes keep the mapping
  } else {
    whole = g_bytes_ptr::adopt(g_bytes_new(nullptr, 0));
  }
  out.total_size = g_bytes_get_size(whole.get());
  const auto range = detail::parse_range(range_header, out.total_size);
  if (std::holds_alternative<detail::unsatisfiable>(range)) {
    out.status = 416;
    return out;
  }
  if (const auto* r = std::get_if<detail::byte_range>(&range)) {
    out.status = 206;
    out.offset = r->offset;
    out.body = g_bytes_ptr::adopt(g_bytes_new_from_bytes(whole.get(), r->offset, r->length));
  } else {
    out.body = std::move(whole);
  }
  return out;
}

std::string random_token(std::size_t bytes) {
  std::string raw(bytes, '\0');
  std::size_t got = 0;
  while (got < bytes) {
    const auto n = ::getrandom(raw.data() + got, bytes - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

} // namespace webview::gtk
