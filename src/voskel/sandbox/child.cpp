// The render child's side: what runs in `vortad render-job`.
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "commons/log.h"
#include "ostrel/document.h"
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

constexpr int kControlFd = 0;

// The job's descriptors, which the service hands over on the control socket when the job comes.
struct Descriptors {
    int document = -1;
    int output = -1;
    int job = -1;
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

// None when the service is gone (it ends with its children that wait for a job).
commons::Result<std::optional<Descriptors>, std::string> receive_descriptors() {
    char byte = 0;
    iovec part{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(3 * sizeof(int))]{};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n;
    do {
        n = ::recvmsg(kControlFd, &message, MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    if (n == 0) return std::optional<Descriptors>();
    const cmsghdr* header = n > 0 ? CMSG_FIRSTHDR(&message) : nullptr;
    if (!header || header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS ||
        header->cmsg_len != CMSG_LEN(3 * sizeof(int)))
        return Err{std::string("no job descriptors on the control socket")};
    int fds[3];
    std::memcpy(fds, CMSG_DATA(header), sizeof fds);
    return std::optional(Descriptors{fds[0], fds[1], fds[2]});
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

Status render(const ChildJob& job, const Descriptors& fds) {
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
    LOG_DEBUG("Rendering as uid {}, without network ({})", ::getuid(),
              *confined == NoNetwork::Namespace ? "a network namespace" : "a socket filter");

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

}  // namespace

int child_main() {
    // What every job needs and the process sets up once, done while the child waits for its job: the built-in
    // printer data decoded, the PDF kit's settings and fonts. Nothing of a job is read yet.
    (void)assets::printer_command_definitions();
    (void)assets::vendor_feature_map();
    ostrel::init();
    auto fds = receive_descriptors();
    if (fds && !*fds) return 0;
    auto bytes = fds ? read_job((*fds)->job) : Err{std::move(fds).error()};
    auto job = bytes ? decode_job(*bytes) : Err{std::move(bytes).error()};
    if (!job) {
        std::fprintf(stderr, "%s\n", job.error().c_str());
        return 2;
    }
    ::close(kControlFd);
    commons::log::set_backend(
        std::make_shared<ParentBackend>(static_cast<commons::log::Level>(std::min<int>(job->log_level, 5))));
    const std::string line = outcome_line(render(*job, **fds));
    (void)std::fwrite(line.data(), 1, line.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace voskel::sandbox
