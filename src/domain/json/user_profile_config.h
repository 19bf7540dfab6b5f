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

namespace domain::json {

// Each enumeration is an unsigned 8-bit code and is written as that number.
enum class ProfileLogLevel : std::uint8_t { Off = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };
enum class ColorMode : std::uint8_t { Color = 0, Grayscale = 1 };
enum class DuplexMode : std::uint8_t { Simplex = 0, LongSide = 1, ShortSide = 2 };
enum class PaperSize : std::uint8_t { A4 = 0, A3 = 1, Letter = 2, A5 = 3 };
enum class DiscoveryType : std::uint8_t { Snmp = 0, MulticastDNS = 1 };
enum class DiscoveryFilterType : std::uint8_t { MacAddress = 0, IpAddress = 1, NetworkSubnet = 2, DeviceVendor = 3 };

// Member names; a value outside the list prints as its number.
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

struct DriverConfig {
    ColorMode color_mode = ColorMode::Color;
    DuplexMode duplex = DuplexMode::Simplex;
    PaperSize paper_size = PaperSize::A4;

    friend bool operator==(const DriverConfig&, const DriverConfig&) = default;
};

struct DiscoveryFilter {
    DiscoveryFilterType filter_type = DiscoveryFilterType::MacAddress;
    std::string data;  // the value to match, read according to the filter type

    friend bool operator==(const DiscoveryFilter&, const DiscoveryFilter&) = default;
};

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

struct UserProfileConfig {
    DeviceConfig device_config;
    DriverConfig driver_config;
    UnmanagedPrintConfig unmanaged_print_config;

    // Compact JSON with every member always present, in field order, under the camelCase keys
    // (deviceConfig, syncPeriod, ...); codes as numbers, an absent number as null.
    std::string to_json() const;

    friend bool operator==(const UserProfileConfig&, const UserProfileConfig&) = default;
};

// "UserProfileConfig { device_config: DeviceConfig { sync_period: 0, ... }, ... }"
std::string debug_text(const DeviceConfig& config);
std::string debug_text(const DriverConfig& config);
std::string debug_text(const DiscoveryFilter& filter);
std::string debug_text(const UnmanagedPrintConfig& config);
std::string debug_text(const UserProfileConfig& config);

}  // namespace domain::json
