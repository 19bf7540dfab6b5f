#include "clientapp/program/run.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <limits>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "clientapp/core/enc_value.h"
#include "clientapp/core/init.h"
#include "clientapp/program/application.h"
#include "clientapp/program/render_account.h"
#include "commons/log.h"
#include "commons/logging/logging.h"
#include "runtime/system.h"

namespace zepmorvik::executor {
namespace {
namespace fs = std::filesystem;
using config::ConfigError;
using config::CoreConfiguration;
using config::ZepConfig;

// Longer than any text form of a UUID: more than this is not one.
constexpr std::size_t kMaxUuidFileSize = 64;

commons::Result<CoreConfiguration, CommandError> load_or_create(const fs::path& path) {
    auto loaded = ZepConfig::load(path);
    if (!loaded) {
        const ConfigError& error = loaded.error();
        if (error.kind != ConfigError::Kind::NotFound) {
            // Replacing it with the defaults would lose the server, the API key and the identity it names.
            print_error(error.message);
            return commons::Err{CommandError::io_error(error.code)};
        }
        LOG_DEBUG("Creating default configuration");
        ZepConfig defaults{CoreConfiguration::defaults()};
        if (auto saved = defaults.save(path); !saved) {
            // Said here, since in service mode the entry reports no command error.
            print_error(saved.error().message);
            return commons::Err{CommandError::io_error(saved.error().code)};
        }
        loaded = std::move(defaults);
    }
    ZepConfig& file = *loaded;
    const std::string& password = file.core.keystore_password;
    if (!password.empty() && !password.starts_with(model::kEncPrefix)) {
        file.core.keystore_password = model::encode_enc_value(password);
        (void)file.save(path);  // the next run tries again: the file still holds the plain value
    }
    return std::move(file.core);
}

void apply_options(const cli::RunCmd& cmd, CoreConfiguration& c) {
    if (cmd.uuid) c.uuid = *cmd.uuid;
    if (cmd.address) c.primary_address = *cmd.address;
    if (cmd.port) c.primary_port = *cmd.port;
    if (cmd.data_location) {
        c.data_location = *cmd.data_location;
    } else if (c.data_location.empty()) {
        c.data_location = config::default_data_location();
    }
    if (cmd.operation_mode) c.operation_mode = *cmd.operation_mode;
    if (cmd.keystore) {
        c.keystore = *cmd.keystore;
        c.keystore_password = cmd.password.value_or(std::string(config::kDefaultKeystorePassword));
    }
    if (cmd.alias) c.identity_alias = *cmd.alias;
    c.web_port = cmd.web_port;
    c.ipc_path = cmd.ipc_path;
    c.injector = cmd.injector;
}

std::optional<commons::Uuid> registered_uuid(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string text(kMaxUuidFileSize + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (!in.eof()) return std::nullopt;  // unreadable, or too long to be a UUID
    return commons::Uuid::parse(text);
}

}  // namespace

void check_client_uuid(const CoreConfiguration& c) {
    const fs::path file = config::registered_uuid_path(c.data_location);
    const auto registered = registered_uuid(file);
    if (!registered || c.operation_mode != config::OperationMode::Channel) return;
    const auto current = remoting::client_uuid(c);
    if (current == *registered) return;
    LOG_WARN("UUID has been changed, registered: {}, new: {}, forcing client re-registration", *registered, current);
    std::error_code ignored;
    fs::remove(file, ignored);
}

commons::Result<CoreConfiguration, CommandError> run_configuration(const cli::RunCmd& cmd) {
    CoreConfiguration c;
    if (cmd.config_file) {
        VORTA_TRY_ASSIGN(c, load_or_create(*cmd.config_file));
    } else {
        c = CoreConfiguration::defaults();
    }
    apply_options(cmd, c);
    return c;
}

std::uint64_t raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    const rlim_t before = limit.rlim_cur;
    if (limit.rlim_cur != limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        // An unlimited hard limit can be more than the kernel gives one process: then the soft one stays.
        if (::setrlimit(RLIMIT_NOFILE, &limit) == 0) {
            LOG_DEBUG("Open descriptor limit raised from {} to {}", before, limit.rlim_cur);
        } else {
            limit.rlim_cur = before;
        }
    }
    return limit.rlim_cur == RLIM_INFINITY ? std::numeric_limits<std::uint64_t>::max() : limit.rlim_cur;
}

commons::Result<void, CommandError> check_render_user(const CoreConfiguration& c, const std::optional<fs::path>& file) {
    if (::geteuid() != 0) return {};
    // An installation made before the render account existed gets it here, as register and install make it.
    if (auto made = render_account::provide(c); !made) {
        print_error(made.error());
        return commons::Err{CommandError::operation_failed()};
    }
    const auto refused = render_account::refusal(c, file);
    if (!refused) return {};
    print_error(*refused);
    return commons::Err{CommandError::operation_failed()};
}

commons::Result<void, CommandError> prepare_data_location(const CoreConfiguration& c) {
    std::error_code error = init::create_data_dir(c.data_location, ::geteuid() == 0);
    if (!error && ::faccessat(AT_FDCWD, c.data_location.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        error = {errno, std::system_category()};
    if (!error) return {};
    print_error(fmt::format("cannot use the data location {}: {}", c.data_location.native(), error.message()));
    return commons::Err{CommandError::io_error(error)};
}

commons::Result<std::optional<commons::FileLock>, CommandError> lock_data_location(const CoreConfiguration& c) {
    // The lock file needs its directory; the logging set-up would make it a moment later anyway.
    (void)init::create_data_dir(c.data_location, ::geteuid() == 0);
    const fs::path path = c.data_location / kLockFileName;
    auto lock = commons::FileLock::acquire(path, fmt::format("process {}", ::getpid()));
    if (lock) return std::optional<commons::FileLock>(std::move(*lock));
    const auto& error = lock.error();
    if (!error.held()) {
        // A data location that holds no file at all is said by the start-up; this one only cannot be guarded.
        LOG_WARN("Cannot lock the data location with {}: {}; a second service on it would not be noticed",
                 path.native(), error.code.message());
        return std::optional<commons::FileLock>();
    }
    print_error(fmt::format("another vortad runs on the data location {} ({}); this one does not start",
                            c.data_location.native(), error.holder.empty() ? "process unknown" : error.holder));
    return commons::Err{CommandError::operation_failed()};
}

boost::asio::awaitable<void> stop_actor(
    std::optional<runtime::Addr<morvik::actor::dispatcher::Dispatcher>> dispatcher) {
    if (!dispatcher) co_return;
    auto stopping = dispatcher->send(morvik::actor::dispatcher::ShutdownRequest{});
    (void)co_await std::move(stopping);
}

commons::Result<void, CommandError> RunCommand::execute() {
    // Until the start-up has set up logging, records are kept for it rather than lost.
    commons::logging::hold_early_records();
    (void)raise_descriptor_limit();
    VORTA_TRY_ASSIGN(auto configuration, run_configuration(cmd_));
    VORTA_TRY(check_render_user(configuration, cmd_.config_file));
    VORTA_TRY(prepare_data_location(configuration));
    // Held until the system has stopped: two services on one data location would write the same files.
    VORTA_TRY_ASSIGN(const auto data_lock, lock_data_location(configuration));
    check_client_uuid(configuration);
    auto shared = std::make_shared<const CoreConfiguration>(std::move(configuration));
    std::optional<StopReceiver> stop_receiver = std::move(cmd_.stop_receiver);
    cmd_.stop_receiver.reset();
    int code = 0;
    {
        runtime::System system;
        system.arbiter().spawn(application::run(std::move(shared), std::move(stop_receiver)));
        code = system.run();
        system_exit_code_ = code;
        // With the system's tasks gone (those that took the threads' events), and before the last record, so
        // that "System stopped" is the run's last word.
        application::stop_platform_threads();
        using application::kLogTarget;
        LOG_INFO("<<< System stopped");
        if (code != 0) LOG_INFO("Non-zero exit code: {}", code);
    }
    // A service that could not serve (its web listener failed) must not look to its manager as if it ran.
    if (code != 0) return commons::Err{CommandError::operation_failed()};
    return {};
}

}  // namespace zepmorvik::executor
