#include "voskel/sandbox/sandbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "commons/escape.h"
#include "commons/log.h"
#include "commons/spawn/spawn.h"
#include "commons/unique_fd.h"
#include "voskel/sandbox/protocol.h"

namespace voskel::sandbox {
namespace {

using commons::Err;
using Status = commons::Result<void, RenderError>;

constexpr std::uint64_t kMiB = 1 << 20;
// What the child may say on each stream before the rest is dropped.
constexpr std::size_t kOutputLimit = 4 * kMiB;
// The records of the child's targets are the service's own; anything else it writes is quoted.
constexpr std::array<std::string_view, 5> kChildTargets = {"voskel", "felmar", "ostrel", "pjl", "spawn"};

using Fd = commons::UniqueFd;

RenderError io_error(int error) {
    return RenderError::io(IoError::from_errno(error));
}

struct RenderUser {
    uid_t uid;
    gid_t gid;
};

commons::Result<RenderUser, RenderError> find_user(const std::string& name) {
    std::array<char, 16384> buffer{};
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return Err{RenderError::message(fmt::format("Render user {} not found", name))};
    // Rendering as root would undo the point of the child.
    if (found->pw_uid == 0) return Err{RenderError::message(fmt::format("Render user {} is root", name))};
    return RenderUser{found->pw_uid, found->pw_gid};
}

bool is_directory_entry(const struct stat& st) {
    return S_ISDIR(st.st_mode);
}

// Removes a directory tree someone else owns without following a link that may have been put in place of a
// file or directory: each step goes through the descriptor of the directory above it.
void remove_tree_at(int parent, const char* name) {
    struct stat st {};
    if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (!is_directory_entry(st)) {
        ::unlinkat(parent, name, 0);
        return;
    }
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        if (DIR* dir = ::fdopendir(fd)) {
            std::vector<std::string> names;
            while (const dirent* entry = ::readdir(dir)) {
                const std::string_view n = entry->d_name;
                if (n != "." && n != "..") names.emplace_back(n);
            }
            for (const auto& n : names)
                remove_tree_at(::dirfd(dir), n.c_str());
            ::closedir(dir);
        } else {
            ::close(fd);
        }
    }
    ::unlinkat(parent, name, AT_REMOVEDIR);
}

// The job's directory, the child's own, removed with everything in it.
class JobDir {
public:
    static commons::Result<JobDir, RenderError> create(const std::optional<RenderUser>& owner) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = fmt::format("{}/vortad-render-XXXXXX", tmp && *tmp ? tmp : "/tmp");
        if (::mkdtemp(pattern.data()) == nullptr) return Err{io_error(errno)};
        JobDir dir(pattern);
        if (owner && ::chown(pattern.c_str(), owner->uid, owner->gid) != 0) return Err{io_error(errno)};
        return dir;
    }
    JobDir(JobDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    JobDir& operator=(JobDir&&) = delete;
    ~JobDir() {
        if (!path_.empty()) remove_tree_at(AT_FDCWD, path_.c_str());
    }
    const std::string& path() const { return path_; }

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

// How every render child is run; the time limit is the job's, given when the job is handed over.
commons::spawn::RunOptions run_options(const SandboxSettings& settings, int control,
                                       std::chrono::milliseconds limit = std::chrono::milliseconds(0)) {
    commons::spawn::RunOptions run;
    run.time_limit = limit;  // also makes the child lead a process group of its own
    run.kill_grace = settings.kill_grace;
    run.stdin_fd = control;
    run.output_limit = kOutputLimit;
    return run;
}

// A render child that waits for its job on its control socket.
struct Started {
    commons::spawn::Child child;
    Fd control;
};

commons::Result<Started, RenderError> start_child(const SandboxSettings& settings) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return Err{io_error(errno)};
    Fd ours(pair[0]);
    Fd theirs(pair[1]);
    auto child = commons::spawn::start(settings.program.string(), {std::string(kChildCommand)},
                                       run_options(settings, theirs.get()));
    if (!child) return Err{RenderError::io(IoError(child.error()))};
    return Started{std::move(*child), std::move(ours)};
}

// Children started ahead of their jobs: a child's start (the program's loading and linking) takes far longer
// than a job's hand-over, so each job takes one that is ready and leaves the next one starting.
class WarmChildren {
public:
    static WarmChildren& instance() {
        static WarmChildren children;
        return children;
    }

    commons::Result<Started, RenderError> take(const SandboxSettings& settings) {
        std::optional<Started> ready;
        {
            std::lock_guard lock(mutex_);
            if (!ready_.empty() && program_ == settings.program) {
                ready.emplace(std::move(ready_.back()));
                ready_.pop_back();
            }
        }
        if (!ready) return start_child(settings);
        return std::move(*ready);
    }

    // One more ready child, unless there are enough.
    void refill(const SandboxSettings& settings) {
        {
            std::lock_guard lock(mutex_);
            if (program_ == settings.program && ready_.size() >= kReady) return;
        }
        auto started = start_child(settings);
        if (!started) return;  // the job that needs it starts its own
        std::lock_guard lock(mutex_);
        if (program_ != settings.program) ready_.clear();
        program_ = settings.program;
        if (ready_.size() < kReady) ready_.push_back(std::move(*started));
    }

private:
    // Enough for the printers that render at the same moment most of the time.
    static constexpr std::size_t kReady = 2;

    std::mutex mutex_;
    std::filesystem::path program_;  // guarded by mutex_, as is ready_
    std::vector<Started> ready_;
};

// The job's descriptors to a child that waits for them; false when it is gone.
bool hand_over(const Started& started, std::array<int, 3> fds) {
    char byte = 'j';
    iovec part{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof fds)]{};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof fds);
    std::memcpy(CMSG_DATA(header), fds.data(), sizeof fds);
    ssize_t n;
    do {
        n = ::sendmsg(started.control.get(), &message, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n == 1;
}

}  // namespace

std::chrono::seconds time_limit_for(const SandboxSettings& settings, std::uint64_t size) {
    const std::uint64_t mib = (size + kMiB - 1) / kMiB;
    return settings.time_limit + settings.time_per_mib * static_cast<std::int64_t>(mib);
}

Status render_in_child(const std::filesystem::path& source, const std::filesystem::path& output,
                       const RenderOptions& options, const SandboxSettings& settings) {
    const bool root = ::geteuid() == 0;
    std::optional<RenderUser> user;
    if (root) {
        VORTA_TRY_ASSIGN(user, find_user(settings.user));
    }

    Fd document(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (document.get() < 0) return Err{io_error(errno)};
    struct stat st {};
    if (::fstat(document.get(), &st) != 0) return Err{io_error(errno)};
    if (!S_ISREG(st.st_mode)) return Err{RenderError::io(IoError(std::make_error_code(std::errc::invalid_argument)))};
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const auto limit = time_limit_for(settings, size);

    VORTA_TRY_ASSIGN(JobDir dir, JobDir::create(user));
    Fd out(::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (out.get() < 0) return Err{io_error(errno)};

    ChildJob job;
    job.drop_privileges = root;
    job.uid = user ? user->uid : 0;
    job.gid = user ? user->gid : 0;
    job.work_dir = dir.path();
    job.time_limit_ms = static_cast<std::uint64_t>(std::chrono::milliseconds(limit).count());
    job.address_space = settings.memory_limit;
    // Room for the copy of the document and for what conversion makes of it, which may be much larger.
    job.file_size = 2 * 1024 * kMiB + 8 * size;
    job.log_level = static_cast<std::uint8_t>(commons::log::Level::Trace);
    job.options = options;
    VORTA_TRY_ASSIGN(Fd job_fd, job_file(job));

    const std::array<int, 3> fds = {document.get(), out.get(), job_fd.get()};
    auto& warm = WarmChildren::instance();
    auto started = settings.start_ahead ? warm.take(settings) : start_child(settings);
    if (!started) return Err{std::move(started).error()};
    std::optional<Started> fresh;
    Started* child = &*started;
    if (!hand_over(*child, fds)) {
        // A ready child that has died meanwhile: a new one takes the job.
        auto again = start_child(settings);
        if (!again) return Err{std::move(again).error()};
        child = &fresh.emplace(std::move(*again));
        if (!hand_over(*child, fds)) return Err{io_error(EPIPE)};
    }
    child->control = Fd();
    document = Fd();
    job_fd = Fd();
    if (settings.start_ahead) warm.refill(settings);
    auto ran = std::move(child->child).wait(run_options(settings, -1, limit + settings.report_margin));

    const auto fail = [&](RenderError error) -> Status {
        std::error_code ignored;
        std::filesystem::remove(output, ignored);
        return Err{std::move(error)};
    };
    if (!ran) return fail(RenderError::io(IoError(ran.error())));
    log_child_output(ran->stderr_bytes);
    if (ran->timed_out) {
        const std::string text = fmt::format("Rendering stopped at its time limit of {} s", limit.count());
        LOG_ERROR("{}: {}", text, source.string());
        return fail(RenderError::message(text));
    }
    auto outcome = parse_outcome(ran->stdout_bytes);
    if (!ran->status.success() || !outcome) {
        const std::string text = fmt::format("Render child ended: {}", ran->status.display_text());
        LOG_ERROR("{}: {}", text, source.string());
        return fail(RenderError::message(text));
    }
    if (!*outcome) return fail(std::move(*outcome).error());
    return {};
}

}  // namespace voskel::sandbox
