#include "commons/spawn/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "commons/log.h"
#include "commons/secret_name.h"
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

// Closes the descriptor when it goes out of scope.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        reset(other.release());
        return *this;
    }
    ~Fd() { reset(); }

    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

Result<std::pair<Fd, Fd>, std::error_code> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return Err{last_error()};
    return std::pair{Fd(fds[0]), Fd(fds[1])};
}

constexpr std::string_view kMask = "****";

// "--name=value" or "--name" of an option whose value is a secret; the name's length, or 0.
std::size_t secret_option(std::string_view arg) {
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
        if (value_follows) {
            arg = kMask;
            value_follows = false;
        } else if (const auto name = secret_option(arg); name > 0) {
            if (name < arg.size()) {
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

bool is_executable_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

// The file the program name stands for, searched on PATH as execvp would, but before the fork so that the
// child only calls async-signal-safe functions.
Result<std::string, std::error_code> resolve(std::string_view program) {
    if (program.empty()) return Err{os_error(ENOENT)};
    if (program.find('/') != std::string_view::npos) return std::string(program);
    const char* path_env = ::getenv("PATH");
    std::string_view search = path_env ? path_env : "/bin:/usr/bin";
    bool denied = false;
    while (true) {
        const auto colon = search.find(':');
        std::string_view dir = search.substr(0, colon);
        std::string candidate = dir.empty() ? std::string(program) : fmt::format("{}/{}", dir, program);
        if (is_executable_file(candidate)) return candidate;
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
        if (!fixed) set.push_back(fmt::format("{}={}", name, value));
    }
    for (auto fixed : kChildVariables)
        set.emplace_back(fixed);
    std::vector<std::string> env;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view var(*entry);
        bool replaced = false;
        for (const auto& variable : set) {
            const auto name = std::string_view(variable).substr(0, variable.find('=') + 1);
            if (var.substr(0, name.size()) == name) replaced = true;
        }
        if (!replaced) env.emplace_back(var);
    }
    env.insert(env.end(), std::make_move_iterator(set.begin()), std::make_move_iterator(set.end()));
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (auto& t : texts)
        out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

// Runs in the forked child: only async-signal-safe calls until execve.
[[noreturn]] void start_child(const char* path, char* const* argv, char* const* envp, int stdin_fd, int stdout_fd,
                              int stderr_fd, int status_fd, bool become_root) {
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &dfl, nullptr);  // an ignored SIGPIPE would be inherited through execve

    if (::dup2(stdin_fd, 0) >= 0 && ::dup2(stdout_fd, 1) >= 0 && ::dup2(stderr_fd, 2) >= 0 &&
        (!become_root || ::setuid(0) == 0)) {
        ::execve(path, argv, envp);
    }
    const int error = errno;
    (void)!::write(status_fd, &error, sizeof error);
    ::_exit(127);
}

// Reads both streams together, so a child that fills one pipe while we wait on the other cannot stall.
std::error_code drain(Fd out, Fd err, std::string& out_bytes, std::string& err_bytes) {
    std::array<pollfd, 2> fds{pollfd{out.get(), POLLIN, 0}, pollfd{err.get(), POLLIN, 0}};
    std::array<std::string*, 2> sinks{&out_bytes, &err_bytes};
    int open = 2;
    char buffer[65536];
    while (open > 0) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open;
            }
        }
    }
    return {};
}

Result<int, std::error_code> wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return Err{last_error()};
    }
    return status;
}

}  // namespace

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
        const char* abbrev = ::sigabbrev_np(*s);
        std::string text = abbrev ? fmt::format("signal: {} (SIG{})", *s, abbrev) : fmt::format("signal: {}", *s);
        if (WCOREDUMP(wait_status_)) text += " (core dumped)";
        return text;
    }
    return fmt::format("unrecognised wait status: {}", wait_status_);
}

std::error_code ExecError::os_code() const noexcept {
    if (auto* code = std::get_if<std::error_code>(&v_)) return *code;
    return {};
}

std::string ExecError::message() const {
    if (auto* code = std::get_if<std::error_code>(&v_)) return code->message();
    return std::get<std::string>(v_);
}

std::string command_text(std::string_view program, const std::vector<std::string>& args) {
    return fmt::format("{} {}", program, debug_list(args));
}

Result<Output, std::error_code> run(std::string_view program, const std::vector<std::string>& args,
                                    const Environment& environment) {
    LOG_TRACE("Exec: {}", command_text(program, args));
    VORTA_TRY_ASSIGN(std::string path, resolve(program));

    std::vector<std::string> argv_texts;
    argv_texts.reserve(args.size() + 1);
    argv_texts.emplace_back(program);
    argv_texts.insert(argv_texts.end(), args.begin(), args.end());
    auto argv = pointers(argv_texts);
    auto env_texts = child_environment(environment);
    auto envp = pointers(env_texts);

    Fd null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (null_in.get() < 0) return Err{last_error()};
    VORTA_TRY_ASSIGN(auto out_pipe, make_pipe());
    VORTA_TRY_ASSIGN(auto err_pipe, make_pipe());
    VORTA_TRY_ASSIGN(auto status_pipe, make_pipe());
    const bool become_root = ::geteuid() == 0;

    const pid_t pid = ::fork();
    if (pid < 0) return Err{last_error()};
    if (pid == 0) {
        start_child(path.c_str(), argv.data(), envp.data(), null_in.get(), out_pipe.second.get(), err_pipe.second.get(),
                    status_pipe.second.get(), become_root);
    }
    null_in.reset();
    out_pipe.second.reset();
    err_pipe.second.reset();
    status_pipe.second.reset();

    // The status pipe closes on a successful execve; otherwise it carries the child's errno.
    int child_errno = 0;
    ssize_t n;
    do {
        n = ::read(status_pipe.first.get(), &child_errno, sizeof child_errno);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof child_errno)) {
        (void)wait_for(pid);
        return Err{os_error(child_errno)};
    }

    Output output;
    const auto drained =
        drain(std::move(out_pipe.first), std::move(err_pipe.first), output.stdout_bytes, output.stderr_bytes);
    VORTA_TRY_ASSIGN(int status, wait_for(pid));
    if (drained) return Err{drained};
    output.status = ExitStatus(status);
    return output;
}

Result<std::string, ExecError> output_to_result(const Output& output) {
    if (output.status.success()) return utf8::to_text_lossy(output.stdout_bytes);
    std::string stderr_text = utf8::to_text_lossy(output.stderr_bytes);
    const std::string status_text = output.status.display_text();
    LOG_WARN("Exec error: {}", status_text);
    LOG_WARN("Stderr: {}", stderr_text);
    return Err{ExecError::other(stderr_text.empty() ? status_text : std::move(stderr_text))};
}

Result<std::string, ExecError> exec(std::string_view program, const std::vector<std::string>& args,
                                    const Environment& environment) {
    auto output = run(program, args, environment);
    if (!output) return Err{ExecError::os(output.error())};
    return output_to_result(*output);
}

}  // namespace commons::spawn
