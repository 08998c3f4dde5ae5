/*
 * Registers an "opener" plugin with two commands that hand their work to the UI thread through the
 * host's post_ui. reveal_item_in_dir checks each path against the scope and then for existence,
 * asks the session bus file manager's ShowItems method to show the items, and falls back to
 * opening each parent folder with the desktop's default handler when there is no bus or the call
 * fails. open_url checks the URL against the scope and launches the default handler
 * asynchronously. In both commands the reply is moved into a shared pointer and a heap object is
 * passed to GLib as user data; the completion callback takes that object back into a unique_ptr,
 * frees it, and settles the reply.
 */
#include "webview/plugins/opener.hpp"

#include <sys/stat.h>

#include <set>
#include <vector>

#include "command_support.hpp"
#include "gtk_support.hpp"

namespace webview::plugins {

namespace {

using detail::arguments;
using detail::result;
using gtk::shared_reply;

// The same name serves as the bus name and the interface name of the call below.
constexpr const char* file_manager_name = "org.freedesktop.FileManager1";
constexpr const char* file_manager_path = "/org/freedesktop/FileManager1";

// The paths to reveal, each checked against the scope like a file command's
// path: one outside it is refused whether or not it exists.
result<std::vector<std::string>> read_paths(const arguments& args, const command_context& context) {
  std::vector<std::string> given;
  // "paths" wins when both arguments are given; an empty array or a non-string element fails the
  // whole command.
  if (const json* list = args.find("paths")) {
    if (!list->is_array() || list->empty())
      return tl::unexpected(args.error("paths", "expected a non-empty array of paths"));
    for (const json& p : *list) {
      if (!p.is_string()) return tl::unexpected(args.error("paths", "expected an array of strings"));
      auto text = detail::checked_path_text(p.get<std::string>(), args.command(), "paths");
      if (!text) return tl::unexpected(text.error());
      given.push_back(std::move(*text));
    }
  } else {
    // A lone "path" is accepted as a one-item list, and its absence is reported under "paths".
    auto one = args.path("path");
    if (!one) return tl::unexpected(args.error("paths", "missing required argument"));
    given.push_back(std::move(*one));
  }
  std::vector<std::string> paths;
  // The scope check comes before stat, so a path outside the scope gets the scope's refusal and
  // never a "no such file" answer; kept paths are the checked form, while the error text echoes
  // the given one.
  for (const auto& p : given) {
    auto checked = check_path(context.scope, context.dirs, p);
    if (!checked) return tl::unexpected(checked.error());
    struct stat st {};
    if (::stat(checked->c_str(), &st) != 0) return tl::unexpected("no such file or folder: " + p);
    paths.push_back(checked->string());
  }
  return paths;
}

// Empty when GLib cannot convert the path, for example a relative one.
std::string file_uri(const std::string& path) {
  gtk::g_str_ptr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  return uri ? uri.get() : std::string();
}

// Heap-owned while the D-Bus call is in flight; the shared reply lets the posted task and its copy
// refer to one reply.
struct reveal_request {
  std::vector<std::string> paths;
  shared_reply reply;
};

// Opens each distinct parent folder with the desktop's default handler.
void open_parent_folders(const reveal_request& request, const std::string& why) {
  // The set merges and orders the folders: /a/x, /a/y and /b/z launch /a once, then /b.
  std::set<std::string> folders;
  for (const auto& p : request.paths) {
    gtk::g_str_ptr parent(g_path_get_dirname(p.c_str()));
    folders.insert(parent.get());
  }
  for (const auto& folder : folders) {
    GError* raw = nullptr;
    // Stops at the first folder that fails and rejects; folders already opened stay open, and the
    // reply resolves only after all of them launched.
    if (!g_app_info_launch_default_for_uri(file_uri(folder).c_str(), nullptr, &raw)) {
      gtk::g_error_ptr error(raw);
      request.reply->reject(json("cannot show " + folder + ": " + why + "; " + gtk::error_message(raw)));
      return;
    }
  }
  request.reply->resolve(nullptr);
}

void on_show_items(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes back the ownership released in reveal, so the request is freed on every return.
  std::unique_ptr<reveal_request> request(static_cast<reveal_request*>(data));
  GError* raw = nullptr;
  // Any reply counts as shown; an error such as an unowned name or the timeout leads to the folder
  // fallback.
  GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw);
  if (answer) {
    g_variant_unref(answer);
    request->reply->resolve(nullptr);
    return;
  }
  gtk::g_error_ptr error(raw);
  open_parent_folders(*request, "the file manager did not answer (" + gtk::error_message(raw) + ")");
}

void reveal(std::unique_ptr<reveal_request> request) {
  GError* raw = nullptr;
  // Blocks the UI thread until the session bus connection is obtained.
  auto bus = gtk::g_object_ptr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  if (!bus) {
    gtk::g_error_ptr error(raw);
    open_parent_folders(*request, "no session bus (" + gtk::error_message(raw) + ")");
    return;
  }
  // The builder is consumed by g_variant_new below; the empty second string is the startup id.
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  for (const auto& p : request->paths)
    g_variant_builder_add(&uris, "s", file_uri(p).c_str());
  // NO_AUTO_START is not set: a file manager that is D-Bus activatable starts.
  g_dbus_connection_call(bus.get(), file_manager_name, file_manager_path, file_manager_name, "ShowItems",
                         g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                         on_show_items, request.release());
}

// The pair holds the launched URL for the error text and the reply to settle.
void on_launched(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::pair<std::string, shared_reply>> pending(
      static_cast<std::pair<std::string, shared_reply>*>(data));
  GError* raw = nullptr;
  if (g_app_info_launch_default_for_uri_finish(result, &raw)) {
    pending->second->resolve(nullptr);
    return;
  }
  gtk::g_error_ptr error(raw);
  pending->second->reject(json("cannot open " + pending->first + ": " + gtk::error_message(raw)));
}

} // namespace

plugin opener() {
  plugin p{.name = "opener", .commands = {}};
  p.commands["reveal_item_in_dir"] = [](invocation call, const command_context& context) {
    auto paths = read_paths(arguments("reveal_item_in_dir", call.args), context);
    if (!paths) return call.reply.reject(json(paths.error()));
    if (!context.host.post_ui) return call.reply.reject(json("the file manager is not reachable from this host"));
    // The posted task keeps the request shared and gives reveal a fresh copy, so reveal can hand
    // its own to GLib while the task may still be copied.
    auto request = std::make_shared<reveal_request>(reveal_request{std::move(*paths), nullptr});
    request->reply = std::make_shared<webview::reply>(std::move(call.reply));
    context.host.post_ui([request] { reveal(std::make_unique<reveal_request>(*request)); });
  };
  p.commands["open_url"] = [](invocation call, const command_context& context) {
    const arguments args("open_url", call.args);
    auto url = args.string("url");
    if (!url) return call.reply.reject(json(url.error()));
    // Only an absent "with" passes: an unreadable one (no result) and a given one (has_value) are
    // both refused.
    if (auto with = args.optional_string("with"); !with || with->has_value())
      return call.reply.reject(json(args.error("with", "opening with a named program is not supported")));
    // The URL launched is the one check_url returns, not the raw argument.
    auto allowed = check_url(context.scope, *url);
    if (!allowed) return call.reply.reject(json(allowed.error()));
    if (!context.host.post_ui) return call.reply.reject(json("URLs cannot be opened from this host"));
    auto reply = std::make_shared<webview::reply>(std::move(call.reply));
    context.host.post_ui([target = *allowed, reply] {
      // The heap pair is freed by on_launched.
      g_app_info_launch_default_for_uri_async(target.c_str(), nullptr, nullptr, on_launched,
                                              new std::pair<std::string, shared_reply>(target, reply));
    });
  };
  return p;
}

} // namespace webview::plugins
