#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "clientapp/core/config.h"
#include "clientapp/core/init.h"
#include "clientapp/core/registration.h"
#include "clientapp/core/utf8.h"
#include "clientapp/program/command.h"
#include "clientapp/program/render_account.h"
#include "clientapp/program/session_keys.h"
#include "commons/log.h"
#include "commons/logging/logging.h"
#include "platform/host_name.h"
#include "runtime/system.h"

namespace zepmorvik::executor {
namespace {
namespace asio = boost::asio;
using config::ConfigError;
using config::CoreConfiguration;

// A one-shot command: records go to the console on a terminal, as the service's do, and otherwise keep the
// front end's standard-error fallback, so that a caller that reads standard error learns why registration
// failed. Neither writes into the data directory.
void set_up_logging(const CoreConfiguration& c) {
    if (!commons::logging::attached_to_terminal()) return;
    (void)commons::logging::init({
        .program = std::string(cli::kProgramName),
        .logs_dir = {},
        .config_file = {},  // the logging configuration file is the running service's
        .level_variable = std::string(commons::logging::kLevelVariable),
        .configured_level = c.log_level,
        .modules = commons::logging::service_modules(),
        .file = false,
    });
}

void print_line(std::FILE* stream, const std::string& text) {
    (void)std::fwrite(text.data(), 1, text.size(), stream);
    (void)std::fputc('\n', stream);
    (void)std::fflush(stream);
}

// The service reads the saved paths in another working directory (launchd's is "/"): they are saved absolute.
std::filesystem::path made_absolute(const std::filesystem::path& path) {
    std::error_code ec;
    auto made = std::filesystem::absolute(path, ec);
    return ec ? path : made;  // without a working directory there is nothing to resolve against
}

// --api-key, else the variable; the variable goes once read, so that nothing started later inherits it.
commons::Result<std::optional<std::string>, std::string> api_key_of(const cli::RegisterCmd& cmd) {
    const std::string name(cli::kApiKeyVariable);
    const char* given = std::getenv(name.c_str());
    std::optional<std::string> variable;
    if (given != nullptr && *given != '\0') variable = given;
    ::unsetenv(name.c_str());
    if (cmd.api_key) return cmd.api_key;
    if (variable && !utf8::is_valid(*variable)) return commons::Err{fmt::format("{} is not UTF-8 text", name)};
    return variable;
}

void apply_options(const cli::RegisterCmd& cmd, CoreConfiguration& c) {
    if (cmd.api_key) c.api_key = *cmd.api_key;
    if (cmd.data_location) c.data_location = made_absolute(*cmd.data_location);
    if (cmd.account_domain) c.account_domain = *cmd.account_domain;
    if (cmd.address) c.primary_address = *cmd.address;
    if (cmd.operation_mode) c.operation_mode = *cmd.operation_mode;
    if (cmd.alias) c.identity_alias = *cmd.alias;
    if (cmd.keystore) c.keystore = made_absolute(*cmd.keystore);
    if (cmd.password) c.keystore_password = *cmd.password;  // the run command protects it
    if (c.primary_address.empty()) c.primary_address = c.account_domain;
    if (cmd.port_type) c.port_type = *cmd.port_type;
    c.accept_invalid_certs = cmd.accept_invalid_certs;
}

asio::awaitable<void> register_and_stop(std::shared_ptr<const CoreConfiguration> config, std::string host_name,
                                        std::shared_ptr<std::optional<std::string>> failure) {
    try {
        init::initialize_core(std::move(config));
        auto registering = init::register_client(std::move(host_name), std::nullopt);
        auto registered = co_await std::move(registering);
        if (!registered) *failure = std::move(registered).error().text;
    } catch (const std::exception& e) {
        *failure = e.what();
    }
    runtime::System::current().stop(0);
}

// Registers on an actor system of the command's own and waits for the end; the error text when it failed.
std::optional<std::string> register_now(const CoreConfiguration& c, const std::optional<std::string>& host_name) {
    auto failure = std::make_shared<std::optional<std::string>>();
    runtime::System system;
    system.arbiter().spawn(register_and_stop(std::make_shared<const CoreConfiguration>(c),
                                             host_name.value_or(platform::host_name()), failure));
    (void)system.run();
    return *failure;
}

}  // namespace

commons::Result<void, CommandError> RegisterCommand::execute() {
    CoreConfiguration c;
    if (cmd_.config_file) {
        auto loaded = config::ZepConfig::load(*cmd_.config_file);
        if (loaded) {
            c = std::move(loaded->core);
        } else if (loaded.error().kind == ConfigError::Kind::NotFound) {
            c = CoreConfiguration::defaults();  // written at the end
        } else {
            // Writing the defaults over it would lose what it holds.
            print_error(loaded.error().message);
            return commons::Err{CommandError::io_error(loaded.error().code)};
        }
    } else {
        c = CoreConfiguration::defaults();
    }
    set_up_logging(c);
    const bool loaded_without_address = c.primary_address.empty();

    c.install_id = commons::Uuid::new_v4();
    if (cmd_.uuid && *cmd_.uuid == "machine") {
        c.uuid.reset();
    } else if (cmd_.uuid) {
        const auto parsed = commons::Uuid::parse(*cmd_.uuid);
        if (!parsed) {
            print_line(stderr, fmt::format("Invalid UUID!: '{}' is not 32 hexadecimal digits, with or without the "
                                           "hyphens of the 8-4-4-4-12 form",
                                           *cmd_.uuid));
            return commons::Err{CommandError::operation_failed()};
        }
        c.uuid = *parsed;
    } else if (loaded_without_address) {
        c.uuid = commons::Uuid::new_v4();
    }
    auto api_key = api_key_of(cmd_);
    if (!api_key) {
        print_error(api_key.error());
        return commons::Err{CommandError::operation_failed()};
    }
    apply_options(cmd_, c);
    if (*api_key) c.api_key = std::move(**api_key);

    // The account the service renders as, made when a root service would lack it: before anything is
    // contacted or written, so that a system that cannot have it keeps no half-made registration.
    if (auto made = render_account::provide(c); !made) {
        print_error(made.error());
        return commons::Err{CommandError::operation_failed()};
    }

    // The session key pair goes with the configuration file, which names its public half. A broken pair
    // stops the command before anything is contacted or written.
    std::optional<session_keys::PendingPair> new_pair;
    if (cmd_.new_session_keys && !cmd_.config_file) {
        print_error("--new-session-keys needs --config: the configuration file holds the public half");
        return commons::Err{CommandError::operation_failed()};
    }
    if (cmd_.config_file) {
        auto prepared = session_keys::prepare(c, cmd_.new_session_keys);
        if (!prepared) {
            print_error(prepared.error());
            return commons::Err{CommandError::operation_failed()};
        }
        new_pair = std::move(*prepared);
        if (new_pair) c.session_verifying_key = new_pair->public_hex();
    }

    const std::string client_line =
        fmt::format("Client UUID: {}", c.uuid ? fmt::format("Some({})", *c.uuid) : std::string("None"));
    LOG_DEBUG("{}", client_line);
    print_line(stdout, client_line);

    std::optional<std::string> failure;
    if (c.operation_mode == config::OperationMode::Api) {
        LOG_DEBUG("Ignoring registration for API operation mode");
    } else if (cmd_.offline) {
        LOG_DEBUG("Ignoring registration for offline mode");
    } else {
        failure = register_now(c, cmd_.host_name);
        if (failure) LOG_ERROR("{}", *failure);
    }

    if (cmd_.config_file) {
        if (auto saved = config::ZepConfig{c}.save(*cmd_.config_file); !saved) {
            LOG_ERROR("{}", saved.error().message);
            print_error(saved.error().message);
            // A configuration that was not written is a failure of the command, also when the registration
            // succeeded: the next run would not find the identifier it was registered under.
            if (!failure) return commons::Err{CommandError::io_error(saved.error().code)};
        } else if (new_pair) {
            if (auto committed = new_pair->commit(); !committed) {
                LOG_ERROR("{}", committed.error());
                print_error(committed.error());
                return commons::Err{CommandError::operation_failed()};
            }
        }
    }
    if (failure) return commons::Err{CommandError::operation_failed()};
    return {};
}

}  // namespace zepmorvik::executor
