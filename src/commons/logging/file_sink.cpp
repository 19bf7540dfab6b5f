#include "commons/logging/file_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <spdlog/common.h>
#include <spdlog/details/log_msg.h>

#include "commons/logging/logger.h"

namespace commons::logging {
namespace {

bool no_space(int error) noexcept {
    return error == ENOSPC || error == EDQUOT;
}

}  // namespace

std::filesystem::path FixedWindowRoller::archive(std::uint32_t index) const {
    std::string name = pattern;
    const std::string number = std::to_string(index);
    for (std::size_t at = name.find("{}"); at != std::string::npos; at = name.find("{}", at + number.size()))
        name.replace(at, 2, number);
    return name;
}

FileSink::FileSink(std::filesystem::path path, std::optional<SizePolicy> policy,
                   std::unique_ptr<spdlog::formatter> encoder, std::optional<std::uint32_t> mode)
    : base_sink(std::move(encoder)), path_(std::move(path)), policy_(std::move(policy)), mode_(mode) {}

FileSink::~FileSink() {
    close_file();
}

void FileSink::close_file() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// Child processes the service starts must not inherit the log file (O_CLOEXEC). Without a mode the file is made
// with 0666 less the umask. A folder that cannot be made shows as the file that cannot be opened.
void FileSink::open_file(bool truncate) {
    close_file();
    std::error_code ignored;
    std::filesystem::create_directories(path_.parent_path(), ignored);
    int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (truncate ? O_TRUNC : 0);
    if (mode_) flags |= O_NOFOLLOW;
    const int fd = ::open(path_.c_str(), flags, mode_ ? *mode_ : 0666);
    if (fd < 0) spdlog::throw_spdlog_ex("Failed opening file " + path_.string() + " for writing", errno);
    if (mode_ && ::fchmod(fd, *mode_) != 0) {
        const int error = errno;
        ::close(fd);
        spdlog::throw_spdlog_ex("Failed setting the mode of " + path_.string(), error);
    }
    fd_ = fd;
}

Result<std::shared_ptr<FileSink>, std::string> FileSink::open(const std::filesystem::path& path, bool append,
                                                              std::optional<SizePolicy> policy,
                                                              std::unique_ptr<spdlog::formatter> encoder,
                                                              std::optional<std::uint32_t> mode) {
    auto sink = std::make_shared<FileSink>(path, std::move(policy), std::move(encoder), mode);
    try {
        sink->open_file(!append);
        sink->restrict_archives();
        struct stat status {};
        if (::fstat(sink->fd_, &status) == 0) sink->size_ = static_cast<std::uint64_t>(status.st_size);
        sink->open_ = true;
    } catch (const std::exception& e) {
        return Err{std::string(e.what())};
    }
    return sink;
}

void FileSink::restrict_archives() const {
    const auto* window = policy_ ? std::get_if<FixedWindowRoller>(&policy_->roller) : nullptr;
    if (!mode_ || window == nullptr) return;
    for (std::uint32_t index = window->base; index < window->base + window->count; ++index) {
        const auto archive = window->archive(index);
        const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;  // none, or a link: not ours to change
        struct stat status {};
        if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && (status.st_mode & 07777) != *mode_)
            (void)::fchmod(fd, *mode_);
        ::close(fd);
    }
}

void FileSink::reopen() {
    open_ = false;
    open_file(false);
    struct stat status {};
    size_ = ::fstat(fd_, &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
    open_ = true;
}

bool FileSink::append(std::string_view bytes) {
    // Where the file ends now: what a write that fails part-way leaves is cut back to here.
    const off_t before = ::lseek(fd_, 0, SEEK_END);
    std::size_t written = 0;
    int error = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + written, bytes.size() - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        error = n < 0 ? errno : ENOSPC;  // a write of nothing: no room
        break;
    }
    if (error == 0) {
        size_ += written;
        return true;
    }
    if (written > 0 && before >= 0) (void)!::ftruncate(fd_, before);
    if (no_space(error)) return false;
    spdlog::throw_spdlog_ex("Failed writing to file " + path_.string(), error);
}

void FileSink::sink_it_(const spdlog::details::log_msg& msg) {
    // A new file that could not be opened after a roll is tried again here, never written blind.
    if (!open_) reopen();
    spdlog::memory_buf_t line;
    if (dropped_ > 0) {
        // The gap is said where it is, in the one write with the record after it: only once that fits is space back.
        const std::string text = fmt::format("{} records dropped: no space", dropped_);
        spdlog::details::log_msg notice(msg.time, {}, {kLogTarget.data(), kLogTarget.size()}, spdlog::level::warn,
                                        {text.data(), text.size()});
        notice.thread_id = msg.thread_id;
        formatter_->format(notice, line);
    }
    formatter_->format(msg, line);
    if (!append({line.data(), line.size()})) {
        ++dropped_;
        return;
    }
    dropped_ = 0;
    if (policy_ && size_ > policy_->limit) roll();
}

// Each record went to the file with its own write: nothing waits in a buffer.
void FileSink::flush_() {}

// Runs under the sink's lock, on the thread whose record made the file too long. A failure keeps the
// current file open and growing: its records are never thrown away to make room.
void FileSink::roll() {
    std::string failure;
    // Moves from to to; a from that is not there is skipped. False when from is still in place.
    auto move = [&](const std::filesystem::path& from, const std::filesystem::path& to) {
        std::error_code ec;
        std::filesystem::create_directories(to.parent_path(), ec);
        std::filesystem::rename(from, to, ec);
        std::error_code gone;
        if (!ec || !std::filesystem::exists(from, gone)) return true;
        if (failure.empty())
            failure = fmt::format("cannot move {} to {}: {}", from.string(), to.string(), ec.message());
        return false;
    };
    bool rolled = false;
    if (const auto* window = std::get_if<FixedWindowRoller>(&policy_->roller)) {
        const std::uint32_t last = window->base + window->count - 1;
        std::error_code ec;
        std::filesystem::remove(window->archive(last), ec);
        for (std::uint32_t index = last; index > window->base; --index)
            move(window->archive(index - 1), window->archive(index));
        rolled = move(path_, window->archive(window->base));
    } else {
        std::error_code ec;
        std::filesystem::remove(path_, ec);
        std::error_code gone;
        rolled = !std::filesystem::exists(path_, gone);
        if (!rolled) failure = fmt::format("cannot delete {}: {}", path_.string(), ec.message());
    }
    if (rolled) reopen();
    if (!failure.empty()) spdlog::throw_spdlog_ex("rolling " + path_.string() + ": " + failure);
}

}  // namespace commons::logging
