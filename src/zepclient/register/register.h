// The registration and installation of the service, run by the app's service-setup copy (root).
//
// Five steps, each announced to the service dialog before its work (register_step, success): the account
// check with the print server and, for local storage, a TCP check of the server's channel port 2560; the
// service program's `register`; "client_config.json" with the chosen login kind; the unload of the launchd
// job, `uninstall` and `install`; the load of the job; and the success message. The first failure ends the
// run; the caller logs "Registration result: …" and shows the failure (RegisterError::deepest_text).
//
// The dialog's values reach the service program as "--option=value", never as an argument of their own,
// and the server address and account domain must be host names: a value cannot become an option of the
// root-run program, nor anything else than the name it stands for. The API key goes in the program's
// environment (kApiKeyVariable), which only root may read, never on its command line, which every user may.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commons/result.h"
#include "commons/spawn/spawn.h"
#include "zepclient/model/config.h"
#include "zepclient/register/error.h"
#include "zepclient/ui/ui.h"

namespace zepclient::register_ {

inline constexpr std::string_view kLogTarget = "zepclient::register";
inline constexpr std::uint16_t kChannelPort = 2560;
inline constexpr std::chrono::seconds kPortCheckLimit{10};
// The variable in which `vortad register` takes the API key when no --api-key is given.
inline constexpr std::string_view kApiKeyVariable = "VORTA_API_KEY";

// What the service dialog gives the registration.
struct Settings {
    std::string server_address;
    std::string account_domain;
    model::AuthType auth_type = model::AuthType::SessionUser;
    std::optional<std::string> api_key;
    bool local_storage = false;
    bool use_system_certificate = false;
    std::optional<std::string> certificate_subject;
};

// Where the service lives.
struct ServicePaths {
    std::filesystem::path data_location;  // "/Library/vortad"
    std::filesystem::path program;        // vortad
    std::filesystem::path config_file() const { return data_location / "vortad.conf"; }
    std::filesystem::path keystore() const { return data_location / "identity.p12"; }
    std::filesystem::path client_config() const { return data_location / "client_config.json"; }
};

// Why the dialog's values cannot go to the service program, or nothing when they can.
std::optional<std::string> settings_error(const Settings& settings);

// The arguments of the service program's `register` command, and the variables of its environment.
std::vector<std::string> register_arguments(const Settings& settings, const ServicePaths& paths);
commons::spawn::Environment register_environment(const Settings& settings);

// Sets "auth_type" in the JSON object of the file (made when missing; pretty-printed with two spaces),
// keeping its other members; a file that holds another JSON value stays as it is.
commons::Result<void, RegisterError> write_client_config(const std::filesystem::path& path, model::AuthType auth_type);

// What the registration runs, replaceable in tests.
struct Steps {
    // The account check (zepapi::get_account_info).
    std::function<boost::asio::awaitable<commons::Result<void, zepapi::ConnectorError>>(const Settings&)> check_account;
    // A TCP connection to the host's port within the limit.
    std::function<boost::asio::awaitable<commons::Result<void, RegisterError>>(std::string host, std::uint16_t port,
                                                                               std::chrono::steady_clock::duration)>
        check_port;
    // The service program with its arguments and variables; false when it failed to start or ended other
    // than with 0.
    std::function<boost::asio::awaitable<bool>(std::filesystem::path, std::vector<std::string>,
                                               commons::spawn::Environment)>
        run_service_program;
    // launchctl unload (true) or load (false) of the service's job; false when it failed.
    std::function<boost::asio::awaitable<bool>(bool unload)> launchctl;

    static Steps real();
};

// Runs the registration, reporting each step to `ui`.
boost::asio::awaitable<commons::Result<void, RegisterError>> register_service(Settings settings, ServicePaths paths,
                                                                              std::shared_ptr<ui::Ui> ui,
                                                                              Steps steps = Steps::real());

// The debug line's text: "Ok(())" or "Err(<debug form>)".
std::string result_text(const commons::Result<void, RegisterError>& result);

}  // namespace zepclient::register_
