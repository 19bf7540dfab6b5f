// The external programs the app runs (launchctl and the service program during the service setup).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commons/result.h"
#include "commons/spawn/spawn.h"
#include "zepclient/platform/app_error.h"

namespace zepclient::platform {

// commons::spawn::exec: the program's standard output, or an IoError (the tool's standard error text, its
// exit status text, or the system's error when it cannot start). Blocks the calling thread. `environment`
// adds variables to the child's (commons::spawn::Environment).
commons::Result<std::string, AppError> exec_command(std::string_view program, const std::vector<std::string>& args,
                                                    const commons::spawn::Environment& environment = {});

// The same on the run time's pool for blocking work.
boost::asio::awaitable<commons::Result<std::string, AppError>> exec_command_async(
    std::string program, std::vector<std::string> args, commons::spawn::Environment environment = {});

}  // namespace zepclient::platform
