// The two commands of our launchctl, on either road.
//
// Where systemd runs the machine (sd_booted), a loaded job is a systemd unit (unit.h): `load` writes
// "<unit directory>/<Label>.service", then enables and starts it (`systemctl enable --now`), so that it runs
// now and at every boot; `unload` stops and disables it (`systemctl disable --now`) and removes the file.
// A unit file there that does not begin with our marker is not ours: load does not replace it, unload does
// not remove it. Elsewhere (a container, CI) the supervisor of launchctl's own program runs the job, once
// per load, as before.
//
// Host is what the commands ask of the machine, so that the choice of road and the systemd road can be
// tested without systemd:
//
//     RealHost host;                        // launchctl/main.cpp: sd_booted, systemctl, the supervisor
//     auto loaded = load(path, host);       // Result<void, std::string>: the error text after "launchctl: "
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "commons/result.h"
#include "platform/linux/launchctl/job.h"

namespace platform::linux::launchctl {

using Outcome = commons::Result<void, std::string>;

// Where the units of loaded jobs are written: the administrator's, which outlive a reboot.
inline constexpr std::string_view kUnitDirectory = "/etc/systemd/system";

class Host {
public:
    virtual ~Host() = default;
    // systemd runs the machine.
    virtual bool systemd_booted() = 0;
    // Runs systemctl with the arguments; its standard error text when it fails.
    virtual Outcome systemctl(const std::vector<std::string>& args) = 0;
    // kUnitDirectory, for the real machine.
    virtual std::filesystem::path unit_directory() = 0;
    // The road without systemd: starts the job's program, or stops the process of a loaded job.
    virtual Outcome supervise(const Job& job) = 0;
    virtual Outcome unsupervise(const Job& job) = 0;
};

// The file's bytes, or the errno of the failure.
commons::Result<std::string, int> read_file(const std::filesystem::path& path);

// The job a job file describes, or what makes it unreadable (the path first).
commons::Result<Job, std::string> read_job(const std::filesystem::path& path);

// Loads the job: only one that runs at load (RunAtLoad), under a user that exists and, unless launchctl
// runs as root, is its own.
Outcome load(const std::filesystem::path& path, Host& host);

// Unloads a loaded job: "Could not find specified service" when it is not.
Outcome unload(const std::filesystem::path& path, Host& host);

}  // namespace platform::linux::launchctl
