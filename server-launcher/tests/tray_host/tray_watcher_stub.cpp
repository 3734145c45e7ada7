// A stand-in for a desktop's tray on a private session bus: it owns
// org.kde.StatusNotifierWatcher, so a StatusNotifierItem registers with it,
// and it plays the tray host's part through commands, one a line, read from
// the FIFO named as its argument (standard input without one):
//   menu           prints "menu <label>|<label>|…" (separators as "-")
//   click <label>  sends the item's menu a "clicked" event for that entry
// It prints "watching" once it owns the name, "registered <bus name> <path>"
// when an item registers and "unregistered <bus name>" when it leaves.
#include <gio/gio.h>

#include <fcntl.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// GDBus checks incoming calls against this description before it runs the handlers below, so a
// method or property must be declared here to reach them. Neither method has an output argument,
// which is why an empty reply suits both.
constexpr char const* watcher_xml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// Set once in `main` before the loop runs; `call` sends its requests over it.
GDBusConnection* g_bus = nullptr;
// Name and path together address the item that registered last. An empty name means that none has
// registered yet.
std::string g_item_name;
std::string g_item_path;

void say(std::string const& line)
{
    // Standard output is block buffered when it goes to a pipe or file, so without the flush a
    // reader waiting for a line could wait until the program ends.
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void item_vanished(GDBusConnection*, gchar const* name, gpointer)
{
    say(std::string("unregistered ") + name);
}

void call_method(GDBusConnection* connection, gchar const* sender, gchar const*, gchar const*, gchar const* method,
    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer)
{
    if (std::strcmp(method, "RegisterStatusNotifierItem") == 0) {
        // `&s` lends a pointer into `parameters` instead of copying; the strings below take their
        // own copies.
        gchar const* service = nullptr;
        g_variant_get(parameters, "(&s)", &service);
        // An item names either its object path (on the caller's connection) or a bus name.
        g_item_name = service[0] == '/' ? sender : service;
        // For example, "/Item" sent by ":1.42" gives the name ":1.42" and the path "/Item", while
        // "org.example.App" is kept as the name and gets the default path.
        g_item_path = service[0] == '/' ? service : "/StatusNotifierItem";
        g_bus_watch_name_on_connection(connection, g_item_name.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr, item_vanished, nullptr, nullptr);
        std::string full = g_item_name + g_item_path;
        // With no destination the signal is broadcast to whoever listens on the bus.
        g_dbus_connection_emit_signal(connection, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher", "StatusNotifierItemRegistered",
            g_variant_new("(s)", full.c_str()), nullptr);
        say("registered " + g_item_name + " " + g_item_path);
    }
    // Each call needs one reply, or the caller waits for its timeout. Registering a host does
    // nothing more than reach this line.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* get_property(GDBusConnection*, gchar const*, gchar const*, gchar const*, gchar const* name, GError**, gpointer)
{
    if (std::strcmp(name, "IsStatusNotifierHostRegistered") == 0)
        return g_variant_new_boolean(TRUE);
    if (std::strcmp(name, "ProtocolVersion") == 0)
        return g_variant_new_int32(0);
    // The one declared property left is the list of items. Each is written as name and path run
    // together, such as ":1.42/Item"; before the first registration the list is empty.
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    if (!g_item_name.empty())
        g_variant_builder_add(&items, "s", (g_item_name + g_item_path).c_str());
    return g_variant_builder_end(&items);
}

// Calls the registered item and blocks for up to five seconds. The caller must unref the reply; on
// failure the result is null and `error_text` holds the reason. Floating `parameters` are consumed
// by the call.
GVariant* call(char const* path, char const* interface, char const* method, GVariant* parameters, std::string& error_text)
{
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(g_bus, g_item_name.c_str(), path, interface, method, parameters, nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (reply == nullptr) {
        error_text = error->message;
        g_error_free(error);
    }
    return reply;
}

// The id is what the menu's "Event" method needs to address an entry; the label is what commands
// and output use.
struct Entry {
    gint32 id;
    std::string label;
};

// The top-level entries of the item's menu, in order.
bool menu_entries(std::string& menu_path, std::vector<Entry>& entries, std::string& error_text)
{
    GVariant* menu = call(g_item_path.c_str(), "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"),
        error_text);
    if (menu == nullptr)
        return false;
    // "Get" wraps the property's value in a variant, which has to be unpacked first. The path is
    // copied into `menu_path` before the variant that owns the text is released.
    GVariant* boxed = nullptr;
    g_variant_get(menu, "(v)", &boxed);
    menu_path = g_variant_get_string(boxed, nullptr);
    g_variant_unref(boxed);
    g_variant_unref(menu);

    gchar const* no_properties[] = { nullptr };
    // Parent 0 is the menu's root, depth -1 asks for all levels, and the empty name list asks for
    // all properties.
    GVariant* layout = call(menu_path.c_str(), "com.canonical.dbusmenu", "GetLayout", g_variant_new("(ii^as)", 0, -1, no_properties), error_text);
    if (layout == nullptr)
        return false;
    // The reply holds a revision number and then the root, which is itself an id, its properties
    // and its children.
    GVariant* root = g_variant_get_child_value(layout, 1);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* child = g_variant_get_variant(g_variant_get_child_value(children, i));
        // An entry without a label, such as a separator, keeps "-".
        Entry entry { 0, "-" };
        GVariant* properties = nullptr;
        g_variant_get(child, "(i@a{sv}av)", &entry.id, &properties, nullptr);
        gchar const* label = nullptr;
        // The label is borrowed from `properties`, so it is copied before the release below.
        if (g_variant_lookup(properties, "label", "&s", &label))
            entry.label = label;
        entries.push_back(entry);
        g_variant_unref(properties);
        g_variant_unref(child);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(layout);
    return true;
}

// Runs when the command channel has input or is hung up, and handles one line. Returning TRUE
// keeps the watch in place; FALSE removes it.
gboolean read_command(GIOChannel* channel, GIOCondition, gpointer loop)
{
    gchar* line = nullptr;
    gsize length = 0;
    // End of input or a read error ends the main loop, and with it the program.
    if (g_io_channel_read_line(channel, &line, &length, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return FALSE;
    }
    // `length` includes the line ending, which is cut off next so that the comparisons match.
    std::string command(line, length);
    g_free(line);
    while (!command.empty() && (command.back() == '\n' || command.back() == '\r'))
        command.pop_back();
    std::string menu_path;
    std::vector<Entry> entries;
    std::string error_text;
    // The menu is read afresh for every command, so ids and labels are current. This also comes
    // before the command is recognised: an unknown one is reported as such only when an item has
    // registered and its menu can be read.
    if (g_item_name.empty()) {
        say("error no item registered");
    } else if (!menu_entries(menu_path, entries, error_text)) {
        say("error " + error_text);
    } else if (command == "menu") {
        std::string labels;
        for (auto const& entry : entries)
            labels += (labels.empty() ? "" : "|") + entry.label;
        say("menu " + labels);
    } else if (command.rfind("click ", 0) == 0) {
        // Everything after the six characters of "click " is the label, spaces included: "click
        // Quit (stops server)" looks for "Quit (stops server)".
        std::string label = command.substr(6);
        bool found = false;
        for (auto const& entry : entries) {
            if (entry.label != label)
                continue;
            // Set before the call, so a failed click prints its own error and not "no entry" as
            // well. The loop goes on, so entries sharing a label each get the event.
            found = true;
            GVariant* reply = call(menu_path.c_str(), "com.canonical.dbusmenu", "Event",
                g_variant_new("(isvu)", entry.id, "clicked", g_variant_new_int32(0), 0u), error_text);
            if (reply != nullptr) {
                g_variant_unref(reply);
                say("clicked " + label);
            } else {
                say("error " + error_text);
            }
        }
        if (!found)
            say("error no entry " + label);
    } else {
        say("error unknown command");
    }
    return TRUE;
}

void name_acquired(GDBusConnection*, gchar const*, gpointer)
{
    say("watching");
}

// GLib also calls this when the name could not be obtained in the first place, for instance
// because another watcher owns it.
void name_lost(GDBusConnection*, gchar const*, gpointer loop)
{
    say("error lost the watcher name");
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
}

} // namespace

int main(int argc, char** argv)
{
    GError* error = nullptr;
    g_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (g_bus == nullptr) {
        std::fprintf(stderr, "session bus: %s\n", error->message);
        return 1;
    }
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(watcher_xml, nullptr);
    // There is no setter, as the declared properties are all read-only.
    GDBusInterfaceVTable vtable { call_method, get_property, nullptr, {} };
    // The object is exported before the name is requested, so a client that reacts to the name
    // finds the object already there.
    g_dbus_connection_register_object(g_bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable, nullptr, nullptr, nullptr);
    g_bus_own_name_on_connection(g_bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE, name_acquired, name_lost, loop, nullptr);
    // Read and write: the FIFO never reports an end when a writer goes.
    int commands = argc > 1 ? open(argv[1], O_RDWR | O_CLOEXEC) : 0;
    // Only a failed `open` gives a negative value, so `argv[1]` exists here; without an argument
    // the descriptor is 0.
    if (commands < 0) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    GIOChannel* input = g_io_channel_unix_new(commands);
    // The hang-up condition matters for standard input: when a pipe's writer closes,
    // `read_command` is woken, finds the end and stops the loop.
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), read_command, loop);
    g_main_loop_run(loop);
    return 0;
}
