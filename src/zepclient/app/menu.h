// The tray menu as the app task asks the UI for it: after every state change and wherever the menu's
// content may have changed.
#pragma once

#include <nlohmann/json.hpp>

#include "zepclient/app/state.h"

namespace zepclient::app {

// The menu of the app's state: {"icon": …, "items": […], "tooltip": …}. Until the tray menu model comes
// with the desktop UI, the items are empty and the tooltip is the app's name (with the synchronisation
// note while one runs).
nlohmann::json taskbar_menu_model(const AppContext& app);

// Sends the menu to the UI (taskbar_menu).
void rebuild_tray_menu(AppContext& app);

}  // namespace zepclient::app
