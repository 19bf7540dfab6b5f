// AppError: the error of the app core's platform functions and of its project directories.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>

#include <fmt/format.h>

namespace zepclient::platform {

class AppError {
public:
    enum class Kind : std::uint8_t {
        NoSession,           // "No session"
        NoConfig,            // "Cannot get project configuration directory"
        IoError,             // a system I/O error: its own text
        OperationFailed,     // "Operation failed: <number>"
        InvalidUuid,         // a UUID parse error: its own text
        AuthorizationError,  // the administrator-rights request failed: its status's text
        StringError,         // a text holding a NUL byte: where the NUL is
    };

    static AppError no_session() { return AppError(Kind::NoSession); }
    static AppError no_config() { return AppError(Kind::NoConfig); }
    static AppError io(std::error_code code) { return AppError(Kind::IoError, code.message(), 0, code); }
    // An I/O error known by its text alone (a tool's standard error, say).
    static AppError io(std::string text) { return AppError(Kind::IoError, std::move(text)); }
    static AppError operation_failed(std::uint32_t number) { return AppError(Kind::OperationFailed, {}, number); }
    // `text` is the status's message, empty when the system has none ("error code <status>" then).
    static AppError authorization(std::int32_t status, std::string text) {
        return AppError(Kind::AuthorizationError, std::move(text), static_cast<std::uint32_t>(status));
    }
    static AppError string_error(std::size_t nul_position);

    Kind kind() const noexcept { return kind_; }
    // The system error of an IoError made from one.
    const std::error_code& code() const noexcept { return code_; }
    std::int32_t status() const noexcept { return static_cast<std::int32_t>(number_); }
    std::string message() const;
    // The variant name, with its content in parentheses for the variants that carry one.
    std::string debug() const;

    friend bool operator==(const AppError&, const AppError&) = default;

private:
    explicit AppError(Kind kind, std::string text = {}, std::uint32_t number = 0, std::error_code code = {})
        : kind_(kind), text_(std::move(text)), number_(number), code_(code) {}

    Kind kind_;
    std::string text_;
    std::uint32_t number_ = 0;
    std::error_code code_;
};

}  // namespace zepclient::platform

template <>
struct fmt::formatter<zepclient::platform::AppError> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const zepclient::platform::AppError& error, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(error.message(), ctx);
    }
};
