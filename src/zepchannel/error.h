// The errors of the server channel: ChannelError for every channel operation, TlsSetupError for the client
// identity and the TLS handshake. Their display texts are what the log shows after "Connection failed: " and
// what the callers of requests see.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/core.h>

namespace zepchannel {

// Why the client identity or the TLS session could not be set up.
class TlsSetupError {
public:
    enum class Kind : std::uint8_t {
        IdentityError,  // a text, shown as it stands
        IoError,        // reading the key store, or the connection under the handshake
        SecurityError,  // an error code of the TLS library (OpenSSL's packed error code)
    };

    static TlsSetupError identity(std::string text) {
        return TlsSetupError(Kind::IdentityError, std::move(text), {}, 0);
    }
    static TlsSetupError io(std::error_code code) { return TlsSetupError(Kind::IoError, {}, code, 0); }
    static TlsSetupError security(unsigned long code) { return TlsSetupError(Kind::SecurityError, {}, {}, code); }
    // With the library's own text for it, where it has a better one than the code's (a failed verification
    // says why).
    static TlsSetupError security(unsigned long code, std::string text) {
        return TlsSetupError(Kind::SecurityError, std::move(text), {}, code);
    }

    Kind kind() const noexcept { return kind_; }
    unsigned long security_code() const noexcept { return security_code_; }

    // The identity text; the I/O error's text; the library's reason text for the code, or "error code "
    // followed by the number when it has none.
    std::string display() const;
    // The wrapped I/O error of IoError; none otherwise.
    std::optional<std::error_code> source() const;

    friend bool operator==(const TlsSetupError&, const TlsSetupError&) = default;

private:
    TlsSetupError(Kind kind, std::string text, std::error_code io, unsigned long code)
        : kind_(kind), text_(std::move(text)), io_(io), security_code_(code) {}

    Kind kind_;
    std::string text_;
    std::error_code io_;
    unsigned long security_code_;
};

class ChannelError {
public:
    enum class Kind : std::uint8_t {
        IoError,         // name resolution, TCP connect
        TlsError,        // identity loading and TLS handshake
        ConnectTimeout,  // "deadline has elapsed"
        SendError,       // "Channel send error"
        ReceiveError,    // "Channel receive error"
        ProtocolError,   // "Protocol error"
        OfflineError,    // "Channel is offline"
    };

    // An I/O error shown with its own text, or with the given one ("Address resolution error").
    static ChannelError io(std::error_code code, std::optional<std::string> text = std::nullopt) {
        ChannelError e(Kind::IoError);
        e.io_ = code;
        e.io_text_ = std::move(text);
        return e;
    }
    static ChannelError tls(TlsSetupError error) {
        ChannelError e(Kind::TlsError);
        e.tls_ = std::move(error);
        return e;
    }
    static ChannelError connect_timeout() { return ChannelError(Kind::ConnectTimeout); }
    static ChannelError send_error() { return ChannelError(Kind::SendError); }
    static ChannelError receive_error() { return ChannelError(Kind::ReceiveError); }
    static ChannelError protocol_error() { return ChannelError(Kind::ProtocolError); }
    static ChannelError offline() { return ChannelError(Kind::OfflineError); }

    Kind kind() const noexcept { return kind_; }
    const std::optional<TlsSetupError>& tls_error() const noexcept { return tls_; }

    std::string display() const;
    // The kind's name ("OfflineError", "ReceiveError" ...): what the debug forms of the errors that wrap
    // this one show of it.
    std::string_view kind_name() const noexcept;
    // The wrapped I/O error, for IoError and for a TlsError that holds an IoError.
    std::optional<std::error_code> source() const;

    friend bool operator==(const ChannelError&, const ChannelError&) = default;

private:
    explicit ChannelError(Kind kind) : kind_(kind) {}

    Kind kind_;
    std::error_code io_;
    std::optional<std::string> io_text_;
    std::optional<TlsSetupError> tls_;
};

}  // namespace zepchannel

template <>
struct fmt::formatter<zepchannel::ChannelError> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const zepchannel::ChannelError& e, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(e.display(), ctx);
    }
};
