/*
 * Takes a non-blocking flock on a file and ties it to a descriptor owned by the object. acquire
 * opens the file, locks it and only then replaces the note; a refused caller reads the holder's
 * note instead. Moving hands the descriptor on and leaves -1 behind.
 */
#include "commons/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace commons {
namespace {

std::error_code last_error() {
    return {errno, std::system_category()};
}

// What the holder wrote, up to a line's worth.
std::string read_note(int fd) {
    char buffer[256];
    // pread leaves the file offset alone; an empty or unreadable file gives an empty note.
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return {};
    std::string note(buffer, static_cast<std::size_t>(n));
    if (const auto end = note.find('\n'); end != std::string::npos) note.resize(end);
    return note;
}

}  // namespace

Result<FileLock, FileLockError> FileLock::acquire(const std::filesystem::path& path, std::string_view note) {
    constexpr int kFlags = O_CLOEXEC | O_NOFOLLOW;
    bool writable = true;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | kFlags, 0644);
    // The second attempt has no O_CREAT, so it succeeds only for a file that already exists.
    if (fd < 0 && (errno == EACCES || errno == EROFS)) {
        writable = false;
        fd = ::open(path.c_str(), O_RDONLY | kFlags);
    }
    if (fd < 0) return Err{FileLockError{last_error(), {}}};
    // From here on every return closes the descriptor, refusals included.
    FileLock lock(fd);

    int locked;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        const auto code = errno == EWOULDBLOCK ? std::make_error_code(std::errc::operation_would_block) : last_error();
        return Err{FileLockError{code, code == std::errc::operation_would_block ? read_note(fd) : std::string()}};
    }
    // Truncating before the lock is held would wipe the current holder's note; skipping it would
    // leave the tail of a longer old one.
    if (writable && ::ftruncate(fd, 0) == 0) {
        const std::string line = std::string(note) + "\n";
        (void)::pwrite(fd, line.data(), line.size(), 0);  // the note only helps a refused process
    }
    return lock;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    // Without this check a self-move would close the descriptor and then keep its number.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
}

}  // namespace commons
