#include "voskel/sandbox/sandbox.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "commons/accounts.h"
#include "commons/escape.h"
#include "commons/log.h"
#include "commons/spawn/spawn.h"
#include "commons/unique_fd.h"
#include "voskel/sandbox/protocol.h"
#include "voskel/sandbox/remove_tree.h"
#include "voskel/util/command.h"

namespace voskel::sandbox {
namespace {

using commons::Err;
using Status = commons::Result<void, RenderError>;

constexpr std::uint64_t kMiB = 1 << 20;
// What the child may say on each stream before the rest is dropped.
constexpr std::size_t kOutputLimit = 4 * kMiB;
// How long past a job's limit and grace the service waits for the helper's report of it.
constexpr std::chrono::seconds kReportWait{30};
// The records of the child's targets are the service's own; anything else it writes is quoted.
constexpr std::array<std::string_view, 5> kChildTargets = {"voskel", "felmar", "ostrel", "pjl", "spawn"};

using Fd = commons::UniqueFd;

RenderError io_error(int error) {
    return RenderError::io(IoError::from_errno(error));
}

commons::Result<RenderUser, RenderError> find_user(const std::string& name) {
    auto found = check_render_user(name);
    if (found) return *found;
    switch (found.error()) {
        case RenderUserFault::Missing: return Err{RenderError::message(fmt::format("Render user {} not found", name))};
        case RenderUserFault::Root: return Err{RenderError::message(fmt::format("Render user {} is root", name))};
        case RenderUserFault::Nobody:
            return Err{RenderError::message(fmt::format("Render user {} is the nobody account", name))};
    }
    return Err{RenderError::message(fmt::format("Render user {} not found", name))};
}

// The job's directory, the child's own, removed with everything in it. Made in the job root, which only the
// service writes: its name cannot be taken or swapped for a link by anyone else.
class JobDir {
public:
    static commons::Result<JobDir, RenderError> create(const std::filesystem::path& root,
                                                       const std::optional<RenderUser>& owner) {
        if (root.empty()) return Err{RenderError::message("No folder for the render jobs")};
        std::string pattern = (root / "job-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return Err{io_error(errno)};
        JobDir dir(pattern);
        if (owner && ::chown(pattern.c_str(), owner->uid, owner->gid) != 0) return Err{io_error(errno)};
        return dir;
    }
    JobDir(JobDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    JobDir& operator=(JobDir&&) = delete;
    ~JobDir() { remove_tree(path_); }
    const std::string& path() const { return path_; }
    // Left for the helper to remove once the job's child has ended.
    void release() { path_.clear(); }

private:
    explicit JobDir(std::string path) : path_(std::move(path)) {}
    std::string path_;
};

commons::Result<Fd, RenderError> job_file(const ChildJob& job) {
    Fd fd(::memfd_create("render-job", MFD_CLOEXEC));
    if (fd.get() < 0) return Err{io_error(errno)};
    const std::string bytes = encode_job(job);
    std::string_view rest = bytes;
    while (!rest.empty()) {
        const ssize_t n = ::write(fd.get(), rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Err{io_error(errno)};
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::lseek(fd.get(), 0, SEEK_SET) != 0) return Err{io_error(errno)};
    return fd;
}

bool is_child_target(std::string_view target) {
    for (auto module : kChildTargets) {
        if (target == module || (target.starts_with(module) && target.substr(module.size()).starts_with("::")))
            return true;
    }
    return false;
}

// The child's records under their own targets; whatever else it wrote, quoted as the child's.
void log_child_output(std::string_view text) {
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty()) continue;
        auto record = parse_record(line);
        if (record && is_child_target(record->target)) {
            if (commons::log::enabled(record->level, record->target))
                commons::log::write(record->level, record->target, commons::escape_control(record->message));
        } else {
            LOG_WARN("Render child: {}", commons::escape_control(line));
        }
    }
}

// The helper: the program started in its render-child mode, which forks one child per job. It reads no
// document and has no time limit of its own; its standard streams say nothing (each job's child has its own).
struct Started {
    commons::spawn::Child child;
    Fd control;
};

std::atomic<bool> render_program{false};

bool is_plain_file(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The program that is started as the helper: the settings', else the render program beside the running one,
// never a program of our own whose main would not serve as one (a test program would run its tests, which
// start more of it).
commons::Result<std::filesystem::path, RenderError> helper_program(const SandboxSettings& settings) {
    if (!settings.program.empty()) return settings.program;
    if (render_program) return std::filesystem::path("/proc/self/exe");
    std::error_code error;
    const auto running = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return Err{RenderError::io(IoError(error))};
    const auto beside = running.parent_path() / kRenderProgram;
    if (is_plain_file(beside)) {
        // It runs as root, as the service does: no more open to change than the service itself.
        if (!util::is_root_owned_path(beside, ::geteuid()))
            return Err{RenderError::message(
                fmt::format("Not running {}: it or a directory above it is not the service's alone", beside.string()))};
        return beside;
    }
#ifdef VORTA_TEST_RENDER_CHILD
    return std::filesystem::path(VORTA_TEST_RENDER_CHILD);
#else
    return Err{RenderError::message(fmt::format("Render program {} not found", beside.string()))};
#endif
}

// `shared`: the service's one helper, which binds every symbol of its libraries at its start, so that
// its children do not look each one up again on their first call.
commons::Result<Started, RenderError> start_helper(const SandboxSettings& settings, bool shared) {
    VORTA_TRY_ASSIGN(const std::filesystem::path program, helper_program(settings));
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return Err{io_error(errno)};
    Fd ours(pair[0]);
    Fd theirs(pair[1]);
    commons::spawn::RunOptions run;
    run.stdin_fd = theirs.get();
    run.output_limit = kOutputLimit;
    if (shared) run.environment = {{std::string(kBindNow), "1"}};
    auto child = commons::spawn::start(program.string(), {std::string(kChildCommand)}, run);
    if (!child) return Err{RenderError::io(IoError(child.error()))};
    return Started{std::move(*child), std::move(ours)};
}

// The one helper of the service, started with its first job and again when it has died: a job then costs
// a fork of a process that has everything set up, not a program's start.
class SharedHelper {
public:
    static SharedHelper& instance() {
        static SharedHelper helper;
        return helper;
    }

    commons::Result<void, RenderError> hand_over(const SandboxSettings& settings, const std::vector<int>& fds) {
        std::lock_guard lock(mutex_);
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (!helper_ || program_ != settings.program) {
                helper_.reset();  // one that has died is reaped
                VORTA_TRY_ASSIGN(Started started, start_helper(settings, true));
                helper_.emplace(std::move(started));
                program_ = settings.program;
            }
            if (send_fds(helper_->control.get(), fds)) return {};
            helper_.reset();
        }
        return Err{io_error(EPIPE)};
    }

    // A helper that gave no report within its time is of no more use.
    void drop() {
        std::lock_guard lock(mutex_);
        helper_.reset();
    }

private:
    std::mutex mutex_;
    std::filesystem::path program_;  // guarded by mutex_, as is helper_
    std::optional<Started> helper_;
};

commons::Result<std::pair<Fd, Fd>, RenderError> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return Err{io_error(errno)};
    return std::pair{Fd(fds[0]), Fd(fds[1])};
}

// What a job's child and its helper said: its standard streams (each up to kOutputLimit) and the report.
struct Heard {
    std::string out;
    std::string err;
    std::string report;
    bool in_time = true;
    // The outcome came before the report: the child is ending, and its helper removes the job's directory
    // once it has ended.
    bool early = false;
};

using Clock = std::chrono::steady_clock;

// Whether the child's outcome stream holds the whole outcome of its task.
using OutcomeComplete = bool (*)(std::string_view);

// Reads the child's streams and the helper's report until the report is complete (the child has ended and
// been reaped: what it wrote is in the streams already), or, given `complete`, the outcome is (what the
// child logged before it is in its stream already: the outcome is the last thing it writes), or its streams
// and the report have all closed, or the deadline has passed.
Heard listen(Fd out, Fd err, Fd report, Clock::time_point deadline, OutcomeComplete complete) {
    Heard heard;
    std::array<Fd*, 3> fds{&out, &err, &report};
    std::array<std::string*, 3> sinks{&heard.out, &heard.err, &heard.report};
    char buffer[65536];
    bool reported = false;
    while (out.get() >= 0 || err.get() >= 0 || report.get() >= 0) {
        std::array<pollfd, 3> polled{};
        for (std::size_t i = 0; i < fds.size(); ++i)
            polled[i] = pollfd{fds[i]->get(), POLLIN, 0};
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        // Once reported, only what is already in the streams is read.
        const int timeout = reported ? 0 : static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000));
        const int ready = ::poll(polled.data(), polled.size(), timeout);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            heard.in_time = reported || Clock::now() < deadline;
            if (!heard.in_time || reported || ready < 0) break;
            continue;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i]->get() < 0 || polled[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i]->get(), buffer, sizeof buffer);
            if (n > 0) {
                const std::size_t room = kOutputLimit - std::min(kOutputLimit, sinks[i]->size());
                sinks[i]->append(buffer, std::min(room, static_cast<std::size_t>(n)));
            } else if (n == 0 || errno != EINTR) {
                fds[i]->reset();
            }
        }
        const bool whole_report = heard.report.ends_with('\n');
        if (!reported && !whole_report && complete && complete(heard.out)) heard.early = true;
        reported = whole_report || heard.early;
    }
    if (heard.report.ends_with('\n')) heard.early = false;
    return heard;
}

// The helper's report: how the child ended and whether at its limit, or why it did not start.
struct Report {
    std::optional<commons::spawn::ExitStatus> status;
    bool timed_out = false;
    int start_error = 0;
};

std::optional<Report> parse_report(std::string_view text) {
    int status = 0, timed_out = 0, error = 0;
    const std::string line(text);
    char end = 0;
    if (std::sscanf(line.c_str(), "ended %d %d%c", &status, &timed_out, &end) == 3 && end == '\n' &&
        (timed_out == 0 || timed_out == 1))
        return Report{commons::spawn::ExitStatus(status), timed_out == 1, 0};
    if (std::sscanf(line.c_str(), "not-started %d%c", &error, &end) == 2 && end == '\n' && error > 0)
        return Report{std::nullopt, false, error};
    return std::nullopt;
}

}  // namespace

commons::Result<RenderUser, RenderUserFault> check_render_user(const std::string& name, const AccountLookup& lookup) {
    const auto found = lookup(name);
    if (!found) return Err{RenderUserFault::Missing};
    // Rendering as root would undo the point of the child.
    if (found->uid == 0) return Err{RenderUserFault::Root};
    // Whatever else runs as nobody could read the job's files and signal its child.
    if (const auto nobody = lookup("nobody"); nobody && nobody->uid == found->uid) return Err{RenderUserFault::Nobody};
    return RenderUser{found->uid, found->gid};
}

void declare_render_program() {
    render_program = true;
}

std::chrono::seconds time_limit_for(const SandboxSettings& settings, std::uint64_t size) {
    const std::uint64_t mib = (size + kMiB - 1) / kMiB;
    return settings.time_limit + settings.time_per_mib * static_cast<std::int64_t>(mib);
}

namespace {

struct Document {
    Fd fd;
    std::uint64_t size = 0;
};

commons::Result<Document, RenderError> open_document(const std::filesystem::path& source) {
    Fd document(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (document.get() < 0) return Err{io_error(errno)};
    struct stat st {};
    if (::fstat(document.get(), &st) != 0) return Err{io_error(errno)};
    if (!S_ISREG(st.st_mode)) return Err{RenderError::io(IoError(std::make_error_code(std::errc::invalid_argument)))};
    return Document{std::move(document), static_cast<std::uint64_t>(st.st_size)};
}

// The most detailed level this service writes for any of the child's targets: the child sends no record
// the service would drop whatever its target (the filters judge a record by its level and its module alone).
commons::log::Level child_log_level() {
    using commons::log::Level;
    for (const Level level : {Level::Trace, Level::Debug, Level::Info, Level::Warn, Level::Error})
        for (const auto target : kChildTargets)
            if (commons::log::enabled(level, target)) return level;
    return Level::Off;
}

// The job of a task on a document of `size` bytes, as far as every task has it: the child's user and limits.
commons::Result<ChildJob, RenderError> job_for(Task task, std::uint64_t size, const SandboxSettings& settings) {
    const bool root = ::geteuid() == 0;
    std::optional<RenderUser> user;
    if (root) {
        VORTA_TRY_ASSIGN(user, find_user(settings.user));
    }
    ChildJob job;
    job.task = task;
    job.drop_privileges = root;
    job.uid = user ? user->uid : 0;
    job.gid = user ? user->gid : 0;
    job.time_limit_ms = static_cast<std::uint64_t>(std::chrono::milliseconds(time_limit_for(settings, size)).count());
    job.address_space = settings.memory_limit;
    // A render has room for the copy of the document and for what conversion makes of it, which may be much
    // larger; reading the header writes no file.
    job.file_size = task == Task::Render ? 2 * 1024 * kMiB + 8 * size : kMiB;
    job.log_level = static_cast<std::uint8_t>(child_log_level());
    return job;
}

// What a child that has ended well, or has given its outcome, said: its outcome stream, and how it ended.
struct Said {
    std::string output;
    std::string status;
    // Not yet ended: the helper removes the job's directory once it has.
    bool ending = false;
};

bool whole_render_outcome(std::string_view text) {
    return parse_outcome(text).has_value();
}

bool whole_header_outcome(std::string_view text) {
    return parse_header_outcome(text).has_value();
}

// Runs the job in a child with the document (and a render's output): what the child said once it has ended
// well, else the job's error, logged with the document's name.
commons::Result<Said, RenderError> run_job(ChildJob job, Fd document, int output, const std::filesystem::path& source,
                                           const SandboxSettings& settings) {
    const std::chrono::seconds limit(job.time_limit_ms / 1000);
    const auto child_limit = std::chrono::milliseconds(limit + settings.report_margin);
    job.child_limit_ms = static_cast<std::uint64_t>(child_limit.count());
    job.kill_grace_ms = static_cast<std::uint64_t>(settings.kill_grace.count());
    VORTA_TRY_ASSIGN(Fd job_fd, job_file(job));
    VORTA_TRY_ASSIGN(auto out, make_pipe());
    VORTA_TRY_ASSIGN(auto err, make_pipe());
    VORTA_TRY_ASSIGN(auto report, make_pipe());
    std::vector<int> fds = {document.get(), job_fd.get(), out.second.get(), err.second.get(), report.second.get()};
    if (output >= 0) fds.push_back(output);

    std::optional<Started> own;
    if (settings.start_ahead) {
        VORTA_TRY(SharedHelper::instance().hand_over(settings, fds));
    } else {
        // A helper for this job alone, with the environment of this moment; it ends after the job.
        VORTA_TRY_ASSIGN(Started started, start_helper(settings, false));
        own.emplace(std::move(started));
        if (!send_fds(own->control.get(), fds)) return Err{io_error(EPIPE)};
        own->control = Fd();
    }
    document = Fd();
    job_fd = Fd();
    out.second = Fd();
    err.second = Fd();
    report.second = Fd();

    // The helper ends the child at its limit; the service waits a little longer for the report of it.
    const auto deadline = Clock::now() + child_limit + settings.kill_grace + kReportWait;
    // The shared helper's child is taken at its word once it has given its outcome, the last thing it
    // writes before it exits: its end, a teardown of its address space, is off the job's way. A helper of
    // this job alone is waited for, as it ends with the job.
    const OutcomeComplete complete =
        !settings.start_ahead ? nullptr : job.task == Task::Render ? whole_render_outcome : whole_header_outcome;
    Heard heard = listen(std::move(out.first), std::move(err.first), std::move(report.first), deadline, complete);
    // A helper of this job alone has nothing more to do.
    own.reset();
    log_child_output(heard.err);
    if (heard.early) return Said{std::move(heard.out), "", true};
    auto reported = parse_report(heard.report);
    if (!heard.in_time) {
        SharedHelper::instance().drop();
        reported = Report{std::nullopt, true, 0};
    }
    if (!reported) {
        const std::string text = "Render child ended: its helper ended";
        LOG_ERROR("{}: {}", text, source.string());
        return Err{RenderError::message(text)};
    }
    if (reported->start_error != 0) return Err{io_error(reported->start_error)};
    if (reported->timed_out) {
        const std::string text = fmt::format("Rendering stopped at its time limit of {} s", limit.count());
        LOG_ERROR("{}: {}", text, source.string());
        return Err{RenderError::message(text)};
    }
    if (!reported->status->success()) {
        const std::string text = fmt::format("Render child ended: {}", reported->status->display_text());
        LOG_ERROR("{}: {}", text, source.string());
        return Err{RenderError::message(text)};
    }
    return Said{std::move(heard.out), reported->status->display_text()};
}

// A child that ended well but said nothing this side understands.
RenderError no_outcome(const Said& said, const std::filesystem::path& source) {
    const std::string text = fmt::format("Render child ended: {}", said.status);
    LOG_ERROR("{}: {}", text, source.string());
    return RenderError::message(text);
}

}  // namespace

Status render_in_child(const std::filesystem::path& source, const std::filesystem::path& output,
                       const RenderOptions& options, const SandboxSettings& settings) {
    VORTA_TRY_ASSIGN(Document document, open_document(source));
    VORTA_TRY_ASSIGN(ChildJob job, job_for(Task::Render, document.size, settings));
    job.options = options;
    VORTA_TRY_ASSIGN(JobDir dir,
                     JobDir::create(settings.job_root,
                                    job.drop_privileges ? std::optional(RenderUser{job.uid, job.gid}) : std::nullopt));
    job.work_dir = dir.path();
    Fd out(::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (out.get() < 0) return Err{io_error(errno)};

    const auto fail = [&](RenderError error) -> Status {
        std::error_code ignored;
        std::filesystem::remove(output, ignored);
        return Err{std::move(error)};
    };
    auto said = run_job(job, std::move(document.fd), out.get(), source, settings);
    if (!said) return fail(std::move(said).error());
    if (said->ending) dir.release();
    auto outcome = parse_outcome(said->output);
    if (!outcome) return fail(no_outcome(*said, source));
    if (!*outcome) return fail(std::move(*outcome).error());
    return {};
}

commons::Result<pjl::PjlInfo, RenderError> read_header_in_child(const std::filesystem::path& source,
                                                                const SandboxSettings& settings) {
    VORTA_TRY_ASSIGN(Document document, open_document(source));
    VORTA_TRY_ASSIGN(ChildJob job, job_for(Task::ReadHeader, document.size, settings));
    VORTA_TRY_ASSIGN(Said said, run_job(job, std::move(document.fd), -1, source, settings));
    auto outcome = parse_header_outcome(said.output);
    if (!outcome) return Err{no_outcome(said, source)};
    return std::move(*outcome);
}

}  // namespace voskel::sandbox
