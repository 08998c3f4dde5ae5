#pragma once
// A command call as the bridge delivers it: name, arguments, managed state,
// the calling application's directories and a reply that is used exactly once.
// Free of GTK: usable from unit tests and from worker threads.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "webview/managed_state.hpp"

namespace webview {

using json = nlohmann::json;
using bytes = std::vector<std::byte>;

// The per-user directories of the application, resolved once at start-up.
struct app_directories {
  std::string local_data; // e.g. ~/.local/share/<identifier>
  std::string data;
  std::string config;
  std::string cache;
  std::string log;
  std::string home;
};

// What a command may learn about the application ("appHandle").
struct app_handle {
  std::string identifier;
  app_directories directories;
};

// An answer: a JSON value, or raw bytes for commands that return binary data.
struct reply_value {
  std::variant<json, bytes> value;
};

// Takes exactly one answer, from any thread. A reply dropped without an
// answer rejects the call, so the page's promise never hangs.
class reply {
public:
  using sink = std::function<void(bool ok, reply_value value)>;

  reply() = default;
  explicit reply(sink s) : sink_(std::move(s)) {}
  reply(reply&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}
  reply& operator=(reply&& other) noexcept {
    if (this != &other) {
      drop();
      sink_ = std::exchange(other.sink_, nullptr);
    }
    return *this;
  }
  reply(const reply&) = delete;
  reply& operator=(const reply&) = delete;
  ~reply() { drop(); }

  void resolve(json value) { send(true, reply_value{std::move(value)}); }
  void resolve_bytes(bytes value) { send(true, reply_value{std::move(value)}); }
  void reject(json value) { send(false, reply_value{std::move(value)}); }
  [[nodiscard]] bool used() const { return !sink_; }

private:
  void send(bool ok, reply_value value) {
    if (auto s = std::exchange(sink_, nullptr)) s(ok, std::move(value));
  }
  void drop() {
    if (sink_) reject(json("command ended without an answer"));
  }
  sink sink_;
};

struct invocation {
  std::string command;
  // One JSON object of arguments. When the call carried a raw byte body
  // (the binary path), `body` holds it and `args` holds the JSON arguments
  // sent beside it (possibly an empty object).
  json args = json::object();
  std::optional<bytes> body;
  std::string window_label;
  std::shared_ptr<const managed_state> state;
  std::shared_ptr<const app_handle> app;
  webview::reply reply;
};

// The application's dispatcher: answers true when it handled the call (and
// then uses, or has taken ownership of, the reply); false leaves the
// invocation untouched and the layer rejects with "Command {} not found".
using command_dispatcher = std::function<bool(invocation&)>;

} // namespace webview
