#pragma once
// The one way onto the main (UI) thread.

#include <functional>

namespace webview::ui {

// Runs `task` on the main thread's event loop; callable from any thread.
void post(std::function<void()> task);

// Runs `task` at once when called on the main thread, else posts it.
void invoke(std::function<void()> task);

} // namespace webview::ui
