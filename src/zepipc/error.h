// Errors of the local IPC.
//
// IpcError is what every IPC operation returns on failure: encoding, decoding, connecting, sending,
// receiving, and a Failure reply turned into an error. Encode, Decode and Io wrap the MessagePack
// writer's error, the reader's error and an I/O error; their display text and cause are those of the
// wrapped error. Every message() below is the display text, debug() the variant form for logs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include <fmt/format.h>

#include "commons/io_error.h"

namespace zepipc {

using IoErrorKind = commons::IoErrorKind;

// The shared I/O error with this module's debug form.
class IoError : public commons::IoError {
public:
    using commons::IoError::IoError;
    IoError(commons::IoError error) : commons::IoError(std::move(error)) {}  // NOLINT: the same record
    // An operating-system or Asio error; its text is the system's own.
    static IoError from_code(std::error_code code) { return commons::IoError::from_code(code); }
    // The error of the system call that just failed (errno).
    static IoError last_os_error() { return commons::IoError::last_os_error(); }

    // "IoError { kind: Os, code: 2, message: \"...\" }", "IoError { kind: InvalidData, message: \"...\" }"
    std::string debug() const;
};

// The MessagePack writer's error.
class EncodeError {
public:
    enum class Kind : std::uint8_t { ValueWrite, UnknownLength, InvalidDataModel, DepthLimitExceeded, Syntax };
    // Which part of a value the byte sink refused (ValueWrite only).
    enum class WriteStage : std::uint8_t { Marker, Data };

    static EncodeError value_write(WriteStage stage, IoError cause);
    static EncodeError unknown_length() { return EncodeError(Kind::UnknownLength); }
    static EncodeError invalid_data_model(std::string text) {
        return EncodeError(Kind::InvalidDataModel, std::move(text));
    }
    static EncodeError depth_limit_exceeded() { return EncodeError(Kind::DepthLimitExceeded); }
    static EncodeError syntax(std::string text) { return EncodeError(Kind::Syntax, std::move(text)); }

    Kind kind() const noexcept { return kind_; }
    std::string message() const;
    // Text of the error this one names as its cause; only ValueWrite has one (the low-level write error).
    std::optional<std::string> cause() const;
    std::string debug() const;

    friend bool operator==(const EncodeError&, const EncodeError&) = default;

private:
    explicit EncodeError(Kind kind, std::string text = {}) : kind_(kind), text_(std::move(text)) {}

    Kind kind_;
    WriteStage stage_ = WriteStage::Marker;
    std::string text_;
    std::optional<IoError> io_;
};

// The MessagePack reader's error. Syntax carries the texts of the record and enum decoders.
class DecodeError {
public:
    enum class Kind : std::uint8_t {
        InvalidMarkerRead,
        InvalidDataRead,
        TypeMismatch,
        OutOfRange,
        LengthMismatch,
        Uncategorized,
        Syntax,
        Utf8Error,
        DepthLimitExceeded,
    };

    static DecodeError marker_read(IoError cause) { return DecodeError(Kind::InvalidMarkerRead, {}, std::move(cause)); }
    static DecodeError data_read(IoError cause) { return DecodeError(Kind::InvalidDataRead, {}, std::move(cause)); }
    static DecodeError type_mismatch(std::uint8_t marker);
    static DecodeError out_of_range() { return DecodeError(Kind::OutOfRange); }
    static DecodeError length_mismatch(std::uint32_t found);
    static DecodeError uncategorized(std::string text) { return DecodeError(Kind::Uncategorized, std::move(text)); }
    static DecodeError syntax(std::string text) { return DecodeError(Kind::Syntax, std::move(text)); }
    // `detail` says where the byte sequence broke; it is the cause's text.
    static DecodeError invalid_utf8(std::string detail) { return DecodeError(Kind::Utf8Error, std::move(detail)); }
    static DecodeError depth_limit_exceeded() { return DecodeError(Kind::DepthLimitExceeded); }

    Kind kind() const noexcept { return kind_; }
    std::string message() const;
    std::optional<std::string> cause() const;
    std::string debug() const;

    friend bool operator==(const DecodeError&, const DecodeError&) = default;

private:
    explicit DecodeError(Kind kind, std::string text = {}, std::optional<IoError> io = std::nullopt)
        : kind_(kind), text_(std::move(text)), io_(std::move(io)) {}

    Kind kind_;
    std::uint32_t number_ = 0;  // the marker (TypeMismatch) or the count found (LengthMismatch)
    std::string text_;
    std::optional<IoError> io_;
};

// Debug name of a MessagePack marker byte ("FixArray(1)", "Str8", "Reserved" ...).
std::string marker_name(std::uint8_t marker);

enum class IpcErrorKind : std::uint8_t {
    NotFound,
    NotAllowed,
    AuthFailed,
    ConnectionRefused,
    NotImplemented,
    Encode,
    Decode,
    InvalidData,
    Io,
    OperationFailed,
};

class IpcError {
public:
    static IpcError not_found() { return IpcError(IpcErrorKind::NotFound); }
    static IpcError not_allowed() { return IpcError(IpcErrorKind::NotAllowed); }
    static IpcError auth_failed() { return IpcError(IpcErrorKind::AuthFailed); }
    static IpcError connection_refused() { return IpcError(IpcErrorKind::ConnectionRefused); }
    static IpcError not_implemented() { return IpcError(IpcErrorKind::NotImplemented); }
    static IpcError invalid_data() { return IpcError(IpcErrorKind::InvalidData); }
    static IpcError operation_failed(std::uint16_t code);
    // The error a Failure reply stands for: 400 InvalidData, 401 AuthFailed, 403 NotAllowed,
    // 404 NotFound, 502 ConnectionRefused, any other code OperationFailed with that code.
    static IpcError from_failure_code(std::uint16_t code);

    // The conversions of the writer's, the reader's and I/O errors.
    IpcError(EncodeError error) : kind_(IpcErrorKind::Encode), detail_(std::move(error)) {}  // NOLINT
    IpcError(DecodeError error) : kind_(IpcErrorKind::Decode), detail_(std::move(error)) {}  // NOLINT
    IpcError(IoError error) : kind_(IpcErrorKind::Io), detail_(std::move(error)) {}          // NOLINT

    IpcErrorKind kind() const noexcept { return kind_; }
    // The wrapped error, or nullptr when this is another kind.
    const EncodeError* encode_error() const noexcept { return std::get_if<EncodeError>(&detail_); }
    const DecodeError* decode_error() const noexcept { return std::get_if<DecodeError>(&detail_); }
    const IoError* io_error() const noexcept { return std::get_if<IoError>(&detail_); }
    // The code of OperationFailed.
    std::optional<std::uint16_t> failure_code() const noexcept;

    std::string message() const;
    std::optional<std::string> cause() const;
    // The variant name, followed for Encode, Decode, Io and OperationFailed by the carried value in parentheses.
    std::string debug() const;

    friend bool operator==(const IpcError&, const IpcError&) = default;

private:
    explicit IpcError(IpcErrorKind kind) : kind_(kind) {}

    IpcErrorKind kind_;
    std::variant<std::monostate, EncodeError, DecodeError, IoError, std::uint16_t> detail_;
};

namespace detail {
// Formats an error by its display text.
template <class E>
struct MessageFormatter : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const E& error, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(error.message(), ctx);
    }
};
}  // namespace detail

}  // namespace zepipc

template <>
struct fmt::formatter<zepipc::IoError> : zepipc::detail::MessageFormatter<zepipc::IoError> {};
template <>
struct fmt::formatter<zepipc::EncodeError> : zepipc::detail::MessageFormatter<zepipc::EncodeError> {};
template <>
struct fmt::formatter<zepipc::DecodeError> : zepipc::detail::MessageFormatter<zepipc::DecodeError> {};
template <>
struct fmt::formatter<zepipc::IpcError> : zepipc::detail::MessageFormatter<zepipc::IpcError> {};
