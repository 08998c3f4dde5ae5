// The application's own scheme (embedded front end) and "asset" (local files).
#include <string>

#include "app.impl.hpp"
#include "file_bytes.hpp"
#include "url.hpp"

namespace webview::gtk {
namespace {

// Each serve path calls this exactly once per request; the caller's headers are handed to the
// response, so no caller frees them.
void finish(WebKitURISchemeRequest* request, int status, std::string_view type, g_object_ptr<GInputStream> stream,
            std::uint64_t size, SoupMessageHeaders* headers) {
  auto response = g_object_ptr<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
  const std::string content_type(type);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
  // The page only sees Content-Type through a header of its own.
  soup_message_headers_replace(headers, "Content-Type", content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers); // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// An answer held in memory (an embedded file, a message).
void finish(WebKitURISchemeRequest* request, int status, std::string_view type, std::string text,
            SoupMessageHeaders* headers) {
  const auto size = text.size();
  // The text moves to the heap so the GBytes can point at its buffer without copying; the free
  // function deletes it when the memory stream drops its last reference.
  auto* heap = new std::string(std::move(text));
  auto bytes = g_bytes_ptr::adopt(g_bytes_new_with_free_func(
      heap->data(), heap->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, heap));
  finish(request, status, type, g_object_ptr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get())),
         size, headers);
}

void serve_app(WebKitURISchemeRequest* request, app::impl& app) {
  auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The request path is looked up among the embedded assets; an unknown one gets 404.
  const auto* file = find_asset(app.ctx.assets, webkit_uri_scheme_request_get_path(request));
  if (!file) {
    finish(request, 404, "text/plain", "no entry page", headers);
    return;
  }
  // A decompression failure answers 500 with the error text as body.
  auto content = decompress(*file);
  if (!content) {
    finish(request, 500, "text/plain", content.error(), headers);
    return;
  }
  const auto type = mime_type_for(file->path);
  if (type == "text/html") {
    // Every window shares one policy; the first window's is used for pages.
    const auto& policy = app.windows.empty() ? std::string() : app.windows.front()->csp;
    if (!policy.empty()) soup_message_headers_replace(headers, "Content-Security-Policy", policy.c_str());
  }
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  finish(request, 200, type, std::move(*content), headers);
}

void serve_asset(WebKitURISchemeRequest* request, app::impl& app) {
  auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Access-Control-Allow-Origin", app.app_origin.c_str());
  soup_message_headers_replace(headers, "Accept-Ranges", "bytes");
  // "asset://localhost/<the absolute path as one percent-encoded component>"
  g_str_ptr uri(g_strdup(webkit_uri_scheme_request_get_uri(request)));
  // G_URI_FLAGS_ENCODED keeps the path encoded, so encoded slashes stay inside the one component:
  // "/%2Fhome%2Fu%2Fa.png" loses its leading slash and decodes to "/home/u/a.png".
  auto* parsed = g_uri_parse(uri.get(), G_URI_FLAGS_ENCODED, nullptr);
  // A URI that does not parse gives an empty path, which is still passed on to percent_decode.
  std::string encoded = parsed ? g_uri_get_path(parsed) : "";
  if (parsed) g_uri_unref(parsed);
  if (!encoded.empty() && encoded.front() == '/') encoded.erase(0, 1);
  auto path = detail::percent_decode(encoded);
  if (!path) {
    finish(request, 400, "text/plain", "malformed path", headers);
    return;
  }
  auto* request_headers = webkit_uri_scheme_request_get_http_headers(request);
  // No Range header means an empty range text, which asks for the whole file.
  const char* range = request_headers ? soup_message_headers_get_one(request_headers, "Range") : nullptr;
  auto file = read_local_file(app.ctx.config.asset_scope, with_granted(app.handle->directories, app.grants.get()),
                              *path, range ? range : "");
  if (file.status == 403 || file.status == 404) {
    finish(request, file.status, "text/plain", file.error, headers);
    return;
  }
  if (file.status == 416) {
    soup_message_headers_replace(headers, "Content-Range", ("bytes */" + std::to_string(file.total_size)).c_str());
    finish(request, 416, "text/plain", std::string(), headers);
    return;
  }
  const auto length = file.body.remaining;
  if (file.status == 206) {
    // The end is inclusive: offset 100 and 50 remaining bytes give "bytes 100-149/1000".
    const auto end = file.body.offset + length - 1;
    const auto range_text =
        "bytes " + std::to_string(file.body.offset) + "-" + std::to_string(end) + "/" + std::to_string(file.total_size);
    soup_message_headers_replace(headers, "Content-Range", range_text.c_str());
  }
  // The body is streamed from the file slice, and the response size is the remaining byte count.
  finish(request, file.status, file.content_type, slice_stream(std::move(file.body)), length, headers);
}

// Adapts a serve function to GLib's callback; the user data is the app::impl registered below,
// which must outlive the web context's use of it.
template <void (*Serve)(WebKitURISchemeRequest*, app::impl&)>
void scheme_callback(WebKitURISchemeRequest* request, gpointer data) {
  Serve(request, *static_cast<app::impl*>(data));
}

} // namespace

void register_schemes(app::impl& app) {
  auto* context = app.platform.web_context.get();
  auto* security = webkit_web_context_get_security_manager(context);
  // Both schemes are marked secure and CORS-enabled, so a page on the application scheme can fetch
  // asset URLs under the Access-Control-Allow-Origin header set in serve_asset.
  for (const char* scheme : {app_scheme, asset_scheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  webkit_web_context_register_uri_scheme(context, app_scheme, &scheme_callback<serve_app>, &app, nullptr);
  webkit_web_context_register_uri_scheme(context, asset_scheme, &scheme_callback<serve_asset>, &app, nullptr);
}

} // namespace webview::gtk
