// The runner of every system tool the programs start (lpstat, lpadmin, launchctl ...).
//
// A child runs without a shell, with the parent's environment plus LANG = "C", LC_ALL = "C" and
// SOFTWARE = "" so that its output reads the same everywhere, with standard input at end of file, and with
// both output streams captured. When the caller's effective user id is 0 the child's real user id becomes 0
// too, so tools that look at the real id see root.
//
//     auto devices = commons::spawn::exec("lpstat", {"-v"});   // Result<std::string, ExecError>
//     if (!devices) LOG_WARN("{}", devices.error().message());
//
// exec blocks its thread until the child has ended: call it from a blocking worker, never from a task of
// the asynchronous run time. The records go to the log target "spawn", which the service's built-in module
// filter does not pass (a logging configuration file may).
//
// Programs that read outside input (Ghostscript on a user's document) run with RunOptions: a time limit,
// at which the child's own process group is ended, resource limits, and a cap on the output kept:
//
//     RunOptions options;
//     options.time_limit = std::chrono::seconds(300);
//     options.limits.cpu_seconds = 300;
//     auto output = commons::spawn::run("/usr/bin/gs", args, options);   // output->timed_out at the limit
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "commons/result.h"

namespace commons::spawn {

inline constexpr std::string_view kLogTarget = "spawn";

// How a child ended, from its wait status.
class ExitStatus {
public:
    explicit ExitStatus(int wait_status) noexcept : wait_status_(wait_status) {}

    // The process exited normally with code 0.
    bool success() const noexcept;
    // The exit code of a normal exit.
    std::optional<int> code() const noexcept;
    // The signal that ended the process.
    std::optional<int> signal() const noexcept;
    // "exit status: 3"; "signal: 9 (SIGKILL)" for a child a signal ended.
    std::string display_text() const;

    int wait_status() const noexcept { return wait_status_; }

private:
    int wait_status_;
};

// All a finished child left: its status and the bytes of both output streams (complete, unless a cap was
// set).
struct Output {
    ExitStatus status{0};
    std::string stdout_bytes;
    std::string stderr_bytes;
    // The time limit was reached and the child's process group ended.
    bool timed_out = false;
};

// Resource limits the child starts with (soft and hard alike); none where not set.
struct ResourceLimits {
    std::optional<std::uint64_t> address_space;  // bytes
    std::optional<std::uint64_t> cpu_seconds;
    std::optional<std::uint64_t> file_size;  // bytes, of any one file it writes
    std::optional<std::uint64_t> core_size;  // bytes; 0 writes no core file
};

// How run starts and watches a child, beyond what every child gets.
// Variables the child gets besides the parent's, replacing those of the same names (but LANG, LC_ALL and
// SOFTWARE, which stay fixed): name, value. A secret handed over this way stays out of the command line,
// which every local user may read; a child's environment only its own user (and root) may.
using Environment = std::vector<std::pair<std::string, std::string>>;

struct RunOptions {
    // The longest the child may run. With a limit the child leads a process group of its own, so that
    // whatever it starts can be ended with it: at the limit the group gets SIGTERM, and SIGKILL after
    // kill_grace; when the child itself ends, what is left of its group is killed.
    std::optional<std::chrono::milliseconds> time_limit;
    std::chrono::milliseconds kill_grace{2000};
    // The child's standard input; -1 for an empty one.
    int stdin_fd = -1;
    // Descriptors that become the child's 3, 4, ... in this order.
    std::vector<int> extra_fds;
    ResourceLimits limits;
    // The bytes kept of each output stream; the rest is read and dropped, so that a child cannot fill
    // the caller's memory.
    std::size_t output_limit = std::numeric_limits<std::size_t>::max();
    Environment environment;
};

// An operating-system error (the child could not be started), or an I/O error of the catch-all kind whose
// message is the failed tool's standard error text or its status text.
class ExecError {
public:
    static ExecError os(std::error_code code) { return ExecError(code); }
    static ExecError other(std::string message) { return ExecError(std::move(message)); }

    bool is_os() const noexcept { return std::holds_alternative<std::error_code>(v_); }
    // The operating system's error; the empty error_code for the catch-all kind.
    std::error_code os_code() const noexcept;
    // The display text: the system's message for an operating-system error, else the message itself.
    std::string message() const;

    friend bool operator==(const ExecError&, const ExecError&) = default;

private:
    explicit ExecError(std::error_code code) : v_(code) {}
    explicit ExecError(std::string message) : v_(std::move(message)) {}
    std::variant<std::error_code, std::string> v_;
};

// Starts the program (a name looked up on PATH, or a path) with the arguments in order, the child settings
// above, waits for it and collects its output. The error is the operating system's when the program cannot
// be started (not found, not executable, out of resources). Logs "Exec: " with the command at trace level,
// the value of a secret option masked (see command_text); the environment is not logged.
Result<Output, std::error_code> run(std::string_view program, const std::vector<std::string>& args);
Result<Output, std::error_code> run(std::string_view program, const std::vector<std::string>& args,
                                    const RunOptions& options);

// A child started ahead of its work (a program slow to start is ready when its work comes): run in two
// halves, start and wait. Its streams are read only while it is waited for, and its time limit counts from
// then. A child dropped without a wait is killed and reaped.
class Child {
public:
    Child(Child&& other) noexcept;
    Child& operator=(Child&&) = delete;
    ~Child();

    int pid() const noexcept { return pid_; }
    // As run, with the same options as start.
    Result<Output, std::error_code> wait(const RunOptions& options) &&;

private:
    friend Result<Child, std::error_code> start(std::string_view, const std::vector<std::string>&, const RunOptions&);
    Child(int pid, int out, int err, bool own_group) : pid_(pid), out_(out), err_(err), own_group_(own_group) {}

    int pid_;
    int out_;
    int err_;
    bool own_group_;
};

Result<Child, std::error_code> start(std::string_view program, const std::vector<std::string>& args,
                                     const RunOptions& options);

// The record's text of the command: the program, a space and the arguments, each quoted, comma-separated, in
// brackets. The value of an option whose name says it is a secret (commons::is_secret_name: "--api-key=K",
// "--password P") is written "****".
std::string command_text(std::string_view program, const std::vector<std::string>& args);

// The standard output of a child that exited with 0, as text (invalid UTF-8 replaced by U+FFFD). Any other
// end logs "Exec error: " with the status and "Stderr: " with the standard error text at warn level and
// is an error whose message is the standard error text, or the status text when that is empty.
Result<std::string, ExecError> output_to_result(const Output& output);

// run, then output_to_result; a start failure is returned unchanged and logs nothing.
Result<std::string, ExecError> exec(std::string_view program, const std::vector<std::string>& args,
                                    const Environment& environment = {});

// exec with a time limit (RunOptions::time_limit, the default grace): a child still running at the limit is
// ended with its process group, and the run is an error "<program> did not end within <limit> ms", logged
// at warn level after "Exec error: ".
Result<std::string, ExecError> exec_within(std::string_view program, const std::vector<std::string>& args,
                                           std::chrono::milliseconds time_limit);

}  // namespace commons::spawn
