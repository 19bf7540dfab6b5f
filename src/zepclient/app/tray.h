// The tray menu of the app's current state: set_state, the init reaction, sign-out and the UI events call it
// after each change, so the menu always shows the state as it now is.
#pragma once

#include "zepclient/app/state.h"
#include "zepclient/menu/menu.h"

namespace zepclient::app {

// What the tray menu is built from.
menu::MenuInputs menu_inputs(const AppContext& app);
// Builds the menu, tooltip and icon and hands them to the app's UI.
void build_taskbar_menu(AppContext& app);

}  // namespace zepclient::app
