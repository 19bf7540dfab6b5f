/*
 * Locates a Ghostscript executable and runs a given program with arguments under process-wide
 * limits, turning failures into IoError. The search tries the directory of the running executable
 * first, then a fixed list of system directories, and accepts a file only after checking owner and
 * write permissions along its whole path. Running is separate from searching: run_command takes
 * whatever path it is given and does not repeat those checks. The limits sit behind a mutex and
 * are copied at the start of each run.
 */
#include "voskel/util/command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <mutex>

#include "commons/log.h"
#include "commons/spawn/spawn.h"
#include "commons/utf8.h"
#include "wire/debug_text.h"

namespace voskel::util {
namespace {

constexpr std::string_view kProgram = "gs";
// What a command may write to its standard streams and be kept; Ghostscript says little.
constexpr std::size_t kOutputLimit = 1 << 20;

std::mutex limits_mutex;
CommandLimits limits;  // guarded by limits_mutex

// Follows symbolic links, so a link to a regular file counts; a missing path or a failed stat
// gives false.
bool is_plain_file(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::filesystem::path> program_dir() {
    std::error_code error;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !exe.has_parent_path()) return std::nullopt;
    return exe.parent_path();
}

std::string args_text(const std::vector<std::string>& args) {
    std::string out;
    wire::debug::StringSink sink(out);
    wire::debug::Formatter f(sink);
    auto list = f.debug_list();
    for (const auto& arg : args)
        list.entry().str(arg);
    list.finish();
    return out;
}

}  // namespace

std::span<const std::filesystem::path> trusted_program_dirs() {
    static const std::array<std::filesystem::path, 3> dirs = {"/usr/local/bin", "/usr/bin", "/bin"};
    return dirs;
}

// Resolves symbolic links first, then checks the file and each real directory above it:
// /usr/bin/gs leads to checks of gs, /usr/bin, /usr and /. One entry with another owner, or
// writable by group or others, rejects the path. With also_trusted empty, only root passes as
// owner, since a uid never equals an empty optional.
bool is_root_owned_path(const std::filesystem::path& file, std::optional<uid_t> also_trusted) {
    std::error_code error;
    auto path = std::filesystem::canonical(file, error);
    if (error) return false;
    while (true) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || (st.st_uid != 0 && st.st_uid != also_trusted) ||
            (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
            return false;
        // Tested after the checks above, so the root directory is itself checked before the walk
        // ends.
        if (path == path.root_path()) return true;
        path = path.parent_path();
    }
}

commons::Result<std::filesystem::path, IoError> find_ghostscript(
    const std::optional<std::filesystem::path>& program_dir, std::span<const std::filesystem::path> trusted_dirs) {
    if (program_dir) {
        // As trusted as the service itself, and no more: a copy anyone may replace is not run.
        for (auto candidate : {*program_dir / kProgram, *program_dir / "gs" / "bin" / kProgram}) {
            if (!is_plain_file(candidate)) continue;
            if (is_root_owned_path(candidate, ::geteuid())) return candidate;
            LOG_WARN("Not running {}: it or a directory above it is not the service's alone", candidate.string());
        }
    }
    for (const auto& dir : trusted_dirs) {
        const auto candidate = dir / kProgram;
        if (is_plain_file(candidate) && ::access(candidate.c_str(), X_OK) == 0 && is_root_owned_path(candidate))
            return candidate;
    }
    return commons::Err{IoError(std::make_error_code(std::errc::no_such_file_or_directory), "Ghostscript not found")};
}

commons::Result<std::filesystem::path, IoError> find_ghostscript() {
    return find_ghostscript(program_dir(), trusted_program_dirs());
}

CommandLimits command_limits() {
    std::lock_guard lock(limits_mutex);
    return limits;
}

void set_command_limits(const CommandLimits& value) {
    std::lock_guard lock(limits_mutex);
    limits = value;
}

commons::Result<void, IoError> run_command(const std::filesystem::path& program, const std::vector<std::string>& args) {
    LOG_DEBUG("Executing {}: {}", program.string(), args_text(args));
    // A copy, so the lock is not held while the command runs and a later set_command_limits
    // affects only later runs.
    const CommandLimits limits = command_limits();
    commons::spawn::RunOptions options;
    options.time_limit = limits.time_limit;
    options.limits = limits.resources;
    options.output_limit = kOutputLimit;
    auto output = commons::spawn::run(program.string(), args, options);
    if (!output) return commons::Err{IoError(output.error())};
    // Comes before the exit status check, so a command stopped for time is reported as such and
    // not by its status.
    if (output->timed_out) {
        // A count of 1500 is shown as 1.5 s.
        std::string message =
            fmt::format("Command error: time limit of {:g} s reached", limits.time_limit.count() / 1000.0);
        LOG_ERROR("{}: {} was stopped", message, program.string());
        return commons::Err{IoError(std::move(message))};
    }
    if (!output->status.success()) {
        std::string message = fmt::format("Command error: {}: {}", output->status.display_text(),
                                          commons::utf8::to_text_lossy(output->stderr_bytes));
        LOG_ERROR("{}", message);
        return commons::Err{IoError(std::move(message))};
    }
    LOG_DEBUG("Process exited with success code");
    return {};
}

}  // namespace voskel::util
