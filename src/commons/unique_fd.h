// A file descriptor owned by one object and closed when it goes.
//
//     commons::UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
//     if (fd.get() < 0) return ...;          // errno says why
//     pass_on(fd.release());                 // no longer ours to close
#pragma once

#include <unistd.h>

#include <utility>

namespace commons {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        reset(other.release());
        return *this;
    }
    ~UniqueFd() { reset(); }

    int get() const noexcept { return fd_; }
    int release() noexcept { return std::exchange(fd_, -1); }
    void reset(int fd = -1) noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

}  // namespace commons
