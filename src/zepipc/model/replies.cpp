#include "zepipc/model/replies.h"

#include <cmath>

#include "zepipc/model/log_text.h"
#include "zepipc/model/utf8.h"

namespace zepipc::model {
namespace {

using commons::Err;

constexpr std::string_view kOperationModeNames[] = {"Api", "Channel"};

constexpr std::string_view kServiceConfigFields[] = {
    "client_id", "server_address", "account_domain",     "operation_mode",    "install_id",
    "online",    "client_config",  "oidc_authorize_url", "oidc_callback_url", "registered"};
constexpr std::string_view kUserInfoFields[] = {"id", "account_id", "provider_id", "user_name", "token"};
constexpr std::string_view kAccountInfoFields[] = {"id", "name", "account_type", "domain_names"};
constexpr std::string_view kPrinterInfoFields[] = {"id",        "name",       "uri",           "set_default",
                                                   "set_color", "set_duplex", "set_paper_size"};
constexpr std::string_view kServiceRecordFields[] = {"name", "service_type", "node_id", "id"};

constexpr RecordShape kServiceConfig{"ServiceConfig", kServiceConfigFields, 0, true};
constexpr RecordShape kUserInfo{"UserInfo", kUserInfoFields, 0b01111, true};  // token optional
constexpr RecordShape kAccountInfo{"AccountInfo", kAccountInfoFields, 0b1111, true};
constexpr RecordShape kPrinterInfo{"PrinterInfo", kPrinterInfoFields, 0b0001111, true};  // set_* optional
constexpr RecordShape kServiceRecord{"ServiceRecord", kServiceRecordFields, 0b1111, true};

std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

DecodeResult<void> read_json_item(Reader& r, const Item& item, nlohmann::json& out) {
    switch (item.type) {
        case Item::Type::Nil: out = nullptr; return {};
        case Item::Type::Bool: out = item.boolean; return {};
        case Item::Type::Uint: out = item.uint; return {};
        case Item::Type::Int: out = item.sint; return {};
        case Item::Type::Float:
            if (std::isfinite(item.real)) {
                out = item.real;
            } else {
                out = nullptr;
            }
            return {};
        case Item::Type::Str:
            if (auto error = utf8_error(item.bytes)) return Err{DecodeError::invalid_utf8(std::move(*error))};
            out = std::string(as_text(item.bytes));
            return {};
        case Item::Type::Bin:
        case Item::Type::Ext: return Err{invalid_type(item, "any valid JSON value")};
        case Item::Type::Array: {
            VORTA_TRY(r.enter());
            out = nlohmann::json::array();
            for (std::uint32_t i = 0; i < item.count; ++i) {
                VORTA_TRY_ASSIGN(const Item element, r.next());
                nlohmann::json value;
                VORTA_TRY(read_json_item(r, element, value));
                out.push_back(std::move(value));
            }
            r.leave();
            return {};
        }
        case Item::Type::Map: {
            VORTA_TRY(r.enter());
            out = nlohmann::json::object();
            for (std::uint32_t i = 0; i < item.count; ++i) {
                VORTA_TRY_ASSIGN(const Item key, r.next());
                if (key.type != Item::Type::Str) return Err{invalid_type(key, "a string key")};
                if (auto error = utf8_error(key.bytes)) return Err{DecodeError::invalid_utf8(std::move(*error))};
                VORTA_TRY_ASSIGN(const Item element, r.next());
                nlohmann::json value;
                VORTA_TRY(read_json_item(r, element, value));
                out[std::string(as_text(key.bytes))] = std::move(value);
            }
            r.leave();
            return {};
        }
    }
    return {};
}

using ServiceConfigCodec =
    RecordCodec<ServiceConfig, kServiceConfig, &ServiceConfig::client_id, &ServiceConfig::server_address,
                &ServiceConfig::account_domain, &ServiceConfig::operation_mode, &ServiceConfig::install_id,
                &ServiceConfig::online, &ServiceConfig::client_config, &ServiceConfig::oidc_authorize_url,
                &ServiceConfig::oidc_callback_url, &ServiceConfig::registered>;
using UserInfoCodec = RecordCodec<UserInfo, kUserInfo, &UserInfo::id, &UserInfo::account_id, &UserInfo::provider_id,
                                  &UserInfo::user_name, &UserInfo::token>;
using AccountInfoCodec = RecordCodec<AccountInfo, kAccountInfo, &AccountInfo::id, &AccountInfo::name,
                                     &AccountInfo::account_type, &AccountInfo::domain_names>;
using PrinterInfoCodec = RecordCodec<PrinterInfo, kPrinterInfo, &PrinterInfo::id, &PrinterInfo::name, &PrinterInfo::uri,
                                     &PrinterInfo::set_default, &PrinterInfo::set_color, &PrinterInfo::set_duplex,
                                     &PrinterInfo::set_paper_size>;
using ServiceRecordCodec = RecordCodec<ServiceRecord, kServiceRecord, &ServiceRecord::name,
                                       &ServiceRecord::service_type, &ServiceRecord::node_id, &ServiceRecord::id>;

}  // namespace

std::string_view variant_name(OperationMode value) {
    return kOperationModeNames[static_cast<std::size_t>(value)];
}

void write_value(Writer& w, OperationMode v) {
    w.str(variant_name(v));
}

DecodeResult<void> read_value(Reader& r, OperationMode& v) {
    return read_unit_enum(r, EnumShape{kOperationModeNames}, v);
}

void write_json(Writer& w, const nlohmann::json& v) {
    using Type = nlohmann::json::value_t;
    if (w.failed()) return;  // also ends the descent once the depth allowance is spent
    switch (v.type()) {
        case Type::null: w.nil(); return;
        case Type::boolean: w.boolean(v.get<bool>()); return;
        case Type::number_integer: w.sint(v.get<std::int64_t>()); return;
        case Type::number_unsigned: w.uint(v.get<std::uint64_t>()); return;
        case Type::number_float: w.float64(v.get<double>()); return;
        case Type::string: w.str(v.get_ref<const std::string&>()); return;
        case Type::array: {
            const auto nested = w.array(static_cast<std::uint32_t>(v.size()));
            for (const auto& element : v) {
                if (w.failed()) return;
                write_json(w, element);
            }
            return;
        }
        case Type::object: {
            const auto nested = w.map(static_cast<std::uint32_t>(v.size()));
            for (auto it = v.begin(); it != v.end() && !w.failed(); ++it) {
                w.str(it.key());
                write_json(w, it.value());
            }
            return;
        }
        case Type::binary:
        case Type::discarded: w.fail(EncodeError::invalid_data_model("JSON value has no MessagePack form")); return;
    }
}

DecodeResult<void> read_json(Reader& r, nlohmann::json& v) {
    VORTA_TRY_ASSIGN(const Item item, r.next());
    nlohmann::json value;
    VORTA_TRY(read_json_item(r, item, value));
    v = std::move(value);
    return {};
}

void write_value(Writer& w, const std::optional<nlohmann::json>& v) {
    if (v) {
        write_json(w, *v);
    } else {
        w.nil();
    }
}

DecodeResult<void> read_value(Reader& r, std::optional<nlohmann::json>& v) {
    if (r.at_nil()) {
        v.reset();
        return r.skip_value();
    }
    return read_json(r, v.emplace());
}

void write_value(Writer& w, const ServiceConfig& v) {
    ServiceConfigCodec::write(w, v);
}
DecodeResult<void> read_value(Reader& r, ServiceConfig& v) {
    return ServiceConfigCodec::read(r, v);
}

void write_value(Writer& w, const UserInfo& v) {
    UserInfoCodec::write(w, v);
}
DecodeResult<void> read_value(Reader& r, UserInfo& v) {
    return UserInfoCodec::read(r, v);
}

void write_value(Writer& w, const AccountInfo& v) {
    AccountInfoCodec::write(w, v);
}
DecodeResult<void> read_value(Reader& r, AccountInfo& v) {
    return AccountInfoCodec::read(r, v);
}

void write_value(Writer& w, const PrinterInfo& v) {
    PrinterInfoCodec::write(w, v);
}
DecodeResult<void> read_value(Reader& r, PrinterInfo& v) {
    return PrinterInfoCodec::read(r, v);
}

void write_value(Writer& w, const ServiceRecord& v) {
    ServiceRecordCodec::write(w, v);
}
DecodeResult<void> read_value(Reader& r, ServiceRecord& v) {
    return ServiceRecordCodec::read(r, v);
}

std::string log_text(const ServiceConfig& v) {
    return LogText("ServiceConfig")
        .field("client_id", v.client_id)
        .field("server_address", v.server_address)
        .field("account_domain", v.account_domain)
        .raw("operation_mode", variant_name(v.operation_mode))
        .field("install_id", v.install_id)
        .field("online", v.online)
        .raw("client_config",
             v.client_config ? v.client_config->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) : "None")
        .field("oidc_authorize_url", v.oidc_authorize_url)
        .field("oidc_callback_url", v.oidc_callback_url)
        .field("registered", v.registered)
        .str();
}

std::string log_text(const UserInfo& v) {
    return LogText("UserInfo")
        .field("id", v.id)
        .field("account_id", v.account_id)
        .field("provider_id", v.provider_id)
        .field("user_name", v.user_name)
        .raw("token", v.token ? log_text(*v.token) : "None")
        .str();
}

std::string log_text(const AccountInfo& v) {
    return LogText("AccountInfo")
        .field("id", v.id)
        .field("name", v.name)
        .field("account_type", v.account_type)
        .field("domain_names", v.domain_names)
        .str();
}

std::string log_text(const PrinterInfo& v) {
    return LogText("PrinterInfo")
        .field("id", v.id)
        .field("name", v.name)
        .field("uri", v.uri)
        .field("set_default", v.set_default)
        .field("set_color", v.set_color)
        .field("set_duplex", v.set_duplex)
        .field("set_paper_size", v.set_paper_size)
        .str();
}

std::string log_text(const ServiceRecord& v) {
    return LogText("ServiceRecord")
        .field("name", v.name)
        .field("service_type", v.service_type)
        .field("node_id", v.node_id)
        .field("id", v.id)
        .str();
}

}  // namespace zepipc::model
