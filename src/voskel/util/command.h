// The external programs of rendering: finding Ghostscript and running a command to completion.
//
//     VORTA_TRY_ASSIGN(auto gs, util::find_ghostscript());          // the program to run, or why none
//     VORTA_TRY(util::run_command(gs, {"-q", "-dBATCH", ...}));    // "Command error: exit status: 1: ..."
//
// The service runs as root and hands Ghostscript documents from any user, so the program is taken only
// from where a user cannot put one: next to the service program (in its directory, or in gs/bin below
// it), else from the fixed directories /usr/local/bin, /usr/bin and /bin, and in either place only when
// the program and every directory above it belong to root (or to the service's own user) and nobody else
// may write them. Never from the working directory and never through the caller's search path.
//
// A document can make Ghostscript run for ever ("{} loop"): every command runs under the process's
// command limits, a time limit at which its process group is ended, and resource limits it starts with.
//
// Both block until the child has ended: call them from a blocking worker. Log target voskel::util.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commons/result.h"
#include "commons/spawn/spawn.h"
#include "voskel/options/render_error.h"

namespace voskel::util {

inline constexpr std::string_view kLogTarget = "voskel::util";

// The directories searched after the service program's own, in order.
std::span<const std::filesystem::path> trusted_program_dirs();

// Ghostscript for this process: next to the running program, else in the trusted directories.
commons::Result<std::filesystem::path, IoError> find_ghostscript();

// The same search from a given program directory (none when it cannot be told) over given directories:
// `program_dir`/gs, then `program_dir`/gs/bin/gs (each only when it is a regular file), then gs in each
// of `trusted_dirs` that is a regular file, executable, owned by root and writable by nobody else, as is
// every directory above it. None found: the I/O error "Ghostscript not found".
commons::Result<std::filesystem::path, IoError> find_ghostscript(
    const std::optional<std::filesystem::path>& program_dir, std::span<const std::filesystem::path> trusted_dirs);

// Whether a file and every directory above it (after resolving links) belong to root, or to the user
// `also_trusted` when given, and may be written by their owner alone.
bool is_root_owned_path(const std::filesystem::path& file, std::optional<uid_t> also_trusted = std::nullopt);

// What every command of rendering runs under.
struct CommandLimits {
    std::chrono::milliseconds time_limit{std::chrono::minutes(10)};
    commons::spawn::ResourceLimits resources = no_core_files();

    // No core file holds a document.
    static commons::spawn::ResourceLimits no_core_files() {
        commons::spawn::ResourceLimits limits;
        limits.core_size = 0;
        return limits;
    }
};

// The limits of this process's commands, the defaults until set: the render child sets its job's.
CommandLimits command_limits();
void set_command_limits(const CommandLimits& limits);

// Runs the program with the arguments (no shell) under the command limits, capturing both output streams,
// and waits for it. Logs "Executing <program>: [args]" (debug); a program that cannot be started fails
// with the system's error; one that exits with another status than success fails with the I/O error
// "Command error: " + the status + ": " + its standard error (invalid UTF-8 replaced), one stopped at the
// time limit with "Command error: time limit of <n> s reached", each also logged at error level; success
// logs "Process exited with success code" (debug).
commons::Result<void, IoError> run_command(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace voskel::util
