/*
 * Reads and writes whole buffers on descriptors, makes directories, and replaces a file through a
 * temporary one beside it. A ReplacingFile goes from create() through writes on its descriptor to
 * commit(). Its fd_ and temp_ record what it still owns, with -1 and an empty path meaning
 * nothing, so discard() can run after a move, a failure or a finished commit.
 */
#include "morvik/zedf/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

namespace morvik::zedf {
namespace fs = std::filesystem;

namespace {

std::error_code last_error() {
    return {errno, std::system_category()};
}

std::error_code sync_directory(const fs::path& dir) {
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return last_error();
    std::error_code result;
    // The error is taken before close(), which may change errno.
    if (::fsync(fd) != 0) result = last_error();
    ::close(fd);
    return result;
}

}  // namespace

commons::Result<std::size_t, std::error_code> read_full(int fd, std::span<std::uint8_t> buffer) {
    std::size_t filled = 0;
    // Short reads are continued, so a count below buffer.size() means the file ended. The
    // container reader finds its last chunk this way.
    while (filled < buffer.size()) {
        const ssize_t n = ::read(fd, buffer.data() + filled, buffer.size() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            return commons::Err{last_error()};
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    return filled;
}

std::error_code write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

std::error_code make_private_dirs(const fs::path& dir) {
    if (dir.empty()) return {};
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) {
        return S_ISDIR(st.st_mode) ? std::error_code() : std::make_error_code(std::errc::not_a_directory);
    }
    if (errno != ENOENT) return last_error();
    // Parents are made first. For "a/b/" the parent is "a/b", so the recursion makes the directory
    // itself; the mkdir below then gets EEXIST and the second stat accepts it.
    const fs::path parent = dir.lexically_normal().parent_path();
    if (!parent.empty() && parent != dir) {
        if (auto error = make_private_dirs(parent)) return error;
    }
    if (::mkdir(dir.c_str(), kDirectoryMode) == 0) return {};
    if (errno != EEXIST) return last_error();
    // Made by someone else meanwhile: fine when it is a directory.
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return std::make_error_code(std::errc::not_a_directory);
}

ReplacingFile::ReplacingFile(int fd, fs::path temp, fs::path target) noexcept
    : fd_(fd), temp_(std::move(temp)), target_(std::move(target)) {}

ReplacingFile::ReplacingFile(ReplacingFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), temp_(std::move(other.temp_)), target_(std::move(other.target_)) {
    // A moved-from path has an unspecified value, so it is cleared to keep the old object from
    // unlinking the file it gave away.
    other.temp_.clear();
}

ReplacingFile::~ReplacingFile() {
    discard();
}

void ReplacingFile::discard() noexcept {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
}

commons::Result<ReplacingFile, std::error_code> ReplacingFile::create(const fs::path& target) {
    if (!target.has_filename()) return commons::Err{std::make_error_code(std::errc::is_a_directory)};
    // The temporary file shares the target's directory because rename() cannot cross file systems.
    // For "/d/doc" the pattern is "/d/.doc.XXXXXX", and mkostemp writes the chosen name into it.
    std::string pattern = (target.parent_path() / ("." + target.filename().native() + ".XXXXXX")).native();
    // mkostemp creates the file with mode 0600 and O_EXCL, so nothing else can have it open.
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return commons::Err{last_error()};
    return ReplacingFile(fd, fs::path(pattern), target);
}

std::error_code ReplacingFile::commit(Sync sync) {
    if (fd_ < 0) return std::make_error_code(std::errc::bad_file_descriptor);
    std::error_code error;
    if (sync == Sync::Yes && ::fsync(fd_) != 0) error = last_error();
    // close() can report a late write error, so it comes before the rename. fd_ becomes -1 first,
    // so discard() cannot close the number again.
    if (::close(std::exchange(fd_, -1)) != 0 && !error) error = last_error();
    if (!error && ::rename(temp_.c_str(), target_.c_str()) != 0) error = last_error();
    if (error) {
        discard();
        return error;
    }
    // The temporary name is gone after the rename; clearing it leaves the destructor nothing to
    // unlink.
    temp_.clear();
    if (sync == Sync::Yes) return sync_directory(target_.parent_path());
    return {};
}

}  // namespace morvik::zedf
