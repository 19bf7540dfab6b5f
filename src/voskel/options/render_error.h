// The errors of the rendering steps.
//
// Every step reports a failure as a RenderError; conversion into a printer language as a ConvertError,
// which RenderError carries. to_string() is the text that is logged or reported ("Not implemented",
// "Conversion failed", or the operating system's own text of an I/O error); fmt formats an error as
// that text, and debug_text.h gives the variant form.
//
//     return commons::Err{RenderError::message("Not a PDF or PS file!")};
//     return commons::Err{RenderError::io(IoError::from_errno(errno))};
//     LOG_WARN("Booklet rendering failed: {}, printing anyway without it", error);
//     if (error.transient()) ...   // NoSpace: a write ran out of disk, the job may go through later
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

#include <fmt/format.h>

#include "commons/io_error.h"
#include "commons/transient.h"

namespace voskel {

// The shared I/O error as rendering reports it: a system error code, or a text of its own ("failed to fill
// whole buffer"), or both (the text wins); to_string() is that text.
class IoError : public commons::IoError {
public:
    explicit IoError(std::error_code code) : commons::IoError(commons::IoError::from_code(code)) {}
    explicit IoError(std::string text) : commons::IoError(commons::IoErrorKind::Other, std::move(text)) {}
    IoError(std::error_code code, std::string text)
        : commons::IoError(commons::IoError::from_code(code, std::move(text))) {}
    static IoError from_errno(int error) { return IoError(std::error_code(error, std::system_category())); }

    std::string to_string() const { return message(); }
};

class ConvertError {
public:
    enum class Kind : std::uint8_t { Io, ParseError, NotSupported, ConversionFailed };

    static ConvertError io(IoError error) { return ConvertError(std::move(error)); }
    static ConvertError parse_error() { return ConvertError(Kind::ParseError); }
    static ConvertError not_supported() { return ConvertError(Kind::NotSupported); }
    static ConvertError conversion_failed() { return ConvertError(Kind::ConversionFailed); }

    Kind kind() const noexcept { return kind_; }
    // Set only for Io.
    const IoError* io_error() const noexcept { return io_ ? &*io_ : nullptr; }
    // "Parse error", "Not supported", "Conversion failed", or the I/O error's own text.
    std::string to_string() const;

    friend bool operator==(const ConvertError&, const ConvertError&) = default;

private:
    explicit ConvertError(Kind kind) : kind_(kind) {}
    explicit ConvertError(IoError error) : kind_(Kind::Io), io_(std::move(error)) {}

    Kind kind_;
    std::optional<IoError> io_;
};

class RenderError {
public:
    struct NotImplemented {
        friend bool operator==(const NotImplemented&, const NotImplemented&) = default;
    };
    // The members in their order: Io, Message, Convert, NotImplemented.
    using Variant = std::variant<IoError, std::string, ConvertError, NotImplemented>;

    static RenderError io(IoError error) { return RenderError(Variant(std::in_place_index<0>, std::move(error))); }
    static RenderError message(std::string text) {
        return RenderError(Variant(std::in_place_index<1>, std::move(text)));
    }
    static RenderError convert(ConvertError error) {
        return RenderError(Variant(std::in_place_index<2>, std::move(error)));
    }
    static RenderError not_implemented() { return RenderError(Variant(std::in_place_index<3>)); }

    const Variant& value() const noexcept { return value_; }
    // The I/O error's own text, the message itself, the ConvertError's text, or "Not implemented".
    std::string to_string() const;
    // NoSpace for an I/O error (its own or its conversion's) whose code is ENOSPC or EDQUOT; none otherwise.
    std::optional<commons::Transient> transient() const noexcept;

    friend bool operator==(const RenderError&, const RenderError&) = default;

private:
    explicit RenderError(Variant value) : value_(std::move(value)) {}

    Variant value_;
};

namespace detail {
template <class E>
struct ErrorTextFormatter : fmt::formatter<std::string_view> {
    template <class FormatContext>
    auto format(const E& error, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format(error.to_string(), ctx);
    }
};
}  // namespace detail

}  // namespace voskel

template <>
struct fmt::formatter<voskel::IoError> : voskel::detail::ErrorTextFormatter<voskel::IoError> {};
template <>
struct fmt::formatter<voskel::ConvertError> : voskel::detail::ErrorTextFormatter<voskel::ConvertError> {};
template <>
struct fmt::formatter<voskel::RenderError> : voskel::detail::ErrorTextFormatter<voskel::RenderError> {};
