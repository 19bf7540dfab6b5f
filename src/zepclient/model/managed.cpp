/*
 * Applies the organisation's JSON settings to the local configuration. Each function that takes
 * client_config parses it anew through read_global_config, so one bad value discards the whole
 * record and not just its own field. Managed settings are reset before they are applied, while
 * initial settings only overwrite what is set.
 */
#include "zepclient/model/managed.h"

#include "commons/json/described.h"
#include "zepclient/model/dialogs.h"

namespace zepclient::model {

// The check for an object comes first because the record reader also accepts an array of values in
// field order.
std::optional<GlobalClientConfig> read_global_config(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    // By default dump throws on invalid UTF-8; the replace handler substitutes U+FFFD instead.
    auto read =
        commons::json::read<GlobalClientConfig>(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    if (!read) return std::nullopt;
    return std::move(read).value();
}

// The reset must precede the early returns, so that a setting the organisation withdraws does not
// linger.
void apply_managed_settings(ClientConfig& config, const std::optional<nlohmann::json>& client_config) {
    const auto defaults = ClientConfig::make_default();
    config.allow_configuration = defaults.allow_configuration;
    config.allow_remember_login = defaults.allow_remember_login;
    config.delete_printers_on_logout = defaults.delete_printers_on_logout;
    config.duplex.reset();
    config.color.reset();
    config.paper_size.reset();
    if (!client_config) return;
    const auto global = read_global_config(*client_config);
    if (!global) return;
    if (global->allow_configuration) config.allow_configuration = *global->allow_configuration;
    if (global->allow_remember_login) config.allow_remember_login = *global->allow_remember_login;
    if (global->delete_printers_on_logout) config.delete_printers_on_logout = *global->delete_printers_on_logout;
    if (global->duplex) config.duplex = *global->duplex ? 1U : 0U;
    // The reverse of duplex: true is stored as 0 and false as 1.
    if (global->color) config.color = *global->color ? 0U : 1U;
    if (global->paper_size) config.paper_size = *global->paper_size;
}

void apply_initial_settings(ClientConfig& config, const std::optional<nlohmann::json>& client_config) {
    if (!client_config) return;
    const auto global = read_global_config(*client_config);
    if (!global) return;
    // These conditions test presence, not value, so a sync_interval of 0 or a false is applied
    // too.
    if (global->auth_type) config.auth_type = *global->auth_type;
    if (global->prompt_type) config.prompt_type = *global->prompt_type;
    if (global->sync_interval) config.sync_interval = *global->sync_interval;
    if (global->direct_offline_print) config.direct_offline_print = *global->direct_offline_print;
    if (global->ps_to_pdf) config.ps_to_pdf = *global->ps_to_pdf;
    if (global->remember_login) config.remember_login = *global->remember_login;
    if (global->storage_type) config.storage_type = *global->storage_type;
}

bool platform_events_disabled(const std::optional<nlohmann::json>& client_config) {
    if (!client_config) return false;
    const auto global = read_global_config(*client_config);
    return global && global->disable_platform_events.value_or(false);
}

bool dark_mode_from_params(const nlohmann::json& params) {
    const auto read = read_ui_config_model(params);
    return read && read->dark_mode;
}

std::string ui_config_debug_text(bool dark_mode) {
    return debug_text(UiConfigModel{dark_mode});
}

}  // namespace zepclient::model
