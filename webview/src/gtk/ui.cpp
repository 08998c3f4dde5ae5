/*
 * Moves work onto the GLib default main context: post always queues an idle callback, while invoke
 * runs the task at once when the caller owns that context and posts it otherwise.
 */
#include "webview/ui.hpp"

#include <glib.h>

namespace webview::ui {

void post(std::function<void()> task) {
  auto* heap = new std::function<void()>(std::move(task));
  // Always queued, also from the main thread itself: no re-entrancy.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        // Each posted task runs once; removing the source calls the destroy notify, which deletes
        // it.
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void invoke(std::function<void()> task) {
  if (g_main_context_is_owner(g_main_context_default())) {
    task();
    return;
  }
  post(std::move(task));
}

} // namespace webview::ui
