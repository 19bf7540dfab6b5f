// The organisation's settings for the app (the service's configuration carries them as client_config),
// and what they change in the local configuration.
//
//     model::apply_managed_settings(app.config, service_config.client_config);   // at every connection
//     if (auto global = model::read_global_config(*service_config.client_config)) ...
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/describe/class.hpp>
#include <nlohmann/json.hpp>

#include "commons/fields.h"
#include "zepclient/model/config.h"

namespace zepclient::model {

// Every field optional: a missing key and null both mean "not set".
struct GlobalClientConfig {
    std::optional<AuthType> auth_type;
    std::optional<std::uint8_t> prompt_type;
    std::optional<std::int32_t> sync_interval;
    std::optional<bool> direct_offline_print;
    std::optional<bool> ps_to_pdf;
    std::optional<bool> remember_login;
    std::optional<std::uint8_t> storage_type;
    std::optional<bool> allow_configuration;
    std::optional<bool> allow_remember_login;
    std::optional<bool> delete_printers_on_logout;
    std::optional<bool> duplex;
    std::optional<bool> color;
    std::optional<std::string> paper_size;
    std::optional<bool> disable_platform_events;

    friend bool operator==(const GlobalClientConfig&, const GlobalClientConfig&) = default;
};
BOOST_DESCRIBE_STRUCT(GlobalClientConfig, (),
                      (auth_type, prompt_type, sync_interval, direct_offline_print, ps_to_pdf, remember_login,
                       storage_type, allow_configuration, allow_remember_login, delete_printers_on_logout, duplex,
                       color, paper_size, disable_platform_events))

// The record, or nothing when the value is not one (not an object, a value of the wrong type, a code out of
// range).
std::optional<GlobalClientConfig> read_global_config(const nlohmann::json& value);

// The managed fields (allow_configuration, allow_remember_login, delete_printers_on_logout, duplex, color,
// paper_size) go back to their defaults, then take what the organisation sets; a client_config that does not
// read leaves the defaults.
void apply_managed_settings(ClientConfig& config, const std::optional<nlohmann::json>& client_config);

// The initial settings of a new installation (auth_type, prompt_type, sync_interval, direct_offline_print,
// ps_to_pdf, remember_login, storage_type) where the organisation sets them.
void apply_initial_settings(ClientConfig& config, const std::optional<nlohmann::json>& client_config);

// The organisation turned platform events (network changes, termination signals) off.
bool platform_events_disabled(const std::optional<nlohmann::json>& client_config);

// The "dark_mode" of the params of `init` and `ui_config` (a UiConfigModel); false when they are not one.
bool dark_mode_from_params(const nlohmann::json& params);
// "UiConfigModel { dark_mode: true }".
std::string ui_config_debug_text(bool dark_mode);

}  // namespace zepclient::model

template <>
struct commons::fields::FieldRules<zepclient::model::GlobalClientConfig> : commons::fields::Defaults {
    static constexpr std::optional<Codes> codes(std::string_view field) {
        if (field == "prompt_type") return Codes{0, 2};
        if (field == "storage_type") return Codes{0, 1};
        return std::nullopt;
    }
};
