#include "domain/json/user_profile_config.h"

#include <array>
#include <span>

#include "commons/json/compact_writer.h"
#include "domain/json/debug_text.h"

namespace domain::json {

using commons::json::CompactWriter;
namespace {

template <class Enum>
std::string member_name(Enum value, std::span<const std::string_view> names) {
    auto code = static_cast<std::size_t>(value);
    return code < names.size() ? std::string(names[code]) : std::to_string(code);
}

template <class Enum>
std::uint64_t code(Enum value) {
    return static_cast<std::uint64_t>(value);
}

void write_optional(CompactWriter& writer, const std::optional<std::uint32_t>& value) {
    if (value)
        writer.number(*value);
    else
        writer.null();
}

void write_filters(CompactWriter& writer, const std::vector<DiscoveryFilter>& filters) {
    writer.begin_array();
    for (const auto& filter : filters)
        writer.begin_object()
            .key("filterType")
            .number(code(filter.filter_type))
            .key("data")
            .string(filter.data)
            .end_object();
    writer.end_array();
}

}  // namespace

std::string debug_text(ProfileLogLevel level) {
    static constexpr std::array<std::string_view, 5> kNames = {"Off", "Debug", "Info", "Warn", "Error"};
    return member_name(level, kNames);
}

std::string debug_text(ColorMode mode) {
    static constexpr std::array<std::string_view, 2> kNames = {"Color", "Grayscale"};
    return member_name(mode, kNames);
}

std::string debug_text(DuplexMode mode) {
    static constexpr std::array<std::string_view, 3> kNames = {"Simplex", "LongSide", "ShortSide"};
    return member_name(mode, kNames);
}

std::string debug_text(PaperSize size) {
    static constexpr std::array<std::string_view, 4> kNames = {"A4", "A3", "Letter", "A5"};
    return member_name(size, kNames);
}

std::string debug_text(DiscoveryType type) {
    static constexpr std::array<std::string_view, 2> kNames = {"Snmp", "MulticastDNS"};
    return member_name(type, kNames);
}

std::string debug_text(DiscoveryFilterType type) {
    static constexpr std::array<std::string_view, 4> kNames = {"MacAddress", "IpAddress", "NetworkSubnet",
                                                               "DeviceVendor"};
    return member_name(type, kNames);
}

std::string UserProfileConfig::to_json() const {
    const auto& device = device_config;
    const auto& driver = driver_config;
    const auto& unmanaged = unmanaged_print_config;

    CompactWriter writer;
    writer.begin_object();

    writer.key("deviceConfig").begin_object();
    writer.key("syncPeriod").number(device.sync_period);
    writer.key("directOfflinePrint").boolean(device.direct_offline_print);
    writer.key("allowConfigure").boolean(device.allow_configure);
    writer.key("allowRememberLogin").boolean(device.allow_remember_login);
    writer.key("autoUpdate").boolean(device.auto_update);
    writer.key("logLevel").number(code(device.log_level));
    writer.key("documentOutputService");
    write_optional(writer, device.document_output_service);
    writer.key("documentOutputServiceForCopies");
    write_optional(writer, device.document_output_service_for_copies);
    writer.end_object();

    writer.key("driverConfig").begin_object();
    writer.key("colorMode").number(code(driver.color_mode));
    writer.key("duplex").number(code(driver.duplex));
    writer.key("paperSize").number(code(driver.paper_size));
    writer.end_object();

    writer.key("unmanagedPrintConfig").begin_object();
    writer.key("enabled").boolean(unmanaged.enabled);
    writer.key("discoveryInterval").number(unmanaged.discovery_interval);
    writer.key("autoAddDiscovered").boolean(unmanaged.auto_add_discovered);
    writer.key("autoAddDiscoveredLimit").number(unmanaged.auto_add_discovered_limit);
    writer.key("enabledDiscoveryTypes").begin_array();
    for (auto type : unmanaged.enabled_discovery_types)
        writer.number(code(type));
    writer.end_array();
    writer.key("inclusionFilters");
    write_filters(writer, unmanaged.inclusion_filters);
    writer.key("exclusionFilters");
    write_filters(writer, unmanaged.exclusion_filters);
    writer.end_object();

    writer.end_object();
    return std::move(writer).text();
}

std::string debug_text(const DeviceConfig& config) {
    return DebugStruct("DeviceConfig")
        .field("sync_period", config.sync_period)
        .field("direct_offline_print", config.direct_offline_print)
        .field("allow_configure", config.allow_configure)
        .field("allow_remember_login", config.allow_remember_login)
        .field("auto_update", config.auto_update)
        .field("log_level", config.log_level)
        .field("document_output_service", config.document_output_service)
        .field("document_output_service_for_copies", config.document_output_service_for_copies)
        .finish();
}

std::string debug_text(const DriverConfig& config) {
    return DebugStruct("DriverConfig")
        .field("color_mode", config.color_mode)
        .field("duplex", config.duplex)
        .field("paper_size", config.paper_size)
        .finish();
}

std::string debug_text(const DiscoveryFilter& filter) {
    return DebugStruct("DiscoveryFilter").field("filter_type", filter.filter_type).field("data", filter.data).finish();
}

std::string debug_text(const UnmanagedPrintConfig& config) {
    return DebugStruct("UnmanagedPrintConfig")
        .field("enabled", config.enabled)
        .field("discovery_interval", config.discovery_interval)
        .field("auto_add_discovered", config.auto_add_discovered)
        .field("auto_add_discovered_limit", config.auto_add_discovered_limit)
        .field("enabled_discovery_types", config.enabled_discovery_types)
        .field("inclusion_filters", config.inclusion_filters)
        .field("exclusion_filters", config.exclusion_filters)
        .finish();
}

std::string debug_text(const UserProfileConfig& config) {
    return DebugStruct("UserProfileConfig")
        .field("device_config", config.device_config)
        .field("driver_config", config.driver_config)
        .field("unmanaged_print_config", config.unmanaged_print_config)
        .finish();
}

}  // namespace domain::json
