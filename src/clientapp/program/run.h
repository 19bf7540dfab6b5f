// The run command: the configuration the service runs with, and the stop of the application dispatcher
// that comes before the stop of the actor system.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "clientapp/core/cli.h"
#include "clientapp/program/command.h"
#include "clientapp/core/config.h"
#include "commons/file_lock.h"
#include "commons/result.h"
#include "morvik/actor/dispatcher.h"
#include "runtime/actor.h"

namespace zepmorvik::executor {

// The configuration file (created with the defaults when it does not exist; a plain key-store password
// replaced there by its "ENC:" form), then the command-line values, which never reach the file. A file that
// exists but does not load stops the command with its error and is left as it is.
commons::Result<config::CoreConfiguration, CommandError> run_configuration(const cli::RunCmd& cmd);

// A service that runs as root renders every job as `render-user`: the default account is made first when the
// system lacks it (an installation from before it, as register and install make it); when the setting then
// names no account, root or the nobody account (render_account.h), the text that says so and how to mend it
// is said on standard error ("ERROR: render-user ...") and the run fails before anything starts. A service
// that is not root renders as itself and is not checked.
commons::Result<void, CommandError> check_render_user(const config::CoreConfiguration& config,
                                                      const std::optional<std::filesystem::path>& file);

// Makes the data location when it is missing. One that cannot be made, or that the service cannot write, is
// said on standard error ("ERROR: cannot use the data location <path>: <why>") and fails the run: the service
// could keep no document, cache or log file there.
commons::Result<void, CommandError> prepare_data_location(const config::CoreConfiguration& config);

// The lock file in the data location, which one running service holds.
inline constexpr std::string_view kLockFileName = "vortad.lock";

// Takes the data location's lock for the run. A running service holds it: then the error is said on standard
// error with the holder's process id, and the command fails. A lock that cannot be taken for another reason
// (a data location that cannot hold files) is logged and the run goes on without it.
commons::Result<std::optional<commons::FileLock>, CommandError> lock_data_location(
    const config::CoreConfiguration& config);

// The identifier check: in channel mode a "uuid" file that records another client identifier is deleted, so
// that the service registers again.
void check_client_uuid(const config::CoreConfiguration& config);

// Raises the soft limit of open descriptors to the hard one, so that the web server's connections (capped below
// it) leave room for everything else; the limit in force afterwards. Logged at debug level when it changed.
std::uint64_t raise_descriptor_limit();

// Sends the dispatcher its shutdown request and waits for the answer, however long the stop work takes; a
// stopped dispatcher or a dropped answer ends the wait too. Without a dispatcher it completes at once.
boost::asio::awaitable<void> stop_actor(std::optional<runtime::Addr<morvik::actor::dispatcher::Dispatcher>> dispatcher);

}  // namespace zepmorvik::executor
