#include "jaskar/delivery/error.h"

#include <fmt/format.h>

namespace jaskar {
namespace {

const char* kind_name(IoErrorKind kind) {
    switch (kind) {
        case IoErrorKind::Os: return "Os";
        case IoErrorKind::InvalidData: return "InvalidData";
        case IoErrorKind::UnexpectedEof: return "UnexpectedEof";
        case IoErrorKind::TimedOut: return "TimedOut";
        case IoErrorKind::PermissionDenied: return "PermissionDenied";
        case IoErrorKind::Other: return "Other";
    }
    return "Other";
}

}  // namespace

IoError IoError::from_code(std::error_code code) {
    IoError error(IoErrorKind::Os, code.message());
    error.code_ = code;
    return error;
}

IoError IoError::from_errno(int error) { return from_code(std::error_code(error, std::system_category())); }

std::string IoError::debug() const {
    if (kind_ == IoErrorKind::Os) return fmt::format("Os({}): {}", code_.value(), message_);
    return fmt::format("{}: {}", kind_name(kind_), message_);
}

std::string IppError::debug() const {
    return cause_ ? fmt::format("{:?} caused by {:?}", text_, *cause_) : fmt::format("{:?}", text_);
}

JaskarError::Kind JaskarError::kind() const noexcept {
    if (io()) return Kind::Io;
    if (ipp()) return Kind::Ipp;
    return std::get<Kind>(payload_);
}

std::string JaskarError::message() const {
    if (const auto* e = io()) return e->message();
    if (const auto* e = ipp()) return e->message();
    switch (std::get<Kind>(payload_)) {
        case Kind::NotReady: return "Receiver not ready";
        case Kind::InvalidUrl: return "Invalid URL";
        case Kind::UnsupportedProtocol: return "Unsupported protocol";
        case Kind::NonAsciiValue: return "Non-ASCII value for LPR";
        case Kind::Io:
        case Kind::Ipp: break;
    }
    return "Unknown error";
}

std::optional<std::string> JaskarError::cause() const {
    if (const auto* e = ipp()) return e->cause();
    return std::nullopt;
}

std::string JaskarError::debug() const {
    if (const auto* e = io()) return fmt::format("Io({})", e->debug());
    if (const auto* e = ipp()) return fmt::format("Ipp({})", e->debug());
    switch (std::get<Kind>(payload_)) {
        case Kind::NotReady: return "NotReady";
        case Kind::InvalidUrl: return "InvalidUrl";
        case Kind::UnsupportedProtocol: return "UnsupportedProtocol";
        case Kind::NonAsciiValue: return "NonAsciiValue";
        case Kind::Io:
        case Kind::Ipp: break;
    }
    return "Unknown";
}

}  // namespace jaskar
