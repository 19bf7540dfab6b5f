#include "morvik/triggers/context.h"

#include <fmt/format.h>

namespace morvik::triggers {

std::string TriggerError::debug_text() const {
    switch (kind_) {
        case Kind::RecursionLimit: return fmt::format("RecursionLimit({})", trigger_ ? trigger_->value : 0);
        case Kind::RequestFailed: return "RequestFailed";
        case Kind::OperationFailed: return "OperationFailed";
        case Kind::InvalidParameter: return "InvalidParameter";
        case Kind::PrintFailed: return "PrintFailed";
        case Kind::MissingData: return "MissingData";
    }
    return "Unknown";
}

}  // namespace morvik::triggers
