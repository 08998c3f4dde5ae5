/*
 * Provides the dialog plugin's three commands: "open" and "save" show a native GTK file chooser,
 * "message" a modal message dialog. Each command checks its arguments first and rejects at once on
 * bad input or when the host has no post_ui; otherwise it moves its reply into a shared pointer
 * and posts the dialog's creation to the UI thread. The dialog's "response" handler settles the
 * reply, and the data handed to that handler is freed through the signal closure's destroy notify.
 * For chosen folders, the host's grant_folder may run on each one before the page hears of it.
 */
#include "webview/plugins/dialog.hpp"

#include <sys/stat.h>

#include <functional>
#include <optional>
#include <vector>

#include "command_support.hpp"
#include "gtk_support.hpp"

namespace webview::plugins {

namespace {

using detail::arguments;
using detail::result;
using gtk::shared_reply;

struct file_filter {
  std::string name;
  std::vector<std::string> extensions;
};

struct chooser_options {
  GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
  bool multiple = false;
  std::string title;
  std::optional<std::string> default_path;
  std::vector<file_filter> filters;
};

// No "filters" key yields an empty list, and then no filter is added to the chooser. A single
// malformed entry rejects all the options with one message; a good entry looks like {"name":
// "Images", "extensions": ["png", "jpg"]}.
result<std::vector<file_filter>> read_filters(const arguments& options) {
  std::vector<file_filter> out;
  const json* value = options.find("filters");
  if (!value) return out;
  auto bad = [&] {
    return tl::unexpected(options.error("options.filters", "expected an array of {name, extensions: [string]}"));
  };
  if (!value->is_array()) return bad();
  for (const json& f : *value) {
    if (!f.is_object() || !f.contains("name") || !f["name"].is_string() || !f.contains("extensions") ||
        !f["extensions"].is_array())
      return bad();
    file_filter filter{f["name"].get<std::string>(), {}};
    for (const json& e : f["extensions"]) {
      if (!e.is_string()) return bad();
      filter.extensions.push_back(e.get<std::string>());
    }
    out.push_back(std::move(filter));
  }
  return out;
}

// With save, the save action is forced and directory and multiple are ignored. Default titles are
// "Save", "Choose a folder" or "Open".
result<chooser_options> read_chooser_options(const arguments& args, bool save) {
  auto options = args.optional_object("options");
  if (!options) return tl::unexpected(options.error());
  chooser_options out;
  auto directory = options->optional_bool("directory");
  auto multiple = options->optional_bool("multiple");
  auto title = options->optional_string("title");
  auto default_path = options->optional_string("defaultPath");
  // Each field is an expected holding an optional: the expected fails on a wrong type, and the
  // optional is empty when the key is absent. The first failure in the order directory, multiple,
  // title, defaultPath is returned.
  for (const auto* failed : {&directory, &multiple})
    if (!*failed) return tl::unexpected(failed->error());
  for (const auto* failed : {&title, &default_path})
    if (!*failed) return tl::unexpected(failed->error());
  auto filters = read_filters(*options);
  if (!filters) return tl::unexpected(filters.error());
  out.action =
      save ? GTK_FILE_CHOOSER_ACTION_SAVE
           : (directory->value_or(false) ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN);
  out.multiple = !save && multiple->value_or(false);
  out.title = title->value_or(save ? "Save" : (directory->value_or(false) ? "Choose a folder" : "Open"));
  out.default_path = *default_path;
  out.filters = std::move(*filters);
  return out;
}

// False as well when stat fails, for a missing or unreadable path.
bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// An existing folder opens the chooser there. Otherwise, for "/tmp/out/a.txt", the chooser opens
// in "/tmp/out" if that is a folder; a save proposes the name "a.txt", an open preselects the
// file.
void apply_default_path(GtkFileChooser* chooser, const chooser_options& o) {
  if (!o.default_path || o.default_path->empty()) return;
  const std::string& path = *o.default_path;
  if (is_directory(path)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
    return;
  }
  gtk::g_str_ptr folder(g_path_get_dirname(path.c_str()));
  gtk::g_str_ptr name(g_path_get_basename(path.c_str()));
  if (is_directory(folder.get())) gtk_file_chooser_set_current_folder(chooser, folder.get());
  if (o.action == GTK_FILE_CHOOSER_ACTION_SAVE)
    gtk_file_chooser_set_current_name(chooser, name.get());
  else
    gtk_file_chooser_set_filename(chooser, path.c_str());
}

// GTK hands over each filename and the list itself; both are freed once copied into JSON. A single
// choice answers the first path, or null when there is none.
json chosen_paths(GtkFileChooser* chooser, bool multiple) {
  GSList* files = gtk_file_chooser_get_filenames(chooser);
  json paths = json::array();
  for (GSList* l = files; l; l = l->next) {
    paths.push_back(static_cast<const char*>(l->data));
    g_free(l->data);
  }
  g_slist_free(files);
  if (multiple) return paths;
  return paths.empty() ? json(nullptr) : paths.front();
}

// What the host does with a folder the user chose; empty when it grants nothing.
using folder_grant = std::function<tl::expected<void, std::string>(std::string_view)>;

// Data of the chooser's "response" handler; the destroy notify given with the connection deletes
// it when the handler is disconnected or the dialog finalized.
struct pending_chooser {
  shared_reply reply;
  bool multiple;
  folder_grant grant;
};

// Grants each chosen folder before the page learns of it, so that the page can write there at once.
// A folder that cannot be granted answers why, in words, instead of its path.
tl::expected<void, std::string> grant_chosen(const folder_grant& grant, const json& answer) {
  // A cancelled chooser answers null, which is wrapped as [null] and skipped as not a string.
  // Grants stop at the first refusal and earlier grants stay: for ["/a", "/b"] with "/b" refused,
  // "/a" is granted and the page gets "/b"'s reason.
  if (!grant) return {};
  for (const json& path : answer.is_array() ? answer : json::array({answer}))
    if (path.is_string())
      if (auto granted = grant(path.get<std::string>()); !granted) return granted;
  return {};
}

// Any response other than accept (cancel or closing the chooser) answers null, after which the
// reply is settled before the dialog is released.
void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<pending_chooser*>(data);
  json answer =
      response == GTK_RESPONSE_ACCEPT ? chosen_paths(GTK_FILE_CHOOSER(dialog), pending->multiple) : json(nullptr);
  if (auto granted = grant_chosen(pending->grant, answer); !granted)
    pending->reply->reject(json(granted.error()));
  else
    pending->reply->resolve(std::move(answer));
  // The chooser was ours since it was created; its closure data goes with it.
  g_object_unref(dialog);
}

void show_chooser(const chooser_options& o, shared_reply reply, folder_grant grant) {
  const bool save = o.action == GTK_FILE_CHOOSER_ACTION_SAVE;
  // Runs on the UI thread. The accept label is "_Save", "_Select" or "_Open"; the underscore marks
  // its mnemonic key.
  GtkFileChooserNative* native = gtk_file_chooser_native_new(
      o.title.c_str(), gtk::main_toplevel(), o.action,
      save ? "_Save" : (o.action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER ? "_Select" : "_Open"), "_Cancel");
  auto* chooser = GTK_FILE_CHOOSER(native);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  gtk_file_chooser_set_select_multiple(chooser, o.multiple);
  // Only local files are offered, since the page receives plain paths; saving asks before
  // overwriting.
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  apply_default_path(chooser, o);
  for (const auto& f : o.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions)
      gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
  g_signal_connect_data(
      native, "response", G_CALLBACK(on_chooser_response),
      new pending_chooser{std::move(reply), o.multiple, std::move(grant)},
      [](gpointer data, GClosure*) { delete static_cast<pending_chooser*>(data); }, GConnectFlags{});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

// Each command and save flag gives one handler; every argument check happens before any UI is
// posted, so bad input is answered at once.
plugin_handler chooser(std::string command, bool save) {
  return [command = std::move(command), save](invocation call, const command_context& context) {
    auto options = read_chooser_options(arguments(command, call.args), save);
    if (!options) return call.reply.reject(json(options.error()));
    if (!context.host.post_ui) return call.reply.reject(json("dialogs are not available in this host"));
    // With the setting "grantChosenFolders", the folders the user chooses are granted to the page.
    const json& config = context.host.config;
    // Grants apply only to folder choosing, and only when the host config is an object whose
    // "grantChosenFolders" equals boolean true; a string "true" does not count.
    const bool grants = options->action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER && config.is_object() &&
                        config.value("grantChosenFolders", json(false)) == true;
    folder_grant grant = grants ? context.host.grant_folder : nullptr;
    // Moved into a shared pointer so the posted task and the dialog's handler share one reply.
    auto reply = std::make_shared<webview::reply>(std::move(call.reply));
    context.host.post_ui([o = std::move(*options), reply, grant = std::move(grant)] { show_chooser(o, reply, grant); });
  };
}

struct message_options {
  std::string message;
  std::string title;
  GtkMessageType type = GTK_MESSAGE_INFO;
  std::string buttons = "Ok";
  std::optional<std::string> ok_label;
  std::optional<std::string> cancel_label;
};

// "message" is required; every optional field is read before any error is returned. "kind"
// defaults to "info" and "buttons" to "Ok"; unknown values of either are rejected.
result<message_options> read_message_options(const arguments& args) {
  message_options out;
  auto message = args.string("message");
  if (!message) return tl::unexpected(message.error());
  out.message = *message;
  auto title = args.optional_string("title");
  auto kind = args.optional_string("kind");
  auto ok = args.optional_string("okLabel");
  auto cancel = args.optional_string("cancelLabel");
  auto buttons = args.optional_string("buttons");
  for (const auto* r : {&title, &kind, &ok, &cancel, &buttons})
    if (!*r) return tl::unexpected(r->error());
  out.title = title->value_or("");
  const std::string k = kind->value_or("info");
  if (k == "info")
    out.type = GTK_MESSAGE_INFO;
  else if (k == "warning")
    out.type = GTK_MESSAGE_WARNING;
  else if (k == "error")
    out.type = GTK_MESSAGE_ERROR;
  else
    return tl::unexpected(args.error("kind", R"(expected "info", "warning" or "error")"));
  out.buttons = buttons->value_or("Ok");
  if (out.buttons != "Ok" && out.buttons != "OkCancel" && out.buttons != "YesNo")
    return tl::unexpected(args.error("buttons", R"(expected "Ok", "OkCancel" or "YesNo")"));
  out.ok_label = *ok;
  out.cancel_label = *cancel;
  return out;
}

// "Ok" shows one button; "OkCancel" shows Cancel then OK, "YesNo" No then Yes; the given labels
// replace these defaults. Enter picks OK.
void show_message(const message_options& o, shared_reply reply) {
  GtkWidget* dialog = gtk_message_dialog_new(
      gtk::main_toplevel(), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), o.type,
      GTK_BUTTONS_NONE, "%s", o.message.c_str());
  if (!o.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), o.title.c_str());
  const bool yes_no = o.buttons == "YesNo";
  if (o.buttons != "Ok")
    gtk_dialog_add_button(GTK_DIALOG(dialog), o.cancel_label.value_or(yes_no ? "_No" : "_Cancel").c_str(),
                          GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), o.ok_label.value_or(yes_no ? "_Yes" : "_OK").c_str(), GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  // The answer is true only for the OK button; Cancel, No or closing the dialog answers false. The
  // dialog is destroyed in the handler, and the closure's destroy notify then frees the shared
  // reply.
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        (*static_cast<shared_reply*>(data))->resolve(json(response == GTK_RESPONSE_OK));
        gtk_widget_destroy(GTK_WIDGET(d));
      }),
      new shared_reply(std::move(reply)), [](gpointer data, GClosure*) { delete static_cast<shared_reply*>(data); },
      GConnectFlags{});
  gtk_widget_show_all(dialog);
}

} // namespace

plugin dialog() {
  plugin p{.name = "dialog", .commands = {}};
  p.commands["open"] = chooser("open", false);
  p.commands["save"] = chooser("save", true);
  // "message" follows the same path as the choosers: check arguments, require post_ui, share the
  // reply, and build the dialog on the UI thread.
  p.commands["message"] = [](invocation call, const command_context& context) {
    auto options = read_message_options(arguments("message", call.args));
    if (!options) return call.reply.reject(json(options.error()));
    if (!context.host.post_ui) return call.reply.reject(json("dialogs are not available in this host"));
    auto reply = std::make_shared<webview::reply>(std::move(call.reply));
    context.host.post_ui([o = std::move(*options), reply] { show_message(o, reply); });
  };
  return p;
}

} // namespace webview::plugins
