/*
 * Collects the context of a decode error as it leaves the nested fields, and turns decode and
 * encode errors into text.
 */
#include "wire/error.h"

namespace wire {

void DecodeError::add_context(std::string_view message, std::string_view field) {
    context_.push_back(Context{std::string(message), std::string(field)});
}

std::string DecodeError::to_string() const {
    std::string text = "failed to decode Protobuf message: ";
    // Context is appended on the way out, so the innermost field is printed first and the
    // description last.
    for (const auto& c : context_) {
        text += c.message;
        text += '.';
        text += c.field;
        text += ": ";
    }
    text += description_;
    return text;
}

std::string EncodeError::to_string() const {
    // The kind selects which count is meaningful: written here, remaining below.
    if (kind == Kind::LengthMismatch)
        return "failed to encode Protobuf message; encoded length and written bytes disagree (length: " +
               std::to_string(required) + ", written: " + std::to_string(written) + ")";
    return "failed to encode Protobuf message; insufficient buffer capacity (required: " + std::to_string(required) +
           ", remaining: " + std::to_string(remaining) + ")";
}

}  // namespace wire
