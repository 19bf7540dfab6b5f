// The REST client of the print server's API (HTTPS on port 7300 of the primary server): the connector that
// names one endpoint and the identity headers sent to it, the error of every call, and the calls the
// service's registration makes.
//
//     auto connector = zepapi::set_api_key(zepapi::connector_for_host("print.example.com"), api_key);
//     auto call = zepapi::register_server(std::move(connector), id, domain, name, 2, {"storage"}, std::nullopt);
//     auto code = co_await std::move(call);    // Result<std::int32_t, ConnectorError>; 0 means registered
//
// Every call builds its own HTTP client (libcurl) and runs it on the process-wide blocking pool: connect
// time-out 10 s, whole request 120 s, TLS 1.2 or later. The server's certificate must chain to a root that
// libcurl's CA bundle or OpenSSL's default locations (which honour SSL_CERT_FILE and SSL_CERT_DIR) hold, and
// must name the host; with accept_invalid_certs it is not checked, and every such request logs a warning.
// No record and no error text carries the API key, the token or the key-store password.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/describe/class.hpp>

#include "commons/fields.h"
#include "commons/result.h"
#include "commons/uuid.h"

namespace zepapi {

inline constexpr std::string_view kLogTarget = "zepapi::connector";

// The port of the REST API on a server host.
inline constexpr std::uint16_t kApiPort = 7300;

struct Connector {
    std::optional<std::string> api_key;         // sent as "X-Api-Key"
    std::optional<std::string> account_domain;  // sent as "X-Account-Domain"
    std::optional<std::string> token;           // sent as "Authorization: Bearer <token>"
    std::string base_url;                       // the API's root, without a trailing slash
    bool log_errors = false;                    // a failed request is logged at error level before it returns
    bool accept_invalid_certs = false;          // the server's certificate is not checked
};

// A connector for that base URL, every optional field absent and both flags false.
Connector new_connector(std::string base_url);
// new_connector("https://" + host + ":7300/api/v1"), an IPv6 address in brackets. The host is not checked
// here: commons::server_address_error says whether it is one.
Connector connector_for_host(std::string_view host);
Connector set_api_key(Connector connector, std::string_view api_key);
Connector set_account_domain(Connector connector, std::string_view account_domain);

// base_url + "/" + path, without escaping or checks.
std::string endpoint_url(const Connector& connector, std::string_view path);

class ConnectorError {
public:
    enum class Kind : std::uint8_t { AuthError, NotFound, NotAllowed, InvalidUrl, ClientError, JsonError, IoError };

    static ConnectorError auth_error() { return {Kind::AuthError, {}}; }
    static ConnectorError not_found() { return {Kind::NotFound, {}}; }
    static ConnectorError not_allowed() { return {Kind::NotAllowed, {}}; }
    static ConnectorError invalid_url(std::string text) { return {Kind::InvalidUrl, std::move(text)}; }
    static ConnectorError client_error(std::string text) { return {Kind::ClientError, std::move(text)}; }
    static ConnectorError json_error(std::string text) { return {Kind::JsonError, std::move(text)}; }
    static ConnectorError io_error(std::string text) { return {Kind::IoError, std::move(text)}; }

    Kind kind() const noexcept { return kind_; }
    // "Authentication error", "Not found", "Not allowed"; the wrapped error's own text for the others.
    std::string display_text() const;
    // The variant name, and for the wrapping variants the wrapped text in parentheses: ClientError("...").
    std::string debug_text() const;

    friend bool operator==(const ConnectorError&, const ConnectorError&) = default;

private:
    ConnectorError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
};

// The answer of the registration: the server's error code, 0 when it accepted. JSON key errorCode.
struct ErrorCodeInfo {
    std::int32_t error_code = 0;
};
BOOST_DESCRIBE_STRUCT(ErrorCodeInfo, (), (error_code))

// Exactly one JSON object (surrounding whitespace aside) with an integer "errorCode" in 32 bits, given
// once; other members are skipped. Anything else is a JsonError.
commons::Result<ErrorCodeInfo, ConnectorError> read_error_code_info(std::string_view body);

// application/x-www-form-urlencoded: letters, digits and "*-._" stay, a space becomes "+", every other byte
// "%XX". Used for form bodies and query values alike.
std::string form_encode(std::string_view text);
// The fields in their order, "name=value" joined with "&".
std::string form_body(const std::vector<std::pair<std::string, std::string>>& fields);

// Registers this client as a server of the account: a PUT of the form serverid, accountdomain, servername,
// servertype, one service per service and serviceprefix (when given) to <base>/server. Logs the server id,
// domain, name, type and services at debug level.
boost::asio::awaitable<commons::Result<std::int32_t, ConnectorError>> register_server(
    Connector connector, commons::Uuid server_id, std::string account_domain, std::string server_name,
    std::uint8_t server_type, std::vector<std::string> services, std::optional<std::string> service_prefix);

// The PKCS#12 key store with this client's TLS identity: a GET of <base>/server/<id>/keystore with the
// password as the query parameter "password". The body is returned as it came.
boost::asio::awaitable<commons::Result<std::string, ConnectorError>> get_server_keystore(Connector connector,
                                                                                         commons::Uuid server_id,
                                                                                         std::string password);

}  // namespace zepapi

template <>
struct commons::fields::FieldRules<zepapi::ErrorCodeInfo> : commons::fields::CamelCaseKeys {};
