/*
 * Copies what the tray menu depends on out of the app context, has the menu built from that and
 * hands it to the UI.
 */
#include "zepclient/app/tray.h"

namespace zepclient::app {

// menu_inputs casts between the two enumerations by number, so a change of order in one of them
// stops the build here.
static_assert(static_cast<int>(menu::State::Authenticate) == static_cast<int>(AppState::Authenticate) &&
              static_cast<int>(menu::State::Offline) == static_cast<int>(AppState::Offline) &&
              static_cast<int>(menu::State::ServiceError) == static_cast<int>(AppState::ServiceError) &&
              static_cast<int>(menu::State::Idle) == static_cast<int>(AppState::Idle));

menu::MenuInputs menu_inputs(const AppContext& app) {
    menu::MenuInputs in;
    in.state = static_cast<menu::State>(app.state);
    in.signed_in = app.session.has_value();
    in.service_known = app.service_config.has_value();
    // Without a service configuration these two keep their defaults, and service_known is false.
    if (app.service_config) {
        in.channel_mode = app.service_config->operation_mode == zepipc::model::OperationMode::Channel;
        in.service_registered = app.service_config->registered;
    }
    in.allow_configuration = app.config.allow_configuration;
    in.auth_type = static_cast<std::int32_t>(app.config.auth_type);
    in.storage_type = app.config.storage_type;
    in.locale = app.config.locale;
    in.dark_mode = app.dark_mode;
    return in;
}

void build_taskbar_menu(AppContext& app) {
    app.ui->taskbar_menu(menu::build_taskbar_menu(menu_inputs(app)));
}

}  // namespace zepclient::app
