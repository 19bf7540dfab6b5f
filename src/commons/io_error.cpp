/*
 * Builds IoError records from system codes, with the errno forms ending in from_code, and names
 * the kinds.
 */
#include "commons/io_error.h"

#include <cerrno>

namespace commons {

std::string_view kind_name(IoErrorKind kind) noexcept {
    switch (kind) {
        case IoErrorKind::Os: return "Os";
        case IoErrorKind::InvalidData: return "InvalidData";
        case IoErrorKind::InvalidInput: return "InvalidInput";
        case IoErrorKind::UnexpectedEof: return "UnexpectedEof";
        case IoErrorKind::BrokenPipe: return "BrokenPipe";
        case IoErrorKind::TimedOut: return "TimedOut";
        case IoErrorKind::PermissionDenied: return "PermissionDenied";
        case IoErrorKind::Other: return "Other";
    }
    // Reached only by a value that is no enumerator; with no default label, the compiler can warn
    // about a kind left out above.
    return "Other";
}

IoError IoError::from_code(std::error_code code) {
    return from_code(code, code.message());
}

IoError IoError::from_code(std::error_code code, std::string message) {
    IoError error(IoErrorKind::Os, std::move(message));
    error.code_ = code;
    return error;
}

IoError IoError::from_errno(int error) {
    return from_code(std::error_code(error, std::system_category()));
}

// Call it straight after the failure, since a later library call may overwrite errno.
IoError IoError::last_os_error() {
    return from_errno(errno);
}

}  // namespace commons
