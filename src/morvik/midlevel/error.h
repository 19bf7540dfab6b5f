// MidLevelError: the error of every query the service puts to the print server through the remoting proxy.
// Each kind has its display text, which is what logs and callers show:
//
//     MailboxError      "Mailbox has closed"     the proxy (or the service master) has stopped
//     ChannelError      the channel's own text   the ask failed ("Channel is offline" when offline and the
//                                                proxy had no offline answer, "Channel receive error" ...)
//     InvalidResponse   "Invalid response"       the answer was of another kind than the request expects
//     RequestFailed     the text itself          a failure the query describes ("Service work failed")
//
//     LOG_ERROR("Query failed: {}", error);          // the display text
//     error.debug_text();                            // "ChannelError(OfflineError)", "InvalidResponse"
//     error.transient();                             // Channel: a later try may get through
//
// A failure of the way (a mailbox, the channel) may pass; an answer of the wrong kind does not; a failure the
// query describes may, when it says why (local work that ran out of disk).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "commons/transient.h"
#include "runtime/error.h"
#include "zepchannel/error.h"

namespace morvik::midlevel {

class MidLevelError {
public:
    enum class Kind : std::uint8_t { MailboxError, ChannelError, InvalidResponse, RequestFailed };

    static MidLevelError mailbox(runtime::MailboxError error) { return MidLevelError(Kind::MailboxError, error); }
    static MidLevelError channel(zepchannel::ChannelError error) {
        return MidLevelError(Kind::ChannelError, std::move(error));
    }
    static MidLevelError invalid_response() { return MidLevelError(Kind::InvalidResponse, std::monostate{}); }
    static MidLevelError request_failed(std::string text, std::optional<commons::Transient> transient = std::nullopt) {
        MidLevelError error(Kind::RequestFailed, std::move(text));
        error.transient_ = transient;
        return error;
    }

    Kind kind() const noexcept { return kind_; }
    // The channel's error of a ChannelError, nullptr for the other kinds.
    const zepchannel::ChannelError* channel_error() const noexcept {
        return std::get_if<zepchannel::ChannelError>(&detail_);
    }
    // True for a ChannelError that says the service is offline.
    bool is_offline() const noexcept {
        const auto* channel = channel_error();
        return channel && channel->kind() == zepchannel::ChannelError::Kind::OfflineError;
    }

    // Channel for a MailboxError or a ChannelError, the reason a RequestFailed was made with, none for an
    // InvalidResponse.
    std::optional<commons::Transient> transient() const noexcept;
    // The display text and the reason together, for the interfaces that speak text.
    commons::ErrorText error_text() const { return commons::ErrorText(text(), transient()); }

    std::string text() const;
    // The kind's name with its payload's debug text in parentheses: "MailboxError(Closed)",
    // "ChannelError(OfflineError)", "RequestFailed(\"Service work failed\")", "InvalidResponse".
    std::string debug_text() const;

    friend bool operator==(const MidLevelError&, const MidLevelError&) = default;

private:
    using Detail = std::variant<std::monostate, runtime::MailboxError, zepchannel::ChannelError, std::string>;
    MidLevelError(Kind kind, Detail detail) : kind_(kind), detail_(std::move(detail)) {}

    Kind kind_;
    Detail detail_;
    std::optional<commons::Transient> transient_;  // of a RequestFailed
};

}  // namespace morvik::midlevel

template <>
struct fmt::formatter<morvik::midlevel::MidLevelError> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const morvik::midlevel::MidLevelError& error, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(error.text(), ctx);
    }
};
