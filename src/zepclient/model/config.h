// The app's local configuration: the record, its defaults, and its property-list file
// "<project dir>/vortaclient.plist".
//
// The file is an XML property list with one dictionary of the record's 17 fields, in declaration order;
// absent optional fields are left out. Reading is strict about what it knows (each known key once, each
// value of its type and range) and skips keys it does not know; a missing key takes the default. Saving
// writes a temporary file beside the configuration and renames it over it, so a failed save leaves the
// old file whole.
//
// The file is written in Apple's XML form, exactly as the macOS app writes it; it is read in that form or in
// the binary one ("bplist00"), as the system's tools may leave it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>

#include "commons/fields.h"
#include "commons/result.h"
#include "commons/uuid.h"
#include "zepclient/platform/app_error.h"

namespace zepclient::model {

inline constexpr std::string_view kLogTarget = "zepclient::model";

// How the user signs in.
enum class AuthType : std::int32_t {
    SessionUser = 0,
    SessionUserDomain = 1,
    ManualLogin = 2,
    SessionUpn = 3,
    OAuth2Azure = 4,
    OpenidConnect = 5,
};
BOOST_DESCRIBE_ENUM(AuthType, SessionUser, SessionUserDomain, ManualLogin, SessionUpn, OAuth2Azure, OpenidConnect)

struct ClientConfig {
    std::string server_address;
    std::string account_domain;
    AuthType auth_type = AuthType::SessionUser;
    std::uint8_t prompt_type = 0;     // 0 nothing, 1 an information notification, 2 a sign-in
    std::int32_t sync_interval = 60;  // minutes; 0 for none
    bool direct_offline_print = false;
    bool ps_to_pdf = false;
    bool remember_login = false;
    std::uint8_t storage_type = 1;  // 1 locally, 0 via the gateway
    bool allow_configuration = true;
    bool allow_remember_login = true;
    bool delete_printers_on_logout = false;
    std::optional<std::uint32_t> duplex;  // 0 one-sided, 1 and 2 two-sided
    std::optional<std::uint32_t> color;   // 0 colour, 1 greyscale
    std::optional<std::string> paper_size;
    commons::Uuid install_id;
    std::optional<std::string> locale;

    // The defaults, with a new random install_id.
    static ClientConfig make_default();

    friend bool operator==(const ClientConfig&, const ClientConfig&) = default;
};
BOOST_DESCRIBE_STRUCT(ClientConfig, (),
                      (server_address, account_domain, auth_type, prompt_type, sync_interval, direct_offline_print,
                       ps_to_pdf, remember_login, storage_type, allow_configuration, allow_remember_login,
                       delete_printers_on_logout, duplex, color, paper_size, install_id, locale))

// "<project dir>/vortaclient.plist"; AppError::NoConfig without a project directory.
commons::Result<std::filesystem::path, platform::AppError> config_file_path();

// The configuration a property list holds, or the reader's error text.
commons::Result<ClientConfig, std::string> read_config_file(std::span<const std::byte> bytes);
commons::Result<ClientConfig, std::string> read_config_file(std::string_view text);

// The file's XML text.
std::string config_file_text(const ClientConfig& config);

// The JSON form (the support package's "client_config"): every field in declaration order, texts as strings,
// numbers and codes as numbers, install_id as its hyphenated lower-case text, an absent value as null.
nlohmann::ordered_json config_json(const ClientConfig& config);

// The configuration at the path: defaults when there is no path or no readable file (silently), or when
// the file does not read (one error record with the reader's text). Logs "Loading configuration from
// <path>" at debug level first. Writes nothing.
ClientConfig load_config(const commons::Result<std::filesystem::path, platform::AppError>& path);

// Writes the configuration to `path`, creating its directory when missing (mode 0700: the directory
// holds the session too). Logs "Saving configuration to <path>" at debug level.
commons::Result<void, platform::AppError> save_config_to(const ClientConfig& config, const std::filesystem::path& path);
// The same at config_file_path().
commons::Result<void, platform::AppError> save_config(const ClientConfig& config);

}  // namespace zepclient::model

template <>
struct commons::fields::FieldRules<zepclient::model::ClientConfig> : commons::fields::Defaults {
    static constexpr std::optional<Codes> codes(std::string_view field) {
        if (field == "prompt_type" || field == "duplex") return Codes{0, 2};
        if (field == "storage_type" || field == "color") return Codes{0, 1};
        return std::nullopt;
    }
};
