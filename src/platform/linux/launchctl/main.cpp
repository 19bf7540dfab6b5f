// launchctl for Linux: the two commands the service and the app give launchd's tool.
//
//   launchctl load PATH...     reads each job file and starts the job's program under the job's UserName
//                              (with its groups when InitGroups is true); the job is then loaded
//   launchctl unload PATH...   stops the loaded job's process (SIGTERM, then SIGKILL once the job's
//                              ExitTimeOut, 20 seconds by default, has passed) and forgets the job
//
// Where systemd runs the machine, a loaded job is a systemd unit, enabled so that it starts at every boot
// (launchctl.h, unit.h). Elsewhere this program supervises the job itself, started once per load:
// detached, its standard output and error appended to "<log directory>/<Label>.log" (root's, mode 0600), and
// recorded as "<state directory>/<Label>.pid" (the process id and its start time, so that a process id the
// system has since given to another process is never signalled). The state directory is the build's
// VORTA_LAUNCHCTL_STATE_DIR, the log directory VORTA_LAUNCHCTL_LOG_DIR; the environment variables of those
// names override them when set. Errors go to standard error after "launchctl: " and end the program with
// status 1; a wrong command line with 64.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
extern "C" {  // glibc 2.36's header declares these without C linkage for C++
#include <sys/pidfd.h>
}
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <systemd/sd-daemon.h>

#include "commons/result.h"
#include "commons/spawn/spawn.h"
#include "commons/utf8.h"
#include "platform/linux/launchctl/job.h"
#include "platform/linux/launchctl/launchctl.h"

#if !defined(VORTA_LAUNCHCTL_STATE_DIR) || !defined(VORTA_LAUNCHCTL_LOG_DIR)
#error "VORTA_LAUNCHCTL_STATE_DIR and VORTA_LAUNCHCTL_LOG_DIR are set by the build"
#endif

namespace {

namespace fs = std::filesystem;
using platform::linux::launchctl::Job;
using platform::linux::launchctl::read_file;
using Failure = commons::Err<std::string>;
using platform::linux::launchctl::Outcome;

std::string os_error(int error = errno) {
    return std::strerror(error);
}

fs::path state_directory() {
    if (const char* dir = std::getenv("VORTA_LAUNCHCTL_STATE_DIR"); dir && *dir) return dir;
    return VORTA_LAUNCHCTL_STATE_DIR;
}

fs::path state_file(const Job& job) {
    return state_directory() / (job.label + ".pid");
}

fs::path log_file(const Job& job) {
    const char* dir = std::getenv("VORTA_LAUNCHCTL_LOG_DIR");
    return fs::path(dir && *dir ? dir : VORTA_LAUNCHCTL_LOG_DIR) / (job.label + ".log");
}

// The process's start time in clock ticks since boot (field 22 of proc(5)'s stat file), which tells a
// process apart from a later one with the same id.
std::optional<unsigned long long> start_time(pid_t pid) {
    auto read = read_file(fmt::format("/proc/{}/stat", pid));
    if (!read) return std::nullopt;
    const std::string& stat = *read;
    const auto name_end = stat.rfind(')');  // the command name may hold spaces and parentheses
    if (name_end == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(name_end + 1));
    std::string field;
    for (int i = 3; i <= 22; ++i) {
        if (!(fields >> field)) return std::nullopt;
    }
    try {
        return std::stoull(field);
    } catch (...) {
        return std::nullopt;
    }
}

struct Started {
    pid_t pid;
    unsigned long long start_time;
};

bool read_all(int fd, void* data, std::size_t size) {
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::read(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Runs in the job's process before its program: the session, directory, descriptors, ids and environment
// of a launchd job, its output to the log. Returns only on failure, with the errno.
int become_job(const Job& job, const passwd* user, int log) {
    if (::setsid() < 0 || ::chdir("/") != 0) return errno;
    ::umask(022);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; ++sig)
        ::signal(sig, SIG_DFL);
    const int null = ::open("/dev/null", O_RDONLY);
    if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(log, 1) < 0 || ::dup2(log, 2) < 0) return errno;
    if (null > 2) ::close(null);

    std::vector<std::string> env = {"PATH=/usr/bin:/bin:/usr/sbin:/sbin"};
    if (user) {
        if (::geteuid() == 0) {
            const int groups =
                job.init_groups ? ::initgroups(user->pw_name, user->pw_gid) : ::setgroups(1, &user->pw_gid);
            if (groups != 0 || ::setgid(user->pw_gid) != 0 || ::setuid(user->pw_uid) != 0) return errno;
        }
        env.push_back(fmt::format("USER={}", user->pw_name));
        env.push_back(fmt::format("LOGNAME={}", user->pw_name));
        env.push_back(fmt::format("HOME={}", user->pw_dir));
        env.push_back(fmt::format("SHELL={}", user->pw_shell));
    }
    std::vector<char*> envp, argv;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = job.arguments;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvpe(job.program.c_str(), argv.data(), envp.data());
    return errno;
}

// Starts the job's program as a grandchild, so that it belongs to no one here and outlives this program.
// The grandchild reports its id and start time, then the errno of a failed start, through a pipe that its
// program's start closes.
commons::Result<Started, std::string> start(const Job& job, const passwd* user, int log) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return Failure{os_error()};
    const pid_t child = ::fork();
    if (child < 0) return Failure{os_error()};
    if (child == 0) {
        ::close(report[0]);
        const pid_t grandchild = ::fork();
        if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
        Started me{::getpid(), start_time(::getpid()).value_or(0)};
        (void)!::write(report[1], &me, sizeof me);
        const int error = become_job(job, user, log);
        (void)!::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    Started started{};
    int error = 0;
    const bool got_pid = read_all(report[0], &started, sizeof started);
    const bool failed = got_pid && read_all(report[0], &error, sizeof error);
    ::close(report[0]);
    if (!got_pid) return Failure{"cannot start a process"};
    if (failed) return Failure{fmt::format("cannot start {}: {}", job.program, os_error(error))};
    return started;
}

// The log the job's output is appended to: opened here, as root, so that the job's user needs no right to it.
commons::Result<int, std::string> open_log(const Job& job) {
    const fs::path log = log_file(job);
    std::error_code ignored;
    fs::create_directories(log.parent_path(), ignored);
    const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return Failure{fmt::format("{}: {}", log.string(), os_error())};
    return fd;
}

Outcome supervise(const Job& job) {
    const passwd* user = job.user_name ? ::getpwnam(job.user_name->c_str()) : nullptr;
    if (job.user_name && !user) return Failure{fmt::format("{}: no user named {}", job.label, *job.user_name)};
    std::error_code ignored;
    fs::create_directories(state_directory(), ignored);
    const fs::path state = state_file(job);
    // Creating the record first makes two loads of one job exclude each other.
    const int fd = ::open(state.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EEXIST) return Failure{fmt::format("{}: service already loaded", job.label)};
    if (fd < 0) return Failure{fmt::format("{}: {}", state.string(), os_error())};
    auto log = open_log(job);
    auto started = log ? start(job, user, *log) : Failure{log.error()};
    if (log) ::close(*log);
    if (!started) {
        ::close(fd);
        fs::remove(state, ignored);
        return Failure{fmt::format("{}: {}", job.label, started.error())};
    }
    const std::string record = fmt::format("{} {}\n", started->pid, started->start_time);
    const bool written = ::write(fd, record.data(), record.size()) == static_cast<ssize_t>(record.size());
    if (::close(fd) != 0 || !written) return Failure{fmt::format("{}: {}", state.string(), os_error())};
    return {};
}

// Waits up to the time for the process behind the pidfd to end.
bool ended_within(int pidfd, std::int64_t seconds) {
    pollfd p{pidfd, POLLIN, 0};
    const int timeout = seconds > 3600 ? 3600 * 1000 : static_cast<int>(seconds * 1000);
    while (true) {
        const int r = ::poll(&p, 1, timeout);
        if (r < 0 && errno == EINTR) continue;
        return r > 0;
    }
}

// Stops the recorded process unless it has ended already.
Outcome stop(const Job& job, pid_t pid, unsigned long long recorded_start) {
    const int pidfd = ::pidfd_open(pid, 0);
    if (pidfd < 0) {
        if (errno == ESRCH) return {};
        return Failure{fmt::format("{}: cannot reach process {}: {}", job.label, pid, os_error())};
    }
    // Holding the pidfd, the id cannot pass to another process: compare the start time now.
    if (recorded_start == 0 || start_time(pid) != recorded_start) {
        ::close(pidfd);
        return {};
    }
    Outcome outcome;
    if (::pidfd_send_signal(pidfd, SIGTERM, nullptr, 0) != 0 && errno != ESRCH) {
        outcome = Failure{fmt::format("{}: cannot stop process {}: {}", job.label, pid, os_error())};
    } else if (!ended_within(pidfd, job.exit_timeout)) {
        if (::pidfd_send_signal(pidfd, SIGKILL, nullptr, 0) != 0 && errno != ESRCH) {
            outcome = Failure{fmt::format("{}: cannot kill process {}: {}", job.label, pid, os_error())};
        } else if (!ended_within(pidfd, 10)) {
            outcome = Failure{fmt::format("{}: process {} did not end", job.label, pid)};
        }
    }
    ::close(pidfd);
    return outcome;
}

Outcome unsupervise(const Job& job) {
    const fs::path state = state_file(job);
    auto record = read_file(state);
    if (!record) {
        if (record.error() == ENOENT) return Failure{"Could not find specified service"};
        return Failure{fmt::format("{}: {}", state.string(), os_error(record.error()))};
    }
    std::istringstream in(*record);
    long long pid = 0;
    unsigned long long recorded_start = 0;
    if (!(in >> pid >> recorded_start) || pid <= 0)
        return Failure{fmt::format("{}: {} does not record a process", job.label, state.string())};
    VORTA_TRY(stop(job, static_cast<pid_t>(pid), recorded_start));
    std::error_code error;
    fs::remove(state, error);
    if (error) return Failure{fmt::format("{}: {}", state.string(), error.message())};
    return {};
}

// The machine itself: systemd when sd_booted says it runs the machine, else our supervisor.
class RealHost final : public platform::linux::launchctl::Host {
public:
    bool systemd_booted() override { return ::sd_booted() > 0; }

    Outcome systemctl(const std::vector<std::string>& args) override {
        auto output = commons::spawn::run("systemctl", args);
        if (!output) return Failure{fmt::format("cannot run systemctl: {}", output.error().message())};
        if (output->status.success()) return {};
        std::string said = commons::utf8::to_text_lossy(output->stderr_bytes);
        while (!said.empty() && (said.back() == '\n' || said.back() == ' '))
            said.pop_back();
        return Failure{said.empty() ? fmt::format("systemctl ended with {}", output->status.display_text()) : said};
    }

    fs::path unit_directory() override { return std::string(platform::linux::launchctl::kUnitDirectory); }
    Outcome supervise(const Job& job) override { return ::supervise(job); }
    Outcome unsupervise(const Job& job) override { return ::unsupervise(job); }
};

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() < 2 || (args[0] != "load" && args[0] != "unload")) {
        std::fprintf(stderr, "usage: launchctl load PATH...\n       launchctl unload PATH...\n");
        return 64;
    }
    RealHost host;
    int status = 0;
    for (std::size_t i = 1; i < args.size(); ++i) {
        auto outcome = args[0] == "load" ? platform::linux::launchctl::load(args[i], host)
                                         : platform::linux::launchctl::unload(args[i], host);
        if (!outcome) {
            std::fprintf(stderr, "launchctl: %s\n", outcome.error().c_str());
            status = 1;
        }
    }
    return status;
}
