/*
 * Builds and runs the desktop application. run registers the plug-ins and the handlers, then
 * generates the context from the embedded configuration on a thread with an 8 MiB stack, then
 * builds and runs the app. setup_app opens the database, creates the shared state and the tray
 * menu, registers the backend endpoint, and starts the sync worker with the same database and
 * state. Closing the window only hides it. Quitting from the tray, or the run loop ending, stops
 * the background work before the process exits. Unrecoverable start-up failures print a message
 * and end the process with status 101.
 */
#include "lib.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "commands/commands.hpp"
#include "state.hpp"
#include "sync.hpp"
#include "text.hpp"
#include "webview/plugins/app.hpp"
#include "webview/plugins/dialog.hpp"
#include "webview/plugins/fs.hpp"
#include "webview/plugins/http.hpp"
#include "webview/plugins/opener.hpp"
#include "webview/plugins/path.hpp"
#include "webview/plugins/process.hpp"
#include "webview/plugins/resources.hpp"
#include "webview/plugins/updater.hpp"
#include "webview/plugins/work.hpp"
#include "webview/runtime.hpp"
#include "webview/thread.hpp"

// Generated at build time (embed-assets.mjs): the front end and the configuration files.
webview::embedded_assets kavlor_frontend_assets();
std::string_view kavlor_app_config();
std::string_view kavlor_permissions();
std::string_view kavlor_window_icon();

namespace kavlor_desktop_lib {
namespace {

// 8 << 20 bytes is 8 MiB.
constexpr std::size_t context_stack_size = std::size_t{8} << 20;
// How long quitting waits for the work in flight (a sync pass, commands) before the process ends.
constexpr std::chrono::seconds quit_wait{5};

// Unset: none; not valid Unicode: the empty text.
std::optional<std::string> environment_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  // Text that is set but not valid UTF-8 becomes empty rather than absent, so the build setting
  // does not replace it.
  if (!text::is_valid_utf8(value)) return std::string();
  return std::string(value);
}

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  // std::_Exit ends at once, without atexit handlers or destructors, with status 101.
  std::_Exit(101);
}

} // namespace

tl::expected<webview::context, std::string> generate_context() {
  // Parsing without exceptions gives a discarded value on bad JSON, which is checked just below.
  auto config_json = nlohmann::json::parse(kavlor_app_config(), nullptr, false);
  auto grants_json = nlohmann::json::parse(kavlor_permissions(), nullptr, false);
  if (config_json.is_discarded()) return tl::unexpected(std::string("the configuration is not valid JSON"));
  if (grants_json.is_discarded()) return tl::unexpected(std::string("the permission grants are not valid JSON"));
  auto config = webview::parse_app_config(config_json);
  if (!config) return tl::unexpected(config.error());
  auto permissions = webview::parse_permission_table(grants_json);
  if (!permissions) return tl::unexpected(permissions.error());
  return webview::context{
      .config = std::move(*config),
      .assets = kavlor_frontend_assets(),
      .permissions = std::move(*permissions),
      .window_icon_png = kavlor_window_icon(),
  };
}

tl::expected<void, std::string> setup_app(webview::app& app) {
  // A database failure is fatal, with the error printed as a JSON string. Tray failures are
  // returned to the caller instead.
  auto db = commands::init_sqlite(&app.handle());
  if (!db) fatal("Failed to initialize SQLite: " + nlohmann::json(db.error()).dump());
  // The same database and state objects are also given to the sync worker below.
  app.manage("db", *db);
  auto state = state::AppState::create();
  app.manage("state", state);

  auto quit = app.create_menu_item("quit", "Quit", true);
  if (!quit) return tl::unexpected(quit.error());
  auto show = app.create_menu_item("show", "Show", true);
  if (!show) return tl::unexpected(show.error());
  auto menu = app.create_menu({*show, *quit});
  if (!menu) return tl::unexpected(menu.error());
  if (auto tray = app.create_tray(std::move(*menu), handle_tray_menu); !tray) return tl::unexpected(tray.error());

  // Native commands send the session only to the backend of the build settings, whatever
  // address the page names; the sync worker takes its endpoint from the environment.
  app.manage("backend", std::make_shared<const commands::BackendEndpoint>(
                            commands::BackendEndpoint{KAVLOR_BACKEND_URL_SETTING, ""}));
  // Each environment value overrides its build setting only when it is set. A value that is set
  // but not valid UTF-8 is passed on as empty text.
  auto endpoint = sync_endpoint(environment_text("VITE_SUPABASE_URL"), environment_text("VITE_SUPABASE_ANON_KEY"));
  app.manage("sync_worker",
             sync::start_sync_worker(std::move(endpoint.backend_url), std::move(endpoint.anon_key), *db, state));
  return {};
}

commands::BackendEndpoint sync_endpoint(std::optional<std::string> url, std::optional<std::string> anon_key) {
  return {.backend_url = std::move(url).value_or(KAVLOR_BACKEND_URL_SETTING),
          .anon_key = std::move(anon_key).value_or(KAVLOR_BACKEND_ANON_KEY_SETTING)};
}

void stop_background_work(webview::app& app) {
  // The sync worker is stopped first. The runtime then gets up to quit_wait to finish the work in
  // flight.
  if (auto worker = app.state().get<sync::SyncWorker>("sync_worker")) worker->stop();
  (void)webview::stop_runtime(quit_wait);
}

void handle_window_event(webview::window& window, webview::window_event& event) {
  if (event.kind() != webview::window_event_kind::close_requested) return;
  (void)window.hide();
  event.prevent_close();
}

void handle_tray_menu(webview::app& app, const webview::menu_event& event) {
  if (event.id == "show") {
    if (auto* window = app.get_window("main")) {
      (void)window->show();
      (void)window->set_focus();
    }
  } else if (event.id == "quit") {
    // Background work is stopped before the exit so that exit-time teardown does not run alongside
    // it.
    stop_background_work(app);
    app.exit(0);
  }
}

void run() {
  // Framework defaults (the core components "app", "path" and "resources"),
  // then the plug-ins in their fixed order.
  webview::builder builder;
  builder.plugin(webview::plugins::app())
      .plugin(webview::plugins::path())
      .plugin(webview::plugins::resources())
      .plugin(webview::plugins::opener())
      .plugin(webview::plugins::dialog())
      .plugin(webview::plugins::fs())
      .plugin(webview::plugins::http())
      .plugin(webview::plugins::updater())
      .plugin(webview::plugins::process())
      .plugin(webview::plugins::work());
  builder.setup(setup_app).on_window_event(handle_window_event).invoke_handler(commands::dispatch_command);

  std::optional<webview::context> context;
  // The context is written into `context` on that thread and read below, once run_on_thread has
  // returned without error.
  auto thread = webview::run_on_thread(context_stack_size, [&context] {
    auto generated = generate_context();
    if (!generated) fatal("the generated context failed during creation: " + generated.error());
    context = std::move(*generated);
  });
  if (!thread) fatal("failed to create a thread with an 8 MiB stack: " + thread.error());

  auto app = builder.build(std::move(*context));
  if (!app) fatal("error while running the application: " + app.error());
  const int status = app->run();
  // No exit-time teardown may meet a running task: the work stops first, then the process ends
  // without running destructors.
  stop_background_work(*app);
  app->exit(status);
}

} // namespace kavlor_desktop_lib
