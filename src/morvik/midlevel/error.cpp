/*
 * Turns the kind and payload of a MidLevelError into a retry reason, a display text and a debug
 * text. Each function switches on the kind, which the header's factories set together with the
 * matching payload.
 */
#include "morvik/midlevel/error.h"

#include <fmt/format.h>

namespace morvik::midlevel {

std::optional<commons::Transient> MidLevelError::transient() const noexcept {
    switch (kind_) {
        case Kind::MailboxError:
        case Kind::ChannelError: return commons::Transient::Channel;
        case Kind::InvalidResponse: return std::nullopt;
        case Kind::RequestFailed: return transient_;
    }
    // Reached only when kind_ holds a value outside the enum; such an error gives no reason for a
    // later try.
    return std::nullopt;
}

std::string MidLevelError::text() const {
    switch (kind_) {
        // std::get throws when the payload has another type, so a new kind needs a factory that
        // stores exactly the type read here and in debug_text().
        case Kind::MailboxError: return std::string(runtime::to_string(std::get<runtime::MailboxError>(detail_)));
        case Kind::ChannelError: return std::get<zepchannel::ChannelError>(detail_).display();
        case Kind::InvalidResponse: return "Invalid response";
        case Kind::RequestFailed: return std::get<std::string>(detail_);
    }
    return "Invalid response";
}

std::string MidLevelError::debug_text() const {
    switch (kind_) {
        case Kind::MailboxError:
            return fmt::format(
                "MailboxError({})",
                std::get<runtime::MailboxError>(detail_) == runtime::MailboxError::Closed ? "Closed" : "Timeout");
        case Kind::ChannelError:
            return fmt::format("ChannelError({})", std::get<zepchannel::ChannelError>(detail_).kind_name());
        case Kind::InvalidResponse: return "InvalidResponse";
        case Kind::RequestFailed: return fmt::format("RequestFailed(\"{}\")", std::get<std::string>(detail_));
    }
    return "InvalidResponse";
}

}  // namespace morvik::midlevel
