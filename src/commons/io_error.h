// An I/O error: its kind, the system's error code when the operating system reported it, and its text. The
// modules that report I/O errors (the local IPC, job delivery, rendering, the service's commands) share this
// one record; where one has a debug form of its own it wraps the record thinly (zepipc::IoError,
// jaskar::IoError, voskel::IoError) so that its log lines stay as they are.
//
//     return commons::Err{commons::IoError::last_os_error()};
//     return commons::Err{commons::IoError(commons::IoErrorKind::InvalidData, "Invalid LPR ack received")};
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace commons {

enum class IoErrorKind : std::uint8_t {
    Os,                // an operating-system error; code() holds it
    InvalidData,       // e.g. a frame header announcing too many bytes, a printer's bad acknowledgement
    InvalidInput,      // e.g. a payload too large to frame
    UnexpectedEof,     // input ended before a value was complete
    BrokenPipe,        // the peer closed without answering
    TimedOut,          // a peer that stopped answering within the time limit
    PermissionDenied,  // the peer or the path is not one this end trusts
    Other,             // anything else, with its own text
};

// "Os", "InvalidData", ...
std::string_view kind_name(IoErrorKind kind) noexcept;

class IoError {
public:
    IoError(IoErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
    // An operating-system or Asio error; its text is the system's own unless one is given.
    static IoError from_code(std::error_code code);
    static IoError from_code(std::error_code code, std::string message);
    static IoError from_errno(int error);
    // The error of the system call that just failed (errno).
    static IoError last_os_error();

    IoErrorKind kind() const noexcept { return kind_; }
    // Set only for kind Os.
    const std::error_code& code() const noexcept { return code_; }
    const std::string& message() const noexcept { return message_; }

    friend bool operator==(const IoError&, const IoError&) = default;

private:
    IoErrorKind kind_;
    std::error_code code_;
    std::string message_;
};

}  // namespace commons
