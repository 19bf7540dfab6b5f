/*
 * Sorts error codes by number and category into those worth another try and the rest, and reads a
 * file system's free bytes.
 */
#include "commons/transient.h"

#include <sys/statvfs.h>

#include <cerrno>

namespace commons {

std::string_view to_string(Transient reason) noexcept {
    switch (reason) {
        case Transient::NoSpace: return "NoSpace";
        case Transient::Channel: return "Channel";
        case Transient::Unreachable: return "Unreachable";
        case Transient::ServerError: return "ServerError";
    }
    // Reached only by a value outside the enumerators.
    return "Channel";
}

bool is_no_space(const std::error_code& error) noexcept {
    // Other categories number their errors independently, so an equal number there means something
    // else.
    if (error.category() != std::system_category() && error.category() != std::generic_category()) return false;
    return error.value() == ENOSPC || error.value() == EDQUOT;
}

std::optional<Transient> transient_of(const std::error_code& error) noexcept {
    if (is_no_space(error)) return Transient::NoSpace;
    return std::nullopt;
}

std::optional<std::uint64_t> available_space(const std::filesystem::path& path) {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
    // Blocks times fragment size, widened first: 1000 blocks of 4096 give 4096000.
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

}  // namespace commons
