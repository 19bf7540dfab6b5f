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
constexpr std::size_t kMaxJobFds = 6;

// Where the forked child has the job's descriptors: nothing else of the helper stays open in it.
constexpr int kChildDocument = 3;
constexpr int kChildOutput = 4;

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

// The descriptors of the next job; none when the service is gone (it ends with the helper), an empty list
// for a message that holds no job.
std::optional<std::vector<int>> receive_job() {
    char byte = 0;
    iovec part{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(kMaxJobFds * sizeof(int))]{};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n;
    do {
        n = ::recvmsg(kControlFd, &message, MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    if (n == 0 || (n < 0 && errno != EAGAIN)) return std::nullopt;
    std::vector<int> fds;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
        const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        const std::size_t at = fds.size();
        fds.resize(at + count);
        std::memcpy(fds.data() + at, CMSG_DATA(header), count * sizeof(int));
    }
    if (fds.size() == kMaxJobFds - 1 || fds.size() == kMaxJobFds) return fds;
    for (int fd : fds)
        ::close(fd);
    return std::vector<int>();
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
    // Named: a temporary directory the render user cannot reach is a fault of the installation.
    if (to < 0) return Err{RenderError::io(IoError(fmt::format("{}: {}", path.string(), std::strerror(errno))))};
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
}
#endif

pid_t helper_pid = 0;

Status confine_for(const ChildJob& job) {
    auto confined = confine({.drop_privileges = job.drop_privileges,
                             .uid = job.uid,
                             .gid = job.gid,
                             .address_space = job.address_space,
                             // The time limit ends a job; CPU time holds whatever of it would outlive that.
                             .cpu_seconds = 2 * ((job.time_limit_ms + 999) / 1000) + 10,
                             .file_size = job.file_size});
    if (!confined) {
        LOG_ERROR("Cannot confine the render child: {}", confined.error());
        return Err{RenderError::message("Cannot confine the render child: " + confined.error())};
    }
    // A helper that has died cannot end the job at its limit: the job ends with it. Set after the user
    // change, which clears it.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != helper_pid)
        return Err{RenderError::message("Render child ended: its helper ended")};
    LOG_DEBUG("{} as uid {}, without network ({})", job.task == Task::Render ? "Rendering" : "Reading the header",
              ::getuid(), *confined == NoNetwork::Namespace ? "a network namespace" : "a socket filter");
    return {};
}

Status render(const ChildJob& job, const Descriptors& fds) {
    VORTA_TRY(confine_for(job));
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
std::string read_header(const ChildJob& job, const Descriptors& fds) {
    if (auto confined = confine_for(job); !confined) return outcome_line(confined);
    return header_line(pjl::parse_pjl_header(pjl::FileReader::adopt(fds.document)));
}

// The forked child of one job: the job's descriptors alone, a process group of its own, then as a render
// child always was: confined, the task, the outcome on its standard output.
[[noreturn]] void job_child(const ChildJob& job, const std::vector<int>& fds, int null_fd) {
    ::setpgid(0, 0);
    ::signal(SIGPIPE, SIG_DFL);
    // Every descriptor the helper holds (the control socket, other jobs' files and reports) is closed, the
    // job's own are moved to fixed numbers; first out of the way of those numbers.
    const std::array<int, 5> wanted = {null_fd, fds[kOut], fds[kErr], fds[kDocument],
                                       fds.size() > kOutput ? fds[kOutput] : -1};
    std::array<int, 5> moved{};
    for (std::size_t i = 0; i < wanted.size(); ++i)
        moved[i] = wanted[i] < 0 ? -1 : ::fcntl(wanted[i], F_DUPFD, static_cast<int>(wanted.size()));
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        const int to = static_cast<int>(i);
        if (wanted[i] >= 0 && (moved[i] < 0 || ::dup2(moved[i], to) != to)) ::_exit(3);
        if (wanted[i] < 0) ::close(to);
    }
    ::syscall(SYS_close_range, static_cast<unsigned>(wanted.size()), ~0U, 0);

    commons::log::set_backend(
        std::make_shared<ParentBackend>(static_cast<commons::log::Level>(std::min<int>(job.log_level, 5))));
    const Descriptors mine{kChildDocument, fds.size() > kOutput ? kChildOutput : -1};
    const std::string line = job.task == Task::ReadHeader ? read_header(job, mine) : outcome_line(render(job, mine));
    (void)std::fwrite(line.data(), 1, line.size(), stdout);
    // Straight out: the helper's exit handlers are not the job's.
    ::_exit(std::fflush(stdout) == 0 ? 0 : 1);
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
};

// One line to the service: "ended <wait status> <1 when stopped at the limit>", or "not-started <errno>".
void report(int fd, const std::string& line) {
    (void)!::write(fd, line.data(), line.size());
}

void start_job(std::vector<int> fds, int null_fd, std::vector<Running>& running) {
    Fd report_fd(fds[kReport]);
    const auto close_rest = [&] {
        for (std::size_t i = 0; i < fds.size(); ++i)
            if (i != kReport) ::close(fds[i]);
    };
    auto bytes = read_job(fds[kJob]);
    auto job = bytes ? decode_job(*bytes) : Err{std::move(bytes).error()};
    if (!job) {
        close_rest();
        report(report_fd.get(), fmt::format("not-started {}\n", EINVAL));
        return;
    }
    const pid_t pid = ::fork();
    if (pid == 0) job_child(*job, fds, null_fd);
    close_rest();
    if (pid < 0) {
        report(report_fd.get(), fmt::format("not-started {}\n", errno));
        return;
    }
    // Set on both sides, so that the group exists before the helper could signal it.
    (void)::setpgid(pid, pid);
    Running child{pid, Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))), std::move(report_fd),
                  Clock::now() + std::chrono::milliseconds(job->child_limit_ms),
                  std::chrono::milliseconds(job->kill_grace_ms)};
    if (child.pidfd.get() < 0) {
        // Not watchable: not run.
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        report(child.report.get(), fmt::format("not-started {}\n", errno));
        return;
    }
    running.push_back(std::move(child));
}

// A child that has ended: what is left of its group goes with it (the child, not yet reaped, keeps the
// group's id from any other process), then its status to the service.
void finish(Running& child) {
    ::kill(-child.pid, SIGKILL);
    int status = 0;
    while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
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

// Until the control socket closes (the service has ended, or the helper was started for one job), and
// then until the last job's child has ended.
int serve() {
    const Fd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (null_fd.get() < 0) return 2;
    bool open = true;
    std::vector<Running> running;
    std::vector<pollfd> polled;
    while (open || !running.empty()) {
        polled.assign(1, pollfd{open ? kControlFd : -1, POLLIN, 0});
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
        for (std::size_t i = running.size(); i-- > 0;) {
            if (polled[i + 1].revents == 0) continue;
            finish(running[i]);
            running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
        }
        for (auto& child : running)
            if (child.next_step && Clock::now() >= *child.next_step) next_step(child);
        if (open && polled[0].revents != 0) {
            auto fds = receive_job();
            if (!fds) {
                open = false;
            } else if (!fds->empty()) {
                start_job(std::move(*fds), null_fd.get(), running);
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
    // A service gone while its report is written is no reason to end the other jobs.
    ::signal(SIGPIPE, SIG_IGN);
    return serve();
}

}  // namespace voskel::sandbox
