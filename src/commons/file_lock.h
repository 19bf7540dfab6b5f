// An exclusive lock on a file (flock), held while the object lives: one process at a time works on what the
// file guards. The holder writes a note into the file (its process id, say) that a refused process can show.
//
//     auto lock = commons::FileLock::acquire(data / "vortad.lock", fmt::format("process {}", ::getpid()));
//     if (!lock && lock.error().held()) print("in use by " + lock.error().holder);
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "commons/result.h"

namespace commons {

struct FileLockError {
    std::error_code code;  // EWOULDBLOCK when another process holds the lock
    std::string holder;    // the holder's note, when another process holds the lock

    bool held() const noexcept { return code == std::errc::operation_would_block; }
};

class FileLock {
public:
    // Creates the file when it is missing (mode 0644), never through a symbolic link, and takes the lock
    // without waiting. A file this process may only read is still locked, without the note.
    static Result<FileLock, FileLockError> acquire(const std::filesystem::path& path, std::string_view note);

    FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

private:
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace commons
