// The file primitives of the document storage: whole writes and reads on descriptors, a file that
// replaces its target only once it is complete, and directories only the service can enter.
//
//     auto file = ReplacingFile::create(target);           // <target dir>/.<name>.XXXXXX, mode 0600
//     if (!file) return fail(file.error());
//     if (auto ec = file->write_all(bytes)) return fail(ec);
//     if (auto ec = file->commit(Sync::Yes)) return fail(ec);   // fsync, rename over target
//     // dropped before commit(): the temporary file is removed and the target is untouched
//
// Every descriptor is opened close-on-exec; the service runs as root and keeps documents and secrets
// here, so what it creates is readable by its own user only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <system_error>

#include "commons/result.h"

namespace morvik::zedf {

inline constexpr unsigned kFileMode = 0600;
inline constexpr unsigned kDirectoryMode = 0700;

// Reads until `buffer` is full or the file ends; the number of bytes read. EINTR is retried.
commons::Result<std::size_t, std::error_code> read_full(int fd, std::span<std::uint8_t> buffer);
// Writes all of `bytes`; EINTR and short writes are retried.
std::error_code write_all(int fd, std::span<const std::uint8_t> bytes);

// Creates `dir` and each missing parent with mode 0700; directories already there are left as they are.
// Something else than a directory in the way is ENOTDIR.
std::error_code make_private_dirs(const std::filesystem::path& dir);

enum class Sync : bool { No, Yes };

// A new file beside its target that takes the target's place on commit().
class ReplacingFile {
public:
    static commons::Result<ReplacingFile, std::error_code> create(const std::filesystem::path& target);

    ReplacingFile(ReplacingFile&& other) noexcept;
    ReplacingFile& operator=(ReplacingFile&&) = delete;
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    ~ReplacingFile();

    int fd() const noexcept { return fd_; }
    std::error_code write_all(std::span<const std::uint8_t> bytes) const { return zedf::write_all(fd_, bytes); }

    // Closes the file (after fsync with Sync::Yes) and renames it over the target, then syncs the
    // directory with Sync::Yes. On failure the temporary file is removed and the target is untouched.
    std::error_code commit(Sync sync);

private:
    ReplacingFile(int fd, std::filesystem::path temp, std::filesystem::path target) noexcept;
    void discard() noexcept;

    int fd_ = -1;
    std::filesystem::path temp_;
    std::filesystem::path target_;
};

}  // namespace morvik::zedf
