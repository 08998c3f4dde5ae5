#pragma once
// The application: builder, running app, windows, tray menu. No GTK here;
// the platform code sits behind the impl pointers.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "webview/context.hpp"
#include "webview/invocation.hpp"
#include "webview/managed_state.hpp"
#include "webview/plugin.hpp"

namespace webview {

class app;

enum class window_event_kind { close_requested, destroyed, focused, unfocused, resized };

class window_event {
public:
  explicit window_event(window_event_kind kind) : kind_(kind) {}
  [[nodiscard]] window_event_kind kind() const { return kind_; }
  // Keeps the window open after a close request.
  void prevent_close() { close_prevented_ = true; }
  [[nodiscard]] bool close_prevented() const { return close_prevented_; }

private:
  window_event_kind kind_;
  bool close_prevented_ = false;
};

class window {
public:
  struct impl;
  explicit window(impl& i) : impl_(&i) {}

  [[nodiscard]] const std::string& label() const;
  tl::expected<void, std::string> show();
  tl::expected<void, std::string> hide();
  tl::expected<void, std::string> set_focus();
  [[nodiscard]] bool is_visible() const;

private:
  impl* impl_;
};

struct menu_item {
  std::string id;
  std::string text;
  bool enabled = true;
};

struct menu {
  std::vector<menu_item> items;
};

struct menu_event {
  std::string id;
};

using setup_hook = std::function<tl::expected<void, std::string>(app&)>;
using window_event_handler = std::function<void(window&, window_event&)>;
using menu_event_handler = std::function<void(app&, const menu_event&)>;

class app {
public:
  struct impl;
  explicit app(std::unique_ptr<impl> i);
  app(app&&) noexcept;
  app& operator=(app&&) noexcept;
  ~app();

  template <class T> bool manage(std::string name, std::shared_ptr<T> value) {
    return state().manage(std::move(name), std::move(value));
  }
  [[nodiscard]] managed_state& state();
  [[nodiscard]] const app_handle& handle() const;

  // Null when no window has that label.
  [[nodiscard]] window* get_window(std::string_view label);

  tl::expected<menu_item, std::string> create_menu_item(std::string id, std::string text, bool enabled);
  tl::expected<menu, std::string> create_menu(std::vector<menu_item> items);
  // The tray item stays for the life of the process.
  tl::expected<void, std::string> create_tray(menu items, menu_event_handler on_menu);

  // Ends the process at once with `status`; nothing else runs first.
  [[noreturn]] void exit(int status);

  // Runs the event loop on the calling (main) thread until the application
  // quits; answers the exit status.
  int run();

private:
  std::unique_ptr<impl> impl_;
};

// The process entry: keeps the arguments (only "--automation" is read, by
// the layer) and calls `entry`; answers what `entry` answers.
int start(int argc, char** argv, int (*entry)());

class builder {
public:
  builder& plugin(webview::plugin p);
  builder& setup(setup_hook hook);
  builder& on_window_event(window_event_handler handler);
  builder& invoke_handler(command_dispatcher dispatcher);

  tl::expected<app, std::string> build(context ctx);

private:
  std::vector<webview::plugin> plugins_;
  setup_hook setup_;
  window_event_handler on_window_event_;
  command_dispatcher dispatcher_;
};

} // namespace webview
