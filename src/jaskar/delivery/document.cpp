/*
 * Owns a file descriptor opened for reading and reports failures as IoError values made from
 * errno. Successive reads continue where the last one stopped, and 0 means the end of the file.
 */
#include "jaskar/delivery/document.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace jaskar::detail {

commons::Result<Document, IoError> Document::open(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return commons::Err{IoError::from_errno(errno)};
    return Document(fd);
}

// Leaves -1 behind, which the destructor skips, so the descriptor is closed only once.
Document::Document(Document&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Document::~Document() {
    if (fd_ >= 0) ::close(fd_);
}

commons::Result<std::size_t, IoError> Document::read(std::span<std::byte> buffer) {
    for (;;) {
        const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        // A signal can interrupt a read before it delivers data; that is retried, not reported.
        if (errno != EINTR) return commons::Err{IoError::from_errno(errno)};
    }
}

commons::Result<std::uint64_t, IoError> Document::size() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return commons::Err{IoError::from_errno(errno)};
    return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace jaskar::detail
