/*
 * Drives a plug-in's commands the way the bridge would, and gives tests small file helpers.
 * harness::call builds an invocation named "plugin:<name>|<command>", hands it to the registered
 * handler, and waits on a promise that the reply fills. answer then reads the reply as JSON, as
 * error text or as bytes. temp_folder makes a unique folder and removes it on destruction.
 */
#include "plugins_test_support.hpp"

#include <cstdlib>
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <thread>

namespace plugins_test {

json answer::json_value() const {
  // Answers null when the reply carried bytes rather than JSON.
  if (const auto* j = std::get_if<json>(&value.value)) return *j;
  return nullptr;
}

std::string answer::error() const {
  if (ok) return "";
  auto j = json_value();
  // An error that is not a JSON string is answered as its JSON text; for example, an object error
  // comes back as its dump.
  return j.is_string() ? j.get<std::string>() : j.dump();
}

bytes answer::raw() const {
  if (const auto* b = std::get_if<bytes>(&value.value)) return *b;
  return {};
}

answer harness::call(const std::string& command, json args, std::optional<bytes> body,
                     std::chrono::seconds limit) const {
  auto it = plugin.commands.find(command);
  if (it == plugin.commands.end()) {
    ADD_FAILURE() << "no command " << command;
    return {};
  }
  // The promise is shared, so it outlives this frame if the handler replies later from another
  // thread.
  auto result = std::make_shared<std::promise<answer>>();
  auto future = result->get_future();
  webview::invocation inv;
  inv.command = "plugin:" + plugin.name + "|" + command;
  inv.args = std::move(args);
  inv.body = std::move(body);
  inv.window_label = "main";
  inv.page = page;
  // The owner is entered only when both an owner and a page are set.
  if (owner && page) inv.owner = page->enter(*owner);
  inv.reply = webview::reply([result](bool ok, webview::reply_value value) {
    result->set_value(answer{ok, std::move(value), std::this_thread::get_id()});
  });
  const webview::command_context context{scope, dirs, host};
  it->second(std::move(inv), context);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // With a pump, the future is polled every millisecond so the pump, such as a main loop, keeps
  // running. Without one, it sleeps 50 ms between checks.
  while (future.wait_for(std::chrono::milliseconds(pump ? 1 : 50)) != std::future_status::ready) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << command << " did not answer";
      return {};
    }
    if (pump) pump();
  }
  return future.get();
}

temp_folder::temp_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "plugins-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so the pattern's buffer must be writable. canonical
  // resolves any symlink in the temporary folder's path.
  path = std::filesystem::canonical(mkdtemp(pattern.data()));
}

temp_folder::~temp_folder() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path, ec);
}

bytes to_bytes(std::string_view text) {
  const auto* first = reinterpret_cast<const std::byte*>(text.data());
  return {first, first + text.size()};
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_plain(const std::filesystem::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

} // namespace plugins_test
