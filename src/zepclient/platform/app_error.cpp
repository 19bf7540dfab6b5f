/*
 * Turns an AppError into text in two forms: message() gives the text to show, debug() the variant
 * name with its content. Both switch on kind_, which decides whether text_ or number_ carries the
 * content, so a new kind needs a case in each.
 */
#include "zepclient/platform/app_error.h"

namespace zepclient::platform {

AppError AppError::string_error(std::size_t nul_position) {
    return AppError(Kind::StringError, fmt::format("nul byte found in provided data at position: {}", nul_position));
}

std::string AppError::message() const {
    switch (kind_) {
        case Kind::NoSession: return "No session";
        case Kind::NoConfig: return "Cannot get project configuration directory";
        case Kind::OperationFailed: return fmt::format("Operation failed: {}", number_);
        // An empty text falls back to the number; status() casts it back to signed, so -1234 reads
        // "error code -1234" and not a large positive value.
        case Kind::AuthorizationError: return text_.empty() ? fmt::format("error code {}", status()) : text_;
        case Kind::IoError:
        case Kind::InvalidUuid:
        case Kind::StringError: return text_;
    }
    return text_;
}

std::string AppError::debug() const {
    switch (kind_) {
        case Kind::NoSession: return "NoSession";
        case Kind::NoConfig: return "NoConfig";
        case Kind::IoError: return fmt::format("IoError({:?})", text_);
        case Kind::OperationFailed: return fmt::format("OperationFailed({})", number_);
        case Kind::InvalidUuid: return fmt::format("InvalidUuid({:?})", text_);
        case Kind::AuthorizationError: return fmt::format("AuthorizationError({})", status());
        case Kind::StringError: return fmt::format("StringError({:?})", text_);
    }
    return {};
}

}  // namespace zepclient::platform
