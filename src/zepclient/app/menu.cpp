/*
 * Builds the tray menu as JSON from the app's state and hands it to the UI; the synchronisation
 * note appears for manual and automatic syncs alike.
 */
#include "zepclient/app/menu.h"

#include "zepclient/locale/locale.h"

namespace zepclient::app {

nlohmann::json taskbar_menu_model(const AppContext& app) {
    std::string tooltip = locale::app_name();
    if (app.state == AppState::ManualSync || app.state == AppState::AutoSync)
        tooltip += "\nSynchronization in progress...";
    return {{"icon", ""}, {"items", nlohmann::json::array()}, {"tooltip", tooltip}};
}

void rebuild_tray_menu(AppContext& app) {
    app.ui->taskbar_menu(taskbar_menu_model(app));
}

}  // namespace zepclient::app
