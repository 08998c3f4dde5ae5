#pragma once
// The application's loopback HTTP endpoint (127.0.0.1, random port, a random
// secret per window in every URL): GET/HEAD of local files within the media
// scope, with byte ranges (videos cannot play from a custom scheme), and the
// binary command path (POST with a raw body, raw bytes back). Runs on the
// main thread's event loop.

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <libsoup/soup.h>
#include <tl/expected.hpp>

#include "glib_ptr.hpp"
#include "webview/folder_grants.hpp"
#include "webview/invocation.hpp"
#include "webview/scope.hpp"

namespace webview::gtk {

class loopback_server {
public:
  // Called on the main thread for each binary command call of a window.
  using invoke_fn = std::function<void(invocation)>;

  struct options {
    scope media_scope;
    app_directories dirs;
    std::shared_ptr<const folder_grants> grants; // add to `dirs`
    std::string app_origin;                      // the only origin admitted by CORS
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
  explicit loopback_server(options opts);
  static void on_request(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer self);
  void handle(SoupServerMessage* msg);
  void serve_file(SoupServerMessage* msg, std::string_view encoded_path, bool head) const;
  void invoke(SoupServerMessage* msg, const invoke_fn& target, std::string_view encoded_command);
  void allow_cors(SoupServerMessage* msg) const;

  struct window_entry {
    std::string secret;
    invoke_fn invoke;
  };

  options opts_;
  g_object_ptr<SoupServer> server_;
  std::string origin_;
  std::vector<window_entry> windows_;
  std::set<SoupServerMessage*> pending_; // paused calls still waiting for their answer
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace webview::gtk
