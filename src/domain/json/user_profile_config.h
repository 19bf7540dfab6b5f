// The typed settings of a user profile: client device, print-driver defaults and the discovery of printers
// the server does not manage.
//
// The service has no reader for a profile's configuration text; it writes this record as compact JSON when
// it converts a profile that carries one back to the wire.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>

#include "commons/fields.h"

namespace domain::json {

// Each enumeration is an unsigned 8-bit code and is written as that number.
enum class ProfileLogLevel : std::uint8_t { Off = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };
enum class ColorMode : std::uint8_t { Color = 0, Grayscale = 1 };
enum class DuplexMode : std::uint8_t { Simplex = 0, LongSide = 1, ShortSide = 2 };
enum class PaperSize : std::uint8_t { A4 = 0, A3 = 1, Letter = 2, A5 = 3 };
enum class DiscoveryType : std::uint8_t { Snmp = 0, MulticastDNS = 1 };
enum class DiscoveryFilterType : std::uint8_t { MacAddress = 0, IpAddress = 1, NetworkSubnet = 2, DeviceVendor = 3 };
BOOST_DESCRIBE_ENUM(ProfileLogLevel, Off, Debug, Info, Warn, Error)
BOOST_DESCRIBE_ENUM(ColorMode, Color, Grayscale)
BOOST_DESCRIBE_ENUM(DuplexMode, Simplex, LongSide, ShortSide)
BOOST_DESCRIBE_ENUM(PaperSize, A4, A3, Letter, A5)
BOOST_DESCRIBE_ENUM(DiscoveryType, Snmp, MulticastDNS)
BOOST_DESCRIBE_ENUM(DiscoveryFilterType, MacAddress, IpAddress, NetworkSubnet, DeviceVendor)

// Member names; a value outside the list prints as its number. The debug texts here and below are the
// domain's (domain/model/debug_text.h), on one line.
std::string debug_text(ProfileLogLevel level);
std::string debug_text(ColorMode mode);
std::string debug_text(DuplexMode mode);
std::string debug_text(PaperSize size);
std::string debug_text(DiscoveryType type);
std::string debug_text(DiscoveryFilterType type);

// Units of the periods and intervals are the print server's.
struct DeviceConfig {
    std::uint32_t sync_period = 0;
    bool direct_offline_print = false;
    bool allow_configure = false;
    bool allow_remember_login = false;
    bool auto_update = false;
    ProfileLogLevel log_level = ProfileLogLevel::Off;
    std::optional<std::uint32_t> document_output_service;
    std::optional<std::uint32_t> document_output_service_for_copies;

    friend bool operator==(const DeviceConfig&, const DeviceConfig&) = default;
};
BOOST_DESCRIBE_STRUCT(DeviceConfig, (),
                      (sync_period, direct_offline_print, allow_configure, allow_remember_login, auto_update, log_level,
                       document_output_service, document_output_service_for_copies))

struct DriverConfig {
    ColorMode color_mode = ColorMode::Color;
    DuplexMode duplex = DuplexMode::Simplex;
    PaperSize paper_size = PaperSize::A4;

    friend bool operator==(const DriverConfig&, const DriverConfig&) = default;
};
BOOST_DESCRIBE_STRUCT(DriverConfig, (), (color_mode, duplex, paper_size))

struct DiscoveryFilter {
    DiscoveryFilterType filter_type = DiscoveryFilterType::MacAddress;
    std::string data;  // the value to match, read according to the filter type

    friend bool operator==(const DiscoveryFilter&, const DiscoveryFilter&) = default;
};
BOOST_DESCRIBE_STRUCT(DiscoveryFilter, (), (filter_type, data))

struct UnmanagedPrintConfig {
    bool enabled = false;
    std::uint32_t discovery_interval = 0;
    bool auto_add_discovered = false;
    std::uint32_t auto_add_discovered_limit = 0;
    std::vector<DiscoveryType> enabled_discovery_types;
    std::vector<DiscoveryFilter> inclusion_filters;
    std::vector<DiscoveryFilter> exclusion_filters;

    friend bool operator==(const UnmanagedPrintConfig&, const UnmanagedPrintConfig&) = default;
};
BOOST_DESCRIBE_STRUCT(UnmanagedPrintConfig, (),
                      (enabled, discovery_interval, auto_add_discovered, auto_add_discovered_limit,
                       enabled_discovery_types, inclusion_filters, exclusion_filters))

struct UserProfileConfig {
    DeviceConfig device_config;
    DriverConfig driver_config;
    UnmanagedPrintConfig unmanaged_print_config;

    // Compact JSON with every member always present, in field order, under the camelCase keys
    // (deviceConfig, syncPeriod, ...); codes as numbers, an absent number as null.
    std::string to_json() const;

    friend bool operator==(const UserProfileConfig&, const UserProfileConfig&) = default;
};
BOOST_DESCRIBE_STRUCT(UserProfileConfig, (), (device_config, driver_config, unmanaged_print_config))

// "UserProfileConfig { device_config: DeviceConfig { sync_period: 0, ... }, ... }"
std::string debug_text(const DeviceConfig& config);
std::string debug_text(const DriverConfig& config);
std::string debug_text(const DiscoveryFilter& filter);
std::string debug_text(const UnmanagedPrintConfig& config);
std::string debug_text(const UserProfileConfig& config);

}  // namespace domain::json

template <>
struct commons::fields::FieldRules<domain::json::DeviceConfig> : commons::fields::CamelCaseKeys {};
template <>
struct commons::fields::FieldRules<domain::json::DriverConfig> : commons::fields::CamelCaseKeys {};
template <>
struct commons::fields::FieldRules<domain::json::DiscoveryFilter> : commons::fields::CamelCaseKeys {};
template <>
struct commons::fields::FieldRules<domain::json::UnmanagedPrintConfig> : commons::fields::CamelCaseKeys {};
template <>
struct commons::fields::FieldRules<domain::json::UserProfileConfig> : commons::fields::CamelCaseKeys {};
