#pragma once
// The application's start-up: the web-view application with its plug-ins,
// the set-up hook that joins the native parts, and the window and tray
// handlers that keep the application in the tray.

#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "commands/backend.hpp"
#include "webview/app.hpp"
#include "webview/context.hpp"

namespace kavlor_desktop_lib {

// Assembles, builds and runs the application; does not return while it runs.
[[noreturn]] void run();

// Opens the case database, registers the managed state ("db", "state", "backend" from the
// build settings), builds the tray menu and starts the sync worker (managed as "sync_worker")
// with the endpoint of the environment.
tl::expected<void, std::string> setup_app(webview::app& app);

// The sync worker's endpoint from the values of "VITE_SUPABASE_URL" and "VITE_SUPABASE_ANON_KEY":
// each one that is set wins; an unset one falls back to the build's backend setting, since an app
// started from a launcher has no developer environment.
commands::BackendEndpoint sync_endpoint(std::optional<std::string> url, std::optional<std::string> anon_key);

// Before the process ends: stops the sync worker and both runtime pools, waiting a few seconds
// at most for the work in flight.
void stop_background_work(webview::app& app);

// A close request hides the window instead; every other event is ignored.
void handle_window_event(webview::window& window, webview::window_event& event);

// "show": show and focus the window "main"; "quit": stop the background work, then end the
// process with status 0.
void handle_tray_menu(webview::app& app, const webview::menu_event& event);

// The compiled-in configuration, permission table and front-end files.
tl::expected<webview::context, std::string> generate_context();

} // namespace kavlor_desktop_lib
