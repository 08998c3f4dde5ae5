// The GTK plug-ins in a real GTK main loop (run under Xvfb and a private
// session bus): the folder chooser, and the file manager over D-Bus with the
// desktop's default handler as fallback.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <thread>

#include "plugins_test_support.hpp"
#include "webview/plugins/dialog.hpp"
#include "webview/plugins/opener.hpp"

namespace {

namespace fs = std::filesystem;
using webview::json;

// Set up in main() before GIO reads any configuration.
fs::path sandbox;

// Path where the fake handler writes what it was given; tests remove it before an action and read
// it afterwards to see whether, and with what, the handler ran.
fs::path marker() {
  return sandbox / "opened.txt";
}

// A desktop handler for folders and mailto: links that records what it was given.
void install_fake_handler() {
  // Creates the trees that the XDG variables set below point at, so the desktop entry and
  // mimeapps.list are found inside the sandbox.
  fs::create_directories(sandbox / "data/applications");
  fs::create_directories(sandbox / "config");
  // The entry runs sh, whose $1 is the %u argument, and printf %s writes it with no trailing
  // newline, so the marker holds exactly the path or URI the handler received.
  plugins_test::write_plain(sandbox / "data/applications/fake-open.desktop",
                            "[Desktop Entry]\nType=Application\nName=Fake\n"
                            "Exec=sh -c 'printf %s \"$1\" > " +
                                marker().string() +
                                "' sh %u\n"
                                "MimeType=inode/directory;x-scheme-handler/mailto;\n");
  // Makes the fake entry the default for folders and mailto links, so opening either reaches it
  // instead of any installed application.
  plugins_test::write_plain(sandbox / "config/mimeapps.list",
                            "[Default Applications]\ninode/directory=fake-open.desktop\n"
                            "x-scheme-handler/mailto=fake-open.desktop\n");
  // Each setenv overwrites the outer environment's value; all four must be in place before GIO
  // first reads its configuration, which is why main calls this before gtk_init.
  setenv("XDG_DATA_HOME", (sandbox / "data").c_str(), 1);
  // The sandbox comes first so its entry wins, and the system share dirs follow so MIME data still
  // resolves.
  setenv("XDG_DATA_DIRS", ((sandbox / "data").string() + ":/usr/local/share:/usr/share").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (sandbox / "config").c_str(), 1);
  setenv("XDG_CONFIG_DIRS", (sandbox / "config").c_str(), 1);
}

// The handler is spawned asynchronously: up to 500 rounds of 10 ms (about 5 s) wait for the file,
// and each round iterates the main context so pending GIO work can run.
std::string wait_for_marker() {
  for (int i = 0; i < 500 && !fs::exists(marker()); ++i) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The file may exist before printf has written to it, so up to 50 more rounds of 10 ms wait for
  // content; an empty string means the handler never ran.
  for (int i = 0; i < 50 && fs::exists(marker()) && fs::file_size(marker()) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return fs::exists(marker()) ? plugins_test::read_file(marker()) : "";
}

// Host whose post_ui runs each posted callback later on the GLib default main loop.
webview::plugin_host gtk_host() {
  webview::plugin_host host;
  host.post_ui = [](std::function<void()> f) {
    // The function is moved to the heap as the idle source's data; the callback runs it and
    // returns G_SOURCE_REMOVE, so it runs once, and the destroy notify deletes it when the source
    // goes away.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(f)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  };
  return host;
}

// Scans the top-level windows and keeps the last visible file chooser dialog, or null; only the
// list is freed, not the windows in it.
GtkFileChooser* open_chooser() {
  GtkFileChooser* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* l = windows; l; l = l->next)
    if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
      found = GTK_FILE_CHOOSER(l->data);
  g_list_free(windows);
  return found;
}

// Answers the chooser once it is shown: choose `folder`, or cancel when empty.
std::function<void()> answer_chooser(std::string folder, std::string* seen_title) {
  // The state sits behind shared_ptr so every copy of this pump shares it; armed turns false after
  // one answer, and when counts the calls since the chooser was found.
  return [folder, seen_title, armed = std::make_shared<bool>(true), when = std::make_shared<int>(0)] {
    // One non-blocking iteration per pump call lets the dialog map and handle its events between
    // checks.
    g_main_context_iteration(nullptr, FALSE);
    GtkFileChooser* chooser = open_chooser();
    if (!chooser || !*armed) return;
    *seen_title = gtk_window_get_title(GTK_WINDOW(chooser));
    if (folder.empty()) {
      *armed = false;
      gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
      return;
    }
    // The folder is set only on the first call that sees the chooser, so accept happens on the
    // 50th such call, after the chooser has had 49 calls to load it.
    if (*when == 0) gtk_file_chooser_set_current_folder(chooser, folder.c_str());
    if (++*when < 50) return; // let the chooser load the folder
    *armed = false;
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  };
}

TEST(DialogPlugin, FolderChooserAnswersThePathOrNull) {
  plugins_test::temp_folder folder;
  std::string title;
  plugins_test::harness h{.plugin = webview::plugins::dialog(),
                          .scope = {},
                          .dirs = {},
                          .host = gtk_host(),
                          .pump = answer_chooser(folder.path.string(), &title)};
  // The pump chooses the temp folder, so the answer is that folder's path, and the option title
  // must reach the dialog's window title.
  auto chosen = h.call("open", {{"options", {{"directory", true}, {"multiple", false}, {"title", "Backup folder"}}}});
  ASSERT_TRUE(chosen.ok) << chosen.error();
  EXPECT_EQ(chosen.json_value(), folder.path.string());
  EXPECT_EQ(title, "Backup folder");

  // A fresh pump is needed because the previous one disarmed itself after answering.
  h.pump = answer_chooser("", &title);
  auto cancelled = h.call("open", {{"options", {{"directory", true}, {"multiple", false}}}});
  ASSERT_TRUE(cancelled.ok) << cancelled.error();
  EXPECT_EQ(cancelled.json_value(), nullptr);

  // A wrong type or an unknown value is an error that names both the argument and the command.
  EXPECT_EQ(h.call("open", {{"options", {{"directory", "yes"}}}}).error(),
            "invalid args `directory` for command `open`: expected a boolean, got a string");
  EXPECT_EQ(h.call("message", {{"message", "x"}, {"kind", "fatal"}}).error(),
            "invalid args `kind` for command `message`: expected \"info\", \"warning\" or \"error\"");
}

// With the setting, the folder the user chose is granted before the page learns of it, or the
// page learns why it cannot be; a cancelled chooser or a chooser without the setting grants nothing.
TEST(DialogPlugin, FolderChooserGrantsTheChosenFolderWhenConfiguredTo) {
  plugins_test::temp_folder folder;
  std::string title;
  std::vector<std::string> granted;
  auto host = gtk_host();
  // Records each folder the plugin asks to grant and reports success.
  host.grant_folder = [&](std::string_view f) -> tl::expected<void, std::string> {
    granted.emplace_back(f);
    return {};
  };
  // Turns on granting for chosen folders; the test turns it off further down.
  host.config = {{"grantChosenFolders", true}};
  plugins_test::harness h{.plugin = webview::plugins::dialog(),
                          .scope = {},
                          .dirs = {},
                          .host = host,
                          .pump = answer_chooser(folder.path.string(), &title)};
  auto chosen = h.call("open", {{"options", {{"directory", true}, {"multiple", false}}}});
  ASSERT_TRUE(chosen.ok) << chosen.error();
  EXPECT_EQ(chosen.json_value(), folder.path.string());
  EXPECT_EQ(granted, std::vector<std::string>{folder.path.string()});

  // A folder the host refuses to grant is answered with the reason, not with its path.
  h.host.grant_folder = [&](std::string_view f) -> tl::expected<void, std::string> {
    // The refusal text is expected back verbatim as the call's error instead of the path.
    return tl::unexpected("cannot grant " + std::string(f) + ": it is a hidden folder");
  };
  h.pump = answer_chooser(folder.path.string(), &title);
  auto refused = h.call("open", {{"options", {{"directory", true}, {"multiple", false}}}});
  EXPECT_EQ(refused.error(), "cannot grant " + folder.path.string() + ": it is a hidden folder");
  // Puts the recording grant back for the remaining calls.
  h.host.grant_folder = host.grant_folder;

  h.pump = answer_chooser("", &title);
  ASSERT_TRUE(h.call("open", {{"options", {{"directory", true}}}}).ok);
  h.host.config = {{"grantChosenFolders", false}};
  h.pump = answer_chooser(folder.path.string(), &title);
  ASSERT_TRUE(h.call("open", {{"options", {{"directory", true}}}}).ok);
  // The cancelled call and the call with the setting off add nothing, so only the first grant is
  // left.
  EXPECT_EQ(granted.size(), 1U);
}

// Presses a button of the first message dialog shown.
std::function<void()> answer_message(gint response, std::string* seen_text) {
  // Once a dialog has been answered, armed stops the loop and makes later pump calls do nothing.
  return [response, seen_text, armed = std::make_shared<bool>(true)] {
    g_main_context_iteration(nullptr, FALSE);
    GList* windows = gtk_window_list_toplevels();
    for (GList* l = windows; l && *armed; l = l->next) {
      if (!GTK_IS_MESSAGE_DIALOG(l->data) || !gtk_widget_get_visible(GTK_WIDGET(l->data))) continue;
      gchar* text = nullptr;
      // g_object_get hands back a newly allocated copy of the text property, freed below; a null
      // text is recorded as empty.
      g_object_get(l->data, "text", &text, nullptr);
      *seen_text = text ? text : "";
      g_free(text);
      *armed = false;
      gtk_dialog_response(GTK_DIALOG(l->data), response);
    }
    g_list_free(windows);
  };
}

TEST(DialogPlugin, SaveAnswersTheChosenFileAndMessageTheButton) {
  plugins_test::temp_folder folder;
  std::string title;
  plugins_test::harness h{.plugin = webview::plugins::dialog(),
                          .scope = {},
                          .dirs = {},
                          .host = gtk_host(),
                          .pump = answer_chooser(folder.path.string(), &title)};
  auto saved =
      h.call("save", {{"options", {{"title", "Export"}, {"defaultPath", (folder.path / "report.csv").string()}}}});
  ASSERT_TRUE(saved.ok) << saved.error();
  EXPECT_EQ(saved.json_value(), (folder.path / "report.csv").string());
  EXPECT_EQ(title, "Export");

  std::string text;
  h.pump = answer_message(GTK_RESPONSE_OK, &text);
  // An OK press answers true for OkCancel, and below a cancel press answers false for YesNo.
  EXPECT_EQ(h.call("message", {{"message", "Backup finished"}, {"buttons", "OkCancel"}}).json_value(), true);
  EXPECT_EQ(text, "Backup finished");
  h.pump = answer_message(GTK_RESPONSE_CANCEL, &text);
  EXPECT_EQ(h.call("message", {{"message", "Replace?"}, {"buttons", "YesNo"}, {"kind", "warning"}}).json_value(),
            false);
  EXPECT_EQ(text, "Replace?");
}

// A stand-in file manager on the session bus that records ShowItems calls.
class fake_file_manager {
public:
  // Parses the interface description, registers this object on the session bus, claims the
  // well-known name, then blocks until the name-acquired callback sets owned.
  fake_file_manager() {
    static const char* xml = "<node><interface name='org.freedesktop.FileManager1'>"
                             "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/>"
                             "</method></interface></node>";
    info_ = g_dbus_node_info_new_for_xml(xml, nullptr);
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    static const GDBusInterfaceVTable vtable{[](GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                                const gchar*, GVariant* parameters, GDBusMethodInvocation* invocation,
                                                gpointer self) {
                                               // Child 0 is the as argument; g_variant_get_strv
                                               // returns an array whose strings still belong to the
                                               // variant, so each is copied into shown before the
                                               // array is freed and the child unreffed.
                                               GVariant* uris = g_variant_get_child_value(parameters, 0);
                                               gsize n = 0;
                                               const gchar** items = g_variant_get_strv(uris, &n);
                                               for (gsize i = 0; i < n; ++i)
                                                 static_cast<fake_file_manager*>(self)->shown.emplace_back(items[i]);
                                               g_free(items);
                                               g_variant_unref(uris);
                                               // Every call on the interface is handled as
                                               // ShowItems, the only method declared, and gets an
                                               // empty reply.
                                               g_dbus_method_invocation_return_value(invocation, nullptr);
                                             },
                                             nullptr,
                                             nullptr,
                                             {}};
    // this is the user data for calls, so the object must outlive the registration; the destructor
    // unregisters it.
    object_ = g_dbus_connection_register_object(bus_, "/org/freedesktop/FileManager1", info_->interfaces[0], &vtable,
                                                this, nullptr, nullptr);
    owner_ = g_bus_own_name_on_connection(
        bus_, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer self) { static_cast<fake_file_manager*>(self)->owned = true; },
        nullptr, this, nullptr);
    while (!owned)
      g_main_context_iteration(nullptr, TRUE);
  }
  // Releases name, object, description and connection; the 20 iterations give pending bus work a
  // chance to be dispatched before later tests run.
  ~fake_file_manager() {
    g_bus_unown_name(owner_);
    g_dbus_connection_unregister_object(bus_, object_);
    g_dbus_node_info_unref(info_);
    g_object_unref(bus_);
    for (int i = 0; i < 20; ++i)
      g_main_context_iteration(nullptr, FALSE);
  }
  std::vector<std::string> shown;
  bool owned = false;

private:
  GDBusNodeInfo* info_;
  GDBusConnection* bus_;
  guint object_;
  guint owner_;
};

TEST(OpenerPlugin, RevealUsesTheFileManagerElseOpensTheParentFolder) {
  plugins_test::temp_folder root;
  fs::create_directories(root.path / "backup/2024-03-01 Knee");
  const auto item = (root.path / "backup/2024-03-01 Knee").string();
  auto pump = [] { g_main_context_iteration(nullptr, FALSE); };
  // The scope allows everything under $HOME, and dirs.home points $HOME at the temp root, so item
  // lies inside the scope.
  webview::scope home{.allow = {{.path = "$HOME/**", .url = {}}}, .deny = {}};
  webview::app_directories dirs;
  dirs.home = root.path.string();
  plugins_test::harness h{
      .plugin = webview::plugins::opener(), .scope = home, .dirs = dirs, .host = gtk_host(), .pump = pump};

  // No file manager on the bus: the parent folder opens in the default handler.
  fs::remove(marker());
  auto fallback = h.call("reveal_item_in_dir", {{"paths", {item}}});
  ASSERT_TRUE(fallback.ok) << fallback.error();
  EXPECT_EQ(wait_for_marker(), (root.path / "backup").string()); // GIO hands local files over as paths

  {
    // While the manager owns the name, reveal goes over D-Bus: the item is sent as a file URI, and
    // the absent marker shows the fallback handler did not run.
    fake_file_manager manager;
    fs::remove(marker());
    auto shown = h.call("reveal_item_in_dir", {{"paths", {item}}});
    ASSERT_TRUE(shown.ok) << shown.error();
    gchar* uri = g_filename_to_uri(item.c_str(), nullptr, nullptr);
    EXPECT_EQ(manager.shown, std::vector<std::string>{uri});
    g_free(uri);
    EXPECT_FALSE(fs::exists(marker()));
  }

  // A missing path inside the scope is reported as missing, with the path echoed.
  EXPECT_EQ(h.call("reveal_item_in_dir", {{"paths", {item + "/gone"}}}).error(),
            "no such file or folder: " + item + "/gone");
  // Outside the scope the answer is the same whether or not the path exists.
  fs::remove(marker());
  // Each outside path follows a valid one; item/../../.. climbs from root/backup/X to root's
  // parent, outside home, and every case names the offending path while the marker shows nothing
  // was opened.
  for (const auto& outside :
       std::vector<std::string>{"/etc/passwd", "/etc/kavlor-no-such-file", "/", item + "/../../.."})
    EXPECT_EQ(h.call("reveal_item_in_dir", {{"paths", {item, outside}}}).error(), "forbidden path: " + outside);
  EXPECT_FALSE(fs::exists(marker()));
  // A plain string instead of an array is rejected.
  EXPECT_EQ(h.call("reveal_item_in_dir", {{"paths", "x"}}).error(),
            "invalid args `paths` for command `reveal_item_in_dir`: expected a non-empty array of paths");
}

TEST(OpenerPlugin, OpenUrlStaysWithinTheScope) {
  webview::scope opener_scope;
  // The scope lists URL patterns only, one for each allowed scheme.
  for (const char* u : {"mailto:*", "tel:*", "http://*", "https://*"})
    opener_scope.allow.push_back({.path = {}, .url = u});
  plugins_test::harness h{
      .plugin = webview::plugins::opener(), .scope = opener_scope, .dirs = {}, .host = gtk_host(), .pump = [] {
        g_main_context_iteration(nullptr, FALSE);
      }};
  fs::remove(marker());
  // file, javascript and smb URLs match none of the four patterns, so each is refused with the URL
  // echoed.
  for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "smb://server/share"}) {
    EXPECT_EQ(h.call("open_url", {{"url", refused}}).error(),
              std::string("url not allowed on the configured scope: ") + refused);
  }
  EXPECT_FALSE(fs::exists(marker()));
  // The mailto URL matches mailto:*, and the default handler from mimeapps receives the URI
  // unchanged.
  auto mail = h.call("open_url", {{"url", "mailto:support@example.com"}});
  ASSERT_TRUE(mail.ok) << mail.error();
  EXPECT_EQ(wait_for_marker(), "mailto:support@example.com");
}

} // namespace

int main(int argc, char** argv) {
  // The temp folder lives for the whole run; sandbox and the XDG variables are set before gtk_init
  // so GIO reads the sandbox configuration.
  plugins_test::temp_folder folder;
  sandbox = folder.path;
  install_fake_handler();
  // gtk_init takes its own options out of argv before googletest parses the rest.
  gtk_init(&argc, &argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
