#pragma once
// A command call as the bridge delivers it: name, arguments, managed state,
// the calling application's directories and a reply that is used exactly once.
// Free of GTK: usable from unit tests and from worker threads.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "webview/managed_state.hpp"
#include "webview/page_work.hpp"

namespace webview {

using json = nlohmann::json;
using bytes = std::vector<std::byte>;

// A folder the host granted: its path (absolute, free of links when granted)
// and the folder it was then. A check of a path in it holds only while that
// path still leads, free of links, to that same folder; one never pinned
// (device and inode 0) opens nothing.
struct granted_folder {
  std::string path;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// The per-user directories of the application, resolved once at start-up,
// and the folders the host has granted the page so far.
struct app_directories {
  std::string local_data; // e.g. ~/.local/share/<identifier>
  std::string data;
  std::string config;
  std::string cache;
  std::string log;
  std::string home;
  std::string state;                   // the layer's own files; no scope variable names it
  std::vector<granted_folder> granted; // "$GRANTED" in scope patterns: each of them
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

// A call's raw body: bytes of its own, or a read-only view of memory that its
// owner keeps alive (such as a mapped shared-memory file), so that large
// bodies reach a command without a copy.
class body_bytes {
public:
  body_bytes() = default;
  body_bytes(bytes owned) // NOLINT(google-explicit-constructor): a body is often made from bytes
      : owner_(std::make_shared<const bytes>(std::move(owned))), view_(*std::static_pointer_cast<const bytes>(owner_)) {
  }
  body_bytes(std::shared_ptr<const void> owner, std::span<const std::byte> view)
      : owner_(std::move(owner)), view_(view) {}

  [[nodiscard]] std::span<const std::byte> span() const { return view_; }
  [[nodiscard]] const std::byte* data() const { return view_.data(); }
  [[nodiscard]] std::size_t size() const { return view_.size(); }
  operator std::span<const std::byte>() const { return view_; } // NOLINT(google-explicit-constructor)

private:
  std::shared_ptr<const void> owner_;
  std::span<const std::byte> view_;
};

struct invocation {
  std::string command;
  // One JSON object of arguments. When the call carried a raw byte body
  // (the binary path), `body` holds it and `args` holds the JSON arguments
  // sent beside it (possibly an empty object).
  json args = json::object();
  std::optional<body_bytes> body;
  std::string window_label;
  std::shared_ptr<const managed_state> state;
  std::shared_ptr<const app_handle> app;
  // The page that made the call, for work that must end with it (none outside a window).
  std::shared_ptr<page_work> page;
  // The owner the call names (see page_work.hpp), counted as under way while
  // the call lives; a change about to be made asks it whether it still works.
  std::shared_ptr<page_work::owner_call> owner;
  webview::reply reply;
};

// The application's dispatcher: answers true when it handled the call (and
// then uses, or has taken ownership of, the reply); false leaves the
// invocation untouched and the layer rejects with "Command {} not found".
using command_dispatcher = std::function<bool(invocation&)>;

} // namespace webview
