/*
 * Turns the channel's errors into display text, kind names and the wrapped system error. A
 * ChannelError that holds a TlsSetupError passes display() and source() on to it, so the innermost
 * cause is what shows.
 */
#include "zepchannel/error.h"

#include <openssl/err.h>

#include <fmt/format.h>

namespace zepchannel {

std::string TlsSetupError::display() const {
    switch (kind_) {
        case Kind::IdentityError: return text_;
        case Kind::IoError: return io_.message();
        case Kind::SecurityError: {
            // A text given with the code wins, for example "certificate verify failed: hostname
            // mismatch"; otherwise OpenSSL's reason is looked up, and the bare number is the last
            // resort.
            if (!text_.empty()) return text_;
            const char* reason = ERR_reason_error_string(security_code_);
            if (reason != nullptr && *reason != '\0') return reason;
            return fmt::format("error code {}", security_code_);
        }
    }
    // Reached only if kind_ holds no listed value; the switch handles each of them.
    return {};
}

std::optional<std::error_code> TlsSetupError::source() const {
    if (kind_ == Kind::IoError) return io_;
    return std::nullopt;
}

std::string ChannelError::display() const {
    switch (kind_) {
        // The given text replaces only what is shown: source() still returns the code beneath it.
        case Kind::IoError: return io_text_ ? *io_text_ : io_.message();
        case Kind::TlsError: return tls_ ? tls_->display() : std::string();
        case Kind::ConnectTimeout: return "deadline has elapsed";
        case Kind::SendError: return "Channel send error";
        case Kind::ReceiveError: return "Channel receive error";
        case Kind::ProtocolError: return "Protocol error";
        case Kind::OfflineError: return "Channel is offline";
    }
    return {};
}

std::string_view ChannelError::kind_name() const noexcept {
    switch (kind_) {
        case Kind::IoError: return "IoError";
        case Kind::TlsError: return "TlsError";
        case Kind::ConnectTimeout: return "ConnectTimeout";
        case Kind::SendError: return "SendError";
        case Kind::ReceiveError: return "ReceiveError";
        case Kind::ProtocolError: return "ProtocolError";
        case Kind::OfflineError: return "OfflineError";
    }
    return "IoError";
}

std::optional<std::error_code> ChannelError::source() const {
    if (kind_ == Kind::IoError) return io_;
    if (kind_ == Kind::TlsError && tls_) return tls_->source();
    return std::nullopt;
}

}  // namespace zepchannel
