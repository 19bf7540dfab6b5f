/*
 * Streams a document to disk from a coroutine and hands each blocking file call except the final
 * close and any removal to a worker task. spool_document checks size and space, creates the file,
 * then alternates between filling a batch from the body and passing it to a single writer task,
 * and ends with sync, close and the path. The open file is shared between the coroutine and its
 * tasks, while a guard local to the coroutine decides whether the file stays. Errors travel as
 * results: the first one stops the reading, and the running write is waited for before it is
 * returned.
 */
#include "morvik/serviceutil/ipp/spool.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "commons/log.h"
#include "commons/uuid.h"
#include "morvik/serviceutil/ipp/endpoint.h"
#include "runtime/task.h"

namespace morvik::serviceutil::ipp {
namespace {
namespace asio = boost::asio;
using commons::Err;
using websupport::BodyPiece;
using websupport::Bytes;
using Written = commons::Result<void, SpoolError>;

std::string system_text(int error) {
    return std::error_code(error, std::generic_category()).message();
}

// The spool file's descriptor, closed by its last holder: the spool and the batch being written.
class SpoolFile {
public:
    explicit SpoolFile(int fd) : fd_(fd) {}
    SpoolFile(const SpoolFile&) = delete;
    SpoolFile& operator=(const SpoolFile&) = delete;
    ~SpoolFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    int fd() const noexcept { return fd_; }
    // Closing can report what the writes could not, so its answer counts.
    commons::Result<void, std::string> close() {
        // The member is cleared before the call, so the destructor cannot close the same number
        // again, even when closing fails; by then another thread may have been given that number.
        const int fd = std::exchange(fd_, -1);
        // An interrupted close counts as done, because on Linux the descriptor is released even
        // then and a retry could hit another file.
        if (::close(fd) != 0 && errno != EINTR) return Err{system_text(errno)};
        return {};
    }

private:
    int fd_;
};

// Removes the file unless the spool was kept: a failure and an abandoned spool leave nothing behind.
class RemoveUnlessKept {
public:
    explicit RemoveUnlessKept(std::filesystem::path path) : path_(std::move(path)) {}
    RemoveUnlessKept(const RemoveUnlessKept&) = delete;
    RemoveUnlessKept& operator=(const RemoveUnlessKept&) = delete;
    ~RemoveUnlessKept() {
        std::error_code ignored;
        // The overload with an error code does not throw, which a destructor needs. A batch may
        // still be in progress: its open descriptor stays valid after the name is gone, and the
        // space is freed once that closes.
        if (!kept_) std::filesystem::remove(path_, ignored);
    }
    void keep() noexcept { kept_ = true; }

private:
    std::filesystem::path path_;
    bool kept_ = false;
};

Err<SpoolError> failed(std::string text) {
    return Err{SpoolError{SpoolError::Kind::Failed, std::move(text)}};
}

// Refused unless the folder's file system has room for the batch, a stored copy of all that is spooled once it
// is written (`spooled`, the batch included) and the floor: the job's files must fit with the floor kept, or it
// is not taken.
Written check_space(const std::filesystem::path& dir, std::uint64_t batch, std::uint64_t spooled,
                    const SpoolLimits& limits) {
    const auto free = limits.free_space(dir);
    // With a floor of 256 MiB and batches of 1 MiB, the first batch needs 256 + 1 + 1 = 258 MiB
    // free and the second 256 + 1 + 2 = 259 MiB, as the first has by then left the free count. An
    // unknown free space passes.
    if (!free || *free >= limits.min_free + batch + spooled) return {};
    return Err{SpoolError{SpoolError::Kind::NoSpace,
                          fmt::format("{} bytes free in the file system of {}, too few to spool and store it and keep "
                                      "{} free",
                                      *free, dir.string(), limits.min_free)}};
}

// Gathers the pieces into one vector of buffers and lets writev send them in order without joining
// them in memory. `first` is the first buffer not yet fully written.
Written write_all(int fd, const std::vector<BodyPiece>& batch) {
    std::vector<iovec> pending;
    for (const BodyPiece& piece : batch) {
        // iovec has no const form, hence the cast; writev only reads from the buffers.
        if (!piece.empty()) pending.push_back({const_cast<std::uint8_t*>(piece.data()), piece.size()});
    }
    std::size_t first = 0;
    while (first < pending.size()) {
        // writev rejects more than IOV_MAX buffers at once, so a batch of many tiny pieces goes
        // out in several calls.
        const int count = static_cast<int>(std::min<std::size_t>(pending.size() - first, IOV_MAX));
        const ssize_t n = ::writev(fd, pending.data() + first, count);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failed(system_text(errno));
        // No progress with data still pending would otherwise repeat forever.
        if (n == 0) return failed("write zero byte into writer");
        // A write may stop anywhere, even inside a buffer. With buffers of 100, 200 and 300 bytes
        // and n = 250, the first is passed over, 150 remain, and the second is moved on by 150 and
        // cut to 50; the next call starts there.
        auto left = static_cast<std::size_t>(n);
        while (first < pending.size() && left >= pending[first].iov_len) left -= pending[first++].iov_len;
        if (left > 0) {
            pending[first].iov_base = static_cast<std::uint8_t*>(pending[first].iov_base) + left;
            pending[first].iov_len -= left;
        }
    }
    return {};
}

}  // namespace

asio::awaitable<commons::Result<std::filesystem::path, SpoolError>> spool_document(std::filesystem::path temp_dir,
                                                                                   Bytes first, websupport::Body& body,
                                                                                   const SpoolLimits& limits) {
    const auto refused = [](SpoolError error) {
        LOG_WARN("Job refused: {}", error.text);
        return Err{std::move(error)};
    };
    // Logs at the moment it is called, so the failure branch at the end must not log this kind
    // again.
    const auto too_large = [&] {
        return refused({SpoolError::Kind::TooLarge,
                        fmt::format("its document is larger than the {} bytes a job may have", limits.max_size)});
    };
    // A document of exactly max_size is still accepted; the check inside the loop draws the same
    // line.
    if (first.size() > limits.max_size) co_return too_large();
    // The writes may outlive an abandoned spool: they hold their own copy.
    const auto shared_limits = std::make_shared<const SpoolLimits>(limits);
    const std::filesystem::path path = temp_dir / commons::Uuid::new_v4().to_string();
    auto creating = runtime::spawn_blocking(
        [temp_dir, shared_limits]() -> Written { return check_space(temp_dir, 0, 0, *shared_limits); });
    // The outer result tells whether the task came to an answer, the inner one is the answer of
    // the check itself. The later joins are read the same way.
    if (auto space = co_await std::move(creating).join(); !space) {
        co_return failed(std::string(runtime::to_string(space.error())));
    } else if (!*space) {
        co_return refused(std::move(*space).error());
    }
    auto opening = runtime::spawn_blocking([path]() -> commons::Result<int, std::string> {
        // O_EXCL makes an existing name, symbolic links included, an error instead of a file to
        // overwrite.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return Err{fmt::format("Cannot create {}: {}", path.string(), system_text(errno))};
        return fd;
    });
    auto created = co_await std::move(opening).join();
    if (!created) co_return failed(std::string(runtime::to_string(created.error())));
    if (!*created) co_return failed(created->error());
    auto file = std::make_shared<SpoolFile>(created->value());
    // Made only after the exclusive create succeeded, so it can never remove a file that somebody
    // else made.
    RemoveUnlessKept guard(path);

    std::vector<BodyPiece> batch;
    // `total` counts the whole document so far, `batch_size` only what waits in `batch`.
    std::uint64_t total = first.size();
    std::size_t batch_size = first.size();
    if (!first.empty()) batch.emplace_back(first.begin(), first.end());
    std::optional<runtime::JoinHandle<Written>> writing;  // the batch before, while this one fills
    // Waits for the write in progress, if there is one, and clears the handle so that it can be
    // called again. The closure is a named local because the coroutine it returns reaches
    // `writing` through it.
    const auto finish_writing = [&writing]() -> asio::awaitable<Written> {
        if (!writing) co_return Written{};
        auto written = co_await std::move(*writing).join();
        writing.reset();
        if (!written) co_return failed(std::string(runtime::to_string(written.error())));
        co_return std::move(*written);
    };
    std::optional<SpoolError> failure;
    for (bool end = false; !end && !failure;) {
        auto reading = body.next();
        auto piece = co_await std::move(reading);
        if (!piece) {
            failure = SpoolError{SpoolError::Kind::Failed, std::string(websupport::to_string(piece.error()))};
            break;
        }
        // A good result without a piece marks the end of the body.
        end = !*piece;
        if (!end) {
            total += (*piece)->size();
            // Checked before the piece joins the batch, so nothing beyond the limit is written.
            if (total > limits.max_size) {
                failure = too_large().error;
                break;
            }
            batch_size += (*piece)->size();
            batch.push_back(std::move(**piece));
        }
        // Pieces are never split: with pieces of 400 KiB the batch goes out at 1200 KiB, past the
        // 1024 KiB mark. The end flushes a smaller rest, and an empty document starts no write and
        // yields an empty file.
        if (batch_size >= kSpoolBatch || (end && batch_size > 0)) {
            // Only one write runs at a time. This keeps the batches in file order, holds memory to
            // about two batches when the disk is slow, and stops the reading once a write has
            // failed.
            auto waiting = finish_writing();
            if (auto before = co_await std::move(waiting); !before) failure = std::move(before).error();
            if (failure) break;
            writing = runtime::spawn_blocking(
                [file, temp_dir, shared_limits, batch = std::move(batch), batch_size, total]() -> Written {
                    // Runs after the earlier batch has landed, so the free space already reflects
                    // it; `total` includes this batch, as check_space expects.
                    VORTA_TRY(check_space(temp_dir, batch_size, total, *shared_limits));
                    return write_all(file->fd(), batch);
                });
            // A moved-from vector has no promised content, so it is emptied explicitly before
            // reuse.
            batch.clear();
            batch_size = 0;
        }
    }
    auto waiting = finish_writing();
    // Also reached after a failure, so no write is still running when the file is removed. An
    // earlier failure wins over the one found here.
    if (auto last = co_await std::move(waiting); !last && !failure) failure = std::move(last).error();
    if (failure) {
        if (failure->kind == SpoolError::Kind::Failed) {
            LOG_ERROR("I/O error: {}", failure->text);
        } else if (failure->kind == SpoolError::Kind::NoSpace) {
            LOG_WARN("Job refused: {}", failure->text);
        }
        co_return Err{std::move(*failure)};
    }
    // The job is answered only once its document is on disk: a crash after the answer must not lose it.
    auto syncing = runtime::spawn_blocking([file]() -> Written {
        if (::fdatasync(file->fd()) != 0) return failed(system_text(errno));
        return {};
    });
    auto synced = co_await std::move(syncing).join();
    if (!synced) co_return failed(std::string(runtime::to_string(synced.error())));
    if (!*synced) co_return Err{synced->error()};
    // No task uses the descriptor any more: the last write and the sync have both been joined. An
    // error here still leaves the guard armed, so the file goes.
    if (auto closed = file->close(); !closed) co_return failed(std::move(closed).error());
    guard.keep();
    co_return path;
}

asio::awaitable<void> drain(websupport::Body& body) {
    for (;;) {
        auto reading = body.next();
        auto piece = co_await std::move(reading);
        // A read error ends the loop just like the end of the body, and the caller is not told
        // which it was.
        if (!piece || !*piece) co_return;
    }
}

}  // namespace morvik::serviceutil::ipp
