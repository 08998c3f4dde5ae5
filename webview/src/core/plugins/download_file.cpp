#include "download_file.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <vector>

#include "atomic_file.hpp"
#include "folder_fd.hpp"

namespace webview::plugins {

namespace {

// Bodies live in mappings of their own, returned to the system when the
// download ends: freed heap memory of many worker threads would stay with the
// process (one allocator arena per thread).
template <class T> struct mapped_allocator {
  using value_type = T;
  mapped_allocator() = default;
  template <class U> explicit mapped_allocator(const mapped_allocator<U>&) {}
  T* allocate(std::size_t n) {
    void* p = ::mmap(nullptr, n * sizeof(T), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t n) { ::munmap(p, n * sizeof(T)); }
  bool operator==(const mapped_allocator&) const = default;
};

using body_buffer = std::vector<std::byte, mapped_allocator<std::byte>>;

// Signed URLs carry their credentials in the query: messages leave it out.
std::string without_secrets(std::string message, const std::string& url) {
  const auto query = url.find('?');
  if (query == std::string::npos) return message;
  for (auto at = message.find(url); at != std::string::npos; at = message.find(url, at))
    message.replace(at, url.size(), url.substr(0, query));
  return message;
}

std::string received_text(std::uint64_t received, const std::optional<std::uint64_t>& expected) {
  auto text = std::to_string(received);
  if (expected) text += " of " + std::to_string(*expected);
  return text + " bytes received";
}

} // namespace

std::string_view stage_name(download_stage stage) {
  switch (stage) {
  case download_stage::request:
    return "request";
  case download_stage::body:
    return "body";
  case download_stage::decrypt:
    return "decrypt";
  case download_stage::write:
    return "write";
  case download_stage::cancelled:
    return "cancelled";
  }
  return "request";
}

tl::expected<saved_download, download_failure> download_to_file(const http_request& request, const scope& url_scope,
                                                                const std::filesystem::path& target,
                                                                const std::string& shown, const gcm_key_material* key,
                                                                const std::atomic<bool>& cancelled) {
  saved_download out;
  bool answered = false;
  std::optional<std::uint64_t> expected;
  body_buffer body;
  http_observer observer;
  observer.cancelled = &cancelled;
  observer.on_head = [&](http_response_head head) {
    answered = true;
    out.status = head.status;
    out.status_text = std::move(head.status_text);
    for (const auto& [name, value] : head.headers)
      if (name == "content-length") expected = std::strtoull(value.c_str(), nullptr, 10);
    if (expected && out.status >= 200 && out.status < 300)
      body.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*expected, max_body_reserve)));
  };
  observer.on_body = [&](const std::byte* data, std::size_t size) {
    if (out.status >= 200 && out.status < 300) body.insert(body.end(), data, data + size);
  };

  auto fail = [](download_stage stage, std::string message) {
    return tl::unexpected(download_failure{stage, std::move(message)});
  };
  auto closed = [&] {
    return fail(download_stage::body,
                "the connection was closed while downloading (" + received_text(body.size(), expected) + ")");
  };
  auto outcome = perform_http(request, url_scope, observer);
  if (cancelled.load()) return fail(download_stage::cancelled, std::string(request_cancelled));
  if (!outcome && !answered) return fail(download_stage::request, without_secrets(outcome.error(), request.url));
  if (!outcome) return closed();
  if (out.status < 200 || out.status >= 300) return out;
  if (expected && body.size() != *expected) return closed();
  if (key) {
    if (auto plain = aes_256_gcm_decrypt(body, *key); !plain) return fail(download_stage::decrypt, plain.error());
  }
  out.sha256 = sha256_hex(body);
  out.size = body.size();
  if (cancelled.load()) return fail(download_stage::cancelled, std::string(request_cancelled));
  // Written through the checked folder, as the fs plug-in writes.
  auto folder = detail::open_folder(target.parent_path());
  if (!folder) return fail(download_stage::write, system_error_text("cannot write", shown, folder.error()));
  const write_target into{.folder = folder->get(), .name = target.filename().string(), .shown = shown};
  if (auto written = write_atomically(into, body); !written) return fail(download_stage::write, written.error());
  out.written = true;
  return out;
}

} // namespace webview::plugins
