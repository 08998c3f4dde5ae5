#pragma once
// Chooses the web view's compositing from the GL that WebKit would get on the
// window's display (compositing.hpp), and applies the choice to a view.

#include <future>

#include <webkit2/webkit2.h>

#include "compositing.hpp"

namespace webview::gtk {

// Starts the choice on a thread of its own: loading an EGL driver takes a
// while. Call on the UI thread once GDK has opened its display.
std::future<detail::compositing_choice> start_compositing_choice();

// The choice, or WebKit's default when the probe has not answered in time.
detail::compositing_choice await_compositing_choice(std::future<detail::compositing_choice>& pending);

void apply_compositing(WebKitWebView* view, const detail::compositing_choice& choice);

} // namespace webview::gtk
