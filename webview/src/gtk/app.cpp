// The application on GtkApplication: single instance, event loop, windows,
// tray, WebDriver control, and the builder that assembles it.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include <unistd.h>

#include "app.impl.hpp"
#include "compositing_probe.hpp"
#include "webview/directories.hpp"
#include "webview/ui.hpp"

namespace webview {
namespace {

// Filled by `start` before `entry` runs; `build` reads it for "--automation" and `restart_process`
// rebuilds argv from it.
std::vector<std::string>& saved_arguments() {
  static std::vector<std::string> args;
  return args;
}

// The executable's path as installed, recorded at start-up: after an update
// has replaced that file, /proc/self/exe still names the old, deleted image.
std::string& saved_executable() {
  static std::string path;
  return path;
}

// `_exit` runs no atexit handlers or destructors and does not flush stdio, so both streams are
// flushed first to keep buffered output.
[[noreturn]] void end_process(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(status);
}

[[noreturn]] void restart_process() {
  // exec keeps nothing of this image: the single-instance name and the web
  // processes go with it, and the new image starts afresh.
  std::vector<char*> argv;
  // The pointers point into the static strings, which stay alive until execv replaces the image.
  for (auto& a : saved_arguments())
    argv.push_back(a.data());
  argv.push_back(nullptr);
  std::fflush(stdout);
  std::fflush(stderr);
  const std::string& path = saved_executable();
  ::execv(path.empty() ? "/proc/self/exe" : path.c_str(), argv.data());
  // execv returns only when it fails; the process then ends with status 1.
  std::fprintf(stderr, "restart failed: %s\n", std::strerror(errno));
  end_process(1);
}

// Automation sessions are named after the product, and each "create-web-view" request gets the
// first window's view, or none when there are no windows. The handlers hold `app` by reference, so
// the impl must outlive the web context.
void start_automation(app::impl& app) {
  auto* context = app.platform.web_context.get();
  webkit_web_context_set_automation_allowed(context, TRUE);
  gtk::connect<void(WebKitWebContext*, WebKitAutomationSession*)>(
      context, "automation-started", [&app](WebKitWebContext*, WebKitAutomationSession* session) {
        auto* info = webkit_application_info_new();
        webkit_application_info_set_name(info, app.ctx.config.product_name.c_str());
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        gtk::connect<WebKitWebView*(WebKitAutomationSession*)>(session, "create-web-view",
                                                               [&app](WebKitAutomationSession*) -> WebKitWebView* {
                                                                 if (app.windows.empty()) return nullptr;
                                                                 return app.windows.front()->platform.view;
                                                               });
      });
}

// The web-process extension of the binary path, when it is installed beside
// the executable; without it binary calls take the loopback endpoint.
void load_binary_extension(app::impl& app) {
  const auto& exe = saved_executable();
  std::error_code ec;
  const auto dir =
      (exe.empty() ? std::filesystem::read_symlink("/proc/self/exe", ec) : std::filesystem::path(exe)).parent_path() /
      "webview-extensions";
  if (!std::filesystem::is_directory(dir, ec)) return;
  auto* context = app.platform.web_context.get();
  webkit_web_context_set_web_extensions_directory(context, dir.c_str());
  // The extensions receive the application origin as their initialisation data.
  webkit_web_context_set_web_extensions_initialization_user_data(context, g_variant_new_string(app.app_origin.c_str()));
}

// The application's folders and the web view's storage in them (which keeps the page's session)
// are their user's alone. One that cannot be made is left to whoever writes there to report.
void make_private_folders(const app_directories& dirs, std::string_view web_folder) {
  // The "/webview" subfolder is made only under local_data and cache, the two that
  // `start_platform` hands to the website data manager; empty folder names are skipped.
  for (const auto* folder : {&dirs.local_data, &dirs.data, &dirs.config, &dirs.cache}) {
    if (folder->empty()) continue;
    (void)make_private_folder(*folder);
    if (folder == &dirs.local_data || folder == &dirs.cache)
      (void)make_private_folder(*folder + std::string(web_folder));
  }
}

tl::expected<void, std::string> start_platform(app::impl& app) {
  // The compositing choice is begun here and awaited only once the windows are configured, so it
  // runs alongside the rest of start-up.
  auto compositing = gtk::start_compositing_choice();
  const auto& dirs = app.handle->directories;
  constexpr std::string_view web_folder = "/webview";
  make_private_folders(dirs, web_folder);
  const auto web_data = dirs.local_data + std::string(web_folder);
  const auto web_cache = dirs.cache + std::string(web_folder);
  // The data manager keeps web storage under local_data and cache; the context is given the
  // manager, and this function's own reference is released after.
  auto* manager = webkit_website_data_manager_new("base-data-directory", web_data.c_str(), "base-cache-directory",
                                                  web_cache.c_str(), nullptr);
  app.platform.web_context =
      gtk::g_object_ptr<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(manager));
  g_object_unref(manager);
  webkit_web_context_set_cache_model(app.platform.web_context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // Web content runs in WebKit's sandbox: local files reach the page only
  // through the scope-checked schemes of this process.
  webkit_web_context_set_sandbox_enabled(app.platform.web_context.get(), TRUE);
  load_binary_extension(app);
  if (app.automation) start_automation(app);
  gtk::register_schemes(app);

  // The loopback server must run before the windows are set up: each window registers with it for
  // its base URL, and its origin enters the window's content security policy. A failure ends
  // start-up with its error.
  auto loopback = gtk::loopback_server::start(
      {.media_scope = app.ctx.config.asset_scope, .dirs = dirs, .grants = app.grants, .app_origin = app.app_origin});
  if (!loopback) return tl::unexpected(loopback.error());
  app.loopback = std::move(*loopback);

  for (const auto& config : app.ctx.config.windows) {
    auto w = std::make_unique<window::impl>();
    w->config = config;
    w->owner = &app;
    // The raw pointer stays valid after the move into `windows`, since the impl lives on the heap
    // behind its unique_ptr.
    auto* raw = w.get();
    w->loopback_base =
        app.loopback->register_window([raw](invocation call) { gtk::route_from_page(*raw, std::move(call), true); });
    w->csp = build_csp(app.ctx.config.csp, app.ctx.assets.script_hashes, {app.loopback->origin()});
    app.windows.push_back(std::move(w));
  }
  app.compositing = gtk::await_compositing_choice(compositing);
  std::fprintf(stderr, "%s\n", detail::compositing_line(app.compositing).c_str());
  // Windows are created only after the compositing choice is known, since it applies to every web
  // view.
  for (auto& w : app.windows)
    gtk::create_window(app, *w);
  return {};
}

void on_activate(app::impl& app) {
  // GtkApplication forwards a second launch as another activation of this instance; only windows
  // still alive are shown and focused.
  if (app.activated) {
    // A second launch: bring the running window back.
    for (auto& w : app.windows)
      if (*w->alive) {
        (void)w->facade.show();
        (void)w->facade.set_focus();
      }
    return;
  }
  app.activated = true;
  gdk_set_program_class(app.ctx.config.identifier.c_str());
  // The hold keeps the loop running with no visible window; a failed start or set-up hook ends the
  // process with status 101.
  g_application_hold(G_APPLICATION(app.platform.application)); // hidden windows and the tray keep it alive
  if (auto started = start_platform(app); !started) {
    std::fprintf(stderr, "error while running the application: %s\n", started.error().c_str());
    end_process(101);
  }
  if (app.setup) {
    if (auto result = app.setup(*app.facade); !result) {
      std::fprintf(stderr, "error while running the set-up hook: %s\n", result.error().c_str());
      end_process(101);
    }
  }
}

} // namespace

app::app(std::unique_ptr<impl> i) : impl_(std::move(i)) {}
app::app(app&&) noexcept = default;
app& app::operator=(app&&) noexcept = default;
app::~app() = default;

managed_state& app::state() {
  return *impl_->state;
}
const app_handle& app::handle() const {
  return *impl_->handle;
}

// Returns the facade of the first window with this label that is still alive, or null.
window* app::get_window(std::string_view label) {
  for (auto& w : impl_->windows)
    if (w->config.label == label && *w->alive) return &w->facade;
  return nullptr;
}

tl::expected<menu_item, std::string> app::create_menu_item(std::string id, std::string text, bool enabled) {
  if (id.empty()) return tl::unexpected(std::string("a menu item needs an id"));
  return menu_item{.id = std::move(id), .text = std::move(text), .enabled = enabled};
}

tl::expected<menu, std::string> app::create_menu(std::vector<menu_item> items) {
  // Each id is compared with all before it, so ids "a", "b", "a" fail at the third item.
  for (std::size_t i = 0; i < items.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (items[i].id == items[j].id) return tl::unexpected("menu item id used twice: " + items[i].id);
  return menu{.items = std::move(items)};
}

tl::expected<void, std::string> app::create_tray(menu items, menu_event_handler on_menu) {
  auto& p = impl_->platform;
  // One tray item per process; a second call fails without touching the handler.
  if (p.indicator) return tl::unexpected(std::string("the tray item exists already"));
  impl_->on_menu = std::move(on_menu);
  p.tray_menu = gtk_menu_new();
  for (const auto& item : items.items) {
    auto* widget = gtk_menu_item_new_with_label(item.text.c_str());
    gtk_widget_set_sensitive(widget, item.enabled);
    // Each item's handler keeps its id by value and calls whichever `on_menu` is current when it
    // fires; `this` must outlive the tray.
    gtk::connect<void(GtkMenuItem*)>(widget, "activate", [this, id = item.id](GtkMenuItem*) {
      if (impl_->on_menu) impl_->on_menu(*this, menu_event{.id = id});
    });
    gtk_menu_shell_append(GTK_MENU_SHELL(p.tray_menu), widget);
  }
  gtk_widget_show_all(p.tray_menu);
  p.indicator = app_indicator_new(impl_->ctx.config.identifier.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_status(p.indicator, APP_INDICATOR_STATUS_ACTIVE);
  app_indicator_set_menu(p.indicator, GTK_MENU(p.tray_menu));
  return {};
}

void app::exit(int status) {
  // Ends the process at once: the loop is not quit and no destructors run.
  end_process(status);
}

int app::run() {
  // `facade` is set before the loop starts, since the set-up hook in `on_activate` dereferences
  // it.
  impl_->facade = this;
  auto& p = impl_->platform;
  // The window's class (WM_CLASS, both parts) is the identifier, which also names the desktop
  // entry, so a launcher matches the running window to its entry and icon. GDK derives the class
  // part from the program name when it starts; on_activate sets it as it is.
  g_set_prgname(impl_->ctx.config.identifier.c_str());
  p.application = gtk_application_new(impl_->ctx.config.identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  auto* quit = g_simple_action_new("quit", nullptr);
  gtk::connect<void(GSimpleAction*, GVariant*)>(quit, "activate", [this](GSimpleAction*, GVariant*) {
    g_application_quit(G_APPLICATION(impl_->platform.application));
  });
  g_action_map_add_action(G_ACTION_MAP(p.application), G_ACTION(quit));
  // The action map holds its own reference, so the local one is dropped.
  g_object_unref(quit);
  const char* quit_accels[] = {"<Control>q", nullptr};
  gtk_application_set_accels_for_action(p.application, "app.quit", quit_accels);
  gtk::connect<void(GApplication*)>(p.application, "activate", [this](GApplication*) { on_activate(*impl_); });
  // Arguments are the layer's own ("--automation"); GApplication sees none.
  const int status = g_application_run(G_APPLICATION(p.application), 0, nullptr);
  return status;
}

builder& builder::plugin(webview::plugin p) {
  // Each setter moves its argument in and returns the builder for chaining; `setup`,
  // `on_window_event` and `invoke_handler` replace any earlier value, while plugins accumulate.
  plugins_.push_back(std::move(p));
  return *this;
}
builder& builder::setup(setup_hook hook) {
  setup_ = std::move(hook);
  return *this;
}
builder& builder::on_window_event(window_event_handler handler) {
  on_window_event_ = std::move(handler);
  return *this;
}
builder& builder::invoke_handler(command_dispatcher dispatcher) {
  dispatcher_ = std::move(dispatcher);
  return *this;
}

int start(int argc, char** argv, int (*entry)()) {
  // Null argv entries are skipped. The executable's path is read now, before an update can replace
  // the file; on failure it stays empty and its users fall back to /proc/self/exe.
  for (int k = 0; k < argc; ++k)
    if (argv[k]) saved_arguments().emplace_back(argv[k]);
  std::error_code ec;
  saved_executable() = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  return entry();
}

tl::expected<app, std::string> builder::build(context ctx) {
  auto i = std::make_unique<app::impl>();
  // Automation is flagged from the saved arguments, so `start` must have run before `build`.
  for (const auto& a : saved_arguments())
    if (a == "--automation") i->automation = true;
  if (ctx.config.identifier.empty()) return tl::unexpected(std::string("the configuration names no identifier"));
  if (ctx.config.windows.empty()) return tl::unexpected(std::string("the configuration names no window"));
  i->app_origin = std::string(gtk::app_scheme) + "://localhost";
  i->handle = std::make_shared<app_handle>(
      app_handle{.identifier = ctx.config.identifier, .directories = resolve_directories(ctx.config.identifier)});
  const auto& dirs = i->handle->directories;
  // The granted-folder store is given the XDG homes and all of the app's own folders as folders
  // kept apart; the grants object is then shared by the impl, the router and the host's grant
  // callback.
  auto kept_apart = xdg_homes();
  kept_apart.insert(kept_apart.end(), {dirs.local_data, dirs.data, dirs.config, dirs.cache, dirs.log, dirs.state});
  auto grants = folder_grants::load(std::filesystem::path(dirs.state) / "granted-folders.json",
                                    {.home = dirs.home, .kept_apart = std::move(kept_apart)});
  i->grants = grants;
  // `raw` stays valid as long as the returned app owns the impl; emitted messages are posted to
  // the UI thread before they reach the pages.
  auto* raw = i.get();
  plugin_host host{
      .post_ui = [](std::function<void()> task) { ui::post(std::move(task)); },
      .emit =
          [raw](std::uint64_t channel, json message) {
            ui::post([raw, channel, m = std::move(message)] { gtk::emit_to_pages(*raw, channel, m); });
          },
      .exit = [](int status) { end_process(status); },
      .restart = [] { ui::post([] { restart_process(); }); },
      .grant_folder = [grants](std::string_view folder) { return grants->grant(folder); },
      .package = ctx.config.package,
      .config = nullptr,
  };
  auto router = detail::router::create(detail::router_options{
      .permissions = ctx.permissions,
      .plugins = std::move(plugins_),
      .dispatcher = std::move(dispatcher_),
      .plugin_config = ctx.config.plugins,
      .host = std::move(host),
      .app = i->handle,
      .grants = grants,
  });
  if (!router) return tl::unexpected(router.error());
  i->router = std::move(*router);
  i->setup = std::move(setup_);
  i->on_window_event = std::move(on_window_event_);
  // `ctx` is moved in only after the router and host have taken what they need from it.
  i->ctx = std::move(ctx);
  return app(std::move(i));
}

} // namespace webview
