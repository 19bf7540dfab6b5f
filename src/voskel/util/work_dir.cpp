/*
 * Makes a job's private directory, hands out names inside it and removes the whole tree when its
 * owner ends. The C library picks the random names and creates the entries in one step, so a name
 * cannot be taken in between.
 */
#include "voskel/util/work_dir.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "commons/uuid.h"

namespace voskel::util {

commons::Result<WorkDir, IoError> WorkDir::create(const std::filesystem::path& parent) {
    std::string pattern = (parent / ".render-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return commons::Err{IoError::from_errno(errno)};
    return WorkDir(std::filesystem::path(pattern));
}

WorkDir::~WorkDir() {
    // A moved-from WorkDir has an empty path and must leave the directory to its new owner.
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

commons::Result<std::filesystem::path, IoError> WorkDir::scratch_file() const {
    std::string pattern = (path_ / ".tmpXXXXXX").string();
    const int fd = ::mkstemp(pattern.data());  // O_EXCL, mode 0600, a taken name retried
    if (fd < 0) return commons::Err{IoError::from_errno(errno)};
    ::close(fd);
    return std::filesystem::path(pattern);
}

std::filesystem::path WorkDir::new_path() const {
    return path_ / commons::Uuid::new_v4().to_string();
}

}  // namespace voskel::util
