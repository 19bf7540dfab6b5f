/*
 * Builds the texts of the IPC errors in three forms: message() for display, cause() for the
 * underlying error and debug() for logs. An encode, decode or I/O error is wrapped in an IpcError,
 * whose kind_ says which alternative its variant holds, and the IpcError forwards to the wrapped
 * error's own text. Factories and constructors set kind and payload together, and the formatting
 * code relies on that pairing when it dereferences the payload. The returns after the switches are
 * reached only by a value outside the enum.
 */
#include "zepipc/error.h"

#include <cerrno>

#include "zepipc/model/log_text.h"

namespace zepipc {
namespace {

// Shared by message() and cause() of a ValueWrite, so that the two always name the same low-level
// error.
constexpr std::string_view kLowLevelWriteText = "error while writing multi-byte MessagePack value";

}  // namespace

// Only the Os kind carries a system code worth printing; the other kinds are told apart by name,
// so their form leaves the code out.
std::string IoError::debug() const {
    if (kind() == IoErrorKind::Os)
        return fmt::format("IoError {{ kind: Os, code: {}, message: {} }}", code().value(),
                           model::quoted_text(message()));
    return fmt::format("IoError {{ kind: {}, message: {} }}", commons::kind_name(kind()),
                       model::quoted_text(message()));
}

// The stage and the I/O error kept here show up only in debug(); the display text is the same for
// every refused write.
EncodeError EncodeError::value_write(WriteStage stage, IoError cause) {
    EncodeError error(Kind::ValueWrite);
    error.stage_ = stage;
    error.io_ = std::move(cause);
    return error;
}

// For ValueWrite the result is fixed: "invalid value write: error while writing multi-byte
// MessagePack value".
std::string EncodeError::message() const {
    switch (kind_) {
        case Kind::ValueWrite: return fmt::format("invalid value write: {}", kLowLevelWriteText);
        case Kind::UnknownLength: return "attempt to serialize struct, sequence or map with unknown length";
        case Kind::InvalidDataModel: return "serialize data model is invalid: " + text_;
        case Kind::DepthLimitExceeded: return "depth limit exceeded";
        case Kind::Syntax: return text_;
    }
    return text_;
}

// The cause is the fixed low-level text, not the text of the stored I/O error.
std::optional<std::string> EncodeError::cause() const {
    if (kind_ == Kind::ValueWrite) return std::string(kLowLevelWriteText);
    return std::nullopt;
}

std::string EncodeError::debug() const {
    switch (kind_) {
        case Kind::ValueWrite:
            // value_write() always fills io_, so the empty string is only a guard against
            // dereferencing an empty optional.
            return fmt::format("ValueWrite({}({}))", stage_ == WriteStage::Marker ? "MarkerWrite" : "DataWrite",
                               io_ ? io_->debug() : std::string());
        case Kind::UnknownLength: return "UnknownLength";
        case Kind::InvalidDataModel: return fmt::format("InvalidDataModel({})", model::quoted_text(text_));
        case Kind::DepthLimitExceeded: return "DepthLimitExceeded";
        case Kind::Syntax: return fmt::format("Syntax({})", model::quoted_text(text_));
    }
    return {};
}

// number_ is shared with LengthMismatch and wider than a marker; the byte is widened here and cast
// back when formatted, without loss. For 0x92 the message ends in "FixArray(2)".
DecodeError DecodeError::type_mismatch(std::uint8_t marker) {
    DecodeError error(Kind::TypeMismatch);
    error.number_ = marker;
    return error;
}

// Stores the count in the same number_ field, so its meaning depends on kind_ and must be read
// only after checking that.
DecodeError DecodeError::length_mismatch(std::uint32_t found) {
    DecodeError error(Kind::LengthMismatch);
    error.number_ = found;
    return error;
}

std::string DecodeError::message() const {
    switch (kind_) {
        case Kind::InvalidMarkerRead: return "IO error while reading marker: " + (io_ ? io_->message() : "");
        case Kind::InvalidDataRead: return "IO error while reading data: " + (io_ ? io_->message() : "");
        case Kind::TypeMismatch: return "wrong msgpack marker " + marker_name(static_cast<std::uint8_t>(number_));
        case Kind::OutOfRange: return "numeric cast found out of range";
        case Kind::LengthMismatch: return fmt::format("array had incorrect length, expected {}", number_);
        case Kind::Uncategorized: return "uncategorized error: " + text_;
        case Kind::Syntax: return text_;
        case Kind::Utf8Error: return "string found to be invalid utf8: " + text_;
        case Kind::DepthLimitExceeded: return "depth limit exceeded";
    }
    return text_;
}

// Both read errors expose the I/O error's text, and Utf8Error the detail it was built with. The
// same text also ends message(), so a log that prints both repeats it.
std::optional<std::string> DecodeError::cause() const {
    switch (kind_) {
        case Kind::InvalidMarkerRead:
        case Kind::InvalidDataRead: return io_ ? std::optional(io_->message()) : std::nullopt;
        case Kind::Utf8Error: return text_;
        default: return std::nullopt;
    }
}

// Unlike message(), this nests the debug form of the I/O error, so its kind and any system code
// are kept.
std::string DecodeError::debug() const {
    switch (kind_) {
        case Kind::InvalidMarkerRead: return fmt::format("InvalidMarkerRead({})", io_ ? io_->debug() : "");
        case Kind::InvalidDataRead: return fmt::format("InvalidDataRead({})", io_ ? io_->debug() : "");
        case Kind::TypeMismatch:
            return fmt::format("TypeMismatch({})", marker_name(static_cast<std::uint8_t>(number_)));
        case Kind::OutOfRange: return "OutOfRange";
        case Kind::LengthMismatch: return fmt::format("LengthMismatch({})", number_);
        case Kind::Uncategorized: return fmt::format("Uncategorized({})", model::quoted_text(text_));
        case Kind::Syntax: return fmt::format("Syntax({})", model::quoted_text(text_));
        case Kind::Utf8Error: return fmt::format("Utf8Error({})", model::quoted_text(text_));
        case Kind::DepthLimitExceeded: return "DepthLimitExceeded";
    }
    return {};
}

// The tests run upwards, so each upper bound relies on the ones before it to exclude smaller
// bytes. The fixed families keep a number in the marker itself: 0x05 gives FixPos(5), 0x83
// FixMap(3), and 0xa5 FixStr(5), which uses five low bits instead of four.
std::string marker_name(std::uint8_t m) {
    if (m <= 0x7f) return fmt::format("FixPos({})", m);
    if (m <= 0x8f) return fmt::format("FixMap({})", m & 0x0f);
    if (m <= 0x9f) return fmt::format("FixArray({})", m & 0x0f);
    if (m <= 0xbf) return fmt::format("FixStr({})", m & 0x1f);
    // Negative fixed integers are the byte read as signed: 0xff gives FixNeg(-1) and 0xe0 gives
    // FixNeg(-32).
    if (m >= 0xe0) return fmt::format("FixNeg({})", static_cast<int>(static_cast<std::int8_t>(m)));
    // Indexed by marker, so the order must follow the byte values from 0xc0 to 0xdf, 32 entries
    // without a gap.
    static constexpr std::string_view kNames[] = {
        "Null",     "Reserved", "False", "True",  "Bin8",    "Bin16",   "Bin32",   "Ext8",
        "Ext16",    "Ext32",    "F32",   "F64",   "U8",      "U16",     "U32",     "U64",
        "I8",       "I16",      "I32",   "I64",   "FixExt1", "FixExt2", "FixExt4", "FixExt8",
        "FixExt16", "Str8",     "Str16", "Str32", "Array16", "Array32", "Map16",   "Map32",
    };
    // Only 0xc0 to 0xdf get this far, which keeps the index within 0 to 31. For example, 0xd9
    // gives index 25, "Str8".
    return std::string(kNames[m - 0xc0]);
}

IpcError IpcError::operation_failed(std::uint16_t code) {
    IpcError error(IpcErrorKind::OperationFailed);
    error.detail_ = code;
    return error;
}

// The codes with a kind of their own are not stored, so failure_code() is empty for them. A 404
// becomes plain NotFound, while 500 becomes OperationFailed and keeps its 500.
IpcError IpcError::from_failure_code(std::uint16_t code) {
    switch (code) {
        case 400: return invalid_data();
        case 401: return auth_failed();
        case 403: return not_allowed();
        case 404: return not_found();
        case 502: return connection_refused();
        default: return operation_failed(code);
    }
}

// Looks at the variant instead of kind_; operation_failed() is the one place that puts a number
// there.
std::optional<std::uint16_t> IpcError::failure_code() const noexcept {
    if (auto* code = std::get_if<std::uint16_t>(&detail_)) return *code;
    return std::nullopt;
}

std::string IpcError::message() const {
    switch (kind_) {
        case IpcErrorKind::NotFound: return "Not found";
        case IpcErrorKind::NotAllowed: return "Not allowed";
        case IpcErrorKind::AuthFailed: return "Authentication failed";
        case IpcErrorKind::ConnectionRefused: return "Connection refused";
        case IpcErrorKind::NotImplemented: return "Not implemented";
        // The pointer can't be null here, because the Encode kind is set only by the constructor
        // that also stores the EncodeError. Decode and Io work alike, as does the code
        // dereferenced for OperationFailed. A new way of building an IpcError must keep kind and
        // payload in step.
        case IpcErrorKind::Encode: return encode_error()->message();
        case IpcErrorKind::Decode: return decode_error()->message();
        case IpcErrorKind::InvalidData: return "Invalid IPC data";
        case IpcErrorKind::Io: return io_error()->message();
        case IpcErrorKind::OperationFailed: return fmt::format("Operation failed, code: {}", *failure_code());
    }
    return {};
}

// Asks which error is wrapped instead of switching on the kind, then passes on that error's cause,
// which may itself be empty.
std::optional<std::string> IpcError::cause() const {
    if (auto* e = encode_error()) return e->cause();
    if (auto* e = decode_error()) return e->cause();
    return std::nullopt;  // an I/O error names no cause of its own; the other kinds carry none
}

// Wrapped errors nest their own debug form, so a wrong array length of 3 reads
// "Decode(LengthMismatch(3))".
std::string IpcError::debug() const {
    switch (kind_) {
        case IpcErrorKind::NotFound: return "NotFound";
        case IpcErrorKind::NotAllowed: return "NotAllowed";
        case IpcErrorKind::AuthFailed: return "AuthFailed";
        case IpcErrorKind::ConnectionRefused: return "ConnectionRefused";
        case IpcErrorKind::NotImplemented: return "NotImplemented";
        case IpcErrorKind::Encode: return fmt::format("Encode({})", encode_error()->debug());
        case IpcErrorKind::Decode: return fmt::format("Decode({})", decode_error()->debug());
        case IpcErrorKind::InvalidData: return "InvalidData";
        case IpcErrorKind::Io: return fmt::format("Io({})", io_error()->debug());
        case IpcErrorKind::OperationFailed: return fmt::format("OperationFailed({})", *failure_code());
    }
    return {};
}

}  // namespace zepipc
