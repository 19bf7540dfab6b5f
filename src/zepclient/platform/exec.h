// The external programs the app runs (launchctl and the service program during the service setup).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commons/result.h"
#include "zepclient/platform/app_error.h"

namespace zepclient::platform {

// commons::spawn::exec: the program's standard output, or an IoError (the tool's standard error text, its
// exit status text, or the system's error when it cannot start). Blocks the calling thread.
commons::Result<std::string, AppError> exec_command(std::string_view program, const std::vector<std::string>& args);

// The same on the run time's pool for blocking work.
boost::asio::awaitable<commons::Result<std::string, AppError>> exec_command_async(std::string program,
                                                                                  std::vector<std::string> args);

}  // namespace zepclient::platform
