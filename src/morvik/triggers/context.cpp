/*
 * Builds the short text of a TriggerError: its kind, followed in brackets by the trigger or the
 * transient reason if it has one.
 */
#include "morvik/triggers/context.h"

#include <fmt/format.h>

namespace morvik::triggers {

namespace {

std::string_view kind_name(TriggerError::Kind kind) {
    using Kind = TriggerError::Kind;
    switch (kind) {
        case Kind::RecursionLimit: return "RecursionLimit";
        case Kind::RequestFailed: return "RequestFailed";
        case Kind::OperationFailed: return "OperationFailed";
        case Kind::InvalidParameter: return "InvalidParameter";
        case Kind::PrintFailed: return "PrintFailed";
        case Kind::MissingData: return "MissingData";
    }
    return "Unknown";
}

}  // namespace

std::string TriggerError::debug_text() const {
    // The public constructor can make this kind without a trigger; the text then shows 0.
    if (kind_ == Kind::RecursionLimit) return fmt::format("RecursionLimit({})", trigger_ ? trigger_->value : 0);
    if (transient_) return fmt::format("{}({})", kind_name(kind_), commons::to_string(*transient_));
    return std::string(kind_name(kind_));
}

}  // namespace morvik::triggers
