// The app's command line. The app has no subcommands and no help: it scans its whole argument list (the
// program path included) for a few options at fixed points of its start, and ignores every other argument
// without a message. The option engine of the service (commons/cli/options.h) does not apply: its rules
// (each option at most once, values after the option, usage errors) are not the app's.
//
//   "--log=<level>"      the first argument with that prefix; its value names the level, any case
//   "--login", "--logout", "--kill", "--delete-printers"
//                        remote-control commands: the first one in argument order is sent to the app that
//                        runs for the console user, then the process ends
//   "--locale=<tag>"     the first argument with that prefix; the language when ZEPCLIENT_LOCALE is unset
//   "--service"          the process is the service-setup copy (it must run as root)
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "commons/log.h"
#include "zepipc/model/message.h"

namespace zepclient::cli {

inline constexpr std::string_view kLogTarget = "zepclient";

// The rest of the first argument that begins with "--log=" (possibly empty); none without one.
std::optional<std::string> log_option(std::span<const std::string> args);

// The level a "--log=" value names ("OFF" … "TRACE" in any ASCII case); none for any other value.
std::optional<commons::log::Level> parse_level(std::string_view value);

// The first remote-control command in argument order: an argument "--" + "login", "logout", "kill" or
// "delete-printers", compared exactly. The unit messages Login, Logout, Kill and DeletePrinters.
std::optional<zepipc::model::IpcMessage> command_message(std::span<const std::string> args);

// The rest of the first argument that begins with "--locale=".
std::optional<std::string> locale_option(std::span<const std::string> args);

// An argument equals "--service".
bool service_option(std::span<const std::string> args);

}  // namespace zepclient::cli
