// UI-process side of the probe: receives the memfd, writes its bytes to a
// temporary file beside the target (sendfile, fdatasync, rename) unless
// PROBE_NO_DISK is set, answers the length, and prints the page's timings.
#define _GNU_SOURCE
#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/sendfile.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

// Both are set from the command line in main before GTK starts: extension_dir is argv[1] and
// target is argv[2].
static const char* target;
static const char* extension_dir;

// Handles each user message from the page, whatever its name, reading the length parameter and the
// first descriptor. The data goes to "<target>.tmp" and is renamed over target only after
// fdatasync, so target is replaced whole. The reply carries the same length even with
// PROBE_NO_DISK set.
static gboolean on_message(WebKitWebView* view, WebKitUserMessage* message, gpointer u) {
  (void)view, (void)u;
  guint64 length = g_variant_get_uint64(webkit_user_message_get_parameters(message));
  int fd = g_unix_fd_list_get(webkit_user_message_get_fd_list(message), 0, NULL);
  if (!getenv("PROBE_NO_DISK")) {
    char* temp = g_strdup_printf("%s.tmp", target);
    int out = open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    off_t offset = 0;
    // sendfile advances offset itself. The loop ends when the full length is copied or a call
    // returns 0 or an error.
    while ((guint64)offset < length && sendfile(out, fd, &offset, length - offset) > 0) {
    }
    fdatasync(out);
    close(out);
    rename(temp, target);
    g_free(temp);
  }
  close(fd);
  webkit_user_message_send_reply(message, webkit_user_message_new("written", g_variant_new_uint64(length)));
  return TRUE;
}

// The page reports through its title: a JSON array of per-round milliseconds, or "error ...".
// Empty titles are ignored; the first real one is printed and ends the main loop.
static void on_title(WebKitWebView* view, GParamSpec* p, gpointer u) {
  (void)p, (void)u;
  const char* title = webkit_web_view_get_title(view);
  if (!title || !*title) return;
  printf("%s\n", title);
  fflush(stdout);
  gtk_main_quit();
}

static void on_initialize(WebKitWebContext* context, gpointer u) {
  (void)u;
  webkit_web_context_set_web_extensions_directory(context, extension_dir);
}

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  extension_dir = argv[1];
  target = argv[2];
  gtk_init(&argc, &argv);
  // Connected before the view is created, because the extension directory has to be set when the
  // web process is prepared.
  g_signal_connect(webkit_web_context_get_default(), "initialize-web-extensions", G_CALLBACK(on_initialize), NULL);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* view = webkit_web_view_new();
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_message), NULL);
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title), NULL);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  // The page fills a 100 MiB buffer, touching one byte every 4096 to fault its pages in before any
  // timing. It then sends it argv[3] times, one round after another.
  char* page = g_strdup_printf(
      "<script>(async () => {"
      "const data = new Uint8Array(100 * 1024 * 1024); for (let i = 0; i < data.length; i += 4096) data[i] = i & 255;"
      "const times = []; for (let r = 0; r < %d; r++) { const t0 = performance.now();"
      "await new Promise((resolve) => __sendBytes(data, resolve)); times.push(performance.now() - t0); }"
      "document.title = JSON.stringify(times); })().catch((e) => { document.title = 'error ' + e; });</script>",
      atoi(argv[3]));
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, "http://localhost/");
  gtk_main();
  g_free(page);
  return 0;
}
