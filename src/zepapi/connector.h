// The common layer of the REST client of the print server's API (HTTPS on port 7300 of the primary server):
// the connector that names one endpoint and the identity headers sent to it, the credentials a sign-in
// presents, the error of every call, and the form encoding of queries and bodies. The calls themselves are
// in zepapi/api.h.
//
//     auto connector = zepapi::set_api_key(zepapi::connector_for_host("print.example.com"), api_key);
//     connector.log_errors = true;
//     auto call = zepapi::get_account_info(connector, "example.com");
//     auto account = co_await std::move(call);     // Result<AccountInfo, ConnectorError>
//
// Every call builds its own HTTP client (libcurl) from the connector and runs it on the process-wide
// blocking pool, so a connector may serve any number of calls at once: headers "X-Api-Key" (the connector's
// key, else the built-in default), "Authorization: Bearer <token>" and "X-Account-Domain" when set; connect
// time-out 10 s, whole request 120 s (the upload 3600 s), TLS 1.2 or later, no redirects followed. The
// server's certificate must chain to the built-in root (the build setting VORTA_SERVER_ROOT_CERT), a root
// of libcurl's CA bundle or one of OpenSSL's default locations (which honour SSL_CERT_FILE and SSL_CERT_DIR),
// and must name the host; with accept_invalid_certs it is not checked, and every such client logs a
// warning. A connector whose header values cannot be sent (a control character) gives an error before
// anything is sent. No record, log line or error text carries the API key, the token, a password or the
// query of a request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "commons/form.h"
#include "commons/transient.h"

namespace zepapi {

inline constexpr std::string_view kLogTarget = "zepapi::connector";

// The port of the REST API on a server host.
inline constexpr std::uint16_t kApiPort = 7300;

// The API key sent by a connector without one: a deployment setting (VORTA_DEFAULT_API_KEY, 36 characters
// in UUID form), also the default of the configuration key api-key.
std::string_view default_api_key() noexcept;

struct Connector {
    std::optional<std::string> api_key;         // sent as "X-Api-Key"; absent: the default key
    std::optional<std::string> account_domain;  // sent as "X-Account-Domain", an empty text included
    std::optional<std::string> token;           // sent as "Authorization: Bearer <token>"
    std::string base_url;                       // the API's root, without a trailing slash
    bool log_errors = false;                    // a failed request is logged at error level before it returns
    bool accept_invalid_certs = false;          // the server's certificate is not checked
};

// A connector for that base URL, every optional field absent and both flags false.
Connector new_connector(std::string base_url);
// new_connector("https://" + host + ":7300/api/v1"), an IPv6 address in brackets. The host is not checked
// here (an empty one gives a URL the calls refuse): commons::server_address_error says whether it is one.
Connector connector_for_host(std::string_view host);
Connector set_api_key(Connector connector, std::string_view api_key);
Connector set_account_domain(Connector connector, std::string_view account_domain);

// base_url + "/" + path, without escaping or checks.
std::string endpoint_url(const Connector& connector, std::string_view path);

class ConnectorError {
public:
    enum class Kind : std::uint8_t { AuthError, NotFound, NotAllowed, InvalidUrl, ClientError, JsonError, IoError };

    static ConnectorError auth_error() { return {Kind::AuthError, {}, {}}; }
    static ConnectorError not_found() { return {Kind::NotFound, {}, {}}; }
    static ConnectorError not_allowed() { return {Kind::NotAllowed, {}, {}}; }
    static ConnectorError invalid_url(std::string text) { return {Kind::InvalidUrl, std::move(text), {}}; }
    // The wrapping variants take the chain of causes under the wrapped error, the nearest first: for a
    // refused connection {"Failed to connect to … port 7300 …", "Connection refused"}.
    static ConnectorError client_error(std::string text, std::vector<std::string> causes = {},
                                       std::optional<commons::Transient> transient = std::nullopt) {
        return {Kind::ClientError, std::move(text), std::move(causes), transient};
    }
    static ConnectorError json_error(std::string text, std::vector<std::string> causes = {}) {
        return {Kind::JsonError, std::move(text), std::move(causes)};
    }
    static ConnectorError io_error(std::string text, std::vector<std::string> causes = {}) {
        return {Kind::IoError, std::move(text), std::move(causes)};
    }

    Kind kind() const noexcept { return kind_; }
    // "Authentication error", "Not found", "Not allowed"; the wrapped error's own text for the others.
    std::string display_text() const;
    // The variant name, and for the wrapping variants the wrapped text in parentheses: ClientError("...").
    std::string debug_text() const;
    // The display texts of the wrapped error's chain of causes, the nearest first and the system's own text
    // last; empty for AuthError, NotFound, NotAllowed and InvalidUrl, and for an error that names no cause
    // (an error status, a JSON syntax error).
    const std::vector<std::string>& causes() const noexcept { return causes_; }
    // Why a later try may go through: Unreachable for a request that could not be sent or whose answer broke
    // off, ServerError for an answer of a status that says "not now" (5xx, 408, 429); none for a refusal (the
    // other 4xx), an answer that is not the record, or a request that never left.
    std::optional<commons::Transient> transient() const noexcept { return transient_; }

    friend bool operator==(const ConnectorError&, const ConnectorError&) = default;

private:
    ConnectorError(Kind kind, std::string text, std::vector<std::string> causes,
                   std::optional<commons::Transient> transient = std::nullopt)
        : kind_(kind), text_(std::move(text)), causes_(std::move(causes)), transient_(transient) {}
    Kind kind_;
    std::string text_;
    std::vector<std::string> causes_;
    std::optional<commons::Transient> transient_;
};

namespace credentials {
struct None {
    friend bool operator==(const None&, const None&) = default;
};
struct Username {
    std::string user_name;
    friend bool operator==(const Username&, const Username&) = default;
};
struct UsernamePassword {
    std::string user_name;
    std::string password;
    friend bool operator==(const UsernamePassword&, const UsernamePassword&) = default;
};
struct ShortId {
    std::string short_id;
    friend bool operator==(const ShortId&, const ShortId&) = default;
};
struct CardId {
    std::string card_id;
    std::optional<std::string> password;
    friend bool operator==(const CardId&, const CardId&) = default;
};
struct Email {
    std::string address;
    friend bool operator==(const Email&, const Email&) = default;
};
struct IDToken {
    std::string token;
    friend bool operator==(const IDToken&, const IDToken&) = default;
};
using Variant = std::variant<None, Username, UsernamePassword, ShortId, CardId, Email, IDToken>;
}  // namespace credentials

// The credential a sign-in (zepapi::login) presents. It prints only as its display text, which shows no
// secret: None, Username(anna), UsernamePassword(anna), ShortId(****), CardId(****, ****) (with or without
// its password), Email(anna@example.com), IDToken(****).
struct Credentials : credentials::Variant {
    using None = credentials::None;
    using Username = credentials::Username;
    using UsernamePassword = credentials::UsernamePassword;
    using ShortId = credentials::ShortId;
    using CardId = credentials::CardId;
    using Email = credentials::Email;
    using IDToken = credentials::IDToken;

    using credentials::Variant::Variant;
    Credentials() = default;

    std::string display_text() const;

    friend bool operator==(const Credentials&, const Credentials&) = default;
};

// application/x-www-form-urlencoded (commons/form.h), for form bodies and query values alike.
using commons::form_body;
using commons::form_encode;
using commons::FormPairs;

}  // namespace zepapi

template <>
struct fmt::formatter<zepapi::Credentials> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const zepapi::Credentials& credentials, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(credentials.display_text(), ctx);
    }
};
