// The records the service sends back inside Success replies: its configuration, the signed-in user,
// an account, the print queues of a synchronisation and the services of this client.
//
// The service writes each as an array of its fields in the order declared here. Readers also take
// the map form; ServiceConfig's map form never misses a field (each absent one takes the default
// below), UserInfo and PrinterInfo miss only their optional fields, AccountInfo and ServiceRecord
// none. Where a value is neither array nor map, the error expects "struct <Name>".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>
#include <nlohmann/json.hpp>

#include "commons/fields.h"
#include "commons/uuid.h"
#include "zepipc/model/codec.h"
#include "zepipc/model/records.h"

namespace zepipc::model {

enum class OperationMode : std::uint8_t { Api = 0, Channel = 1 };
BOOST_DESCRIBE_ENUM(OperationMode, Api, Channel)

std::string_view variant_name(OperationMode value);

struct ServiceConfig {
    commons::Uuid client_id;
    std::string server_address;
    std::string account_domain;
    OperationMode operation_mode = OperationMode::Api;
    commons::Uuid install_id;
    bool online = false;
    // Organisation-wide client settings, handed to the app's models unchanged. Absent (nil on the
    // wire) is distinct from any JSON value, so a top-level JSON null cannot travel.
    std::optional<nlohmann::json> client_config;
    std::string oidc_authorize_url;
    std::string oidc_callback_url;
    bool registered = false;

    friend bool operator==(const ServiceConfig&, const ServiceConfig&) = default;
};
BOOST_DESCRIBE_STRUCT(ServiceConfig, (),
                      (client_id, server_address, account_domain, operation_mode, install_id, online, client_config,
                       oidc_authorize_url, oidc_callback_url, registered))

struct UserInfo {
    std::int32_t id = 0;
    std::int32_t account_id = 0;
    std::int32_t provider_id = 0;
    std::string user_name;
    std::optional<Token> token;

    friend bool operator==(const UserInfo&, const UserInfo&) = default;
};
BOOST_DESCRIBE_STRUCT(UserInfo, (), (id, account_id, provider_id, user_name, token))

struct AccountInfo {
    std::int32_t id = 0;
    std::string name;
    std::int32_t account_type = 0;
    std::vector<std::string> domain_names;

    friend bool operator==(const AccountInfo&, const AccountInfo&) = default;
};
BOOST_DESCRIBE_STRUCT(AccountInfo, (), (id, name, account_type, domain_names))

struct PrinterInfo {
    std::int32_t id = 0;
    std::string name;  // queue name
    std::string uri;   // the queue's device address
    bool set_default = false;
    std::optional<bool> set_color;
    std::optional<bool> set_duplex;
    std::optional<std::string> set_paper_size;

    friend bool operator==(const PrinterInfo&, const PrinterInfo&) = default;
};
BOOST_DESCRIBE_STRUCT(PrinterInfo, (), (id, name, uri, set_default, set_color, set_duplex, set_paper_size))

// One element of the GetServices reply.
struct ServiceRecord {
    std::string name;
    std::int32_t service_type = 0;
    std::int64_t node_id = 0;
    std::int32_t id = 0;

    friend bool operator==(const ServiceRecord&, const ServiceRecord&) = default;
};
BOOST_DESCRIBE_STRUCT(ServiceRecord, (), (name, service_type, node_id, id))

void write_value(Writer& w, OperationMode v);
void write_value(Writer& w, const ServiceConfig& v);
void write_value(Writer& w, const UserInfo& v);
void write_value(Writer& w, const AccountInfo& v);
void write_value(Writer& w, const PrinterInfo& v);
void write_value(Writer& w, const ServiceRecord& v);

DecodeResult<void> read_value(Reader& r, OperationMode& v);
DecodeResult<void> read_value(Reader& r, ServiceConfig& v);
DecodeResult<void> read_value(Reader& r, UserInfo& v);
DecodeResult<void> read_value(Reader& r, AccountInfo& v);
DecodeResult<void> read_value(Reader& r, PrinterInfo& v);
DecodeResult<void> read_value(Reader& r, ServiceRecord& v);

// JSON as its MessagePack equivalent; a binary JSON value has none and fails the encoding.
void write_json(Writer& w, const nlohmann::json& v);
// Any MessagePack value but bin and ext; map keys must be strings, floats that are not finite
// become null.
DecodeResult<void> read_json(Reader& r, nlohmann::json& v);
// client_config: nil when absent, else the JSON value.
void write_value(Writer& w, const std::optional<nlohmann::json>& v);
DecodeResult<void> read_value(Reader& r, std::optional<nlohmann::json>& v);

std::string log_text(const ServiceConfig& v);
std::string log_text(const UserInfo& v);
std::string log_text(const AccountInfo& v);
std::string log_text(const PrinterInfo& v);
std::string log_text(const ServiceRecord& v);

}  // namespace zepipc::model

// Every field of the configuration may be missing from its map form.
template <>
struct commons::fields::FieldRules<zepipc::model::ServiceConfig> : commons::fields::Defaults {
    static constexpr bool may_be_missing(std::string_view) { return true; }
};

ZEPIPC_LOG_TEXT_FORMATTER(zepipc::model::ServiceConfig);
ZEPIPC_LOG_TEXT_FORMATTER(zepipc::model::UserInfo);
ZEPIPC_LOG_TEXT_FORMATTER(zepipc::model::AccountInfo);
ZEPIPC_LOG_TEXT_FORMATTER(zepipc::model::PrinterInfo);
ZEPIPC_LOG_TEXT_FORMATTER(zepipc::model::ServiceRecord);
