// The desktop UI on wxWidgets (GTK): the application object, the status icon and its menu, the appearance
// watcher, and what the UI sends back through the bridge. Main thread only; the bridge's entry points
// (bridge.h) are the way in.
#pragma once

#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/frame.h>
#include <wx/icon.h>
#include <wx/menu.h>
#include <wx/modalhook.h>
#include <wx/notifmsg.h>
#include <wx/taskbar.h>
#include <nlohmann/json.hpp>
// The generic notification needs its base class first.
#include <wx/generic/notifmsg.h>

#include "zepclient/desktop/dialogs.h"
#include "zepclient/desktop/status_notifier.h"

namespace zepclient::desktop {

// Emits one event through the bridge's callback; nothing while no callback is stored.
void ui_bridge_emit(const std::string& name, const nlohmann::json& params);

// Standard base64 (strict: no white space) of any image type the toolkit reads; an invalid bitmap otherwise.
wxBitmap BitmapFromBase64(const std::string& text);
wxIcon IconFromBase64(const std::string& text);
// A bitmap's pixels as a StatusNotifierItem's icon.
IconPixmap PixmapFromBitmap(const wxBitmap& bitmap);

// The status icon: keeps the items of the last `taskbar_menu` request and builds a fresh menu from them each
// time the menu opens, every item disabled while a dialog is up. A left click opens the menu too, as the
// status item does on macOS.
class MyTaskBarIcon final : public wxTaskBarIcon {
public:
    MyTaskBarIcon();
    ~MyTaskBarIcon() override;

    void SetItems(std::vector<nlohmann::json> items) { items_ = std::move(items); }
    void SetMenuEnabled(bool enabled) { menu_enabled_ = enabled; }
    bool MenuEnabled() const { return menu_enabled_; }

    wxMenu* BuildMenu(const nlohmann::json& items);

protected:
    wxMenu* CreatePopupMenu() override;

private:
    void OnLeftDown(wxTaskBarIconEvent& event);

    bool menu_enabled_ = true;
    std::vector<nlohmann::json> items_;
};

// The appearance watcher: the GTK theme's darkness at start, and a `ui_config` event at every system-colour
// change of the hidden frame (GTK sends one when the theme changes), also when the darkness stayed.
class BaseAppearance {
public:
    virtual ~BaseAppearance() = default;
    virtual bool IsDark() = 0;
};

class GtkAppearance final : public BaseAppearance {
public:
    GtkAppearance();
    ~GtkAppearance() override;
    bool IsDark() override { return dark_; }
    void SetDark(bool dark);

private:
    wxFrame* frame_;  // hidden, never shown
    bool dark_;
};

// The modal dialogs open now, innermost last (the support dialog's file chooser over the support dialog): each
// runs a loop of its own inside the main loop, so the main loop ends only once they have, from the inside out.
class ModalDialogs final : public wxModalDialogHook {
public:
    wxDialog* Innermost() const { return open_.empty() ? nullptr : open_.back(); }
    std::function<void()> left;  // after a dialog's loop has returned

protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog* dialog) override;

private:
    std::vector<wxDialog*> open_;
};

class ClientApp final : public wxApp {
public:
    ~ClientApp() override;
    bool OnInit() override;
    int OnExit() override;

    void OnRequest(std::vector<char> bytes);
    void HandleRequest(const std::string& name, const nlohmann::json& params);
    void ShowDialog(const std::string& name, const nlohmann::json& model);
    void ShowConfigDialog(const nlohmann::json& model);
    void ShowLoginDialog(const nlohmann::json& model);
    void ShowServiceDialog(const nlohmann::json& model);
    void ShowWebLoginDialog(const nlohmann::json& model);
    void ShowSupportDialog(const nlohmann::json& model);
    void ShowAboutDialog(const nlohmann::json& model);
    void ShowNotification(const std::string& title, const std::string& message, int flags);
    void InitResources(const nlohmann::json& files);
    void SetTaskBarMenu(const nlohmann::json& menu);
    // Ends the main loop: first every open modal dialog, cancelled, the innermost first; no dialog opens
    // after it.
    void Quit();

private:
    bool DialogUp() const { return dialog_up_; }
    // A dialog's code, or Cancel for one that ended while the UI quits: the app that ends acts on no result.
    int Outcome(int code) const { return quitting_ ? wxID_CANCEL : code; }
    void SetDialogUp(bool up);
    // The last menu on the road the desktop shows: the StatusNotifierItem once a watcher took it, the XEmbed
    // icon otherwise.
    void ShowStatusIcon();

    // The status icon: the StatusNotifierItem, served from the start, and the XEmbed icon, made for the first
    // menu shown without a watcher.
    std::unique_ptr<StatusNotifier> notifier_;
    std::unique_ptr<MyTaskBarIcon> icon_;
    struct ShownMenu {
        wxBitmap bitmap;
        std::vector<nlohmann::json> items;
        wxString tooltip;
    };
    std::optional<ShownMenu> menu_;
    // The notifications shown in the toolkit's own window, where no notification service answered; each kept
    // until it is dismissed.
    std::list<std::unique_ptr<wxGenericNotificationMessage>> fallback_notifications_;
    std::unique_ptr<BaseAppearance> appearance_;
    // While shown: the dialogs the app core's test and registration results go to.
    std::unique_ptr<ConfigDialog> config_dialog_;
    std::unique_ptr<ServiceDialog> service_dialog_;
    bool dialog_up_ = false;
    ModalDialogs modal_dialogs_;
    bool quitting_ = false;
    wxDialog* cancelled_ = nullptr;  // the dialog Quit last ended, until its loop has returned
};

}  // namespace zepclient::desktop
