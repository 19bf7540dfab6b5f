/*
 * Reads a descriptor through one buffer whose unread bytes lie between begin_ and end_. The
 * reading methods get their bytes from fill and consume them by advancing begin_; peek leaves
 * begin_ alone, and a large read on an empty buffer goes straight to the descriptor. skip_header
 * builds on this by peeking at a line's start before it decides to consume the line.
 */
#include "pjl/reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace pjl {
namespace {

class ShortReadCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "pjl::short_read"; }
    std::string message(int) const override { return "failed to fill whole buffer"; }
};

// Call it right after the failing system call, before anything else can change errno.
std::error_code last_error() {
    return {errno, std::system_category()};
}

}  // namespace

std::error_code short_read_error() {
    static const ShortReadCategory category;
    // The value is 1 because an error_code of 0 tests as no error. The category is static because
    // error_code keeps a pointer to it and compares categories by address.
    return {1, category};
}

FileReader::FileReader(int fd) : fd_(fd), buffer_(new char[kBufferSize]) {}

// The source is left with descriptor -1 and no buffer, so its destructor closes nothing; it may
// then only be destroyed or assigned to.
FileReader::FileReader(FileReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      buffer_(std::move(other.buffer_)),
      begin_(other.begin_),
      end_(other.end_),
      eof_(other.eof_) {}

FileReader& FileReader::operator=(FileReader&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        buffer_ = std::move(other.buffer_);
        begin_ = other.begin_;
        end_ = other.end_;
        eof_ = other.eof_;
    }
    return *this;
}

FileReader::~FileReader() {
    if (fd_ >= 0) ::close(fd_);
}

commons::Result<FileReader, std::error_code> FileReader::open(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return commons::Err{last_error()};
    return FileReader(fd);
}

FileReader FileReader::adopt(int fd) {
    return FileReader(fd);
}

// True means at least one byte is available, not that `want` are: near the end of the file there
// may be fewer, so callers check the count.
commons::Result<bool, std::error_code> FileReader::fill(std::size_t want) {
    // Without this cap the loop could ask for zero bytes once the buffer is full and take the
    // resulting 0 for the end of the file.
    want = std::min(want, kBufferSize);
    if (end_ - begin_ >= want) return true;
    // Moves the unread tail to the front to make room, which invalidates views handed out earlier.
    // With begin_ 65000, end_ 65536 and want 1000, 536 bytes move and up to 65000 more can be read
    // behind them.
    if (begin_ > 0) {
        std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    while (end_ < want && !eof_) {
        const ssize_t n = ::read(fd_, buffer_.get() + end_, kBufferSize - end_);
        if (n < 0) {
            if (errno == EINTR) continue;
            return commons::Err{last_error()};
        }
        if (n == 0) eof_ = true;
        end_ += static_cast<std::size_t>(n);
    }
    return end_ > begin_;
}

commons::Result<std::string, std::error_code> FileReader::read_exact(std::size_t n) {
    VORTA_TRY(fill(n));
    // Nothing is consumed on this path, so the bytes that are there can still be read.
    if (end_ - begin_ < n) return commons::Err{short_read_error()};
    std::string out(buffer_.get() + begin_, n);
    begin_ += n;
    return out;
}

commons::Result<std::size_t, std::error_code> FileReader::read(std::span<char> out) {
    if (out.empty()) return std::size_t{0};
    // Only an empty buffer may be bypassed; otherwise the buffered bytes would be delivered out of
    // order.
    if (begin_ == end_) {
        // A large read bypasses the buffer.
        if (out.size() >= kBufferSize) {
            while (true) {
                const ssize_t n = ::read(fd_, out.data(), out.size());
                if (n >= 0) return static_cast<std::size_t>(n);
                if (errno != EINTR) return commons::Err{last_error()};
            }
        }
        VORTA_TRY_ASSIGN(bool more, fill(1));
        if (!more) return std::size_t{0};
    }
    const std::size_t n = std::min(out.size(), end_ - begin_);
    std::memcpy(out.data(), buffer_.get() + begin_, n);
    begin_ += n;
    return n;
}

commons::Result<std::string_view, std::error_code> FileReader::peek(std::size_t n) {
    VORTA_TRY(fill(n));
    return std::string_view(buffer_.get() + begin_, std::min(n, end_ - begin_));
}

commons::Result<std::string_view, std::error_code> FileReader::line_piece() {
    VORTA_TRY_ASSIGN(bool more, fill(1));
    if (!more) return std::string_view();
    const char* start = buffer_.get() + begin_;
    const auto* lf = static_cast<const char*>(std::memchr(start, '\n', end_ - begin_));
    // Without a line feed the piece is whatever is buffered, even a few bytes: a buffer ending in
    // "@P" gives "@P", and the next call goes on with "JL".
    const std::size_t n = lf ? static_cast<std::size_t>(lf - start) + 1 : end_ - begin_;
    begin_ += n;
    return std::string_view(start, n);
}

commons::Result<bool, std::error_code> FileReader::read_line(std::string& line, std::size_t keep) {
    line.clear();
    bool any = false;
    while (true) {
        VORTA_TRY_ASSIGN(std::string_view piece, line_piece());
        // A last line without a line feed still counts, because `any` is set by then.
        if (piece.empty()) return any;
        any = true;
        if (line.size() < keep) line.append(piece.substr(0, keep - line.size()));
        if (piece.back() == '\n') return true;
    }
}

commons::Result<void, std::error_code> skip_header(FileReader& reader) {
    std::string line;
    while (true) {
        // Four bytes are enough for is_pjl_line, and peeking leaves a data line whole for the next
        // read. At the end of the file the view is empty, which ends the loop too.
        VORTA_TRY_ASSIGN(std::string_view start, reader.peek(4));
        if (!is_pjl_line(start)) return {};
        VORTA_TRY_ASSIGN(bool more, reader.read_line(line, kMaxHeaderLine));
        if (!more || line.find("@PJL ENTER LANGUAGE") != std::string::npos) return {};
    }
}

}  // namespace pjl
