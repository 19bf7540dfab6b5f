// The file sender. A destination comes from the print server's configuration of an output port, and the
// service runs as root: it may only be written inside a directory the service's settings allow, reached
// one directory at a time without following a symbolic link below that directory, and it is never opened
// through a link, a pipe or a device.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "commons/ascii.h"
#include "commons/log.h"
#include "jaskar/delivery/document.h"
#include "jaskar/delivery/sender.h"
#include "runtime/task.h"

namespace jaskar {
namespace {

namespace asio = boost::asio;
using commons::Err;

// Owns one file descriptor, with -1 for none. Declaring the moves removes the copies, so two
// objects cannot close the same descriptor.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    // The swap hands the old descriptor to the source object, which closes it when it is
    // destroyed. In open_parent's loop this closes the previous directory level at the end of each
    // turn.
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// Splits on slashes and drops empty pieces, so "/a//b/" gives "a" and "b", and "/" gives nothing.
// Comparing such lists ignores doubled and trailing slashes.
std::vector<std::string> components(const std::filesystem::path& path) {
    std::vector<std::string> out;
    const std::string text = path.string();
    std::size_t start = 0;
    // The bound includes text.size() so that an end without a slash is handled in the loop; start
    // then becomes size() + 1, which stops it.
    while (start <= text.size()) {
        const std::size_t slash = text.find('/', start);
        const std::size_t end = slash == std::string::npos ? text.size() : slash;
        if (end > start) out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

IoError not_allowed(const std::filesystem::path& destination) {
    return IoError(IoErrorKind::PermissionDenied,
                   fmt::format("The file destination {} is not inside a directory allowed for file output",
                               destination.string()));
}

// The directory the destination is to be created in, opened through its allowed directory; and the file's name.
struct Parent {
    // Kept open so that the file is created relative to this very directory, even if its path is
    // renamed or replaced meanwhile.
    Fd directory;
    std::string name;
};

// Finds the first allowed directory that is a prefix of the destination, part by part, then
// descends from it. With /srv/out allowed and /srv/out/a/x wanted, it opens /srv/out, then "a"
// within it, and returns that descriptor with the name "x". The file itself is not touched.
commons::Result<Parent, IoError> open_parent(const DeliverySettings& settings,
                                             const std::filesystem::path& destination) {
    const auto wanted = components(destination);
    // The prefix test below compares text, so a ".." would pass it and still lead out of the
    // directory. Slashes that were percent-encoded in the URL are split here too, since the path
    // is already decoded.
    for (const auto& part : wanted)
        if (part == "." || part == "..") return Err{not_allowed(destination)};
    for (const auto& root : settings.file_directories) {
        if (!root.is_absolute()) continue;
        const auto allowed = components(root.lexically_normal());
        // The destination must have more parts than the allowed directory: with as many, no file
        // name would be left. The size test also keeps std::equal within wanted. Whole parts are
        // compared, so /srv/out does not admit /srv/out-sibling/x.
        if (allowed.size() >= wanted.size() || !std::equal(allowed.begin(), allowed.end(), wanted.begin())) continue;
        bool dotted = false;
        for (const auto& part : allowed) dotted = dotted || part == "..";
        if (dotted) continue;

        // The allowed directory itself may be reached through a link, as it comes from the
        // settings; O_NOFOLLOW starts with the levels below it. If this open fails, later entries
        // of the list are not tried.
        Fd directory(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (directory.get() < 0) return Err{IoError::from_errno(errno)};
        for (std::size_t i = allowed.size(); i + 1 < wanted.size(); ++i) {
            // Each level is opened relative to the one before, so a directory exchanged for a link
            // during the descent makes the open fail instead of redirecting it.
            Fd next(::openat(directory.get(), wanted[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (next.get() < 0) return Err{IoError::from_errno(errno)};
            directory = std::move(next);
        }
        return Parent{std::move(directory), wanted.back()};
    }
    return Err{not_allowed(destination)};
}

// Copies the document block by block and returns the number of bytes written. A failure midway
// leaves the partly written file in place.
commons::Result<std::uint64_t, IoError> copy_to_file(const std::filesystem::path& source,
                                                     const std::filesystem::path& destination,
                                                     const DeliverySettings& settings) {
    // Opened before the destination, so that a missing document neither creates a file nor
    // truncates an old one.
    VORTA_TRY_ASSIGN(auto document, detail::Document::open(source));
    VORTA_TRY_ASSIGN(const Parent parent, open_parent(settings, destination));
    // Non-blocking only for the open itself: a FIFO without a reader must fail, not hang.
    Fd out(::openat(parent.directory.get(), parent.name.c_str(),
                    O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (out.get() < 0) return Err{IoError::from_errno(errno)};
    struct stat st {};
    if (::fstat(out.get(), &st) != 0) return Err{IoError::from_errno(errno)};
    // Asked of the open descriptor and not of the path, so the object checked is the one written
    // to. A device, or a FIFO that has a reader, can pass the open and is stopped here.
    if (!S_ISREG(st.st_mode))
        return Err{IoError(IoErrorKind::InvalidData,
                           fmt::format("The file destination {} is not a regular file", destination.string()))};
    ::fcntl(out.get(), F_SETFL, ::fcntl(out.get(), F_GETFL) & ~O_NONBLOCK);

    std::array<std::byte, detail::kBlockSize> buffer;
    std::uint64_t count = 0;
    for (;;) {
        VORTA_TRY_ASSIGN(const std::size_t n, document.read(buffer));
        if (n == 0) break;
        for (std::size_t done = 0; done < n;) {
            // write may take fewer bytes than offered; done moves on by what was taken and the
            // rest is offered again.
            const ssize_t w = ::write(out.get(), buffer.data() + done, n - done);
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return Err{IoError::from_errno(errno)};
            done += static_cast<std::size_t>(w);
        }
        count += n;
    }
    return count;
}

JaskarError from_join(runtime::JoinError error) {
    return IoError(IoErrorKind::Other, fmt::format("File output did not finish: {}", runtime::to_string(error)));
}

}  // namespace

// Splits on the slashes of the URL before decoding, one segment at a time: "/tmp/a%20b/c" becomes
// "/tmp/a b/c". An empty host or localhost in any case is accepted, as the file is written on this
// machine.
commons::Result<std::filesystem::path, JaskarError> file_path_from_url(const Url& url) {
    if (!url.host().empty() && !commons::ascii_equals_lowered(url.host(), "localhost"))
        return Err{JaskarError::invalid_url()};
    if (!url.path().starts_with('/')) return Err{JaskarError::invalid_url()};
    std::string path;
    std::string_view rest = std::string_view(url.path()).substr(1);
    for (;;) {
        const std::size_t slash = rest.find('/');
        const std::string segment = percent_decode(rest.substr(0, slash));
        // A NUL would end the name early in the system calls, so another file would be opened than
        // the one checked and logged.
        if (segment.find('\0') != std::string::npos) return Err{JaskarError::invalid_url()};
        path += "/" + segment;
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return std::filesystem::path(path);
}

asio::awaitable<Outcome> FileSender::send(std::filesystem::path path) {
    auto destination = file_path_from_url(target_.url);
    if (!destination) co_return Err{JaskarError::invalid_url()};
    LOG_DEBUG("Printing to a file: {}", destination->string());
    // The file work runs off the coroutine's thread, which stays free meanwhile. The closure holds
    // its own copies of the paths and settings and refers to nothing in the sender.
    auto copying = runtime::spawn_blocking(
        [source = std::move(path), to = *destination, settings = target_.settings] {
            return copy_to_file(source, to, settings);
        });
    auto copied = co_await std::move(copying).join();
    // Two results are nested: the outer one tells whether the blocking task finished, the inner
    // one whether the copy succeeded.
    if (!copied) co_return Err{from_join(copied.error())};
    if (!*copied) co_return Err{std::move(*copied).error()};
    LOG_DEBUG("Wrote {} bytes to {}", **copied, destination->string());
    co_return Outcome{};
}

// Opens the parent directory as send would, but neither creates nor opens the file, so a
// destination that is itself a link or a directory still counts as ready here.
asio::awaitable<Outcome> FileSender::check_ready() {
    auto destination = file_path_from_url(target_.url);
    if (!destination) co_return Err{JaskarError::invalid_url()};
    if (components(*destination).empty()) co_return Err{JaskarError::not_ready()};
    auto probing = runtime::spawn_blocking([to = *destination, settings = target_.settings]() -> Outcome {
        auto parent = open_parent(settings, to);
        if (parent) return {};
        // A destination outside the allowed directories keeps its own error, since waiting will
        // not cure it; a directory that cannot be opened becomes NotReady.
        if (parent.error().kind() == IoErrorKind::PermissionDenied) return Err{std::move(parent).error()};
        return Err{JaskarError::not_ready()};
    });
    auto probed = co_await std::move(probing).join();
    if (!probed) co_return Err{from_join(probed.error())};
    co_return std::move(probed).value();
}

}  // namespace jaskar
