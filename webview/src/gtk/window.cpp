// A window with its web view: page loading, navigation limits, the command
// bridge (script message handler with reply) and window events.
#include <algorithm>
#include <string>

#include <gio/gunixfdlist.h>

#include "app.impl.hpp"
#include "compositing_probe.hpp"
#include "file_bytes.hpp"
#include "sealed_memfd.hpp"
#include "webview/ui.hpp"

namespace webview {

const std::string& window::label() const {
  return impl_->config.label;
}

tl::expected<void, std::string> window::show() {
  gtk_widget_show(GTK_WIDGET(impl_->platform.window));
  return {};
}

tl::expected<void, std::string> window::hide() {
  gtk_widget_hide(GTK_WIDGET(impl_->platform.window));
  return {};
}

tl::expected<void, std::string> window::set_focus() {
  gtk_window_present(impl_->platform.window);
  return {};
}

bool window::is_visible() const {
  return gtk_widget_get_visible(GTK_WIDGET(impl_->platform.window));
}

namespace gtk {
namespace {

constexpr const char* handler_name = "webview";

bool same_token(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

bool is_app_page(const app::impl& app, std::string_view uri) {
  return uri == app.app_origin || uri.substr(0, app.app_origin.size() + 1) == app.app_origin + "/";
}

bool shows_app_page(const window::impl& w) {
  const char* uri = webkit_web_view_get_uri(w.platform.view);
  return uri && is_app_page(*w.owner, uri);
}

// The page side of the bridge, injected into the top-level frame of the
// application's own pages only. The token proves that a message comes from
// that frame. Calls made in one turn of the page travel in one message; the
// host answers a held message as soon as any answers are ready, with all
// that are (answer_batch.hpp), so while calls are in flight the page keeps a
// few messages at the host: answers that become ready while one reply is on
// its way leave with the next. The page key tells this document's messages
// apart from a late one of the document before it.
std::string bridge_script(const window::impl& w) {
  const json settings{{"token", w.bridge_token}, {"loopback", w.loopback_base}, {"window", w.config.label}};
  return "(() => {\n"
         "  const settings = " +
         settings.dump() +
         ";\n"
         "  const handler = window.webkit.messageHandlers." +
         handler_name + ";\n" + R"js(
  const page = crypto.randomUUID();
  const kept = 4;
  const pending = new Map();
  let queued = [];
  let lastId = 0;
  let atHost = 0;
  const answerList = (error) => {
    try {
      const parsed = JSON.parse(error.message);
      return Array.isArray(parsed) ? parsed : null;
    } catch {
      return null;
    }
  };
  const settle = (id, how, value) => {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    call[how](value);
  };
  const send = (calls) => {
    let sent;
    try {
      sent = handler.postMessage({ token: settings.token, page, calls });
    } catch (error) {
      // Arguments that cannot be sent fail their own call only.
      if (calls.length > 1) for (const call of calls) send([call]);
      else settle(calls[0].id, 'reject', error);
      return;
    }
    atHost += 1;
    const done = () => {
      atHost -= 1;
      while (pending.size > 0 && atHost < kept) send([]);
    };
    sent.then(
      () => {
        // The host let the message go without answers; its calls get none.
        for (const { id } of calls) settle(id, 'resolve', undefined);
        done();
      },
      (error) => {
        // Answers come as the reply's text (answer_batch.hpp): [[id, ok, value], ...].
        const answers = answerList(error);
        if (answers) for (const [id, ok, value] of answers) settle(id, 'resolve', { ok, value });
        else for (const { id } of calls) settle(id, 'reject', error);
        done();
      },
    );
  };
  const flush = () => send(queued.splice(0));
  const host = {
    loopback: settings.loopback,
    window: settings.window,
    invoke: (command, args) =>
      new Promise((resolve, reject) => {
        lastId += 1;
        pending.set(lastId, { resolve, reject });
        if (queued.push({ id: lastId, command, args }) === 1) queueMicrotask(flush);
      }),
    onChannel: null,
  };
  Object.defineProperty(window, '__webview', { value: host, writable: false, configurable: false });
})();
)js";
}

// An answer as JSON in the shape `shape` makes of (ok, value); a binary
// answer cannot travel on this path.
template <class Shape> std::string answer_text(bool ok, const reply_value& value, Shape shape) {
  const auto* j = std::get_if<json>(&value.value);
  const json refused("a binary answer needs the binary command path");
  return shape(j && ok, j ? *j : refused).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string envelope(bool ok, const reply_value& value) {
  return answer_text(ok, value, [](bool k, const json& v) { return json{{"ok", k}, {"value", v}}; });
}

// A reply whose answer, as text, reaches `deliver` on the UI thread, unless
// the window or the page that made the call is gone by then. `deliver` moves
// to the UI thread with the answer: what it holds of WebKit is released there.
template <class Text, class Deliver> reply page_reply(window::impl& w, Text to_text, Deliver deliver) {
  return reply([alive = std::weak_ptr<bool>(w.alive), &w, generation = w.page_generation, to_text,
                deliver = std::move(deliver)](bool ok, reply_value value) mutable {
    ui::invoke([alive, &w, generation, deliver = std::move(deliver), text = to_text(ok, value)]() mutable {
      if (alive.expired() || w.page_generation != generation) return;
      deliver(text);
    });
  });
}

// One call of a message: checked, then routed; a malformed one is rejected.
void route_call(window::impl& w, const json& item, reply answer, bool local) {
  invocation call;
  call.reply = std::move(answer);
  if (!item.is_object() || !item.contains("command") || !item["command"].is_string()) {
    call.reply.reject(json("malformed command call"));
    return;
  }
  call.command = item["command"].get<std::string>();
  if (item.contains("args") && !item["args"].is_null()) call.args = item["args"];
  if (!call.args.is_object()) {
    call.reply.reject(json("invalid args for command " + call.command + ": expected an object"));
    return;
  }
  route_from_page(w, std::move(call), local);
}

// Sends the ready answers once per turn of the main loop: answers that
// become ready together travel together.
void post_answers(window::impl& w) {
  if (std::exchange(w.answers_posted, true)) return;
  ui::post([alive = std::weak_ptr<bool>(w.alive), &w] {
    if (alive.expired()) return;
    w.answers_posted = false;
    for (auto& [page, batch] : w.answers)
      batch.send();
  });
}

bool is_batch(const json& message) {
  if (!message.contains("calls") || !message["calls"].is_array() || !message.contains("page") ||
      !message["page"].is_string())
    return false;
  return std::all_of(message["calls"].begin(), message["calls"].end(),
                     [](const json& c) { return c.is_object() && c.contains("id") && c["id"].is_number_unsigned(); });
}

gboolean handle_script_message(window::impl& w, JSCValue* message, WebKitScriptMessageReply* script_reply) {
  auto held = gtk::script_reply_ptr::ref(script_reply);
  g_str_ptr text(jsc_value_to_json(message, 0));
  auto parsed = text ? json::parse(text.get(), nullptr, false) : json(json::value_t::discarded);
  const bool local = parsed.is_object() && parsed.contains("token") && parsed["token"].is_string() &&
                     same_token(parsed["token"].get_ref<const std::string&>(), w.bridge_token) && shows_app_page(w);
  if (!parsed.is_object() || !parsed.contains("calls")) {
    // A single call, answered by its own reply.
    route_call(w, parsed,
               page_reply(w, envelope, [held](const std::string& answer) { send_reply_text(held.get(), answer); }),
               local);
    return TRUE;
  }
  if (!is_batch(parsed)) {
    webkit_script_message_reply_return_error_message(script_reply, "malformed command call");
    return TRUE;
  }
  const auto page = parsed["page"].get<std::string>();
  for (const auto& item : parsed["calls"]) {
    const auto id = item["id"].get<std::uint64_t>();
    auto to_text = [id](bool ok, const reply_value& value) {
      return answer_text(ok, value, [id](bool k, const json& v) { return json::array({id, k, v}); });
    };
    route_call(w, item,
               page_reply(w, to_text,
                          [&w, page](const std::string& answer) {
                            w.answers[page].add(answer);
                            post_answers(w);
                          }),
               local);
  }
  // Calls answered at once go back with this message.
  auto& batch = w.answers[page];
  batch.hold(std::move(held));
  batch.send();
  return TRUE;
}

// The bridge entry: every failure becomes a rejection (a reply that is
// dropped rejects on its own), nothing escapes into GLib.
gboolean on_script_message(window::impl& w, JSCValue* message, WebKitScriptMessageReply* script_reply) noexcept {
  try {
    return handle_script_message(w, message, script_reply);
  } catch (...) {
    webkit_script_message_reply_return_error_message(script_reply, "the command bridge failed");
    return TRUE;
  }
}

using user_message_ptr = g_object_ptr<WebKitUserMessage>;

// The answer to a binary call: bytes in a sealed memfd, JSON as the envelope text.
void answer_binary(user_message_ptr held, std::weak_ptr<bool> alive, bool ok, reply_value value) {
  int fd = -1;
  std::string text;
  if (const auto* raw = std::get_if<bytes>(&value.value); raw && ok) {
    fd = sealed_memfd(raw->data(), raw->size());
    if (fd < 0) text = json{{"ok", false}, {"value", "cannot hand the answer to the page"}}.dump();
  } else {
    text = envelope(ok, value);
  }
  ui::invoke([held = std::move(held), alive, fd, text = std::move(text)] {
    if (alive.expired()) {
      if (fd >= 0) close(fd);
      return;
    }
    WebKitUserMessage* answer = nullptr;
    if (fd >= 0) {
      auto fds = g_object_ptr<GUnixFDList>::adopt(g_unix_fd_list_new_from_array(&fd, 1));
      answer = webkit_user_message_new_with_fd_list(binary_message_name, nullptr, fds.get());
    } else {
      answer = webkit_user_message_new(binary_message_name, g_variant_new_string(text.c_str()));
    }
    webkit_user_message_send_reply(held.get(), answer);
  });
}

// A binary call from the web-process extension: command and JSON arguments,
// the body in a sealed memfd. Same router and checks as the script bridge;
// only the view's own application page counts as local.
gboolean handle_binary_message(window::impl& w, WebKitUserMessage* message) {
  if (g_strcmp0(webkit_user_message_get_name(message), binary_message_name) != 0) return FALSE;
  invocation call;
  call.reply =
      reply([held = user_message_ptr::ref(message), alive = std::weak_ptr<bool>(w.alive)](
                bool ok, reply_value value) mutable { answer_binary(std::move(held), alive, ok, std::move(value)); });
  auto* parameters = webkit_user_message_get_parameters(message);
  auto* fds = webkit_user_message_get_fd_list(message);
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ss)")) || !fds ||
      g_unix_fd_list_get_length(fds) != 1) {
    call.reply.reject(json("malformed command call"));
    return TRUE;
  }
  const char* command = nullptr;
  const char* args_text = nullptr;
  g_variant_get(parameters, "(&s&s)", &command, &args_text);
  call.command = command;
  call.args = json::parse(args_text, nullptr, false);
  if (call.command.empty() || !call.args.is_object()) {
    call.reply.reject(json("malformed command call"));
    return TRUE;
  }
  const int fd = g_unix_fd_list_get(fds, 0, nullptr);
  if (fd < 0) {
    call.reply.reject(json("the call's body could not be read"));
    return TRUE;
  }
  // The command reads the body from the mapping; it stays mapped until the call is done.
  auto body = std::make_shared<const sealed_view>(fd);
  close(fd);
  if (!body->ok()) {
    call.reply.reject(json("the call's body could not be read"));
    return TRUE;
  }
  call.body = body_bytes(body, std::span(body->data(), body->size()));
  route_from_page(w, std::move(call), shows_app_page(w));
  return TRUE;
}

gboolean on_user_message(window::impl& w, WebKitUserMessage* message) noexcept {
  try {
    return handle_binary_message(w, message);
  } catch (...) {
    webkit_user_message_send_reply(
        message,
        webkit_user_message_new(binary_message_name,
                                g_variant_new_string(envelope(false, {json("the command bridge failed")}).c_str())));
    return TRUE;
  }
}

gboolean on_decide_policy(app::impl& app, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // Pages never leave the application's own origin.
  if (uri && (is_app_page(app, uri) || std::string_view(uri) == "about:blank")) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void dispatch_window_event(window::impl& w, window_event& event) {
  if (w.owner->on_window_event) w.owner->on_window_event(w.facade, event);
}

void set_icon(GtkWindow* window, std::string_view png) {
  if (png.empty()) return;
  auto loader = g_object_ptr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
  const bool ok =
      gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
  if (gdk_pixbuf_loader_close(loader.get(), nullptr) && ok)
    gtk_window_set_icon(window, gdk_pixbuf_loader_get_pixbuf(loader.get()));
}

} // namespace

void route_from_page(window::impl& w, invocation call, bool local) {
  auto& app = *w.owner;
  call.window_label = w.config.label;
  call.state = app.state;
  call.app = app.handle;
  call.page = w.page;
  if (w.pages_ending > 0) {
    w.held_calls.emplace_back(std::move(call), local);
    return;
  }
  app.router->route(std::move(call), local);
}

namespace {

// A new document, or none (the web process died): the earlier page's work is
// cancelled, and calls wait until it has ended.
void start_page(window::impl& w) {
  ++w.page_generation;
  w.answers.clear();
  auto ended = std::exchange(w.page, std::make_shared<page_work>());
  ended->end();
  ++w.pages_ending;
  ended->when_idle([alive = std::weak_ptr<bool>(w.alive), &w] {
    ui::post([alive, &w] {
      if (alive.expired() || --w.pages_ending > 0) return;
      for (auto& [call, local] : std::exchange(w.held_calls, {}))
        w.owner->router->route(std::move(call), local);
    });
  });
}

} // namespace

void create_window(app::impl& app, window::impl& w) {
  w.owner = &app;
  w.bridge_token = random_token(24);
  auto& win = w.platform;
  win.window = GTK_WINDOW(gtk_application_window_new(app.platform.application));
  gtk_window_set_title(win.window, w.config.title.c_str());
  gtk_window_set_default_size(win.window, w.config.width, w.config.height);
  set_icon(win.window, app.ctx.window_icon_png);

  win.content = g_object_ptr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  webkit_user_content_manager_register_script_message_handler_with_reply(win.content.get(), handler_name, nullptr);
  const std::string app_pages = app.app_origin + "/*";
  const char* const allow_list[] = {app_pages.c_str(), nullptr};
  auto* script = webkit_user_script_new(bridge_script(w).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(win.content.get(), script);
  webkit_user_script_unref(script);

  win.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.platform.web_context.get(),
                                          "user-content-manager", win.content.get(), "is-controlled-by-automation",
                                          app.automation ? TRUE : FALSE, nullptr));
  apply_compositing(win.view, app.compositing);
  gtk_container_add(GTK_CONTAINER(win.window), GTK_WIDGET(win.view));

  win.content_signals = std::make_unique<connections>(win.content.get());
  win.content_signals->add<gboolean(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*)>(
      "script-message-with-reply-received::webview",
      [&w](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply) {
        return on_script_message(w, message, reply);
      });

  win.view_signals = std::make_unique<connections>(win.view);
  win.view_signals->add<gboolean(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType)>(
      "decide-policy", [&app](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t) {
        return on_decide_policy(app, d, t);
      });
  win.view_signals->add<gboolean(WebKitWebView*, WebKitUserMessage*)>(
      "user-message-received", [&w](WebKitWebView*, WebKitUserMessage* m) { return on_user_message(w, m); });
  win.view_signals->add<void(WebKitWebView*, WebKitLoadEvent)>("load-changed", [&w](WebKitWebView*, WebKitLoadEvent e) {
    if (e == WEBKIT_LOAD_COMMITTED) start_page(w);
  });
  win.view_signals->add<GtkWidget*(WebKitWebView*, WebKitNavigationAction*)>(
      "create", [](WebKitWebView*, WebKitNavigationAction*) -> GtkWidget* { return nullptr; });
  win.view_signals->add<void(WebKitWebView*, WebKitWebProcessTerminationReason)>(
      "web-process-terminated", [&w](WebKitWebView* view, WebKitWebProcessTerminationReason) {
        start_page(w);
        webkit_web_view_reload(view);
      });
  if (app.automation) {
    // Ending a WebDriver session closes the view: end the application with it.
    win.view_signals->add<void(WebKitWebView*)>("close", [&app, &w](WebKitWebView*) {
      gtk_widget_destroy(GTK_WIDGET(w.platform.window));
      g_application_quit(G_APPLICATION(app.platform.application));
    });
  }

  win.window_signals = std::make_unique<connections>(win.window);
  win.window_signals->add<gboolean(GtkWidget*, GdkEvent*)>("delete-event", [&w](GtkWidget*, GdkEvent*) -> gboolean {
    window_event event(window_event_kind::close_requested);
    dispatch_window_event(w, event);
    return event.close_prevented() ? TRUE : FALSE;
  });
  win.window_signals->add<gboolean(GtkWidget*, GdkEvent*)>("focus-in-event", [&w](GtkWidget*, GdkEvent*) -> gboolean {
    window_event event(window_event_kind::focused);
    dispatch_window_event(w, event);
    return FALSE;
  });
  win.window_signals->add<gboolean(GtkWidget*, GdkEvent*)>("focus-out-event", [&w](GtkWidget*, GdkEvent*) -> gboolean {
    window_event event(window_event_kind::unfocused);
    dispatch_window_event(w, event);
    return FALSE;
  });
  win.window_signals->add<void(GtkWidget*)>("destroy", [&w](GtkWidget*) {
    *w.alive = false;
    w.alive = std::make_shared<bool>(false);
    window_event event(window_event_kind::destroyed);
    dispatch_window_event(w, event);
  });

  gtk_widget_show_all(GTK_WIDGET(win.window));
  webkit_web_view_load_uri(win.view, (app.app_origin + "/" + w.config.url).c_str());
}

void emit_to_pages(app::impl& app, std::uint64_t channel, const json& message) {
  const auto script = "window.__webview && window.__webview.onChannel && window.__webview.onChannel(" +
                      std::to_string(channel) + ", " + message.dump(-1, ' ', false, json::error_handler_t::replace) +
                      ");";
  for (auto& w : app.windows)
    if (*w->alive && w->platform.view)
      webkit_web_view_evaluate_javascript(w->platform.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
}

} // namespace gtk
} // namespace webview
