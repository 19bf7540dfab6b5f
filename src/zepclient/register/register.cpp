/*
 * Runs a service registration from the account check to the started service. register_service goes
 * through its stages strictly in order and ends at the first required one that fails, with an
 * error kind that tells which it was. What it does to the outside world, apart from writing the
 * client configuration, goes through the functions in Steps, and Steps::real supplies those
 * defined here. The helpers report failures as values, so the stages need no exception handling of
 * their own.
 */
#include "zepclient/register/register.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <variant>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "commons/log.h"
#include "commons/server_address.h"
#include "runtime/clock.h"
#include "runtime/task.h"
#include "zepapi/api.h"
#include "zepclient/locale/locale.h"
#include "zepclient/platform/exec.h"
#include "zepclient/platform/linux/service_setup.h"

namespace zepclient::register_ {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using commons::Err;
using tcp = asio::ip::tcp;

// No cause is set, so deepest_text shows this very text.
RegisterError io_error(std::string text) {
    return RegisterError::io(IoFailure{std::move(text), std::nullopt});
}

// The default argument reads errno at the moment of the call, so no other system call may come
// between the failure and this one.
RegisterError os_error(int error = errno) {
    return io_error(std::error_code(error, std::generic_category()).message());
}

// The settings are held by reference across the suspension, so the caller must keep them alive
// until the result is there; register_service does so in its own coroutine frame.
asio::awaitable<commons::Result<void, zepapi::ConnectorError>> check_account_rest(const Settings& settings) {
    auto connector =
        zepapi::set_account_domain(zepapi::connector_for_host(settings.server_address), settings.account_domain);
    // Without a key of the dialog's the connector sends the default one.
    if (settings.api_key) connector = zepapi::set_api_key(std::move(connector), *settings.api_key);
    auto asking = zepapi::get_account_info(std::move(connector), settings.account_domain);
    auto account = co_await std::move(asking);
    if (!account) co_return Err{std::move(account).error()};
    co_return commons::Result<void, zepapi::ConnectorError>{};
}

// Connects to each address in turn until one takes the connection; the last error otherwise.
asio::awaitable<commons::Result<void, RegisterError>> connect_any(tcp::resolver::results_type addresses) {
    // This value is returned only for an empty list; otherwise the last failed attempt has
    // replaced it.
    boost::system::error_code last = asio::error::host_not_found;
    for (const auto& entry : addresses) {
        // Each attempt gets a fresh socket, as one that failed to connect is not reliably usable
        // again. The socket closes at the end of its scope, even after success: only reachability
        // is tested.
        tcp::socket socket(co_await asio::this_coro::executor);
        auto connecting = socket.async_connect(entry.endpoint(), asio::as_tuple(asio::use_awaitable));
        auto [error] = co_await std::move(connecting);
        if (!error) co_return commons::Result<void, RegisterError>{};
        last = error;
    }
    co_return Err{io_error(last.message())};
}

asio::awaitable<commons::Result<void, RegisterError>> check_port_tcp(std::string host, std::uint16_t port,
                                                                     std::chrono::steady_clock::duration limit) {
    using namespace asio::experimental::awaitable_operators;
    const auto executor = co_await asio::this_coro::executor;
    tcp::resolver resolver(executor);
    auto resolving = resolver.async_resolve(host, std::to_string(port), asio::as_tuple(asio::use_awaitable));
    auto [error, addresses] = co_await std::move(resolving);
    if (error) co_return Err{io_error(error.message())};
    if (addresses.empty()) co_return Err{io_error(locale::text("error-address-resolution"))};
    // The clock starts after name resolution, so the limit covers the connection attempts alone,
    // all addresses together and not each one.
    runtime::Timer deadline(executor);
    deadline.expires_after(limit);
    // The first side to finish cancels the other. Index 0 holds the result of connect_any, which
    // may itself be an error: a quick refusal is reported as such and does not wait for the
    // deadline. Index 1 means that the time ran out.
    auto racing = connect_any(std::move(addresses)) || deadline.wait();
    auto outcome = co_await std::move(racing);
    if (outcome.index() == 1) co_return Err{RegisterError::timeout()};
    co_return std::move(std::get<0>(outcome));
}

// The reason for a failure is dropped here; register_service puts the error kind of the current
// stage in its place.
asio::awaitable<bool> run_program(fs::path program, std::vector<std::string> args,
                                  commons::spawn::Environment environment) {
    auto running = platform::exec_command_async(program.string(), std::move(args), std::move(environment));
    const auto done = co_await std::move(running);
    co_return done.has_value();
}

asio::awaitable<bool> run_launchctl(bool unload) {
    // The launchctl call blocks, so it runs apart from the coroutine's thread, which stays free
    // for other work.
    auto running = runtime::spawn_blocking([unload] { return platform::linux::launchctl(unload).has_value(); });
    const auto done = co_await std::move(running).join();
    // Both must hold: the blocking task delivered a result, and that result is true.
    co_return done&&* done;
}

// The file's text replaced whole: a new file beside it, renamed over it.
commons::Result<void, RegisterError> replace_text(const fs::path& path, const std::string& text) {
    // The temporary file lies in the target's directory because rename replaces a file in one step
    // only within a file system. mkostemp overwrites the six X characters in place, hence the
    // modifiable string.
    std::string temporary = path.string() + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return Err{os_error()};
    // mkostemp creates the file readable by its owner alone; this opens it for reading to
    // everyone.
    bool ok = ::fchmod(fd, 0644) == 0;
    // A write may take only part of the text: if 4 of 10 bytes go through, the next round starts
    // at offset 4 with 6 left. An interrupted call is repeated without moving the offset.
    for (std::size_t written = 0; ok && written < text.size();) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) written += static_cast<std::size_t>(n);
    }
    // Saved before close, which can change errno.
    const int error = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) return Err{os_error()};
    // After a failed write the rename is not tried, so the old file keeps its content. The error
    // reported is then the saved one, otherwise the one from rename.
    if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0) {
        const int failed = ok ? errno : error;
        ::unlink(temporary.c_str());
        return Err{os_error(failed)};
    }
    return {};
}

}  // namespace

std::optional<std::string> settings_error(const Settings& settings) {
    if (auto error = commons::server_address_error(settings.server_address))
        return fmt::format("invalid server address: {}", *error);
    if (auto error = commons::server_address_error(settings.account_domain))
        return fmt::format("invalid account domain: {}", *error);
    return std::nullopt;
}

std::vector<std::string> register_arguments(const Settings& settings, const ServicePaths& paths) {
    std::vector<std::string> args{
        "register",
        "--account-domain=" + settings.account_domain,
        "--data-location=" + paths.data_location.string(),
        "--config=" + paths.config_file().string(),
        std::string("--operation-mode=") + (settings.local_storage ? "channel" : "api"),
    };
    // With the system's certificate, a missing subject simply leaves out --alias. Otherwise the
    // identity comes from the keystore file.
    if (settings.use_system_certificate) {
        if (settings.certificate_subject) args.push_back("--alias=" + *settings.certificate_subject);
    } else {
        args.emplace_back("--identity");
        args.push_back("--keystore=" + paths.keystore().string());
    }
    args.push_back("--address=" + settings.server_address);
    return args;
}

// The key travels in the environment and is absent from register_arguments, since command lines
// show up in process listings. Without a key nothing is added.
commons::spawn::Environment register_environment(const Settings& settings) {
    if (!settings.api_key) return {};
    return {{std::string(kApiKeyVariable), *settings.api_key}};
}

commons::Result<void, RegisterError> write_client_config(const fs::path& path, model::AuthType auth_type) {
    // The ordered form keeps the existing keys in their places: {"b":1,"a":2} comes out with b, a
    // and then auth_type, while an auth_type already there is changed where it stands.
    nlohmann::ordered_json config = nlohmann::ordered_json::object();
    std::error_code missing;
    if (fs::exists(path, missing)) {
        std::ifstream file(path, std::ios::binary);
        std::ostringstream text;
        if (!file || !(text << file.rdbuf())) return Err{os_error(EIO)};
        try {
            config = nlohmann::ordered_json::parse(text.str());
        } catch (const nlohmann::json::exception& e) {
            return Err{RegisterError::json(e.what())};
        }
        // Valid JSON of another type, such as an array, is left untouched and counts as success;
        // indexing it by a key would throw.
        if (!config.is_object()) return {};
    }
    config["auth_type"] = static_cast<std::int32_t>(auth_type);
    return replace_text(path, config.dump(2));
}

Steps Steps::real() {
    // The functions are matched to the members of Steps by position, so their order here must
    // follow the declaration.
    return Steps{check_account_rest, check_port_tcp, run_program, run_launchctl};
}

asio::awaitable<commons::Result<void, RegisterError>> register_service(Settings settings, ServicePaths paths,
                                                                       std::shared_ptr<ui::Ui> ui, Steps steps) {
    ui->register_step(true, locale::text("info-checking-connectivity"));
    // Malformed addresses end the run before any request is sent or program started.
    if (auto invalid = settings_error(settings)) co_return Err{io_error(*invalid)};
    {
        auto checking = steps.check_account(settings);
        auto account = co_await std::move(checking);
        if (!account) co_return Err{RegisterError::connector(std::move(account).error())};
        LOG_DEBUG("Account domain OK: {}", settings.account_domain);
    }
    // Only local storage selects the "channel" operation mode in register_arguments, so only then
    // does the channel port have to be reachable.
    if (settings.local_storage) {
        auto checking = steps.check_port(settings.server_address, kChannelPort, kPortCheckLimit);
        auto port = co_await std::move(checking);
        if (!port) co_return Err{std::move(port).error()};
        LOG_DEBUG("Port check OK: {}", kChannelPort);
    }

    ui->register_step(true, locale::text("info-registering-pc-client"));
    {
        auto registering = steps.run_service_program(paths.program, register_arguments(settings, paths),
                                                     register_environment(settings));
        if (!co_await std::move(registering)) co_return Err{RegisterError::registration()};
    }
    // Written after the program has registered, so a refused registration leaves the client
    // configuration as it was.
    if (auto written = write_client_config(paths.client_config(), settings.auth_type); !written)
        co_return Err{std::move(written).error()};

    ui->register_step(true, locale::text("info-installing-service"));
    {
        // Clears away an earlier installation, unloading the service before it is uninstalled.
        // Both results are ignored, because on a first registration there may be nothing to
        // remove.
        auto unloading = steps.launchctl(true);
        (void)co_await std::move(unloading);
        auto uninstalling = steps.run_service_program(paths.program, {"uninstall"}, {});
        (void)co_await std::move(uninstalling);
        // The service is installed with the same configuration path that the register command was
        // given.
        auto installing =
            steps.run_service_program(paths.program, {"install", "--config=" + paths.config_file().string()}, {});
        if (!co_await std::move(installing)) co_return Err{RegisterError::service_install()};
    }

    ui->register_step(true, locale::text("info-starting-service"));
    {
        // False asks for loading, the reverse of the unload above. Unlike that one, its failure
        // ends the run.
        auto loading = steps.launchctl(false);
        if (!co_await std::move(loading)) co_return Err{RegisterError::startup_failed()};
    }
    ui->register_step(true, locale::text("info-registration-succeeded"));
    co_return commons::Result<void, RegisterError>{};
}

std::string result_text(const commons::Result<void, RegisterError>& result) {
    return result ? std::string("Ok(())") : fmt::format("Err({})", result.error().debug_text());
}

}  // namespace zepclient::register_
