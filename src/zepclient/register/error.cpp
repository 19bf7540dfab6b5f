/*
 * Turns a failed registration into a message for the user, a debug form for the log and a chain of
 * causes. Each switch on kind_ reads the variant alternative that the factory functions store with
 * that kind, and the two must stay in step: std::get on another alternative throws. deepest_text
 * joins the two user-facing sides, taking the end of the chain or, without one, the display text.
 */
#include "zepclient/register/error.h"

#include <fmt/format.h>

#include "zepclient/locale/locale.h"

namespace zepclient::register_ {

std::string RegisterError::display_text() const {
    switch (kind_) {
        case Kind::IoError: return std::get<IoFailure>(detail_).text;
        case Kind::ConnectorError: {
            const auto& error = std::get<zepapi::ConnectorError>(detail_);
            if (error.kind() == zepapi::ConnectorError::Kind::NotFound) return locale::text("error-account-not-found");
            if (error.kind() == zepapi::ConnectorError::Kind::NotAllowed)
                return locale::text("error-request-not-allowed");
            // Every other kind, AuthError and InvalidUrl among them, shares this message; what set
            // them apart is left to causes() and debug_text().
            return locale::text("error-connection-refused");
        }
        case Kind::TimeoutError: return std::string(kDeadlineElapsed);
        case Kind::JsonError: return std::get<JsonFailure>(detail_).text;
        case Kind::RegistrationError: return locale::text("error-client-registration-failed");
        case Kind::ServiceInstallError: return locale::text("error-service-installation-failed");
        case Kind::StartupFailed: return locale::text("error-service-startup-failed");
    }
    return {};
}

std::string RegisterError::debug_text() const {
    switch (kind_) {
        // The {:?} format quotes and escapes the text, so a quote or line break inside it cannot
        // blur where the text ends in the log.
        case Kind::IoError: return fmt::format("IoError({:?})", std::get<IoFailure>(detail_).text);
        case Kind::ConnectorError:
            return fmt::format("ConnectorError({})", std::get<zepapi::ConnectorError>(detail_).debug_text());
        case Kind::TimeoutError: return "TimeoutError(Elapsed)";
        case Kind::JsonError: return fmt::format("JsonError({:?})", std::get<JsonFailure>(detail_).text);
        case Kind::RegistrationError: return "RegistrationError";
        case Kind::ServiceInstallError: return "ServiceInstallError";
        case Kind::StartupFailed: return "StartupFailed";
    }
    return {};
}

std::vector<std::string> RegisterError::causes() const {
    const auto one = [](const std::optional<std::string>& cause) {
        return cause ? std::vector<std::string>{*cause} : std::vector<std::string>{};
    };
    switch (kind_) {
        case Kind::IoError: return one(std::get<IoFailure>(detail_).cause);
        case Kind::JsonError: return one(std::get<JsonFailure>(detail_).cause);
        // The REST error's own text is not a link: the chain goes from the mapped message to its causes.
        case Kind::ConnectorError: return std::get<zepapi::ConnectorError>(detail_).causes();
        default: return {};
    }
}

std::string RegisterError::deepest_text() const {
    auto chain = causes();
    // The chain is a local copy, so its last element can be moved out.
    if (!chain.empty()) return std::move(chain.back());
    return display_text();
}

}  // namespace zepclient::register_
