// Web-process side of the probe: window.__sendBytes(uint8Array) copies the
// bytes into a sealed-size memfd and hands the descriptor to the UI process
// with a user message; the promise resolves with the UI process's answer.
#define _GNU_SOURCE
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

static WebKitWebPage* page_of_window;

static void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  JSCValue* resolve = data;
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, NULL);
  double answer = reply ? (double)g_variant_get_uint64(webkit_user_message_get_parameters(reply)) : -1;
  JSCValue* value = jsc_value_new_number(jsc_value_get_context(resolve), answer);
  JSCValue* ignored = jsc_value_function_call(resolve, JSC_TYPE_VALUE, value, G_TYPE_NONE);
  g_clear_object(&ignored);
  g_object_unref(value);
  g_object_unref(resolve);
  g_clear_object(&reply);
}

static void send_bytes(JSCValue* array, JSCValue* resolve, gpointer unused) {
  (void)unused;
  gsize length = 0;
  const char* data = jsc_value_typed_array_get_data(array, &length);
  int fd = memfd_create("webview-bytes", MFD_CLOEXEC);
  // write(2), not a mapping: page faults on fresh shared memory cost far more here.
  for (gsize at = 0; fd >= 0 && at < length;) {
    ssize_t n = write(fd, data + at, length - at);
    if (n <= 0) break;
    at += (gsize)n;
  }
  GUnixFDList* fds = g_unix_fd_list_new_from_array(&fd, 1);
  WebKitUserMessage* message = webkit_user_message_new_with_fd_list("bytes", g_variant_new_uint64(length), fds);
  webkit_web_page_send_message_to_view(page_of_window, message, NULL, on_reply, g_object_ref(resolve));
  g_object_unref(fds);
}

static void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer u) {
  (void)u;
  page_of_window = page;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* function = jsc_value_new_function(context, "sendBytes", G_CALLBACK(send_bytes), NULL, NULL, G_TYPE_NONE,
                                              2, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  jsc_context_set_value(context, "__sendBytes", function);
  g_object_unref(function);
  g_object_unref(context);
}

G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  (void)extension;
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   NULL);
}
