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

namespace commons::logging {
namespace {

// Child processes the service starts must not inherit the log file.
spdlog::file_event_handlers close_on_exec() {
    spdlog::file_event_handlers handlers;
    handlers.after_open = [](const spdlog::filename_t&, std::FILE* file) {
        ::fcntl(::fileno(file), F_SETFD, FD_CLOEXEC);
    };
    return handlers;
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
    : base_sink(std::move(encoder)),
      path_(std::move(path)),
      policy_(std::move(policy)),
      mode_(mode),
      file_(close_on_exec()) {}

void FileSink::open_file(bool truncate) {
    if (mode_) {
        // spdlog's helper creates with 0666 less the umask: the file is made (or its mode set) first. A folder that
        // cannot be made shows as the file that cannot be opened, as with spdlog's own.
        std::error_code ignored;
        std::filesystem::create_directories(path_.parent_path(), ignored);
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, *mode_);
        if (fd < 0) spdlog::throw_spdlog_ex("Failed opening file " + path_.string() + " for writing", errno);
        const int changed = ::fchmod(fd, *mode_);
        const int error = errno;
        ::close(fd);
        if (changed != 0) spdlog::throw_spdlog_ex("Failed setting the mode of " + path_.string(), error);
    }
    file_.open(path_.string(), truncate);
}

Result<std::shared_ptr<FileSink>, std::string> FileSink::open(const std::filesystem::path& path, bool append,
                                                              std::optional<SizePolicy> policy,
                                                              std::unique_ptr<spdlog::formatter> encoder,
                                                              std::optional<std::uint32_t> mode) {
    auto sink = std::make_shared<FileSink>(path, std::move(policy), std::move(encoder), mode);
    try {
        sink->open_file(!append);
        sink->restrict_archives();
        sink->size_ = sink->file_.size();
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
    size_ = file_.size();
    open_ = true;
}

void FileSink::sink_it_(const spdlog::details::log_msg& msg) {
    // A new file that could not be opened after a roll is tried again here, never written blind.
    if (!open_) reopen();
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    file_.write(line);
    file_.flush();
    size_ += line.size();
    if (policy_ && size_ > policy_->limit) roll();
}

void FileSink::flush_() {
    if (open_) file_.flush();
}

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
