// Test helper for the end-to-end suite, standing in for the desktop:
//   watch <items-file>         owns org.kde.StatusNotifierWatcher (a tray host) and appends
//                              every registered item ("<bus name> <object path>") to the file
//   tray-labels <items-file>   prints the labels of the tray menu of the last registered item
//   tray-click <items-file> <label>   chooses that menu entry (dbusmenu "clicked")
//   window <title>             prints "<mapped|unmapped> <width>x<height>" of the top-level
//                              window with that title; exit status 1 when there is none
//   close-window <title>       asks that window to close (WM_DELETE_WINDOW), as a window manager does
//   key <title> <keysym> [ctrl]   sends a key press to that window (XTest)
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <gio/gio.h>

namespace {

// Introspection data for the watcher. Only this one interface is registered, and the method
// handler acts on RegisterStatusNotifierItem alone.
constexpr const char* watcher_xml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// State shared by the D-Bus callbacks: the file that each item is appended to, and the in-memory
// list served as RegisteredStatusNotifierItems, both in registration order.
struct watcher {
  std::string items_file;
  std::vector<std::string> items;
};

// An item registers either with an object path, in which case the caller's unique bus name is
// taken as its service, or with a bus name, in which case the path /StatusNotifierItem is assumed.
// Every method call, including RegisterStatusNotifierHost, gets an empty success reply.
void on_method(GDBusConnection* connection, const char* sender, const char*, const char*, const char* method,
               GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
  auto* w = static_cast<watcher*>(data);
  if (std::strcmp(method, "RegisterStatusNotifierItem") == 0) {
    const char* service = nullptr;
    g_variant_get(params, "(&s)", &service);
    // Example: sender ":1.42" sending "/org/x/Item" gives ":1.42 /org/x/Item"; sending "org.x.App"
    // gives "org.x.App /StatusNotifierItem".
    std::string item =
        service[0] == '/' ? std::string(sender) + " " + service : std::string(service) + " /StatusNotifierItem";
    w->items.push_back(item);
    // The temporary stream closes at the end of the statement, so the line is already written to
    // the file when the signal is emitted and the call is answered.
    std::ofstream(w->items_file, std::ios::app) << item << "\n";
    g_dbus_connection_emit_signal(connection, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  "StatusNotifierItemRegistered", g_variant_new("(s)", item.c_str()), nullptr);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Any property other than the two named here falls through to the item list; that is how
// RegisteredStatusNotifierItems is answered. A host is always reported as registered.
GVariant* on_property(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
                      gpointer data) {
  auto* w = static_cast<watcher*>(data);
  if (std::strcmp(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (std::strcmp(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
  for (const auto& item : w->items)
    g_variant_builder_add(&b, "s", item.c_str());
  return g_variant_builder_end(&b);
}

// These are static because the capture-less lambdas can reach only statics, and the callbacks keep
// pointers to w, info and vtable for as long as the main loop runs.
int watch(const char* items_file) {
  static watcher w{items_file, {}};
  // Empties the items file, so entries from an earlier run are not read as current.
  std::ofstream(items_file, std::ios::trunc).flush();
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(watcher_xml, nullptr);
  static const GDBusInterfaceVTable vtable{on_method, on_property, nullptr, {}};
  g_bus_own_name(
      G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection* connection, const char*, gpointer) {
        // Registers the object when the connection is acquired, before the name is owned, so a
        // client that sees the name already finds the object.
        g_dbus_connection_register_object(connection, "/StatusNotifierWatcher", info->interfaces[0], &vtable, &w,
                                          nullptr, nullptr);
      },
      [](GDBusConnection*, const char*, gpointer) {
        // Printed only once the name is owned. stdout is flushed at once, so a reader on a pipe
        // sees the line without waiting for a buffer to fill.
        std::printf("ready\n");
        std::fflush(stdout);
      },
      [](GDBusConnection*, const char*, gpointer) {
        // Failing to get the name, or losing it later, ends the process with status 1.
        std::fprintf(stderr, "cannot own org.kde.StatusNotifierWatcher\n");
        std::exit(1);
      },
      nullptr, nullptr);
  // The loop never returns, so the process runs until it is ended from outside.
  g_main_loop_run(g_main_loop_new(nullptr, FALSE));
  return 0;
}

// Returns the bus name and path from the last non-empty line, split at its first space. The result
// is nullopt when the file is missing or empty, or when that line has no space.
std::optional<std::pair<std::string, std::string>> last_item(const char* items_file) {
  std::ifstream in(items_file);
  std::string line;
  std::string last;
  while (std::getline(in, line))
    if (!line.empty()) last = line;
  const auto space = last.find(' ');
  if (space == std::string::npos) return std::nullopt;
  return std::make_pair(last.substr(0, space), last.substr(space + 1));
}

struct menu_entry {
  int id;
  std::string label;
};

// Reads the item's Menu property to find the menu's object path, then asks for the whole layout
// from root id 0 (depth -1, empty property list). Only the root's direct children are listed, and
// underscores are removed from labels, so "_Quit" becomes "Quit". An entry without a label gets
// empty text. The first element of the result is "<bus name> <menu path>".
std::optional<std::pair<std::string, std::vector<menu_entry>>> tray_menu(const char* items_file) {
  auto item = last_item(items_file);
  if (!item) {
    std::fprintf(stderr, "no tray item registered\n");
    return std::nullopt;
  }
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return std::nullopt;
  GVariant* menu =
      g_dbus_connection_call_sync(bus, item->first.c_str(), item->second.c_str(), "org.freedesktop.DBus.Properties",
                                  "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"),
                                  G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!menu) {
    std::fprintf(stderr, "%s\n", error->message);
    return std::nullopt;
  }
  GVariant* path_v = nullptr;
  g_variant_get(menu, "(v)", &path_v);
  std::string menu_path = g_variant_get_string(path_v, nullptr);
  const char* no_props[] = {nullptr};
  GVariant* layout = g_dbus_connection_call_sync(bus, item->first.c_str(), menu_path.c_str(), "com.canonical.dbusmenu",
                                                 "GetLayout", g_variant_new("(ii^as)", 0, -1, no_props), nullptr,
                                                 G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!layout) {
    std::fprintf(stderr, "%s\n", error->message);
    return std::nullopt;
  }
  std::vector<menu_entry> entries;
  // The GetLayout reply is (revision, (id, properties, children)): child 1 is the root tuple, and
  // its child 2 is the array of variants holding the entries.
  GVariant* root = g_variant_get_child_value(layout, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* child = g_variant_get_variant(g_variant_get_child_value(children, i));
    int id = 0;
    // The entry id is what an Event call uses to address the entry.
    g_variant_get_child(child, 0, "i", &id);
    GVariant* props = g_variant_get_child_value(child, 1);
    const char* label = nullptr;
    std::string text;
    if (g_variant_lookup(props, "label", "&s", &label))
      for (const char* c = label; *c; ++c)
        if (*c != '_') text.push_back(*c);
    entries.push_back({id, text});
  }
  return std::make_pair(item->first + " " + menu_path, entries);
}

// Prints one label per line in menu order; the exit status is 1 when no menu could be read.
int tray_labels(const char* items_file) {
  auto menu = tray_menu(items_file);
  if (!menu) return 1;
  for (const auto& e : menu->second)
    std::printf("%s\n", e.label.c_str());
  return 0;
}

// Sends "clicked", with int32 0 as data and timestamp 0, to the first entry whose label matches
// exactly once underscores are removed.
int tray_click(const char* items_file, const char* label) {
  auto menu = tray_menu(items_file);
  if (!menu) return 1;
  // tray_menu always joins the bus name and path with one space, so splitting at the first space
  // recovers both.
  const auto space = menu->first.find(' ');
  const auto bus_name = menu->first.substr(0, space);
  const auto path = menu->first.substr(space + 1);
  for (const auto& e : menu->second) {
    if (e.label != label) continue;
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    GVariant* r = g_dbus_connection_call_sync(bus, bus_name.c_str(), path.c_str(), "com.canonical.dbusmenu", "Event",
                                              g_variant_new("(isvu)", e.id, "clicked", g_variant_new_int32(0), 0U),
                                              nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!r) {
      // "Quit" may end the application before it answers.
      std::fprintf(stderr, "%s\n", error->message);
      return std::strcmp(label, "Quit") == 0 ? 0 : 1;
    }
    return 0;
  }
  std::fprintf(stderr, "no menu entry %s\n", label);
  return 1;
}

// Depth-first search by WM_NAME that checks a window before its children. It returns the first
// exact match, or 0.
Window find_window(Display* d, Window w, const char* title) {
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name) {
    const bool match = std::strcmp(name, title) == 0;
    XFree(name);
    if (match) return w;
  }
  Window root;
  Window parent;
  Window* children = nullptr;
  unsigned int n = 0;
  // A failed tree query, for example on a window that has just gone, makes that branch yield 0.
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return 0;
  Window found = 0;
  for (unsigned int i = 0; i < n && !found; ++i)
    found = find_window(d, children[i], title);
  if (children) XFree(children);
  return found;
}

// argv[1] is the command and argv[2] the title. Status 2 means no display, an unknown command or
// "key" without a keysym; status 1 means no window has that title.
int window_command(int argc, char** argv) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "no display\n");
    return 2;
  }
  const std::string command = argv[1];
  Window w = find_window(d, DefaultRootWindow(d), argv[2]);
  if (!w) return 1;
  if (command == "window") {
    XWindowAttributes a;
    XGetWindowAttributes(d, w, &a);
    // Only IsViewable counts as mapped, so a mapped window with an unmapped ancestor reports
    // "unmapped".
    std::printf("%s %dx%d\n", a.map_state == IsViewable ? "mapped" : "unmapped", a.width, a.height);
    return 0;
  }
  if (command == "close-window") {
    // The same WM_PROTOCOLS client message a window manager sends, carrying WM_DELETE_WINDOW in
    // data.l[0]. With no event mask it goes to the window's owner; XFlush pushes it out before the
    // process returns.
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &e);
    XFlush(d);
    return 0;
  }
  if (command == "key" && argc >= 4) {
    // Fake key events go to the focused window, so focus is set and synced first.
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
    XSync(d, False);
    const KeyCode ctrl = XKeysymToKeycode(d, XStringToKeysym("Control_L"));
    const KeyCode key = XKeysymToKeycode(d, XStringToKeysym(argv[3]));
    // With "ctrl", Control_L is pressed before the key and released after it, so the application
    // sees the combination.
    const bool with_ctrl = argc >= 5 && std::strcmp(argv[4], "ctrl") == 0;
    if (with_ctrl) XTestFakeKeyEvent(d, ctrl, True, CurrentTime);
    XTestFakeKeyEvent(d, key, True, CurrentTime);
    XTestFakeKeyEvent(d, key, False, CurrentTime);
    if (with_ctrl) XTestFakeKeyEvent(d, ctrl, False, CurrentTime);
    // Waits until the server has processed the events before the process exits.
    XSync(d, False);
    return 0;
  }
  return 2;
}

} // namespace

// Commands are checked in order against their minimum argument counts. Anything else with a
// command and one argument goes to window_command, which answers an unknown command with status 2.
int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "watch") == 0) return watch(argv[2]);
  if (argc >= 3 && std::strcmp(argv[1], "tray-labels") == 0) return tray_labels(argv[2]);
  if (argc >= 4 && std::strcmp(argv[1], "tray-click") == 0) return tray_click(argv[2], argv[3]);
  if (argc >= 3) return window_command(argc, argv);
  std::fprintf(stderr, "usage: see the file header\n");
  return 2;
}
