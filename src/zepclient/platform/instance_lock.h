// The app's single-instance lock: one running app per console user.
//
// The lock is a write lock (fcntl F_SETLK, whole file) on "/var/tmp/zepclient-<uid>.pid", taken when the
// desktop UI reports `init`. /var/tmp is writable by everyone, so the file is opened without following a
// symbolic link and must be a regular file of this process's user: a file another user put there is
// reported, never locked or deleted (it would otherwise keep the user's app from starting, or have it
// delete a file of someone else).
//
//     auto lock = InstanceLock::take(platform::lock_file_path(uid));
//     if (!lock && lock.error().kind == InstanceLockError::Kind::Held) quit();   // another instance runs
#pragma once

#include <cstdint>
#include <string>
#include <system_error>
#include <utility>

#include "commons/result.h"

namespace zepclient::platform {

struct InstanceLockError {
    enum class Kind : std::uint8_t {
        Held,     // another process holds the lock
        Foreign,  // the file is not a regular file of this user
        Io,       // the file cannot be opened or locked
    };
    Kind kind = Kind::Io;
    std::error_code code;  // Io
    std::string message() const;
};

class InstanceLock {
public:
    // Opens or creates (mode 0600) the file at `path` and takes the lock without waiting.
    static commons::Result<InstanceLock, InstanceLockError> take(std::string path);

    InstanceLock(InstanceLock&& other) noexcept
        : path_(std::move(other.path_)),
          fd_(std::exchange(other.fd_, -1)),
          inode_(other.inode_),
          device_(other.device_) {}
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    // Deletes the file (when it is still the one locked) and closes it, which ends the lock.
    ~InstanceLock();

    const std::string& path() const noexcept { return path_; }

private:
    InstanceLock(std::string path, int fd, std::uint64_t inode, std::uint64_t device)
        : path_(std::move(path)), fd_(fd), inode_(inode), device_(device) {}
    void release() noexcept;

    std::string path_;
    int fd_ = -1;
    std::uint64_t inode_ = 0;
    std::uint64_t device_ = 0;
};

}  // namespace zepclient::platform
