/*
 * Keeps a lock file open and write-locked for as long as an InstanceLock owns it. take() opens the
 * path, checks the opened file and then locks it, recording its inode and device. release(), run
 * by the destructor and by move assignment, compares these two before deleting the path.
 */
#include "zepclient/platform/instance_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

namespace zepclient::platform {

std::string InstanceLockError::message() const {
    switch (kind) {
        case Kind::Held: return "another instance holds the lock";
        case Kind::Foreign: return "the lock file belongs to another user or is no regular file";
        case Kind::Io: return code.message();
    }
    return {};
}

commons::Result<InstanceLock, InstanceLockError> InstanceLock::take(std::string path) {
    using Kind = InstanceLockError::Kind;
    // O_NONBLOCK: a FIFO put in the lock file's place must not hold up the open.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        const int error = errno;
        // O_NOFOLLOW makes open fail with ELOOP when the path itself is a symbolic link.
        if (error == ELOOP) return commons::Err{InstanceLockError{Kind::Foreign, {}}};
        return commons::Err{InstanceLockError{Kind::Io, std::error_code(error, std::generic_category())}};
    }
    struct stat status {};
    // Asks the descriptor, not the path, so the file checked is the one locked below even if the
    // path changes meanwhile.
    if (::fstat(fd, &status) != 0) {
        // Saved first, since close may overwrite errno.
        const int error = errno;
        ::close(fd);
        return commons::Err{InstanceLockError{Kind::Io, std::error_code(error, std::generic_category())}};
    }
    if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) {
        ::close(fd);
        return commons::Err{InstanceLockError{Kind::Foreign, {}}};
    }
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    whole.l_start = 0;
    // Length 0 reaches to the end of the file however large, so an empty file can be locked too.
    whole.l_len = 0;
    if (::fcntl(fd, F_SETLK, &whole) != 0) {
        const int error = errno;
        ::close(fd);
        // POSIX allows either code for a lock held by another process.
        if (error == EACCES || error == EAGAIN) return commons::Err{InstanceLockError{Kind::Held, {}}};
        return commons::Err{InstanceLockError{Kind::Io, std::error_code(error, std::generic_category())}};
    }
    return InstanceLock(std::move(path), fd, status.st_ino, status.st_dev);
}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
        release();
        path_ = std::move(other.path_);
        // The -1 makes release() on the moved-from object do nothing.
        fd_ = std::exchange(other.fd_, -1);
        inode_ = other.inode_;
        device_ = other.device_;
    }
    return *this;
}

InstanceLock::~InstanceLock() {
    release();
}

void InstanceLock::release() noexcept {
    if (fd_ < 0) return;
    // Only our own file goes: whatever replaced it at the path since stays.
    struct stat status {};
    if (::lstat(path_.c_str(), &status) == 0 && status.st_ino == inode_ && status.st_dev == device_)
        (void)::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
}

}  // namespace zepclient::platform
