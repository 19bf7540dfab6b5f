/*
 * Serves a tray icon and its menu as two D-Bus objects on the session bus and announces them to
 * the desktop's StatusNotifierWatcher. Start-up exports the objects, then takes a bus name, then
 * watches for the watcher and registers with it; the outcome comes back through on_registered.
 * SetMenu turns JSON items into a flat map of nodes linked by id, which the dbusmenu calls read
 * until the next SetMenu replaces it, and signals tell the host what to fetch again. A click
 * travels back as a menu id through on_menu. The shared State takes no lock: GLib delivers its
 * callbacks through the main context of the thread that built it.
 */
#include "zepclient/desktop/status_notifier.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <utility>

#include <gio/gio.h>
#include <unistd.h>

namespace zepclient::desktop {
namespace {

// Registration sends just the bus name, so hosts look for the item at this conventional path. The
// menu's path is free to differ because the item's Menu property hands it out.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
// Serves both as the watcher's bus name and as the interface called on it, so
// register_with_watcher passes it twice.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// Layout ids of the items without a menu id of their own (separators, the language entry), above every menu id.
constexpr std::int32_t kFirstPlainId = 1000;

// GDBus checks incoming arguments against these signatures before it calls the handlers, and the
// g_variant_get formats in menu_method rely on that. A changed argument here needs the matching
// format changed there, and a new property needs a branch in item_property or menu_property.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/><arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/><arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/><arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/><arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/><arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/><arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/><arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/><arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/><arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/><arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
  </interface>
</node>)xml";

// One entry of the exported menu; the root (id 0) holds the top-level items.
struct Node {
    std::int32_t menu_id = 0;  // what a click reports; 0 for separators and submenu entries
    // Kept as it arrived; underscores are doubled when the label is sent, not here.
    std::string label;
    bool separator = false;
    bool enabled = true;
    // Empty for a plain item, which then gets no toggle properties; false is a check item that is
    // shown unchecked.
    std::optional<bool> checked;  // a check item's state
    // Keys into State::nodes in display order. The map itself is sorted by key and says nothing
    // about the order on screen.
    std::vector<std::int32_t> children;
    bool submenu = false;

    // SetMenu compares whole maps with this to decide whether hosts must reload, so a new field
    // that hosts can see takes part without further code.
    friend bool operator==(const Node&, const Node&) = default;
};

// dbusmenu reads an underscore as the mnemonic's mark; a doubled one is the character itself.
std::string escape_label(const std::string& title) {
    // For example "a_b" becomes "a__b", which the host draws as "a_b" with no mnemonic.
    std::string out;
    for (const char c : title) {
        if (c == '_') out += '_';
        out += c;
    }
    return out;
}

// A session bus to serve on, without starting one: GLib would launch a private bus (dbus-launch) when the
// session names none, and no watcher can be on a bus nobody else knows.
bool session_bus_named() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return true;
    // Without an address GLib still tries the socket named "bus" in the runtime directory, so its
    // presence counts as a named bus too. The error_code overload turns a failed lookup into false
    // instead of an exception.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ec;
    return runtime && *runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

// Returns a floating reference, which the g_variant_new or property reply around it takes over.
// The array holds one image, or none when the size or the pixels are missing; an empty array is
// how the overlay, attention and tooltip icons say they have no picture.
GVariant* pixmaps(const IconPixmap& icon) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    if (icon.width > 0 && icon.height > 0 && !icon.argb.empty()) {
        // The pixels are copied into the variant, so it may outlive the IconPixmap. The element
        // size is 1, which makes the count a number of bytes and not of pixels.
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, icon.argb.data(), icon.argb.size(), 1);
        g_variant_builder_add(&builder, "(ii@ay)", icon.width, icon.height, bytes);
    }
    return g_variant_builder_end(&builder);
}

}  // namespace

// Its address is the user data of the registered objects, the name owner, the name watch and the
// pending registration call, so it must stay in one place while they exist. StatusNotifier holds
// it by pointer for that reason.
struct StatusNotifier::State {
    Callbacks callbacks;
    GDBusConnection* bus = nullptr;
    GDBusNodeInfo* info = nullptr;
    // Covers the registration call, the one request whose answer can still be on its way when the
    // state is destroyed.
    GCancellable* cancellable = nullptr;
    guint item_object = 0;
    guint menu_object = 0;
    guint name_owner = 0;
    guint watch = 0;
    std::string bus_name;
    // Follows the watcher over the whole run: it turns false again when the watcher leaves the bus
    // and true when a new one accepts the item.
    bool registered = false;
    bool settled = false;  // a watcher took the item or refused it, none is there, or there is no bus

    // Holds the root under key 0 once start has got as far as registering the objects, so a host
    // that asks before the first SetMenu gets an empty menu and not an error.
    std::map<std::int32_t, Node> nodes;
    // Goes up with each announced layout change and is returned by GetLayout, which lets a host
    // tell whether the layout it holds is older than the one announced.
    std::uint32_t revision = 1;
    // Kept apart from the nodes, so each item's own enabled flag survives while the whole menu is
    // switched off and comes back unchanged.
    bool menu_enabled = true;
    IconPixmap icon;
    std::string title;
    std::string tooltip_text;

    ~State() {
        // Cancelling comes first so that a registration answer still pending ends as cancelled and
        // leaves this object alone. The watch, the name and the objects follow while the
        // connection is still held, since the objects need it to be unregistered; its reference
        // goes after them.
        if (cancellable) {
            g_cancellable_cancel(cancellable);
            g_object_unref(cancellable);
        }
        if (watch) g_bus_unwatch_name(watch);
        if (name_owner) g_bus_unown_name(name_owner);
        if (bus && item_object) g_dbus_connection_unregister_object(bus, item_object);
        if (bus && menu_object) g_dbus_connection_unregister_object(bus, menu_object);
        if (bus) g_object_unref(bus);
        if (info) g_dbus_node_info_unref(info);
    }

    void emit(const char* path, const char* interface, const char* signal, GVariant* args = nullptr) {
        // No destination is given, so the signal is broadcast and any host on the bus can pick it
        // up.
        if (bus) g_dbus_connection_emit_signal(bus, nullptr, path, interface, signal, args, nullptr);
    }

    // --- the menu --------------------------------------------------------------------------------------------

    void add_items(std::int32_t parent, const nlohmann::json& items, std::int32_t& next_plain) {
        // Entries that are not objects are skipped. A field of the wrong type makes value() throw
        // before the node is stored, so no half-built node enters the map; the exception leaves
        // every level of the recursion, and items after the bad one are dropped at the upper
        // levels too.
        for (const auto& item : items) {
            if (!item.is_object()) continue;
            Node node;
            // -1 is a separator, 0 a plain item, and any other value a check item.
            const int type = item.value("item_type", 0);
            node.separator = type == -1;
            node.label = item.value("title", std::string());
            node.enabled = item.value("enabled", true);
            const auto sub = item.find("sub_menu");
            // An empty array still makes a submenu, one without children. A sub_menu of another
            // type is ignored and the entry stays an ordinary item.
            node.submenu = sub != item.end() && sub->is_array();
            const int id = item.value("id", 0);
            if (!node.separator && !node.submenu) {
                node.menu_id = id;
                if (type != 0) node.checked = item.value("checked", false);
            }
            // The key is the id the host sees, while menu_id is what a click reports. An item with
            // id 5 gets key 5; a second item with id 5, or one with id 1200, takes the next number
            // from 1000 up and still reports 5 or 1200. Keeping ids of 1000 and above out of the
            // direct keys is what stops them from meeting the generated ones.
            std::int32_t key = node.menu_id;
            if (key <= 0 || key >= kFirstPlainId || nodes.contains(key)) key = next_plain++;
            nodes[key] = std::move(node);
            // The node goes into the map before its key is listed, so every listed child can be
            // found; layout depends on this, as it looks children up with at().
            nodes[parent].children.push_back(key);
            // The counter is passed by reference through the recursion, so generated keys stay
            // unique across the whole tree and not just within one submenu.
            if (nodes[key].submenu) add_items(key, *sub, next_plain);
        }
    }

    // Only the properties that differ from dbusmenu's defaults, as the protocol asks; all of them unless named.
    GVariant* properties(const Node& node, std::int32_t id, GVariant* names) const {
        auto wanted = [names](const char* name) {
            if (!names || g_variant_n_children(names) == 0) return true;
            // The list is a new array whose strings still belong to the variant, so g_free
            // releases the array alone and the strings must not be freed.
            const gchar** list = g_variant_get_strv(names, nullptr);
            bool found = false;
            for (const gchar** n = list; *n; ++n)
                found = found || g_strcmp0(*n, name) == 0;
            g_free(list);
            return found;
        };
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
        // The root is no item of its own: all it tells the host is that it has children to show.
        if (id == 0) {
            if (wanted("children-display"))
                g_variant_builder_add(&builder, "{sv}", "children-display", g_variant_new_string("submenu"));
            return g_variant_builder_end(&builder);
        }
        if (node.separator) {
            if (wanted("type")) g_variant_builder_add(&builder, "{sv}", "type", g_variant_new_string("separator"));
            return g_variant_builder_end(&builder);
        }
        if (wanted("label"))
            g_variant_builder_add(&builder, "{sv}", "label", g_variant_new_string(escape_label(node.label).c_str()));
        // True is the protocol's default and is left out, so the property appears just as FALSE,
        // either for the item itself or for every item that is not a separator while the menu is
        // switched off.
        if (!(node.enabled && menu_enabled) && wanted("enabled"))
            g_variant_builder_add(&builder, "{sv}", "enabled", g_variant_new_boolean(FALSE));
        if (node.checked) {
            if (wanted("toggle-type"))
                g_variant_builder_add(&builder, "{sv}", "toggle-type", g_variant_new_string("checkmark"));
            if (wanted("toggle-state"))
                g_variant_builder_add(&builder, "{sv}", "toggle-state", g_variant_new_int32(*node.checked ? 1 : 0));
        }
        if (node.submenu && wanted("children-display"))
            g_variant_builder_add(&builder, "{sv}", "children-display", g_variant_new_string("submenu"));
        return g_variant_builder_end(&builder);
    }

    // The caller must pass an id that exists, as at() throws otherwise; GetLayout checks this
    // first. The result is floating and is taken over by the parent's child list or by the reply.
    GVariant* layout(std::int32_t id, std::int32_t depth, GVariant* names) const {
        const Node& node = nodes.at(id);
        GVariantBuilder children;
        g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
        // Depth 0 gives the node alone, and a negative depth gives the whole subtree. With depth 1
        // at the root, each top-level item is built with depth 0, so a submenu among them arrives
        // with its properties but an empty child list.
        if (depth != 0) {
            for (const auto child : node.children)
                g_variant_builder_add(&children, "v", layout(child, depth < 0 ? -1 : depth - 1, names));
        }
        return g_variant_new("(i@a{sv}@av)", id, properties(node, id, names), g_variant_builder_end(&children));
    }

    // The menu id a click on the item reports: none where the item cannot be chosen now; false for an id the
    // menu does not have.
    bool clicked(std::int32_t id, const char* event, std::vector<int>& chosen) const {
        // Looks up the key the host was given, not the menu id, since the two differ for duplicate
        // or large ids.
        const auto found = nodes.find(id);
        if (found == nodes.end()) return false;
        const Node& node = found->second;
        // The enabled state is checked again here because a click can arrive after the menu was
        // switched off but before the host has redrawn it. Other events, such as the menu being
        // opened, are accepted and have no effect.
        if (g_strcmp0(event, "clicked") == 0 && node.menu_id > 0 && node.enabled && menu_enabled)
            chosen.push_back(node.menu_id);
        return true;
    }

    // Past the reply: what the app core does next may well change the menu.
    void choose(const std::vector<int>& chosen) const {
        if (!callbacks.on_menu) return;
        // Works on collected ids and not on the nodes, so a handler may call SetMenu and replace
        // the map while this loop is still running.
        for (const int id : chosen)
            callbacks.on_menu(id);
    }

    void menu_method(const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation) {
        if (g_strcmp0(method, "GetLayout") == 0) {
            gint32 parent = 0;
            gint32 depth = -1;
            GVariant* names = nullptr;
            g_variant_get(parameters, "(ii@as)", &parent, &depth, &names);
            // Checked before layout is called, which would throw on an unknown id. The names were
            // fetched as a reference of their own and need releasing on this path as well.
            if (!nodes.contains(parent)) {
                g_variant_unref(names);
                g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                      "no menu item %d", parent);
                return;
            }
            GVariant* tree = layout(parent, depth, names);
            g_variant_unref(names);
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@(ia{sv}av))", revision, tree));
        } else if (g_strcmp0(method, "GetGroupProperties") == 0) {
            GVariant* ids = nullptr;
            GVariant* names = nullptr;
            g_variant_get(parameters, "(@ai@as)", &ids, &names);
            GVariantBuilder builder;
            g_variant_builder_init(&builder, G_VARIANT_TYPE("a(ia{sv})"));
            gsize count = 0;
            // The array points into the memory of ids, which is why ids is released only after the
            // loop. Unknown ids are left out of the answer without an error.
            const auto* list = static_cast<const gint32*>(g_variant_get_fixed_array(ids, &count, sizeof(gint32)));
            for (gsize i = 0; i < count; ++i) {
                const auto found = nodes.find(list[i]);
                if (found != nodes.end())
                    g_variant_builder_add(&builder, "(i@a{sv})", list[i], properties(found->second, list[i], names));
            }
            // No ids: every item, as some hosts ask.
            if (count == 0) {
                for (const auto& [id, node] : nodes)
                    g_variant_builder_add(&builder, "(i@a{sv})", id, properties(node, id, names));
            }
            g_variant_unref(ids);
            g_variant_unref(names);
            g_dbus_method_invocation_return_value(invocation,
                                                  g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&builder)));
        } else if (g_strcmp0(method, "GetProperty") == 0) {
            gint32 id = 0;
            const gchar* name = nullptr;
            g_variant_get(parameters, "(i&s)", &id, &name);
            const auto found = nodes.find(id);
            GVariant* value = nullptr;
            if (found != nodes.end()) {
                // Builds the full set and picks one entry. The lookup returns a reference of its
                // own, so the set can be sunk and released at once while the value lives on until
                // the reply has been built.
                GVariant* props = properties(found->second, id, nullptr);
                value = g_variant_lookup_value(props, name, nullptr);
                g_variant_unref(g_variant_ref_sink(props));
            }
            if (!value) {
                g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                      "no property %s of menu item %d", name, id);
                return;
            }
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
            g_variant_unref(value);
        } else if (g_strcmp0(method, "Event") == 0) {
            gint32 id = 0;
            const gchar* event = nullptr;
            // The null pointers skip the event's data and timestamp, which are not used. The event
            // name is borrowed from the parameters and is not freed.
            g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
            std::vector<int> chosen;
            if (!clicked(id, event, chosen)) {
                g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                      "no menu item %d", id);
                return;
            }
            // The reply goes out before the handler runs, so a handler that takes long does not
            // keep the host waiting for its answer.
            g_dbus_method_invocation_return_value(invocation, nullptr);
            choose(chosen);
        } else if (g_strcmp0(method, "EventGroup") == 0) {
            GVariantIter* events = nullptr;
            g_variant_get(parameters, "(a(isvu))", &events);
            GVariantBuilder errors;
            g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
            gint32 id = 0;
            const gchar* event = nullptr;
            GVariant* data = nullptr;
            guint32 timestamp = 0;
            std::vector<int> chosen;
            // The loop form releases the previous event's data at every step, and at the end as
            // well. Leaving the loop early would leave the current data for this code to release.
            while (g_variant_iter_loop(events, "(i&svu)", &id, &event, &data, &timestamp)) {
                if (!clicked(id, event, chosen)) g_variant_builder_add(&errors, "i", id);
            }
            g_variant_iter_free(events);
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
            choose(chosen);
        } else if (g_strcmp0(method, "AboutToShow") == 0) {
            // No update is needed on opening, because SetMenu and SetMenuEnabled announce layout
            // changes when they happen.
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
        } else if (g_strcmp0(method, "AboutToShowGroup") == 0) {
            GVariant* ids = nullptr;
            g_variant_get(parameters, "(@ai)", &ids);
            GVariantBuilder errors;
            g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
            gsize count = 0;
            const auto* list = static_cast<const gint32*>(g_variant_get_fixed_array(ids, &count, sizeof(gint32)));
            // Unknown ids go into the error list; the list of needed updates stays empty for the
            // same reason as in AboutToShow.
            for (gsize i = 0; i < count; ++i)
                if (!nodes.contains(list[i])) g_variant_builder_add(&errors, "i", list[i]);
            g_variant_unref(ids);
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                          g_variant_builder_end(&errors)));
        } else {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s",
                                                  method);
        }
    }

    GVariant* menu_property(const gchar* name) const {
        if (g_strcmp0(name, "Version") == 0) return g_variant_new_uint32(3);
        if (g_strcmp0(name, "TextDirection") == 0) return g_variant_new_string("ltr");
        if (g_strcmp0(name, "Status") == 0) return g_variant_new_string("normal");
        if (g_strcmp0(name, "IconThemePath") == 0) return g_variant_new_strv(nullptr, 0);
        return nullptr;
    }

    // --- the item --------------------------------------------------------------------------------------------

    GVariant* item_property(const gchar* name) const {
        // The signals carry no new values, so hosts come back here after NewIcon, NewTitle or
        // NewToolTip and read the stored state.
        const std::string_view n = name;
        if (n == "Category") return g_variant_new_string("ApplicationStatus");
        if (n == "Id") return g_variant_new_string("vortaclient");
        if (n == "Title") return g_variant_new_string(title.c_str());
        if (n == "Status") return g_variant_new_string("Active");
        if (n == "WindowId") return g_variant_new_int32(0);
        if (n == "IconThemePath" || n == "IconName" || n == "OverlayIconName" || n == "AttentionIconName" ||
            n == "AttentionMovieName")
            return g_variant_new_string("");
        if (n == "IconPixmap") return pixmaps(icon);
        if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap") return pixmaps(IconPixmap{});
        // The four parts are an icon name, icon pixels, a title and a text. The first two are
        // empty, and the title is the same one the Title property gives.
        if (n == "ToolTip")
            return g_variant_new("(s@a(iiay)ss)", "", pixmaps(IconPixmap{}), title.c_str(), tooltip_text.c_str());
        // The host opens the menu on a click, as the status item does on macOS.
        if (n == "ItemIsMenu") return g_variant_new_boolean(TRUE);
        if (n == "Menu") return g_variant_new_object_path(kMenuPath);
        return nullptr;
    }

    // --- the watcher -----------------------------------------------------------------------------------------

    // The first report settles the road; later ones only changes.
    void report(bool now) {
        // The first answer is passed on even when it is false, since registered starts out false
        // and alone could not tell "refused" from "not known yet". With no watcher at the start
        // the callback gets false; a watcher that appears later and accepts brings true, and its
        // exit false again. The fields are set before the callback, so Registered() already gives
        // the new answer inside it.
        if (settled && registered == now) return;
        settled = true;
        registered = now;
        if (callbacks.on_registered) callbacks.on_registered(now);
    }

    // Runs each time a watcher appears, so one that restarts gets the item again. The call does
    // not start a watcher, and a timeout or an error reply counts as a refusal.
    void register_with_watcher() {
        g_dbus_connection_call(
            bus, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
            g_variant_new("(s)", bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, cancellable,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                // This still runs after a cancel, when data points to a destroyed State, so the
                // error has to be examined before data is used.
                GError* error = nullptr;
                GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
                if (!reply) {
                    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
                    g_error_free(error);
                    // Cancelled: the state is gone. Refused: the XEmbed icon stays.
                    if (!cancelled) static_cast<State*>(data)->report(false);
                    return;
                }
                g_variant_unref(reply);
                static_cast<State*>(data)->report(true);
            },
            this);
    }

    // Each early return leaves name_owner at 0, which the constructor reads as a final "no". What
    // was acquired up to that point is released by the destructor.
    void start() {
        static const GDBusInterfaceVTable item_vtable = {
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
               GDBusMethodInvocation* invocation, gpointer) {
                // Activation and scrolling do nothing: the host shows the menu itself (ItemIsMenu).
                if (g_strcmp0(method, "ContextMenu") == 0 || g_strcmp0(method, "Activate") == 0 ||
                    g_strcmp0(method, "SecondaryActivate") == 0 || g_strcmp0(method, "Scroll") == 0)
                    g_dbus_method_invocation_return_value(invocation, nullptr);
                else
                    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                                          "no method %s", method);
            },
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError** error,
               gpointer data) -> GVariant* {
                // A null value must come with an error set, which GDBus then sends as the reply to
                // the property read.
                GVariant* value = static_cast<State*>(data)->item_property(name);
                if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
                return value;
            },
            nullptr,
            {}};
        static const GDBusInterfaceVTable menu_vtable = {
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
               GDBusMethodInvocation* invocation,
               gpointer data) { static_cast<State*>(data)->menu_method(method, parameters, invocation); },
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError** error,
               gpointer data) -> GVariant* {
                GVariant* value = static_cast<State*>(data)->menu_property(name);
                if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
                return value;
            },
            nullptr,
            {}};

        if (!session_bus_named()) return;
        bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!bus) return;
        // The shared connection ends the process when the bus goes; the app outlives its session bus.
        g_dbus_connection_set_exit_on_close(bus, FALSE);
        info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
        if (!info) return;
        cancellable = g_cancellable_new();
        nodes[0] = Node{};
        // Both objects are exported before the name is requested and the watcher is told, so a
        // host that reads the item as soon as it hears of it finds it in place.
        item_object =
            g_dbus_connection_register_object(bus, kItemPath, g_dbus_node_info_lookup_interface(info, kItemInterface),
                                              &item_vtable, this, nullptr, nullptr);
        menu_object =
            g_dbus_connection_register_object(bus, kMenuPath, g_dbus_node_info_lookup_interface(info, kMenuInterface),
                                              &menu_vtable, this, nullptr, nullptr);
        if (!item_object || !menu_object) return;
        // The name the convention gives an item: its process and a number within it.
        bus_name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
        // Without queueing, a name already held elsewhere is reported as lost at once and ends as
        // false, where queueing would leave the request waiting. The handlers run later from the
        // main loop and not inside this call.
        name_owner = g_bus_own_name_on_connection(
            bus, bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
            [](GDBusConnection* connection, const gchar*, gpointer data) {
                auto* state = static_cast<State*>(data);
                // The name can be acquired more than once; a second watch would register the item
                // twice for each watcher that appears.
                if (state->watch) return;
                // The watch also reports the present situation: a watcher already running leads to
                // registration right away, and none at all to the "vanished" handler, which
                // settles the question as false.
                state->watch = g_bus_watch_name_on_connection(
                    connection, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                    [](GDBusConnection*, const gchar*, const gchar*, gpointer d) {
                        static_cast<State*>(d)->register_with_watcher();
                    },
                    [](GDBusConnection*, const gchar*, gpointer d) { static_cast<State*>(d)->report(false); }, data,
                    nullptr);
            },
            [](GDBusConnection*, const gchar*, gpointer data) { static_cast<State*>(data)->report(false); }, this,
            nullptr);
    }
};

StatusNotifier::StatusNotifier(Callbacks callbacks) : state_(std::make_unique<State>()) {
    // Stored before start so that they are in place before any handler can report.
    state_->callbacks = std::move(callbacks);
    state_->start();
    // Nothing will report later in this case, so the outcome is settled here. on_registered is not
    // called for it; a caller learns of it from Settled() being true with Registered() false.
    if (!state_->name_owner) state_->settled = true;
}

// Defined here because State is complete only in this file, and destroying the pointer needs the
// full type.
StatusNotifier::~StatusNotifier() = default;

bool StatusNotifier::Registered() const {
    return state_->registered;
}

// While this is false the watcher's answer is still open, and a false from Registered() is not
// final.
bool StatusNotifier::Settled() const {
    return state_->settled;
}

void StatusNotifier::SetMenu(const nlohmann::json& items, IconPixmap icon, const std::string& tooltip) {
    State& s = *state_;
    // The old nodes are kept for the comparison below. The clear() gives the moved-from map a
    // known empty state before the root is put back.
    auto before = std::move(s.nodes);
    s.nodes.clear();
    s.nodes[0] = Node{};
    std::int32_t next_plain = kFirstPlainId;
    try {
        s.add_items(0, items, next_plain);
    } catch (const nlohmann::json::exception&) {
        // The menu keeps what was built before the first malformed item, as the XEmbed icon's does.
    }
    // The first line is the title and the rest the text: "A\nB\nC" gives the title "A" and the
    // text "B\nC". Without a line break the whole string is the title and the text is empty.
    const auto line = tooltip.find('\n');
    const std::string title = tooltip.substr(0, line);
    const std::string text = line == std::string::npos ? std::string() : tooltip.substr(line + 1);
    const bool new_icon = icon.argb != s.icon.argb || icon.width != s.icon.width;
    const bool new_title = title != s.title;
    // The tooltip shows the title too, so a new title changes both.
    const bool new_tooltip = new_title || text != s.tooltip_text;
    // The new values are stored before the signals are sent, because hosts answer a signal by
    // reading the properties again.
    s.icon = std::move(icon);
    s.title = title;
    s.tooltip_text = text;
    // Hosts fetch the whole layout again on each update; an open menu would flicker for nothing.
    if (s.nodes != before) {
        ++s.revision;
        // Parent 0 names the root, which tells hosts that the whole tree may have changed.
        s.emit(kMenuPath, kMenuInterface, "LayoutUpdated", g_variant_new("(ui)", s.revision, 0));
    }
    if (new_icon) s.emit(kItemPath, kItemInterface, "NewIcon");
    if (new_title) s.emit(kItemPath, kItemInterface, "NewTitle");
    if (new_tooltip) s.emit(kItemPath, kItemInterface, "NewToolTip");
}

void StatusNotifier::SetMenuEnabled(bool enabled) {
    State& s = *state_;
    // Repeating the current state sends nothing, which spares hosts a reload.
    if (s.menu_enabled == enabled) return;
    s.menu_enabled = enabled;
    // The switch is no part of the nodes, so SetMenu's comparison would not notice it; the change
    // is announced here, and the items' enabled properties follow when the host fetches the
    // layout.
    ++s.revision;
    s.emit(kMenuPath, kMenuInterface, "LayoutUpdated", g_variant_new("(ui)", s.revision, 0));
}

}  // namespace zepclient::desktop
