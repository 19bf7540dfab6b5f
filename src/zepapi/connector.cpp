/*
 * Builds connectors and endpoint URLs, and turns errors and credentials into text. The setters
 * take a connector by value and return the changed copy, so calls nest around connector_for_host,
 * which itself goes through new_connector. Error texts branch on the stored kind, credential texts
 * on the alternative the variant holds.
 */
#include "zepapi/connector.h"

#include <utility>

#include <fmt/format.h>

#include "commons/server_address.h"

namespace zepapi {

std::string_view default_api_key() noexcept {
    return VORTA_DEFAULT_API_KEY;
}

Connector new_connector(std::string base_url) {
    Connector connector;
    connector.base_url = std::move(base_url);
    return connector;
}

Connector connector_for_host(std::string_view host) {
    // url_host brackets an IPv6 address, whose own colons would otherwise run into the one before
    // the port.
    return new_connector(fmt::format("https://{}:{}/api/v1", commons::url_host(host), kApiPort));
}

Connector set_api_key(Connector connector, std::string_view api_key) {
    // An empty key still sets the field, so it is sent as given and the default key no longer
    // steps in.
    connector.api_key = std::string(api_key);
    return connector;
}

Connector set_account_domain(Connector connector, std::string_view account_domain) {
    connector.account_domain = std::string(account_domain);
    return connector;
}

std::string endpoint_url(const Connector& connector, std::string_view path) {
    return fmt::format("{}/{}", connector.base_url, path);
}

std::string ConnectorError::display_text() const {
    switch (kind_) {
        case Kind::AuthError: return "Authentication error";
        case Kind::NotFound: return "Not found";
        case Kind::NotAllowed: return "Not allowed";
        default: return text_;
    }
}

std::string ConnectorError::debug_text() const {
    switch (kind_) {
        case Kind::AuthError: return "AuthError";
        case Kind::NotFound: return "NotFound";
        case Kind::NotAllowed: return "NotAllowed";
        case Kind::InvalidUrl: return fmt::format("InvalidUrl(\"{}\")", text_);
        case Kind::ClientError: return fmt::format("ClientError(\"{}\")", text_);
        case Kind::JsonError: return fmt::format("JsonError(\"{}\")", text_);
        case Kind::IoError: return fmt::format("IoError(\"{}\")", text_);
    }
    // Reached only if kind_ holds no named value. The switch has no default label, so a compiler
    // can warn when a new kind lacks a case.
    return "ClientError";
}

std::string Credentials::display_text() const {
    return std::visit(
        [](const auto& c) -> std::string {
            using C = std::decay_t<decltype(c)>;
            // The branches not taken are discarded for each type, so c.user_name is compiled only
            // where that member exists.
            if constexpr (std::is_same_v<C, None>) return "None";
            if constexpr (std::is_same_v<C, Username>) return fmt::format("Username({})", c.user_name);
            if constexpr (std::is_same_v<C, UsernamePassword>) return fmt::format("UsernamePassword({})", c.user_name);
            if constexpr (std::is_same_v<C, ShortId>) return "ShortId(****)";
            if constexpr (std::is_same_v<C, CardId>) return "CardId(****, ****)";
            if constexpr (std::is_same_v<C, Email>) return fmt::format("Email({})", c.address);
            if constexpr (std::is_same_v<C, IDToken>) return "IDToken(****)";
        },
        static_cast<const credentials::Variant&>(*this));
}

}  // namespace zepapi
