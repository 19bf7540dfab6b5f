// The remote control: a command of the command line ("--kill" …) handed to the app that runs for the
// console user, by one frame on its socket. The process then ends; it takes no lock and reads no
// configuration or session.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "zepclient/platform/console.h"
#include "zepipc/model/message.h"

namespace zepclient::app {

inline constexpr std::string_view kRemoteLogTarget = "zepclient";

// Sends the message to "<directory>/zepclient-<console uid>.local", to a listener that runs as the console
// user (the running app), within 10 s. Without a console user nothing happens; a failure is logged at error
// level with the IpcError's text (target zepclient). Never fails.
void run_remote_control(zepipc::model::IpcMessage message,
                        const std::function<platform::ConsoleUidResult()>& console_uid,
                        const std::string& socket_directory);

}  // namespace zepclient::app
