// The web-process side of the binary command path. In the top-level frame of
// the application's own origin it defines
//   window.__webview_binary(command, argsJson, bytes) -> Promise
// which copies the bytes into a sealed memfd and hands the descriptor to the
// UI process with a user message. The answer is either JSON (the bridge's
// {ok, value} envelope) or a sealed memfd, mapped read-only and copied into
// a Uint8Array of the page.
#include <gio/gunixfdlist.h>
#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <string>
#include <string_view>

#include "../sealed_memfd.hpp"

namespace {

// Set once by the initializer below. While it is empty, no URI matches.
std::string app_origin; // from the UI process at start-up

bool is_app_uri(const char* uri) {
  if (!uri || app_origin.empty()) return false;
  const std::string_view u(uri);
  // With origin "o", the URIs "o" and "o/x" match but "ox" does not.
  return u == app_origin || u.substr(0, app_origin.size() + 1) == app_origin + "/";
}

// Holds references to the promise's functions, taken in send; settle releases both exactly once.
struct pending_call {
  JSCValue* resolve;
  JSCValue* reject;
};

// Calls one function, drops its return value and frees the call; `call` is invalid afterwards.
void settle(pending_call* call, bool ok, JSCValue* value) {
  auto* result = jsc_value_function_call(ok ? call->resolve : call->reject, JSC_TYPE_VALUE, value, G_TYPE_NONE);
  g_clear_object(&result);
  g_object_unref(call->resolve);
  g_object_unref(call->reject);
  delete call;
}

void settle_error(pending_call* call, const char* text) {
  auto* value = jsc_value_new_string(jsc_value_get_context(call->resolve), text);
  settle(call, false, value);
  g_object_unref(value);
}

// The bytes of an answer's descriptor as a Uint8Array of the page's own.
JSCValue* bytes_from_fd(JSCContext* context, int fd) {
  // A view that fails gives null, which on_reply turns into a rejection.
  webview::gtk::sealed_view view(fd);
  if (!view.ok()) return nullptr;
  auto* array = jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, view.size());
  if (view.size() > 0) std::memcpy(jsc_value_typed_array_get_data(array, nullptr), view.data(), view.size());
  return array;
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<pending_call*>(data);
  GError* error = nullptr;
  auto* answer = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  if (!answer) {
    settle_error(call, error ? error->message : "the host gave no answer");
    g_clear_error(&error);
    return;
  }
  auto* context = jsc_value_get_context(call->resolve);
  auto* fds = webkit_user_message_get_fd_list(answer);
  JSCValue* value = nullptr;
  // A reply carrying exactly one descriptor is taken as bytes. Otherwise a string parameter is
  // parsed as JSON.
  if (fds && g_unix_fd_list_get_length(fds) == 1) {
    // g_unix_fd_list_get returns a duplicate, closed here once it has been copied.
    const int fd = g_unix_fd_list_get(fds, 0, nullptr);
    if (fd >= 0) {
      value = bytes_from_fd(context, fd);
      close(fd);
    }
  } else if (auto* parameters = webkit_user_message_get_parameters(answer);
             parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)) {
    value = jsc_value_new_from_json(context, g_variant_get_string(parameters, nullptr));
  }
  g_object_unref(answer);
  // Covers a bad descriptor, a failed mapping, and parameters that are missing or not a string.
  if (!value) {
    settle_error(call, "the host's answer could not be read");
    return;
  }
  settle(call, true, value);
  g_object_unref(value);
}

// send(command, argsJson, bytes, resolve, reject): the wrapper made in
// install() gives the page a promise around it.
void send(GPtrArray* arguments, gpointer page_data) {
  auto* page = WEBKIT_WEB_PAGE(page_data);
  if (arguments->len != 5) return;
  auto* command = static_cast<JSCValue*>(arguments->pdata[0]);
  auto* args = static_cast<JSCValue*>(arguments->pdata[1]);
  auto* body = static_cast<JSCValue*>(arguments->pdata[2]);
  // The references are taken before any check, so every path below can reject the promise.
  auto* call = new pending_call{g_object_ref(static_cast<JSCValue*>(arguments->pdata[3])),
                                g_object_ref(static_cast<JSCValue*>(arguments->pdata[4]))};
  // Checked against the page's current URI on every call, not only when the function was
  // installed.
  if (!is_app_uri(webkit_web_page_get_uri(page)))
    return settle_error(call, "the binary path serves only the application page");
  if (!jsc_value_is_string(command) || !jsc_value_is_string(args)) return settle_error(call, "malformed command call");
  const char* data = nullptr;
  gsize length = 0;
  // An undefined or null body sends an empty memfd of length 0.
  if (jsc_value_is_typed_array(body)) {
    data = static_cast<const char*>(jsc_value_typed_array_get_data(body, nullptr));
    length = jsc_value_typed_array_get_size(body);
  } else if (!jsc_value_is_undefined(body) && !jsc_value_is_null(body)) {
    return settle_error(call, "the body must be a typed array");
  }
  const int fd = webview::gtk::sealed_memfd(data, length);
  if (fd < 0) return settle_error(call, "cannot hand the bytes to the host");
  // The list owns the descriptor from here. After the unref below, the message holds the only
  // reference.
  auto* fds = g_unix_fd_list_new_from_array(&fd, 1); // takes the descriptor
  char* command_text = jsc_value_to_string(command);
  char* args_text = jsc_value_to_string(args);
  auto* message = webkit_user_message_new_with_fd_list(webview::gtk::binary_message_name,
                                                       g_variant_new("(ss)", command_text, args_text), fds);
  g_free(command_text);
  g_free(args_text);
  g_object_unref(fds);
  // `call` rides as user data; on_reply settles it and frees it.
  webkit_web_page_send_message_to_view(page, message, nullptr, on_reply, call);
}

void install(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  // window-object-cleared fires for each new window object, so the function is defined again after
  // each load of the app page in the main frame.
  if (!webkit_frame_is_main_frame(frame) || !is_app_uri(webkit_frame_get_uri(frame))) return;
  auto* context = webkit_frame_get_js_context_for_script_world(frame, world);
  auto* native = jsc_value_new_function_variadic(context, nullptr, G_CALLBACK(send), page, nullptr, G_TYPE_NONE);
  // String() guarantees that command and args reach send as strings. The Promise executor calls
  // send at once with its resolve and reject, and the frozen wrapper cannot be changed by the
  // page.
  constexpr const char* wrap = "(send) => Object.freeze((command, args, bytes) => new Promise((resolve, reject) => "
                               "send(String(command), String(args), bytes, resolve, reject)))";
  auto* maker = jsc_context_evaluate(context, wrap, -1);
  auto* function = jsc_value_function_call(maker, JSC_TYPE_VALUE, native, G_TYPE_NONE);
  auto* global = jsc_context_get_global_object(context);
  // Flags of 0 make the property neither writable, enumerable nor configurable.
  jsc_value_object_define_property_data(global, "__webview_binary", static_cast<JSCValuePropertyFlags>(0), function);
  g_object_unref(global);
  g_object_unref(function);
  g_object_unref(maker);
  g_object_unref(native);
  g_object_unref(context);
}

} // namespace

// WebKit's entry point for the extension, called with the user data the UI process supplied.
extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension*,
                                                                               const GVariant* data) {
  auto* variant = const_cast<GVariant*>(data);
  if (variant && g_variant_is_of_type(variant, G_VARIANT_TYPE_STRING))
    app_origin = g_variant_get_string(variant, nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(install), nullptr);
}
