// The job descriptions our launchctl reads: XML property lists (platform/plist/plist.h) of the shape
// `vortad install` writes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "commons/result.h"
#include "platform/plist/plist.h"

namespace platform::linux::launchctl {

// What launchctl needs of a job.
struct Job {
    std::string label;
    std::string program;                 // Program, else the first of ProgramArguments
    std::vector<std::string> arguments;  // ProgramArguments, else the program alone
    std::optional<std::string> user_name;
    bool init_groups = false;
    bool run_at_load = false;
    // Seconds between the stop request and the kill when the job is unloaded (launchd's default).
    std::int64_t exit_timeout = 20;
};

// The job a property list describes. The label names a file of launchctl's, so it may not hold "/" nor be
// "." or "..".
commons::Result<Job, std::string> job_from_plist(const plist::PlistValue& root);

}  // namespace platform::linux::launchctl
