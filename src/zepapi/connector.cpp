#include "zepapi/connector.h"

#include <utility>

#include <fmt/format.h>

#include "commons/hex.h"
#include "commons/json/described.h"
#include "commons/log.h"
#include "commons/server_address.h"
#include "zepapi/http.h"
#include "zepapi/json.h"

namespace zepapi {
namespace {

// ["storage", "documentoutput"]
std::string debug_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i)
        out += fmt::format("{}\"{}\"", i == 0 ? "" : ", ", items[i]);
    return out + "]";
}

}  // namespace

Connector new_connector(std::string base_url) {
    Connector connector;
    connector.base_url = std::move(base_url);
    return connector;
}

Connector connector_for_host(std::string_view host) {
    return new_connector(fmt::format("https://{}:{}/api/v1", commons::url_host(host), kApiPort));
}

Connector set_api_key(Connector connector, std::string_view api_key) {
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
    return "ClientError";
}

commons::Result<ErrorCodeInfo, ConnectorError> read_error_code_info(std::string_view body) {
    auto info = commons::json::read<ErrorCodeInfo>(body, json_rules());
    if (!info) return commons::Err{ConnectorError::json_error(std::move(info).error().message)};
    return *std::move(info);
}

std::string form_encode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || c == '*' ||
            c == '-' || c == '.' || c == '_') {
            out.push_back(c);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            commons::hex::append(out, byte, true);
        }
    }
    return out;
}

std::string form_body(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string out;
    for (const auto& [name, value] : fields) {
        if (!out.empty()) out.push_back('&');
        out += form_encode(name);
        out.push_back('=');
        out += form_encode(value);
    }
    return out;
}

boost::asio::awaitable<commons::Result<std::int32_t, ConnectorError>> register_server(
    Connector connector, commons::Uuid server_id, std::string account_domain, std::string server_name,
    std::uint8_t server_type, std::vector<std::string> services, std::optional<std::string> service_prefix) {
    // The connector holds the API key and the token: it stays out of the record.
    LOG_DEBUG("register_server: {} {} {} {} {}", server_id, account_domain, server_name,
              static_cast<unsigned>(server_type), debug_list(services));
    std::vector<std::pair<std::string, std::string>> fields = {
        {"serverid", server_id.to_string()},
        {"accountdomain", account_domain},
        {"servername", server_name},
        {"servertype", fmt::format("{}", static_cast<unsigned>(server_type))},
    };
    for (const auto& service : services)
        fields.emplace_back("service", service);
    if (service_prefix) fields.emplace_back("serviceprefix", *service_prefix);

    Request request{"PUT", endpoint_url(connector, "server"), {}, form_body(fields)};
    auto sending = send_request(std::move(connector), std::move(request));
    auto body = co_await std::move(sending);
    if (!body) co_return commons::Err{std::move(body).error()};
    auto info = read_error_code_info(*body);
    if (!info) co_return commons::Err{std::move(info).error()};
    co_return info->error_code;
}

boost::asio::awaitable<commons::Result<std::string, ConnectorError>> get_server_keystore(Connector connector,
                                                                                         commons::Uuid server_id,
                                                                                         std::string password) {
    LOG_DEBUG("get_server_keystore: {}", server_id);
    Request request{"GET", endpoint_url(connector, fmt::format("server/{}/keystore", server_id)),
                    "password=" + form_encode(password), std::nullopt};
    auto sending = send_request(std::move(connector), std::move(request));
    co_return co_await std::move(sending);
}

}  // namespace zepapi
