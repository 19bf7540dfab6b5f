/*
 * Derives the display text of the errors, and whether a failure may pass, from the kind or variant
 * member they hold. A RenderError hands both questions down to the error it carries.
 */
#include "voskel/options/render_error.h"

namespace voskel {

std::string ConvertError::to_string() const {
    switch (kind_) {
        case Kind::Io: return io_ ? io_->to_string() : std::string();
        case Kind::ParseError: return "Parse error";
        case Kind::NotSupported: return "Not supported";
        case Kind::ConversionFailed: return "Conversion failed";
    }
    return {};
}

std::string RenderError::to_string() const {
    // std::visit needs an overload for each member of Variant, so a new member without one does
    // not compile.
    struct Text {
        std::string operator()(const IoError& e) const { return e.to_string(); }
        std::string operator()(const std::string& message) const { return message; }
        std::string operator()(const ConvertError& e) const { return e.to_string(); }
        std::string operator()(const NotImplemented&) const { return "Not implemented"; }
    };
    return std::visit(Text{}, value_);
}

std::optional<commons::Transient> RenderError::transient() const noexcept {
    const IoError* io = std::get_if<IoError>(&value_);
    // A conversion error replaces the null from the line above with its own I/O error, or with
    // null for the other kinds; null ends as nullopt, as it does for a plain message.
    if (const auto* convert = std::get_if<ConvertError>(&value_)) io = convert->io_error();
    return io ? commons::transient_of(io->code()) : std::nullopt;
}

}  // namespace voskel
