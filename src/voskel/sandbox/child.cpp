// The render child's side: what runs in `vortad render-job`, the helper that forks one child per job.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "commons/log.h"
#include "commons/unique_fd.h"
#include "ostrel/document.h"
#include "pjl/header.h"
#include "voskel/assets/printer_definitions.h"
#include "voskel/assets/vendor_feature_map.h"
#include "voskel/renderer/render_document.h"
#include "voskel/sandbox/confine.h"
#include "voskel/sandbox/protocol.h"
#include "voskel/sandbox/remove_tree.h"
#include "voskel/sandbox/sandbox.h"
#include "voskel/util/command.h"

namespace voskel::sandbox {
namespace {

using commons::Err;
using Status = commons::Result<void, RenderError>;
using Fd = commons::UniqueFd;

constexpr int kControlFd = 0;

// The descriptors a job arrives with on the control socket, in this order: the document, the job, the
// child's standard output and standard error, the helper's report, and the output of a render.
enum JobFd : std::size_t { kDocument, kJob, kOut, kErr, kReport, kOutput };
constexpr std::size_t kMaxJobFds = kMaxFds;

// Where the forked child has the job's descriptors: nothing else of the helper stays open in it. Its
// standard output and error both go to the service's stream of its records (a library's print is quoted
// there); its outcome, which only this code writes, has a stream of its own.
constexpr int kChildDocument = 3;
constexpr int kChildOutput = 4;
constexpr int kChildOutcome = 5;

struct Descriptors {
    int document = -1;
    int output = -1;
};

// Every record goes to the service, one line each on standard error.
class ParentBackend final : public commons::log::Backend {
public:
    explicit ParentBackend(commons::log::Level level) : level_(level) {}
    bool enabled(commons::log::Level level, std::string_view) const noexcept override {
        return level != commons::log::Level::Off && level <= level_;
    }
    void write(commons::log::Level level, std::string_view target, std::string_view message) noexcept override {
        try {
            const std::string line = record_line(level, target, message);
            std::lock_guard lock(mutex_);
            (void)std::fwrite(line.data(), 1, line.size(), stderr);
            (void)std::fflush(stderr);
        } catch (...) {
        }
    }

private:
    commons::log::Level level_;
    std::mutex mutex_;
};

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

commons::Result<std::string, std::string> read_job(int fd) {
    std::string bytes;
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Err{fmt::format("cannot read the job: {}", std::strerror(errno))};
        if (n == 0) return bytes;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

// Copies everything from one descriptor to another, in the kernel where it can.
Status copy_all(int from, int to) {
    while (true) {
        const ssize_t n = ::sendfile(to, from, nullptr, 1 << 30);
        if (n > 0) continue;
        if (n == 0) return {};
        if (errno == EINTR) continue;
        if (errno != EINVAL && errno != ENOSYS) return Err{RenderError::io(IoError::from_errno(errno))};
        break;  // not a file sendfile can read: plain reads
    }
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Err{RenderError::io(IoError::from_errno(errno))};
        if (n == 0) return {};
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(to, buffer + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return Err{RenderError::io(IoError::from_errno(errno))};
            done += w;
        }
    }
}

Status copy_into(int from, const std::filesystem::path& path) {
    const int to = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    // Named: a job's directory the render user cannot reach is a fault of the installation.
    if (to < 0) {
        const int error = errno;
        return Err{RenderError::io(IoError(std::error_code(error, std::system_category()),
                                           fmt::format("{}: {}", path.string(), std::strerror(error))))};
    }
    auto copied = copy_all(from, to);
    ::close(to);
    return copied;
}

Status copy_out(const std::filesystem::path& path, int to) {
    const int from = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (from < 0) return Err{RenderError::io(IoError::from_errno(errno))};
    auto copied = copy_all(from, to);
    ::close(from);
    return copied;
}

#ifdef VORTA_TEST_HOOKS
// Test builds only: what the child can do and be seen to do from inside, and a child that dies.
void test_hooks(const std::filesystem::path& document) {
    if (const char* probe = std::getenv("VORTA_TEST_RENDER_PROBE")) {
        const int fd = ::open(probe, O_RDONLY | O_CLOEXEC);
        const std::string opened = fd >= 0 ? "opened" : std::strerror(errno);
        if (fd >= 0) ::close(fd);
        LOG_INFO("Probe: uid {} gid {}, {}: {}", ::getuid(), ::getgid(), probe, opened);
    }
    std::string head(65536, '\0');
    const int fd = ::open(document.c_str(), O_RDONLY | O_CLOEXEC);
    const ssize_t n = fd >= 0 ? ::read(fd, head.data(), head.size()) : -1;
    if (fd >= 0) ::close(fd);
    head.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    const auto holds = [&](const char* variable) {
        const char* marker = std::getenv(variable);
        return marker && *marker && head.find(marker) != std::string::npos;
    };
    // A document with the marker makes the child die, or hang as a parser caught in a loop would.
    if (holds("VORTA_TEST_RENDER_ABORT")) std::abort();
    if (holds("VORTA_TEST_RENDER_HANG"))
        while (true)
            ::pause();
    // Or wait, as a slow job would, with its document in the job's directory: its process id in the file
    // "held" there, until the test has removed that file. Then it renders.
    if (holds("VORTA_TEST_RENDER_HOLD")) {
        // Written whole before it has its name, so that the test never reads half of it.
        const auto held = document.parent_path() / "held";
        const auto writing = document.parent_path() / "held.new";
        const int out = ::open(writing.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        const bool written = out >= 0 && write_all(out, std::to_string(::getpid()));
        if (out >= 0) ::close(out);
        if (written && ::rename(writing.c_str(), held.c_str()) == 0)
            while (::access(held.c_str(), F_OK) == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
#endif

pid_t helper_pid = 0;
// How the helper took the network away from itself and every child it forks, at its start; why it could
// not, which fails every job.
commons::Result<NoNetwork, std::string> network = Err{std::string("not confined yet")};

// The parts of a job's confinement a child can have before its job: the user and the address space.
struct Ahead {
    bool drop_privileges = false;
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    std::uint64_t address_space = 0;

    static Ahead of(const ChildJob& job) { return {job.drop_privileges, job.uid, job.gid, job.address_space}; }
    friend bool operator==(const Ahead&, const Ahead&) = default;
};

// The records of a child before its job has come: kept, and sent with the job's first.
class KeptBackend final : public commons::log::Backend {
public:
    bool enabled(commons::log::Level level, std::string_view) const noexcept override {
        return level != commons::log::Level::Off;
    }
    void write(commons::log::Level level, std::string_view target, std::string_view message) noexcept override {
        try {
            kept_.push_back({level, std::string(target), std::string(message)});
        } catch (...) {
        }
    }
    void replay() const {
        for (const auto& record : kept_)
            if (commons::log::enabled(record.level, record.target))
                commons::log::write(record.level, record.target, record.message);
    }

private:
    std::vector<Record> kept_;
};

// Confines a child ahead of its job: all but the job's own limits (its network went with the helper's). A
// failure is the job's when it comes.
Status confine_ahead(const Ahead& ahead) {
    auto confined = network ? confine({.drop_privileges = ahead.drop_privileges,
                                       .uid = ahead.uid,
                                       .gid = ahead.gid,
                                       .address_space = ahead.address_space})
                            : commons::Result<void, std::string>{Err{network.error()}};
    if (!confined) {
        LOG_ERROR("Cannot confine the render child: {}", confined.error());
        return Err{RenderError::message("Cannot confine the render child: " + confined.error())};
    }
    LOG_DEBUG("Confined as uid {}, without network ({})", ::getuid(),
              *network == NoNetwork::Namespace ? "a network namespace" : "a socket filter");
    return {};
}

// The job's own limits, set before the child reads a byte of its document.
Status limit_for(const ChildJob& job) {
    // The time limit ends a job; CPU time holds whatever of it would outlive that.
    auto limited = limit_job(2 * ((job.time_limit_ms + 999) / 1000) + 10, job.file_size);
    if (!limited) {
        LOG_ERROR("Cannot confine the render child: {}", limited.error());
        return Err{RenderError::message("Cannot confine the render child: " + limited.error())};
    }
    LOG_DEBUG("{} as uid {}", job.task == Task::Render ? "Rendering" : "Reading the header", ::getuid());
    return {};
}

Status render(const ChildJob& job, const Descriptors& fds) {
    if (fds.output < 0) return Err{RenderError::message("Render child: no output handed over")};

    const std::filesystem::path dir = job.work_dir;
    const auto document = dir / "document";
    const auto rendered = dir / "output";
    // Ghostscript's own temporary files go with the job's directory.
    ::setenv("TMPDIR", dir.c_str(), 1);
    // Ghostscript inherits the child's limits; the address space is set for it in so many words, since a
    // sanitizer build of the child cannot limit its own.
    util::CommandLimits limits;
    limits.time_limit = std::chrono::milliseconds(job.time_limit_ms);
    if (job.address_space != 0) limits.resources.address_space = job.address_space;
    util::set_command_limits(limits);
    VORTA_TRY(copy_into(fds.document, document));
    ::close(fds.document);
#ifdef VORTA_TEST_HOOKS
    test_hooks(document);
#endif
    Status done = render_document(document, rendered, job.options);
    if (done) done = copy_out(rendered, fds.output);
    std::error_code ignored;
    std::filesystem::remove(document, ignored);
    std::filesystem::remove(rendered, ignored);
    return done;
}

// The header of the document, read from its descriptor as the service would read the file.
std::string read_header(const Descriptors& fds) {
    return header_line(pjl::parse_pjl_header(pjl::FileReader::adopt(fds.document)));
}

// Moves descriptors to the numbers 0, 1, ... in this order (-1: that number closed) and closes every other.
void arrange(const std::vector<int>& wanted) {
    // First out of the way of those numbers.
    std::vector<int> moved(wanted.size());
    const int first_free = static_cast<int>(wanted.size());
    for (std::size_t i = 0; i < wanted.size(); ++i)
        moved[i] = wanted[i] < 0 ? -1 : ::fcntl(wanted[i], F_DUPFD, first_free);
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        const int to = static_cast<int>(i);
        if (wanted[i] >= 0 && (moved[i] < 0 || ::dup2(moved[i], to) != to)) ::_exit(3);
        if (wanted[i] < 0) ::close(to);
    }
    ::syscall(SYS_close_range, static_cast<unsigned>(first_free), ~0U, 0);
}

// Where a waiting child has its socket to the helper, its standard streams on /dev/null until its job.
constexpr int kChildSocket = 3;
// The descriptors a waiting child receives: the service's, but the helper's report, which stays the helper's.
enum HandedFd : std::size_t { kHandedDocument, kHandedJob, kHandedOut, kHandedErr, kHandedOutput };
constexpr std::size_t kHandedFds = 4;  // and the output of a render

// A child forked ahead of its job: a process group of its own and the helper's descriptors closed, it
// confines itself, dies with the helper and waits for its job on the socket; then sets the job's limits,
// does the task and writes the outcome on its own stream (the service's "out" pipe, kChildOutcome).
[[noreturn]] void waiting_child(const Ahead& ahead, int socket, int null_fd) {
    ::setpgid(0, 0);
    ::signal(SIGPIPE, SIG_DFL);
    // Every descriptor the helper holds (the control socket, other jobs' files and reports) is closed.
    arrange({null_fd, null_fd, null_fd, socket});
    auto kept = std::make_shared<KeptBackend>();
    commons::log::set_backend(kept);
    const Status confined = confine_ahead(ahead);
    // A helper that has died cannot end the job at its limit: the child ends with it. Set after the user
    // change, which clears it.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != helper_pid) ::_exit(0);

    auto fds = receive_fds(kChildSocket, kHandedFds);
    // The helper is ending, or dropped this child for a job confined otherwise.
    if (!fds || fds->empty()) ::_exit(0);
    const int output = fds->size() > kHandedOutput ? (*fds)[kHandedOutput] : -1;
    auto bytes = read_job((*fds)[kHandedJob]);
    auto job = bytes ? decode_job(*bytes) : Err{std::move(bytes).error()};
    arrange({0, (*fds)[kHandedErr], (*fds)[kHandedErr], (*fds)[kHandedDocument], output, (*fds)[kHandedOut]});
    const auto level = job ? std::min<int>(job->log_level, 5) : static_cast<int>(commons::log::Level::Error);
    commons::log::set_backend(std::make_shared<ParentBackend>(static_cast<commons::log::Level>(level)));
    kept->replay();
    kept.reset();
    const Descriptors mine{kChildDocument, output >= 0 ? kChildOutput : -1};
    std::string line;
    if (!job) {
        line = outcome_line(Err{RenderError::message("Render child: " + job.error())});
    } else if (Status ready = confined ? limit_for(*job) : confined; !ready) {
        line = outcome_line(ready);
    } else {
        line = job->task == Task::ReadHeader ? read_header(mine) : outcome_line(render(*job, mine));
    }
    // The last thing it writes: the service takes the job as done once it has it whole. Straight out after
    // it: the helper's exit handlers are not the job's.
    ::_exit(write_all(kChildOutcome, line) ? 0 : 1);
}

using Clock = std::chrono::steady_clock;

// A job's child as the helper watches it.
struct Running {
    pid_t pid;
    Fd pidfd;
    Fd report;
    std::optional<Clock::time_point> next_step;  // the limit, then the end of the grace after SIGTERM
    std::chrono::milliseconds grace;
    bool timed_out = false;
    std::string work_dir;  // a render's, removed once the child has ended
};

// The child forked ahead for the next job, as the helper holds it.
struct Waiting {
    pid_t pid;
    Fd pidfd;
    Fd socket;
    Ahead ahead;
};

// One line to the service: "ended <wait status> <1 when stopped at the limit>", or "not-started <errno>".
void report(int fd, const std::string& line) {
    (void)!::write(fd, line.data(), line.size());
}

// A waiting child, forked and confining itself; the error of the fork if none.
commons::Result<Waiting, int> fork_waiting(const Ahead& ahead, int null_fd) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return Err{errno};
    Fd ours(pair[0]);
    Fd theirs(pair[1]);
    const pid_t pid = ::fork();
    if (pid == 0) waiting_child(ahead, theirs.get(), null_fd);
    if (pid < 0) return Err{errno};
    // Set on both sides, so that the group exists before the helper could signal it.
    (void)::setpgid(pid, pid);
    Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (pidfd.get() < 0) {
        // Not watchable: not run.
        const int error = errno;
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return Err{error};
    }
    return Waiting{pid, std::move(pidfd), std::move(ours), ahead};
}

// Ends a waiting child that will have no job, with its group.
void drop(Waiting& child) {
    child.socket = Fd();
    ::kill(-child.pid, SIGKILL);
    while (::waitpid(child.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// The job to a waiting child confined as it needs, forked now when there is none: the confinement of the
// job that started, none when it could not start.
std::optional<Ahead> start_job(std::vector<int> fds, int null_fd, std::optional<Waiting>& waiting,
                               std::vector<Running>& running) {
    Fd report_fd(fds[kReport]);
    const auto close_rest = [&] {
        for (std::size_t i = 0; i < fds.size(); ++i)
            if (i != kReport) ::close(fds[i]);
    };
    auto bytes = read_job(fds[kJob]);
    auto job = bytes ? decode_job(*bytes) : Err{std::move(bytes).error()};
    // The child reads the job again from its start.
    if (!job || ::lseek(fds[kJob], 0, SEEK_SET) != 0) {
        close_rest();
        report(report_fd.get(), fmt::format("not-started {}\n", EINVAL));
        return std::nullopt;
    }
    const Ahead ahead = Ahead::of(*job);
    std::vector<int> handed = {fds[kDocument], fds[kJob], fds[kOut], fds[kErr]};
    if (fds.size() > kOutput) handed.push_back(fds[kOutput]);
    // A child that has died while it waited, or was confined for another job, gives way to a new one.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (waiting && waiting->ahead != ahead) {
            drop(*waiting);
            waiting.reset();
        }
        if (!waiting) {
            auto forked = fork_waiting(ahead, null_fd);
            if (!forked) {
                close_rest();
                report(report_fd.get(), fmt::format("not-started {}\n", forked.error()));
                return std::nullopt;
            }
            waiting.emplace(std::move(*forked));
        }
        if (send_fds(waiting->socket.get(), handed)) break;
        drop(*waiting);
        waiting.reset();
    }
    close_rest();
    if (!waiting) {
        report(report_fd.get(), fmt::format("not-started {}\n", EPIPE));
        return std::nullopt;
    }
    // The job's time runs from its hand-over.
    running.push_back(Running{waiting->pid, std::move(waiting->pidfd), std::move(report_fd),
                              Clock::now() + std::chrono::milliseconds(job->child_limit_ms),
                              std::chrono::milliseconds(job->kill_grace_ms), false,
                              job->task == Task::Render ? job->work_dir : std::string()});
    waiting.reset();
    return ahead;
}

// A child that has ended: what is left of its group goes with it (the child, not yet reaped, keeps the
// group's id from any other process), then its job's directory, which the service leaves to the helper
// once it has the child's outcome, and its status to the service.
void finish(Running& child) {
    ::kill(-child.pid, SIGKILL);
    int status = 0;
    while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    remove_tree(child.work_dir);
    report(child.report.get(), fmt::format("ended {} {}\n", status, child.timed_out ? 1 : 0));
}

void next_step(Running& child) {
    if (!child.timed_out) {
        child.timed_out = true;
        ::kill(-child.pid, SIGTERM);
        child.next_step = Clock::now() + child.grace;
    } else {
        ::kill(-child.pid, SIGKILL);
        child.next_step.reset();
    }
}

// Whether the service has closed the control socket: a helper started for one job needs no child ahead.
bool control_closed() {
    pollfd polled{kControlFd, POLLIN, 0};
    return ::poll(&polled, 1, 0) == 1 && (polled.revents & POLLHUP) != 0;
}

// Until the control socket closes (the service has ended, or the helper was started for one job), and
// then until the last job's child has ended. Each job goes to the child forked ahead of it, and the next
// is forked at once, so that the fork and the confinement are off the job's way.
int serve() {
    const Fd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (null_fd.get() < 0) return 2;
    bool open = true;
    std::optional<Waiting> waiting;
    std::vector<Running> running;
    std::vector<pollfd> polled;
    while (open || !running.empty()) {
        polled.assign(
            {pollfd{open ? kControlFd : -1, POLLIN, 0}, pollfd{waiting ? waiting->pidfd.get() : -1, POLLIN, 0}});
        auto wait = std::chrono::milliseconds::max();
        const auto now = Clock::now();
        for (const auto& child : running) {
            polled.push_back(pollfd{child.pidfd.get(), POLLIN, 0});
            if (child.next_step)
                wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(*child.next_step - now));
        }
        const int timeout = wait == std::chrono::milliseconds::max()
                                ? -1
                                : static_cast<int>(std::clamp<std::int64_t>(wait.count(), 0, 60'000));
        if (::poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR) return 2;
        // A waiting child that died has cost no job: the next has one forked for it.
        if (waiting && polled[1].revents != 0) {
            drop(*waiting);
            waiting.reset();
        }
        for (std::size_t i = running.size(); i-- > 0;) {
            if (polled[i + 2].revents == 0) continue;
            finish(running[i]);
            running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
        }
        for (auto& child : running)
            if (child.next_step && Clock::now() >= *child.next_step) next_step(child);
        if (!open || polled[0].revents == 0) continue;
        auto fds = receive_fds(kControlFd, kMaxJobFds - 1);
        if (!fds) {
            open = false;
            if (waiting) drop(*waiting);
            waiting.reset();
        } else if (!fds->empty()) {
            auto ahead = start_job(std::move(*fds), null_fd.get(), waiting, running);
            if (ahead && !waiting && !control_closed()) {
                auto forked = fork_waiting(*ahead, null_fd.get());
                // Not forked now: forked for the next job.
                if (forked) waiting.emplace(std::move(*forked));
            }
        }
    }
    return 0;
}

}  // namespace

int child_main() {
    // What every job needs and the helper sets up once, before any job: the built-in printer data decoded,
    // the PDF kit's settings and fonts. It reads no document: each job's child, forked from it, does.
    (void)assets::printer_command_definitions();
    (void)assets::vendor_feature_map();
    ostrel::init();
    helper_pid = ::getpid();
    // Once for the helper and every child it forks: a namespace of its own cost each job's child more than
    // its fork. The children share it as they share the render user's files (its abstract local sockets
    // with them); no child has a network.
    network = leave_network();
    // Bound at the start (as the service starts its helper): not for Ghostscript, which starts anew per job.
    ::unsetenv(std::string(kBindNow).c_str());
    // A service gone while its report is written is no reason to end the other jobs.
    ::signal(SIGPIPE, SIG_IGN);
    return serve();
}

}  // namespace voskel::sandbox
