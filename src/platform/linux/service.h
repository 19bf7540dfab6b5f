// The service's launchd job.
//
// On macOS, `vortad install` writes a launchd job description into /Library/LaunchDaemons and the
// installer loads it with launchctl; launchd then starts the service at once and at every boot. Linux has
// no launchd. The job file is written all the same, byte for byte, into the job directory: the build setting
// VORTA_LAUNCH_DAEMONS_DIR (default "/Library/LaunchDaemons"), which the environment variable of the same
// name overrides. launchctl is a program of ours installed next to vortad (see launchctl/launchctl.h): where
// systemd runs the machine it makes a loaded job a systemd unit, which starts at once and at every boot;
// elsewhere it starts the job's program itself, once per load. Either way unload stops it again.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "commons/result.h"

namespace platform::linux::service {

inline constexpr std::string_view kBundleId = "com.tarvel";
inline constexpr std::string_view kServiceName = "vortad";

// "com.tarvel.vortad"
std::string job_label();

// VORTA_LAUNCH_DAEMONS_DIR from the environment when set and not empty, else the build's setting.
std::filesystem::path job_directory();

// The job directory joined with the label and ".plist".
std::filesystem::path job_file();

struct JobValues {
    std::string program;  // the service program's path
    std::string config;   // the configuration file's path
    std::string user;     // the user the job runs as
};

// The job description: the fixed property-list template with the values inserted as XML character data
// ("&", "<" and ">" escaped). Placeholders are replaced in the template only, never inside inserted values.
std::string job_file_text(const JobValues& values);

// The running program's file as the system reports it (the kernel's /proc/self/exe link).
commons::Result<std::filesystem::path, std::error_code> program_path();

// The launchctl to run for a program: ours, installed beside it ("launchctl" in the program's directory),
// when that file is there and executable; else the name "launchctl", which the runner looks up on PATH.
std::filesystem::path launchctl_beside(const std::filesystem::path& program);

// Why a job that runs the program as root at every start would be unsafe: the program file or its
// directory can be changed by a user other than root (not owned by root, or writable by group or others).
// Nothing when it is safe; the reason's text otherwise.
std::optional<std::string> unsafe_program(const std::filesystem::path& program);

}  // namespace platform::linux::service
