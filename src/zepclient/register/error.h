// How a service registration run ends when it fails, and what the user sees of it.
//
// The service dialog shows the display text of the last element of the error's chain of causes; the log
// gets the debug form ("Registration result: Err(StartupFailed)").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "zepapi/connector.h"

namespace zepclient::register_ {

// A system I/O error: its text, and the text of what caused it when that is known.
struct IoFailure {
    std::string text;
    std::optional<std::string> cause;
    friend bool operator==(const IoFailure&, const IoFailure&) = default;
};

// A JSON reading or writing error: its text, and the I/O error underneath when there was one.
struct JsonFailure {
    std::string text;
    std::optional<std::string> cause;
    friend bool operator==(const JsonFailure&, const JsonFailure&) = default;
};

class RegisterError {
public:
    enum class Kind : std::uint8_t {
        IoError,
        ConnectorError,
        TimeoutError,
        JsonError,
        RegistrationError,
        ServiceInstallError,
        StartupFailed,
    };

    static RegisterError io(IoFailure failure) { return RegisterError(Kind::IoError, std::move(failure)); }
    static RegisterError connector(zepapi::ConnectorError error) {
        return RegisterError(Kind::ConnectorError, std::move(error));
    }
    static RegisterError timeout() { return RegisterError(Kind::TimeoutError); }
    static RegisterError json(std::string text, std::optional<std::string> cause = std::nullopt) {
        return RegisterError(Kind::JsonError, JsonFailure{std::move(text), std::move(cause)});
    }
    static RegisterError registration() { return RegisterError(Kind::RegistrationError); }
    static RegisterError service_install() { return RegisterError(Kind::ServiceInstallError); }
    static RegisterError startup_failed() { return RegisterError(Kind::StartupFailed); }

    Kind kind() const noexcept { return kind_; }
    // The user's text: the wrapped error's own text, or a message of the app's translations.
    std::string display_text() const;
    // "StartupFailed", "ConnectorError(NotFound)", "IoError(\"...\")", "TimeoutError(Elapsed)".
    std::string debug_text() const;
    // The display texts of the chain of causes under this error, the nearest first: the wrapped I/O or JSON
    // error's cause, or the REST error's causes (for a refused connection the system's text last).
    std::vector<std::string> causes() const;
    // The display text of the chain's last element: the deepest cause, else this error.
    std::string deepest_text() const;

    friend bool operator==(const RegisterError&, const RegisterError&) = default;

private:
    using Detail = std::variant<std::monostate, IoFailure, zepapi::ConnectorError, JsonFailure>;
    explicit RegisterError(Kind kind, Detail detail = {}) : kind_(kind), detail_(std::move(detail)) {}

    Kind kind_;
    Detail detail_;
};

// The text of a port check that ran out of time.
inline constexpr std::string_view kDeadlineElapsed = "deadline has elapsed";

}  // namespace zepclient::register_
