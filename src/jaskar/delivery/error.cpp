/*
 * Turns a delivery error into its display, cause and debug texts. A JaskarError holds either a
 * bare Kind or a wrapped error, so its methods ask io() and ipp() first and read the Kind last.
 * That order must stay: std::get<Kind> throws while a wrapped error is held, and in the noexcept
 * kind() that would end the process.
 */
#include "jaskar/delivery/error.h"

#include <fmt/format.h>

namespace jaskar {

std::string IoError::debug() const {
    if (kind() == IoErrorKind::Os) return fmt::format("Os({}): {}", code().value(), message());
    return fmt::format("{}: {}", commons::kind_name(kind()), message());
}

std::string IppError::debug() const {
    // The {:?} form quotes and escapes the text, so a quote or line break inside it cannot blur
    // where it ends.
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
    // Reached only if the bare Kind were Io or Ipp, which none of the static factories stores.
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
