#include "zepapi/connector.h"

#include <algorithm>
#include <limits>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commons/hex.h"
#include "commons/log.h"
#include "zepapi/http.h"

namespace zepapi {
namespace {

constexpr std::size_t kMaxJsonDepth = 128;

// Reads ErrorCodeInfo from the parser's events, so that a second "errorCode" is seen (the DOM would keep the
// last one) and the depth of skipped members is bounded without recursion.
class ErrorCodeReader final : public nlohmann::json_sax<nlohmann::json> {
public:
    std::optional<std::int32_t> code;
    std::string error;

    bool null() override { return scalar("null"); }
    bool boolean(bool) override { return scalar("a boolean"); }
    bool number_integer(number_integer_t value) override {
        const auto magnitude = value >= 0 ? static_cast<std::uint64_t>(value)
                                          : static_cast<std::uint64_t>(-(value + 1)) + 1;  // INT64_MIN too
        return integer(value >= 0, magnitude);
    }
    bool number_unsigned(number_unsigned_t value) override { return integer(true, value); }
    bool number_float(number_float_t, const string_t& text) override {
        return scalar(fmt::format("the number {}", text));
    }
    bool string(string_t&) override { return scalar("a string"); }
    bool binary(binary_t&) override { return scalar("binary data"); }

    bool start_object(std::size_t) override { return open("an object"); }
    bool end_object() override {
        --depth_;
        if (depth_ == 0 && !code) return fail("missing field `errorCode`");
        return true;
    }
    bool start_array(std::size_t) override { return open("an array"); }
    bool end_array() override {
        --depth_;
        return true;
    }

    bool key(string_t& name) override {
        if (depth_ != 1) return true;
        at_code_ = name == "errorCode";
        if (at_code_ && seen_code_) return fail("duplicate field `errorCode`");
        seen_code_ = seen_code_ || at_code_;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        // "[json.exception.parse_error.101] parse error at line 1, ...": the reader's own name is no help.
        std::string_view text = e.what();
        if (text.starts_with("[json.exception.")) text.remove_prefix(std::min(text.size(), text.find("] ") + 2));
        error = std::string(text);
        return false;
    }

private:
    bool fail(std::string text) {
        error = std::move(text);
        return false;
    }

    // A value other than an integer: fine anywhere but as the record itself or as errorCode.
    bool scalar(std::string_view what) {
        if (depth_ == 0) return fail(fmt::format("invalid type: {}, expected an object", what));
        if (depth_ == 1 && at_code_) return fail(fmt::format("invalid type: {}, expected a 32-bit integer", what));
        at_code_ = false;
        return true;
    }

    bool integer(bool non_negative, std::uint64_t magnitude) {
        if (depth_ != 1 || !at_code_) return scalar("an integer");
        at_code_ = false;
        constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
        if (non_negative ? magnitude > kMax : magnitude > kMax + 1)
            return fail(
                fmt::format("invalid value: {}{}, expected a 32-bit integer", non_negative ? "" : "-", magnitude));
        code = non_negative ? static_cast<std::int32_t>(magnitude)
                            : static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude));
        return true;
    }

    bool open(std::string_view what) {
        if (depth_ == 0 && what != "an object") return fail(fmt::format("invalid type: {}, expected an object", what));
        if (depth_ == 1 && at_code_) return fail(fmt::format("invalid type: {}, expected a 32-bit integer", what));
        at_code_ = false;
        if (++depth_ > kMaxJsonDepth) return fail(fmt::format("nested deeper than {} levels", kMaxJsonDepth));
        return true;
    }

    std::size_t depth_ = 0;
    bool at_code_ = false;
    bool seen_code_ = false;
};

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
    return new_connector(fmt::format("https://{}:{}/api/v1", host, kApiPort));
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
    ErrorCodeReader reader;
    const bool read = nlohmann::json::sax_parse(body, &reader, nlohmann::json::input_format_t::json, true);
    if (!read || !reader.code)
        return commons::Err{ConnectorError::json_error(reader.error.empty() ? "not a JSON object" : reader.error)};
    return ErrorCodeInfo{*reader.code};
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
