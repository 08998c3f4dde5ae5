#pragma once
// The application's loopback HTTP endpoint (127.0.0.1, random port, a random
// secret per window in every URL): GET/HEAD of local files within the media
// scope, with byte ranges (videos cannot play from a custom scheme), and the
// binary command path (POST with a raw body, raw bytes back). Connections
// pass a gate first (the app's own user only, bounded in number, the head
// judged before any body is read); each carries one request, whose body and
// answer have deadlines of their own. Runs on the main thread's event loop.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <libsoup/soup.h>
#include <tl/expected.hpp>

#include "connection_gate.hpp"
#include "glib_ptr.hpp"
#include "webview/folder_grants.hpp"
#include "webview/invocation.hpp"
#include "webview/scope.hpp"

namespace webview::gtk {

class loopback_server {
public:
  // Called on the main thread for each binary command call of a window.
  using invoke_fn = std::function<void(invocation)>;

  // The largest request body taken: command calls carry small bodies (key material, a file the
  // page writes); media are only read.
  static constexpr std::size_t max_body_size = std::size_t{16} << 20;

  struct options {
    scope media_scope;
    app_directories dirs;
    std::shared_ptr<const folder_grants> grants; // add to `dirs`
    std::string app_origin;                      // the only origin admitted by CORS
    // An admitted connection's whole request (its body included) arrives within this...
    unsigned body_time_limit_seconds = 30;
    // ...and its answer, once begun, is read on: nothing of it taken for this long ends it.
    unsigned answer_stall_seconds = 30;
  };

  static tl::expected<std::unique_ptr<loopback_server>, std::string> start(options opts);
  ~loopback_server();
  loopback_server(const loopback_server&) = delete;
  loopback_server& operator=(const loopback_server&) = delete;

  // "http://127.0.0.1:<port>"
  [[nodiscard]] const std::string& origin() const { return origin_; }
  // The base URL for one window ("<origin>/<secret>"); calls under it are that window's.
  std::string register_window(invoke_fn invoke);

private:
  struct window_entry {
    std::string secret;
    invoke_fn invoke;
  };

  explicit loopback_server(options opts);
  // The window whose secret leads `path` ("/<secret>/<rest>") and the rest, or none.
  [[nodiscard]] std::pair<const window_entry*, std::string_view> window_of(std::string_view path) const;
  [[nodiscard]] int judge(const detail::request_head& head) const;
  void admit(GSocketConnection* connection);
  static void on_request(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer self);
  void handle(SoupServerMessage* msg);
  void serve_file(SoupServerMessage* msg, std::string_view encoded_path, bool head) const;
  void invoke(SoupServerMessage* msg, const invoke_fn& target, std::string_view encoded_command);
  void allow_cors(SoupServerMessage* msg) const;
  void bound_in_time(SoupServerMessage* msg);

  options opts_;
  g_object_ptr<SoupServer> server_;
  std::unique_ptr<connection_gate> gate_;
  std::string origin_;
  std::vector<window_entry> windows_;
  std::set<SoupServerMessage*> pending_; // paused calls still waiting for their answer
  // Sockets of connections handed to the server whose request has not begun, by the peer's port.
  std::map<std::uint16_t, g_object_ptr<GSocket>> admitted_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace webview::gtk
