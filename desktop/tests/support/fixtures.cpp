/*
 * Test support for driving the command layer through dispatch_command. TempDir makes and removes a
 * private directory, and read_file and write_file copy whole files in binary mode. App opens the
 * case database in the data directory with the manual clock, registers it with the session state
 * and backend endpoint as managed "state", "db" and "backend", and fills the app handle.
 * App::invocation builds a call sharing those objects. call and call_with_body hand it to run,
 * which installs a reply that fulfils a promise and waits up to 30 seconds for it.
 */
#include "fixtures.hpp"

#include <fstream>
#include <future>
#include <random>
#include <sstream>

#include "commands/commands.hpp"

namespace kavlor_test {

TempDir::TempDir() {
  std::random_device random;
  // Two random numbers in the name keep concurrent test processes from sharing a directory.
  path_ = std::filesystem::temp_directory_path() /
          ("kavlor-core-test-" + std::to_string(random()) + "-" + std::to_string(random()));
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Owner permissions are added back first so content whose permissions were narrowed can still be
  // removed. Errors are ignored because the destructor cannot report them.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

void write_file(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

App::App(const std::string& data_dir, const std::string& backend_url)
    : state(kavlor_desktop_lib::state::AppState::create()), managed(std::make_shared<webview::managed_state>()),
      app(std::make_shared<webview::app_handle>()) {
  // `value()` throws if the database cannot be opened, which fails the test's fixture
  // construction.
  db = kavlor_desktop_lib::db::init_db(data_dir, clock.wall_clock()).value();
  managed->manage("state", state);
  managed->manage("db", db);
  managed->manage("backend", std::make_shared<const kavlor_desktop_lib::commands::BackendEndpoint>(
                                 kavlor_desktop_lib::commands::BackendEndpoint{backend_url, "anon"}));
  app->identifier = "com.veltrin.kavlor-desktop";
  app->directories.local_data = data_dir;
}

webview::invocation App::invocation(const std::string& command, json args) const {
  webview::invocation call;
  call.command = command;
  call.args = std::move(args);
  call.window_label = "main";
  call.state = managed;
  call.app = app;
  return call;
}

namespace {

Answer run(webview::invocation call, bool* handled) {
  // The promise is shared with the reply, so an answer that arrives after run gave up waiting
  // still has a live promise to set.
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  call.reply = webview::reply([promise](bool ok, webview::reply_value value) {
    const auto* json_value = std::get_if<json>(&value.value);
    // A byte answer is recorded as the text "<bytes>". `answered` becomes true only here.
    promise->set_value(Answer{ok, json_value ? *json_value : json("<bytes>"), true});
  });
  const bool was_handled = kavlor_desktop_lib::commands::dispatch_command(call);
  if (handled) *handled = was_handled;
  // An unhandled name and an answer later than 30 seconds both return a default Answer, whose
  // `answered` is false.
  if (!was_handled) return Answer{};
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return Answer{};
  return future.get();
}

} // namespace

Answer App::call(const std::string& command, json args, bool* handled) const {
  return run(invocation(command, std::move(args)), handled);
}

Answer App::call_with_body(const std::string& command, json args) const {
  auto call = invocation(command, std::move(args));
  call.body = webview::bytes{std::byte{1}, std::byte{2}};
  return run(std::move(call), nullptr);
}

} // namespace kavlor_test
