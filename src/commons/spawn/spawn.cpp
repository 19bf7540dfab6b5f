/*
 * Runs a program as a child process, collects its output and reports how it ended. exec() and
 * exec_within() go through run(), which chains start() and Child::wait(). start() prepares all
 * memory before the fork; start_child() then sets the child up and executes the program, or sends
 * an errno back through a status pipe. Watch reads both streams and applies the time limit. The
 * child is reaped last, because its pid and group id must stay taken while signals may still be
 * sent to them.
 */
#include "commons/spawn/spawn.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <span>
#include <string_view>

#include <fmt/format.h>

#include "commons/log.h"
#include "commons/secret_name.h"
#include "commons/unique_fd.h"
#include "commons/utf8.h"

extern char** environ;  // NOLINT: POSIX

namespace commons::spawn {
namespace {

// The variables every child gets, replacing the parent's values.
constexpr std::array<std::string_view, 3> kChildVariables = {"LANG=C", "LC_ALL=C", "SOFTWARE="};

std::error_code os_error(int code) {
    return {code, std::system_category()};
}

std::error_code last_error() {
    return os_error(errno);
}

using Fd = UniqueFd;

// The read end comes first, the write end second. Both are close-on-exec, so the program keeps
// only the copies that dup2 makes, which do not inherit the mark.
Result<std::pair<Fd, Fd>, std::error_code> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return Err{last_error()};
    return std::pair{Fd(fds[0]), Fd(fds[1])};
}

constexpr std::string_view kMask = "****";

// "--name=value" or "--name" of an option whose value is a secret; the name's length, or 0.
std::size_t secret_option(std::string_view arg) {
    // "--token=abc" gives 7, the length of "--token"; without "=" the whole argument is the name.
    if (!arg.starts_with("--")) return 0;
    const auto name = arg.substr(0, arg.find('='));
    return is_secret_name(name.substr(2)) ? name.size() : 0;
}

// The debug form of the argument list: each argument quoted, comma-separated, in brackets; secret values
// masked.
std::string debug_list(const std::vector<std::string>& args) {
    std::string out = "[";
    bool value_follows = false;  // the previous argument was a secret option without its value
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0) out += ", ";
        std::string_view arg = args[i];
        std::string shown;
        // Checked before anything else, so the argument after a bare secret option is masked even
        // if it looks like an option itself.
        if (value_follows) {
            arg = kMask;
            value_follows = false;
        } else if (const auto name = secret_option(arg); name > 0) {
            if (name < arg.size()) {
                // shown owns the text that arg views from here on, so it has to live until the end
                // of this pass of the loop.
                shown = fmt::format("{}={}", arg.substr(0, name), kMask);
                arg = shown;
            } else {
                value_follows = true;
            }
        }
        out += '"';
        for (char c : arg) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                default:
                    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                        out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(static_cast<unsigned char>(c)));
                    } else {
                        out += c;
                    }
            }
        }
        out += '"';
    }
    return out + "]";
}

// Directories can carry the execute bit, hence the test for a regular file. AT_EACCESS checks with
// the effective user, where plain access() would use the real one.
bool is_executable_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

// The file the program name stands for, searched on PATH as execvp would, but before the fork so that the
// child only calls async-signal-safe functions.
Result<std::string, std::error_code> resolve(std::string_view program) {
    if (program.empty()) return Err{os_error(ENOENT)};
    // A name with a slash is not searched for or checked here; if it cannot be run, execve fails
    // and start() returns that error.
    if (program.find('/') != std::string_view::npos) return std::string(program);
    const char* path_env = ::getenv("PATH");
    std::string_view search = path_env ? path_env : "/bin:/usr/bin";
    bool denied = false;
    while (true) {
        const auto colon = search.find(':');
        std::string_view dir = search.substr(0, colon);
        // An empty PATH element means the current directory, so the bare name is tried there.
        std::string candidate = dir.empty() ? std::string(program) : fmt::format("{}/{}", dir, program);
        if (is_executable_file(candidate)) return candidate;
        // Remembers that a file exists but cannot be run. The search goes on, and EACCES is
        // reported instead of ENOENT only if no later directory has a usable one.
        if (!denied && ::access(candidate.c_str(), F_OK) == 0) denied = true;
        if (colon == std::string_view::npos) break;
        search.remove_prefix(colon + 1);
    }
    return Err{os_error(denied ? EACCES : ENOENT)};
}

// The parent's environment, the caller's variables and the fixed ones, each name once; the fixed ones win.
std::vector<std::string> child_environment(const Environment& extra) {
    std::vector<std::string> set;
    for (const auto& [name, value] : extra) {
        bool fixed = false;
        for (auto variable : kChildVariables)
            fixed = fixed || variable.substr(0, variable.find('=')) == name;
        // A caller's value for LANG, LC_ALL or SOFTWARE is dropped here, as the fixed one is added
        // below.
        if (!fixed) set.push_back(fmt::format("{}={}", name, value));
    }
    for (auto fixed : kChildVariables)
        set.emplace_back(fixed);
    std::vector<std::string> env;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view var(*entry);
        bool replaced = false;
        for (const auto& variable : set) {
            // The "=" is part of the compared prefix, so setting PATH does not also remove a
            // variable such as PATHS.
            const auto name = std::string_view(variable).substr(0, variable.find('=') + 1);
            if (var.substr(0, name.size()) == name) replaced = true;
        }
        if (!replaced) env.emplace_back(var);
    }
    env.insert(env.end(), std::make_move_iterator(set.begin()), std::make_move_iterator(set.end()));
    return env;
}

// The result points into texts, so the vector and its strings must stay unchanged and alive until
// the fork. The final null ends the list, as execve requires.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (auto& t : texts)
        out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

// What the forked child is to set up, prepared before the fork.
struct ChildSetup {
    // The pointers and the span own nothing; start() keeps what they refer to alive across the
    // fork.
    const char* path;
    char* const* argv;
    char* const* envp;
    int stdin_fd;
    int stdout_fd;
    int stderr_fd;
    // Write end of the status pipe, which carries an errno if the program could not be started.
    int status_fd;
    // The program finds these as descriptors 3, 4 and so on, in this order.
    std::span<const int> extra_fds;
    bool own_group;
    bool become_root;
    // Pairs of a resource and its limit; one without a value leaves the inherited limit as it is.
    std::array<std::pair<int, std::optional<std::uint64_t>>, 4> limits;
};

// Fixed, so that the child can hold the copies in an array on its stack without allocating;
// start() refuses longer lists with EINVAL.
constexpr std::size_t kMaxExtraFds = 16;

// Runs in the forked child: only async-signal-safe calls until execve.
[[noreturn]] void start_child(const ChildSetup& c) {
    // The signal mask survives execve, so signals blocked in the calling thread would stay blocked
    // in the program.
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &dfl, nullptr);  // an ignored SIGPIPE would be inherited through execve

    // The first number above the targets: two extra descriptors go to 3 and 4, so their temporary
    // copies are placed at 5 or higher.
    const int first_free = 3 + static_cast<int>(c.extra_fds.size());
    bool ok = true;
    // Out of the way first, so that no target number overwrites a source.
    std::array<int, kMaxExtraFds> moved{};
    for (std::size_t i = 0; i < c.extra_fds.size() && ok; ++i) {
        moved[i] = ::fcntl(c.extra_fds[i], F_DUPFD_CLOEXEC, first_free);
        ok = moved[i] >= 0;
    }
    // The standard streams are set before the numbers from 3 up are filled, as their sources may
    // lie there.
    ok = ok && ::dup2(c.stdin_fd, 0) >= 0 && ::dup2(c.stdout_fd, 1) >= 0 && ::dup2(c.stderr_fd, 2) >= 0;
    for (std::size_t i = 0; i < c.extra_fds.size() && ok; ++i)
        ok = ::dup2(moved[i], 3 + static_cast<int>(i)) >= 0;
    // Nothing else of the caller's (its sockets, its files) reaches the program; a kernel without the call
    // leaves what the caller marked close-on-exec to that mark.
    (void)::syscall(SYS_close_range, static_cast<unsigned>(first_free), ~0U, CLOSE_RANGE_CLOEXEC);
    if (ok && c.own_group) ok = ::setpgid(0, 0) == 0;
    for (const auto& [resource, value] : c.limits) {
        if (!ok || !value) continue;
        // Soft and hard limit are set alike, so an unprivileged program cannot raise its own limit
        // again.
        const rlimit limit{static_cast<rlim_t>(*value), static_cast<rlim_t>(*value)};
        ok = ::setrlimit(resource, &limit) == 0;
    }
    // With an effective user id of 0, setuid(0) also sets the real and saved ids, so the program
    // does not see a different real user.
    if (ok && (!c.become_root || ::setuid(0) == 0)) ::execve(c.path, c.argv, c.envp);
    // Reached only when a step or execve itself failed, as a successful execve does not return.
    // _exit() then skips the exit handlers and stdio buffers copied from the parent.
    const int error = errno;
    (void)!::write(c.status_fd, &error, sizeof error);
    ::_exit(127);
}

using Clock = std::chrono::steady_clock;

// Reads both streams and watches the child until it has ended and both streams are closed, so that a child
// that fills one pipe while we wait on the other cannot stall. With a time limit, ends the child's group at
// the limit (SIGTERM, then SIGKILL after the grace), and what is left of the group once the child has ended.
class Watch {
public:
    // The time limit counts from here, that is from Child::wait(), not from the fork. If the
    // kernel gives no process descriptor, pidfd_ stays negative and the loop asks has_ended()
    // instead.
    Watch(pid_t pid, const RunOptions& options) : pid_(pid), options_(options) {
        pidfd_.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
        if (options.time_limit) next_step_ = Clock::now() + *options.time_limit;
    }

    std::error_code run(Fd out, Fd err, Output& output) {
        std::array<Fd, 2> streams{std::move(out), std::move(err)};
        std::array<std::string*, 2> sinks{&output.stdout_bytes, &output.stderr_bytes};
        char buffer[65536];
        // Ends only when both streams are closed and the child has ended. A process that inherited
        // a stream can therefore keep the loop going after the child's end.
        while (streams[0].get() >= 0 || streams[1].get() >= 0 || !exited_) {
            // poll() ignores entries with a negative descriptor, so closed streams and an ended
            // child need no special handling.
            std::array<pollfd, 3> fds{pollfd{streams[0].get(), POLLIN, 0}, pollfd{streams[1].get(), POLLIN, 0},
                                      pollfd{exited_ ? -1 : pidfd_.get(), POLLIN, 0}};
            if (::poll(fds.data(), fds.size(), poll_timeout()) < 0) {
                if (errno == EINTR) continue;
                return last_error();
            }
            for (std::size_t i = 0; i < streams.size(); ++i) {
                // Any event leads to a read, including a hang-up without data, where read()
                // returns 0 and the stream is closed.
                if (streams[i].get() < 0 || fds[i].revents == 0) continue;
                const ssize_t n = ::read(streams[i].get(), buffer, sizeof buffer);
                if (n > 0) {
                    // Bytes beyond the limit are read but thrown away, so the child does not block
                    // on a full pipe. With a limit of 10 and 8 bytes held, a read of 5 adds only
                    // 2.
                    const std::size_t room = options_.output_limit - std::min(options_.output_limit, sinks[i]->size());
                    sinks[i]->append(buffer, std::min(room, static_cast<std::size_t>(n)));
                } else if (n == 0 || errno != EINTR) {
                    streams[i].reset();
                }
            }
            // Comes before the time check: a child found ended here clears its pending deadline
            // and is not reported as timed out.
            if (!exited_ && (fds[2].revents != 0 || (pidfd_.get() < 0 && has_ended()))) on_exit();
            if (next_step_ && Clock::now() >= *next_step_) next_step();
        }
        output.timed_out = timed_out_;
        return {};
    }

private:
    // Has to agree with what start() did, so the options given to wait() must have a time limit
    // exactly when those given to start() had one.
    bool own_group() const { return options_.time_limit.has_value(); }

    void signal(int number) const {
        if (own_group()) {
            ::killpg(pid_, number);
        } else {
            ::kill(pid_, number);
        }
    }

    // Until the next step is due; without a process descriptor the child's end is looked at now and then.
    int poll_timeout() const {
        using std::chrono::milliseconds;
        // max() stands for no deadline and becomes -1 below, which makes poll() wait without
        // limit.
        auto wait = milliseconds::max();
        // The cast cuts off fractions, so one millisecond is added: 4.7 ms left gives 5. Otherwise
        // the last fraction would be spent in polls with a timeout of 0.
        if (next_step_) wait = std::chrono::duration_cast<milliseconds>(*next_step_ - Clock::now()) + milliseconds(1);
        if (pidfd_.get() < 0 && !exited_) wait = std::min(wait, milliseconds(20));
        if (wait == milliseconds::max()) return -1;
        // A deadline already past gives 0. Longer waits are cut to a minute, which is harmless as
        // the loop just polls again.
        return static_cast<int>(std::clamp<std::int64_t>(wait.count(), 0, 60'000));
    }

    // Whether the child has ended; it stays a zombie, so that its group id goes to no other process.
    bool has_ended() const {
        // With WNOHANG, waitid() also returns 0 when nothing has ended, and si_pid then stays 0;
        // hence the zeroed struct and the comparison.
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
    }

    void on_exit() {
        exited_ = true;
        pidfd_.reset();
        // What the child left running goes with it, and its streams close.
        if (own_group()) ::killpg(pid_, SIGKILL);
        // After a time-out the pending SIGKILL step is kept, as the streams may still be open.
        if (!timed_out_) next_step_.reset();
    }

    // Called once per due step. The first call sends SIGTERM and sets a new deadline, the second
    // sends SIGKILL and leaves none: with a limit of 1000 ms and a grace of 200 ms, they come at
    // about 1000 and 1200 ms.
    void next_step() {
        if (!timed_out_) {
            timed_out_ = true;
            signal(SIGTERM);
            next_step_ = Clock::now() + options_.kill_grace;
        } else {
            signal(SIGKILL);
            next_step_.reset();
        }
    }

    pid_t pid_;
    // Only a reference, so the options must outlive the Watch.
    const RunOptions& options_;
    Fd pidfd_;
    bool exited_ = false;
    bool timed_out_ = false;
    std::optional<Clock::time_point> next_step_;
};

// Reaps the child and returns the raw wait status that ExitStatus decodes. From then on the system
// may give the pid to another process, so it must not be signalled any more.
Result<int, std::error_code> wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return Err{last_error()};
    }
    return status;
}

}  // namespace

// A child ended by a signal has no exit code and so does not count as a success.
bool ExitStatus::success() const noexcept {
    return WIFEXITED(wait_status_) && WEXITSTATUS(wait_status_) == 0;
}

std::optional<int> ExitStatus::code() const noexcept {
    if (!WIFEXITED(wait_status_)) return std::nullopt;
    return WEXITSTATUS(wait_status_);
}

std::optional<int> ExitStatus::signal() const noexcept {
    if (!WIFSIGNALED(wait_status_)) return std::nullopt;
    return WTERMSIG(wait_status_);
}

std::string ExitStatus::display_text() const {
    if (auto c = code()) return fmt::format("exit status: {}", *c);
    if (auto s = signal()) {
        // The name comes without its "SIG", and is null for a number that has none; 9 gives
        // "signal: 9 (SIGKILL)".
        const char* abbrev = ::sigabbrev_np(*s);
        std::string text = abbrev ? fmt::format("signal: {} (SIG{})", *s, abbrev) : fmt::format("signal: {}", *s);
        if (WCOREDUMP(wait_status_)) text += " (core dumped)";
        return text;
    }
    return fmt::format("unrecognised wait status: {}", wait_status_);
}

// An error that holds a text gives an empty code, so a zero code here does not mean success.
std::error_code ExecError::os_code() const noexcept {
    if (auto* code = std::get_if<std::error_code>(&v_)) return *code;
    return {};
}

std::string ExecError::message() const {
    if (auto* code = std::get_if<std::error_code>(&v_)) return code->message();
    return std::get<std::string>(v_);
}

// Meant for reading, not for a shell: secret option values are masked and the escapes are not
// shell syntax.
std::string command_text(std::string_view program, const std::vector<std::string>& args) {
    return fmt::format("{} {}", program, debug_list(args));
}

Result<Output, std::error_code> run(std::string_view program, const std::vector<std::string>& args) {
    return run(program, args, RunOptions{});
}

Result<Output, std::error_code> run(std::string_view program, const std::vector<std::string>& args,
                                    const RunOptions& options) {
    VORTA_TRY_ASSIGN(Child child, start(program, args, options));
    return std::move(child).wait(options);
}

// The source is left with -1 everywhere, so its destructor closes and kills nothing.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      out_(std::exchange(other.out_, -1)),
      err_(std::exchange(other.err_, -1)),
      own_group_(other.own_group_) {}

Child::~Child() {
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
    // A negative pid means the child was moved away or handed to wait(). Otherwise an abandoned
    // child is killed and reaped here, so it neither runs on nor stays a zombie.
    if (pid_ < 0) return;
    if (own_group_) {
        ::killpg(pid_, SIGKILL);
    } else {
        ::kill(pid_, SIGKILL);
    }
    (void)wait_for(pid_);
}

Result<Output, std::error_code> Child::wait(const RunOptions& options) && {
    // Taking the pid out of the object keeps the destructor from signalling it after it has been
    // reaped.
    const pid_t pid = std::exchange(pid_, -1);
    Output output;
    const auto watched = Watch(pid, options).run(Fd(std::exchange(out_, -1)), Fd(std::exchange(err_, -1)), output);
    // Reaps before looking at the watch's error, so that a failed watch does not leave a zombie
    // either.
    VORTA_TRY_ASSIGN(int status, wait_for(pid));
    if (watched) return Err{watched};
    output.status = ExitStatus(status);
    return output;
}

Result<Child, std::error_code> start(std::string_view program, const std::vector<std::string>& args,
                                     const RunOptions& options) {
    LOG_TRACE("Exec: {}", command_text(program, args));
    // Has to come before the fork, as start_child() indexes its fixed array without a check of its
    // own.
    if (options.extra_fds.size() > kMaxExtraFds) return Err{os_error(EINVAL)};
    VORTA_TRY_ASSIGN(std::string path, resolve(program));

    std::vector<std::string> argv_texts;
    argv_texts.reserve(args.size() + 1);
    // The program sees its name as the caller wrote it, while execve gets the resolved path.
    argv_texts.emplace_back(program);
    argv_texts.insert(argv_texts.end(), args.begin(), args.end());
    // From here on argv_texts must not change, as argv points into its strings.
    auto argv = pointers(argv_texts);
    auto env_texts = child_environment(options.environment);
    auto envp = pointers(env_texts);

    Fd null_in;
    if (options.stdin_fd < 0) {
        // Without a given descriptor, the program reads end of file at once instead of taking the
        // caller's input.
        null_in.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (null_in.get() < 0) return Err{last_error()};
    }
    VORTA_TRY_ASSIGN(auto out_pipe, make_pipe());
    VORTA_TRY_ASSIGN(auto err_pipe, make_pipe());
    VORTA_TRY_ASSIGN(auto status_pipe, make_pipe());
    const ChildSetup setup{
        .path = path.c_str(),
        .argv = argv.data(),
        .envp = envp.data(),
        .stdin_fd = options.stdin_fd < 0 ? null_in.get() : options.stdin_fd,
        .stdout_fd = out_pipe.second.get(),
        .stderr_fd = err_pipe.second.get(),
        .status_fd = status_pipe.second.get(),
        .extra_fds = options.extra_fds,
        .own_group = options.time_limit.has_value(),
        .become_root = ::geteuid() == 0,
        .limits = {{{RLIMIT_AS, options.limits.address_space},
                    {RLIMIT_CPU, options.limits.cpu_seconds},
                    {RLIMIT_FSIZE, options.limits.file_size},
                    {RLIMIT_CORE, options.limits.core_size}}},
    };

    // The three pipes and everything in setup exist by now; on an earlier error return, the Fd
    // objects close what was opened.
    const pid_t pid = ::fork();
    if (pid < 0) return Err{last_error()};
    if (pid == 0) start_child(setup);
    // Set on both sides, so that the group exists before either could signal it.
    if (setup.own_group) (void)::setpgid(pid, pid);
    null_in.reset();
    // The parent's copies of the write ends must go, as a pipe reports end of file only when no
    // writer is left. Otherwise the read below and the loop in Watch would not end.
    out_pipe.second.reset();
    err_pipe.second.reset();
    status_pipe.second.reset();

    // The status pipe closes on a successful execve; otherwise it carries the child's errno.
    int child_errno = 0;
    ssize_t n;
    do {
        n = ::read(status_pipe.first.get(), &child_errno, sizeof child_errno);
    } while (n < 0 && errno == EINTR);
    // A full int means that the program did not start, so the child is reaped and its errno
    // returned. End of file, with n at 0, means that execve succeeded.
    if (n == static_cast<ssize_t>(sizeof child_errno)) {
        (void)wait_for(pid);
        return Err{os_error(child_errno)};
    }
    // release() hands the two read ends over to the Child, which closes them from now on.
    return Child(pid, out_pipe.first.release(), err_pipe.first.release(), setup.own_group);
}

// On success only stdout is returned and stderr is dropped. Bytes that are not valid UTF-8 do not
// make the call fail, as the conversion is lossy.
Result<std::string, ExecError> output_to_result(const Output& output) {
    if (output.status.success()) return utf8::to_text_lossy(output.stdout_bytes);
    std::string stderr_text = utf8::to_text_lossy(output.stderr_bytes);
    const std::string status_text = output.status.display_text();
    LOG_WARN("Exec error: {}", status_text);
    LOG_WARN("Stderr: {}", stderr_text);
    // A program that fails silently is reported by its status, such as "exit status: 3". The text
    // is moved only here, after it was logged.
    return Err{ExecError::other(stderr_text.empty() ? status_text : std::move(stderr_text))};
}

Result<std::string, ExecError> exec(std::string_view program, const std::vector<std::string>& args,
                                    const Environment& environment) {
    RunOptions options;
    options.environment = environment;
    auto output = run(program, args, options);
    // An OS error means the program could not be started or watched; one that ran and failed comes
    // back as a text from output_to_result().
    if (!output) return Err{ExecError::os(output.error())};
    return output_to_result(*output);
}

Result<std::string, ExecError> exec_within(std::string_view program, const std::vector<std::string>& args,
                                           std::chrono::milliseconds time_limit) {
    RunOptions options;
    options.time_limit = time_limit;
    auto output = run(program, args, options);
    if (!output) return Err{ExecError::os(output.error())};
    // Checked before the status, so a program that answers SIGTERM by exiting with 0 still counts
    // as a time-out, and its partial output is dropped.
    if (output->timed_out) {
        std::string text = fmt::format("{} did not end within {} ms", program, time_limit.count());
        LOG_WARN("Exec error: {}", text);
        return Err{ExecError::other(std::move(text))};
    }
    return output_to_result(*output);
}

}  // namespace commons::spawn
