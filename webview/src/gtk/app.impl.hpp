#pragma once
// The backend's private state. Two levels: `impl` holds what is portable
// (configuration, router, handlers), `impl::native` the GTK and WebKit objects.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include "answer_batch.hpp"
#include "compositing.hpp"
#include "glib_ptr.hpp"
#include "loopback.hpp"
#include "router.hpp"
#include "signal.hpp"
#include "webview/app.hpp"

namespace webview {

struct window::impl {
  struct native {
    GtkWindow* window = nullptr; // owned by the GtkApplication while it lives
    WebKitWebView* view = nullptr;
    gtk::g_object_ptr<WebKitUserContentManager> content;
    std::unique_ptr<gtk::connections> window_signals;
    std::unique_ptr<gtk::connections> view_signals;
    std::unique_ptr<gtk::connections> content_signals;
  };

  app::impl* owner = nullptr;
  window_config config;
  std::string bridge_token;  // known only to the window's top-level page
  std::string loopback_base; // "<loopback origin>/<window secret>"
  std::string csp;           // the policy sent with every page
  // Bumped on every new document: answers for an earlier page are dropped.
  std::uint64_t page_generation = 0;
  // The work of the page shown now; earlier pages whose work has not ended
  // yet hold the calls of the pages after them.
  std::shared_ptr<page_work> page = std::make_shared<page_work>();
  std::size_t pages_ending = 0;
  std::vector<std::pair<invocation, bool>> held_calls; // with "local"
  // Answers of batched calls, by the page key of the document that made them.
  std::map<std::string, gtk::answer_batch, std::less<>> answers;
  bool answers_posted = false;
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
  native platform;
  window facade{*this};
};

struct app::impl {
  struct native {
    GtkApplication* application = nullptr;
    gtk::g_object_ptr<WebKitWebContext> web_context;
    AppIndicator* indicator = nullptr; // kept for the life of the process
    GtkWidget* tray_menu = nullptr;
  };

  context ctx;
  std::shared_ptr<app_handle> handle;
  std::shared_ptr<folder_grants> grants; // the folders the page was granted
  std::shared_ptr<managed_state> state = std::make_shared<managed_state>();
  std::unique_ptr<detail::router> router;
  setup_hook setup;
  window_event_handler on_window_event;
  menu_event_handler on_menu;
  bool automation = false;
  bool activated = false;
  std::string app_origin;
  detail::compositing_choice compositing; // for every web view
  std::unique_ptr<gtk::loopback_server> loopback;
  std::vector<std::unique_ptr<window::impl>> windows;
  app* facade = nullptr; // the app object that runs the loop
  native platform;
};

namespace gtk {

inline constexpr const char* app_scheme = "app";
inline constexpr const char* asset_scheme = "asset";

// Serves the embedded front end and local files (schemes.cpp).
void register_schemes(app::impl& app);
// Creates a window with its web view and bridge (window.cpp).
void create_window(app::impl& app, window::impl& w);
// Hands a call from a window's page to the router; `local`: from the window's
// own application page (window.cpp).
void route_from_page(window::impl& w, invocation call, bool local);
// Posts a message to a page channel of every window (window.cpp).
void emit_to_pages(app::impl& app, std::uint64_t channel, const json& message);

} // namespace gtk
} // namespace webview
