// The baseline for the start-up and bridge benchmarks: the smallest WebKitGTK
// application we can write. Set WEBKIT_FORCE_SANDBOX=0 to run both without
// the web-content sandbox. It shows the same front-end files from disk
// through a plain custom scheme (no compression, no policy), or answers a
// bridge round-trip loop with an echo handler.
//   bench_bare_window <dist-dir>        window "Kavlor", 800x600, the page from <dist-dir>
//   bench_bare_window --bridge <count>  prints round trips per second of an echo handler
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

std::string dist;

void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  gchar* data = nullptr;
  gsize size = 0;
  if (!g_file_get_contents((dist + path).c_str(), &data, &size, nullptr))
    g_file_get_contents((dist + "/index.html").c_str(), &data, &size, nullptr), path = "/index.html";
  const char* type = g_str_has_suffix(path.c_str(), ".js")    ? "text/javascript"
                     : g_str_has_suffix(path.c_str(), ".css") ? "text/css"
                     : g_str_has_suffix(path.c_str(), ".svg") ? "image/svg+xml"
                     : g_str_has_suffix(path.c_str(), ".png") ? "image/png"
                                                              : "text/html";
  GInputStream* stream = g_memory_input_stream_new_from_data(data, static_cast<gssize>(size), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), type);
  g_object_unref(stream);
}

constexpr const char* bridge_page = R"(<!doctype html><script>
(async () => {
  const h = window.webkit.messageHandlers.echo;
  const n = Number(location.hash.slice(1));
  for (let i = 0; i < 200; i++) await h.postMessage({ command: 'warm', args: {} });
  const t0 = performance.now();
  for (let i = 0; i < n; i++) await h.postMessage({ command: 'plugin:app|version', args: {} });
  const ms = performance.now() - t0;
  window.webkit.messageHandlers.done.postMessage(String(n / (ms / 1000)));
})();
</script>)";

} // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 2) return 2;
  const bool bridge = std::strcmp(argv[1], "--bridge") == 0;
  // The same WebKit set-up as the application (persistent website data, web
  // content sandboxed), so the ratio measures the layer alone.
  auto* context = webkit_web_context_get_default();
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  auto* content = webkit_user_content_manager_new();
  auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Kavlor");
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  if (bridge) {
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "echo", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::echo",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer) -> gboolean {
                       auto* answer =
                           jsc_value_new_from_json(jsc_value_get_context(value), R"({"ok":true,"value":"0.1.0"})");
                       webkit_script_message_reply_return_value(reply, answer);
                       g_object_unref(answer);
                       return TRUE;
                     }),
                     nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "done");
    g_signal_connect(content, "script-message-received::done",
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
                       gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
                       std::printf("%s\n", text);
                       std::fflush(stdout);
                       std::exit(0);
                     }),
                     nullptr);
  } else {
    dist = argv[1];
    webkit_web_context_register_uri_scheme(context, "bare", serve, nullptr, nullptr);
  }
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  if (bridge)
    webkit_web_view_load_html(view, bridge_page, (std::string("bench://local/#") + argv[2]).c_str());
  else
    webkit_web_view_load_uri(view, "bare://localhost/index.html");
  gtk_main();
}
