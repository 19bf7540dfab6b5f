// The status icon as a StatusNotifierItem, for the desktops that show no XEmbed tray icons (GNOME and KDE Plasma
// on Wayland among them).
//
// macOS gives every app a status item in the menu bar. On Linux, wxWidgets 3.2 draws wxTaskBarIcon with
// GtkStatusIcon, an XEmbed icon that only an X11 system tray shows. Today's desktops show the items a
// `org.kde.StatusNotifierWatcher` on the session bus has taken: an `org.kde.StatusNotifierItem` object with its
// menu exported as `com.canonical.dbusmenu`. This class serves both on GDBus, on the GLib main context the
// toolkit's main loop runs, so that every call and callback is on the main thread:
//
//     StatusNotifier item({.on_menu = ..., .on_registered = ...});
//     item.SetMenu(items, pixmap, tooltip);      // the `taskbar_menu` request's items, icon and tooltip
//     if (item.Registered()) ...                 // a watcher has taken the item: the XEmbed icon steps aside
//
// It registers with each watcher that appears on the bus and reports whether one took the item once the first
// answer is in (so that the XEmbed icon does not flash up where a watcher takes the item), and then each change.
// The menu's items keep the menu model's ids where they have one, so a click on a layout a host has not refreshed
// yet still reaches the item it showed. Without a session bus it does nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zepclient::desktop {

// An icon as a StatusNotifierItem carries it: ARGB32 in network byte order, row after row.
struct IconPixmap {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<unsigned char> argb;
};

class StatusNotifier {
public:
    struct Callbacks {
        std::function<void(int item_id)> on_menu;            // an enabled item was clicked
        std::function<void(bool registered)> on_registered;  // a watcher took the item, or it is gone
    };

    explicit StatusNotifier(Callbacks callbacks);
    ~StatusNotifier();
    StatusNotifier(const StatusNotifier&) = delete;
    StatusNotifier& operator=(const StatusNotifier&) = delete;

    bool Registered() const;
    // Whether the road is known: a watcher took the item or refused it, none is on the bus, or there is no bus.
    // The first on_registered call settles it.
    bool Settled() const;
    // The items as the `taskbar_menu` request has them; the tooltip's first line is the title.
    void SetMenu(const nlohmann::json& items, IconPixmap icon, const std::string& tooltip);
    // Every item disabled while a dialog is up, as in the XEmbed icon's menu.
    void SetMenuEnabled(bool enabled);

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace zepclient::desktop
