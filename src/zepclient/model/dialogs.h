// The contents and results of the desktop dialogs, as the app core and the dialogs exchange them: JSON objects
// with snake_case keys, read strictly (a repeated key, a value of the wrong type or an unknown code fails the
// whole record; an array of all the values in field order reads too) and written in field order.
//
//     auto model = model::ConfigDialogModel::make_default();          // labels in the current language
//     ui->show_dialog("config", model::to_json(model));
//     if (auto result = model::read_login_model(event_model)) ...     // ReadResult<LoginDialogModel>
//     LOG_DEBUG("New model: {}", model::debug_text(*config));         // secrets masked
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>
#include <nlohmann/json.hpp>

#include "commons/fields.h"
#include "commons/json/read_error.h"
#include "zepclient/model/config.h"

namespace zepclient::model {

// What the app does about sign-in when it starts.
enum class PromptType : std::uint8_t {
    None = 0,
    Informational = 1,
    Dialog = 2,
};
BOOST_DESCRIBE_ENUM(PromptType, None, Informational, Dialog)

// The configuration dialog. Every key may be missing when read: it then takes the default record's value.
struct ConfigDialogModel {
    std::string server_address;
    std::string account_domain;
    AuthType auth_type = AuthType::SessionUser;
    std::vector<std::string> auth_type_selection;
    PromptType prompt_type = PromptType::None;
    std::vector<std::string> prompt_type_selection;
    std::int32_t sync_interval = 60;  // minutes; 0 for no automatic synchronisation
    bool direct_offline_print = false;
    bool ps_to_pdf = false;
    bool ps_to_pdf_visible = true;
    bool connection_enabled = true;  // whether the address and domain may be edited

    // The defaults, with both label lists in the current language.
    static ConfigDialogModel make_default();

    friend bool operator==(const ConfigDialogModel&, const ConfigDialogModel&) = default;
};
BOOST_DESCRIBE_STRUCT(ConfigDialogModel, (),
                      (server_address, account_domain, auth_type, auth_type_selection, prompt_type,
                       prompt_type_selection, sync_interval, direct_offline_print, ps_to_pdf, ps_to_pdf_visible,
                       connection_enabled))

// The user-name and password dialog; every key required.
struct LoginDialogModel {
    std::string user_name;
    std::string password;
    bool remember_login = false;
    bool remember_login_visible = false;

    friend bool operator==(const LoginDialogModel&, const LoginDialogModel&) = default;
};
BOOST_DESCRIBE_STRUCT(LoginDialogModel, (), (user_name, password, remember_login, remember_login_visible))

// The support-package dialog: which items go into the package, and where it is written (empty: nowhere).
struct SupportDialogModel {
    bool app_version = true;
    bool os_version = true;
    bool os_user = true;
    bool zep_user = true;
    bool client_config = true;
    bool log_files = true;
    std::string out_file;

    // All six items, no file.
    static SupportDialogModel make_default() { return {}; }

    friend bool operator==(const SupportDialogModel&, const SupportDialogModel&) = default;
};
BOOST_DESCRIBE_STRUCT(SupportDialogModel, (),
                      (app_version, os_version, os_user, zep_user, client_config, log_files, out_file))

// The service-setup and registration dialog; api_key and certificate_subject may be missing or null.
struct ServiceDialogModel {
    std::string server_address;
    std::string account_domain;
    AuthType auth_type = AuthType::SessionUser;
    std::vector<std::string> auth_type_selection;
    std::optional<std::string> api_key;
    bool local_storage = false;
    bool use_system_certificate = false;
    std::optional<std::string> certificate_subject;
    bool certificate_visible = false;
    std::int32_t max_steps = 0;  // the registration's steps, the range of the dialog's gauge

    // The service-setup copy's first model: empty fields, the six labels, five steps.
    static ServiceDialogModel make_default();

    friend bool operator==(const ServiceDialogModel&, const ServiceDialogModel&) = default;
};
BOOST_DESCRIBE_STRUCT(ServiceDialogModel, (),
                      (server_address, account_domain, auth_type, auth_type_selection, api_key, local_storage,
                       use_system_certificate, certificate_subject, certificate_visible, max_steps))

// The params of the UI's `init` and `ui_config` events.
struct UiConfigModel {
    bool dark_mode = false;

    friend bool operator==(const UiConfigModel&, const UiConfigModel&) = default;
};
BOOST_DESCRIBE_STRUCT(UiConfigModel, (), (dark_mode))

// The label of one login kind, in the current language ("login-manual" with the branding).
std::string auth_type_label(AuthType type);
// The six labels in code order, and the three prompt labels.
std::vector<std::string> auth_type_labels();
std::vector<std::string> prompt_type_labels();

// Readers of a JSON text or value. A value that is not an object or array fails with "invalid type: …,
// expected struct ConfigDialogModel" and the like; an unknown code with "invalid value: 6, expected one of:
// 0, 1, 2, 3, 4, 5". A value already parsed has lost a repeated key to the parser; the _text readers see it.
commons::json::ReadResult<ConfigDialogModel> read_config_model_text(std::string_view text);
commons::json::ReadResult<LoginDialogModel> read_login_model_text(std::string_view text);
commons::json::ReadResult<SupportDialogModel> read_support_model_text(std::string_view text);
commons::json::ReadResult<ServiceDialogModel> read_service_model_text(std::string_view text);
commons::json::ReadResult<UiConfigModel> read_ui_config_model_text(std::string_view text);
commons::json::ReadResult<ConfigDialogModel> read_config_model(const nlohmann::json& value);
commons::json::ReadResult<LoginDialogModel> read_login_model(const nlohmann::json& value);
commons::json::ReadResult<SupportDialogModel> read_support_model(const nlohmann::json& value);
commons::json::ReadResult<ServiceDialogModel> read_service_model(const nlohmann::json& value);
commons::json::ReadResult<UiConfigModel> read_ui_config_model(const nlohmann::json& value);

// The JSON object, keys in field order; an absent optional as null.
nlohmann::ordered_json to_json(const ConfigDialogModel& model);
nlohmann::ordered_json to_json(const LoginDialogModel& model);
nlohmann::ordered_json to_json(const SupportDialogModel& model);
nlohmann::ordered_json to_json(const ServiceDialogModel& model);
nlohmann::ordered_json to_json(const UiConfigModel& model);

// "LoginDialogModel { user_name: \"jane\", password: ****, … }": the password and the API key masked.
std::string debug_text(const ConfigDialogModel& model);
std::string debug_text(const LoginDialogModel& model);
std::string debug_text(const SupportDialogModel& model);
std::string debug_text(const ServiceDialogModel& model);
std::string debug_text(const UiConfigModel& model);

}  // namespace zepclient::model

template <>
struct commons::fields::FieldRules<zepclient::model::ConfigDialogModel> : commons::fields::Defaults {
    static constexpr bool may_be_missing(std::string_view) { return true; }
};

template <>
struct commons::fields::FieldRules<zepclient::model::LoginDialogModel> : commons::fields::Defaults {
    template <class R>
    static constexpr Shown shown(const R&, std::string_view field) {
        return field == "password" ? Shown::Masked : Shown::Plain;
    }
};

template <>
struct commons::fields::FieldRules<zepclient::model::ServiceDialogModel> : commons::fields::Defaults {
    template <class R>
    static constexpr Shown shown(const R&, std::string_view field) {
        return field == "api_key" ? Shown::Masked : Shown::Plain;
    }
};
