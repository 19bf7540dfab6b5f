// The errors of job delivery.
//
// JaskarError is what every sender operation reports. Its display text (message()) is what the spooler logs
// and wraps: "Receiver not ready", "Invalid URL", "Unsupported protocol", "Non-ASCII value for LPR", or, for
// Io and Ipp, the text of the I/O error or of the IPP client's error they carry. debug() is the variant
// name, with the payload's debug form in parentheses for Io and Ipp: "NotReady", "Io(TimedOut: ...)".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

#include "commons/io_error.h"

namespace jaskar {

using IoErrorKind = commons::IoErrorKind;

// The shared I/O error with this module's debug form. Its kinds here: Os (message() is the system's text),
// InvalidData ("No host name in the URL", "Invalid LPR ack received" ...), UnexpectedEof (the peer closed
// before it answered, "early eof"), TimedOut (a printer that stopped answering within the time limit),
// PermissionDenied (a file destination outside the directories the configuration allows), Other (the
// resolver's errors).
class IoError : public commons::IoError {
public:
    using commons::IoError::IoError;
    IoError(commons::IoError error) : commons::IoError(std::move(error)) {}  // NOLINT: the same record
    // An operating-system error (errno, or Asio's); its text is the system's own.
    static IoError from_code(std::error_code code) { return commons::IoError::from_code(code); }
    static IoError from_errno(int error) { return commons::IoError::from_errno(error); }

    // "InvalidData: Invalid LPR ack received", "Os(111): Connection refused".
    std::string debug() const;
};

// The IPP client's error (HTTP exchange, HTTP status, IPP codec, IPP status): its text, and the text of
// what caused it when there is one (the HTTP client's detail for a failed exchange).
class IppError {
public:
    explicit IppError(std::string text, std::optional<std::string> cause = std::nullopt)
        : text_(std::move(text)), cause_(std::move(cause)) {}

    const std::string& message() const noexcept { return text_; }
    const std::optional<std::string>& cause() const noexcept { return cause_; }
    std::string debug() const;

    friend bool operator==(const IppError&, const IppError&) = default;

private:
    std::string text_;
    std::optional<std::string> cause_;
};

class JaskarError {
public:
    enum class Kind : std::uint8_t { Io, NotReady, Ipp, InvalidUrl, UnsupportedProtocol, NonAsciiValue };

    JaskarError(IoError io) : payload_(std::move(io)) {}     // NOLINT: a wrapper, converts on purpose
    JaskarError(IppError ipp) : payload_(std::move(ipp)) {}  // NOLINT
    static JaskarError not_ready() { return JaskarError(Kind::NotReady); }
    static JaskarError invalid_url() { return JaskarError(Kind::InvalidUrl); }
    static JaskarError unsupported_protocol() { return JaskarError(Kind::UnsupportedProtocol); }
    static JaskarError non_ascii_value() { return JaskarError(Kind::NonAsciiValue); }

    Kind kind() const noexcept;
    // Set for Io and Ipp only.
    const IoError* io() const noexcept { return std::get_if<IoError>(&payload_); }
    const IppError* ipp() const noexcept { return std::get_if<IppError>(&payload_); }

    std::string message() const;
    // The cause of the wrapped error (Io and Ipp are transparent); the other variants have none.
    std::optional<std::string> cause() const;
    std::string debug() const;

    friend bool operator==(const JaskarError&, const JaskarError&) = default;

private:
    explicit JaskarError(Kind kind) : payload_(kind) {}

    std::variant<Kind, IoError, IppError> payload_;  // Kind for the variants without payload
};

}  // namespace jaskar
