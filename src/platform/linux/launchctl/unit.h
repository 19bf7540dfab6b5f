// A launchd job as a systemd unit, for a machine that systemd runs.
//
// launchd starts a loaded daemon at once and at every boot, under its UserName, and sends SIGTERM to it
// on unload, SIGKILL once its ExitTimeOut has passed; it starts it again only when the job asks so
// (KeepAlive), and the jobs we load do not. The unit says the same to systemd:
//
//   Label               the unit's name: "<Label>.service"
//   Program and         ExecStart=, each word quoted; "@" before the program when ProgramArguments names
//   ProgramArguments    another first argument
//   UserName            User= (systemd gives the user all its groups, as InitGroups true does)
//   RunAtLoad           [Install] WantedBy=multi-user.target: enabled, it starts at every boot
//   ExitTimeOut         TimeoutStopSec=, SIGTERM to the job's process alone (KillMode=mixed), then SIGKILL
//   (no KeepAlive)      Restart=no
//   output              StandardOutput= and StandardError= journal
//
// What systemd cannot do as launchd would is refused with the reason rather than changed: a label that
// names no unit, a program path systemd does not take, a user name it does not take, InitGroups false.
//
//     auto name = unit_name(job);     // "com.tarvel.vortad.service"
//     auto text = unit_text(job);     // the unit file's text
#pragma once

#include <string>
#include <string_view>

#include "commons/result.h"
#include "platform/linux/launchctl/job.h"

namespace platform::linux::launchctl {

// The first line of every unit we write: unload removes only a unit file that begins with it.
inline constexpr std::string_view kUnitMarker = "# Written by launchctl from the launchd job ";

// "<Label>.service", or why the label names no unit: only ASCII letters, digits, ":", "_", "." and "-", not
// "." or "-" first, at most 255 characters with the suffix.
commons::Result<std::string, std::string> unit_name(const Job& job);

// The unit file's text, or why the job cannot run under systemd as its file asks.
commons::Result<std::string, std::string> unit_text(const Job& job);

}  // namespace platform::linux::launchctl
