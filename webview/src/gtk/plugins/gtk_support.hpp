#pragma once
// Small GLib/GTK helpers shared by the GTK plug-ins. Everything here runs on
// the main thread.

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "../glib_ptr.hpp"
#include "webview/invocation.hpp"

namespace webview::plugins::gtk {

// The GLib owners are the layer's one set (glib_ptr.hpp).
using webview::gtk::g_error_ptr;
using webview::gtk::g_object_ptr;
using webview::gtk::g_str_ptr;

// The window a dialog belongs to: the active toplevel, else the first
// visible one; null when the application shows none.
inline GtkWindow* main_toplevel() {
  GList* windows = gtk_window_list_toplevels();
  GtkWindow* chosen = nullptr;
  for (GList* l = windows; l; l = l->next) {
    auto* w = GTK_WINDOW(l->data);
    if (gtk_window_get_window_type(w) != GTK_WINDOW_TOPLEVEL || !gtk_widget_get_visible(GTK_WIDGET(w))) continue;
    if (gtk_window_is_active(w)) {
      chosen = w;
      break;
    }
    if (!chosen) chosen = w;
  }
  g_list_free(windows);
  return chosen;
}

// A reply kept alive by a GLib callback: taken out exactly once.
using shared_reply = std::shared_ptr<webview::reply>;

inline std::string error_message(const GError* error) {
  return error ? error->message : "unknown error";
}

} // namespace webview::plugins::gtk
