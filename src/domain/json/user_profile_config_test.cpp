/*
 * Pins the exact text of the two output forms of a user profile, compact JSON and the one-line
 * debug form. The JSON is checked for a default record and for a filled one, and the debug form
 * for that same filled record, so a change to full_config needs both expected texts changed with
 * it. Comparison is by whole string, which makes member order, key spelling and spacing part of
 * what is tested.
 */
#include "domain/json/user_profile_config.h"

#include <gtest/gtest.h>

namespace domain::json {
namespace {

UserProfileConfig full_config() {
    UserProfileConfig config;
    // Values are matched to members by position, so swapping two of the booleans would still
    // compile. One optional number is set and the other left empty to cover both forms: 12 and
    // null in JSON, Some(12) and None in the debug text.
    config.device_config = {900, true, true, false, true, ProfileLogLevel::Warn, 12, std::nullopt};
    config.driver_config = {ColorMode::Grayscale, DuplexMode::ShortSide, PaperSize::Letter};
    config.unmanaged_print_config.enabled = true;
    config.unmanaged_print_config.discovery_interval = 3600;
    config.unmanaged_print_config.auto_add_discovered = true;
    // The largest 32-bit unsigned value; a writer that went through a signed 32-bit integer would
    // print -1.
    config.unmanaged_print_config.auto_add_discovered_limit = 4294967295u;
    // Listed against their numeric order, so the expected [1,0] shows that the list is written as
    // it stands and not sorted.
    config.unmanaged_print_config.enabled_discovery_types = {DiscoveryType::MulticastDNS, DiscoveryType::Snmp};
    config.unmanaged_print_config.inclusion_filters = {{DiscoveryFilterType::NetworkSubnet, "10.0.0.0/8"},
                                                       {DiscoveryFilterType::DeviceVendor, "a\"b\\c\td\x01"}};
    config.unmanaged_print_config.exclusion_filters = {{DiscoveryFilterType::MacAddress, "00:11:22:33:44:55"}};
    return config;
}

TEST(UserProfileConfig, WritesTheDefaultRecord) {
    // Empty lists must appear as [] and empty optionals as null, not be left out.
    EXPECT_EQ(UserProfileConfig{}.to_json(),
              R"({"deviceConfig":{"syncPeriod":0,"directOfflinePrint":false,"allowConfigure":false,)"
              R"("allowRememberLogin":false,"autoUpdate":false,"logLevel":0,"documentOutputService":null,)"
              R"("documentOutputServiceForCopies":null},"driverConfig":{"colorMode":0,"duplex":0,"paperSize":0},)"
              R"("unmanagedPrintConfig":{"enabled":false,"discoveryInterval":0,"autoAddDiscovered":false,)"
              R"("autoAddDiscoveredLimit":0,"enabledDiscoveryTypes":[],"inclusionFilters":[],"exclusionFilters":[]}})");
}

TEST(UserProfileConfig, WritesAFullRecord) {
    // In these raw literals a backslash stands for itself, so \t is the two-character JSON escape
    // and not a tab.
    EXPECT_EQ(full_config().to_json(),
              R"({"deviceConfig":{"syncPeriod":900,"directOfflinePrint":true,"allowConfigure":true,)"
              R"("allowRememberLogin":false,"autoUpdate":true,"logLevel":3,"documentOutputService":12,)"
              R"("documentOutputServiceForCopies":null},"driverConfig":{"colorMode":1,"duplex":2,"paperSize":2},)"
              R"("unmanagedPrintConfig":{"enabled":true,"discoveryInterval":3600,"autoAddDiscovered":true,)"
              R"("autoAddDiscoveredLimit":4294967295,"enabledDiscoveryTypes":[1,0],)"
              R"("inclusionFilters":[{"filterType":2,"data":"10.0.0.0/8"},{"filterType":3,"data":"a\"b\\c\td\u0001"}],)"
              R"("exclusionFilters":[{"filterType":0,"data":"00:11:22:33:44:55"}]}})");
}

TEST(UserProfileConfig, DebugForm) {
    EXPECT_EQ(debug_text(full_config()),
              "UserProfileConfig { device_config: DeviceConfig { sync_period: 900, direct_offline_print: true, "
              "allow_configure: true, allow_remember_login: false, auto_update: true, log_level: Warn, "
              "document_output_service: Some(12), document_output_service_for_copies: None }, "
              "driver_config: DriverConfig { color_mode: Grayscale, duplex: ShortSide, paper_size: Letter }, "
              "unmanaged_print_config: UnmanagedPrintConfig { enabled: true, discovery_interval: 3600, "
              "auto_add_discovered: true, auto_add_discovered_limit: 4294967295, "
              "enabled_discovery_types: [MulticastDNS, Snmp], inclusion_filters: ["
              "DiscoveryFilter { filter_type: NetworkSubnet, data: \"10.0.0.0/8\" }, "
              "DiscoveryFilter { filter_type: DeviceVendor, data: \"a\\\"b\\\\c\\td\\u{1}\" }], "
              "exclusion_filters: [DiscoveryFilter { filter_type: MacAddress, data: \"00:11:22:33:44:55\" }] } }");

    // Casting 9 to PaperSize is well defined because the enumeration has a fixed 8-bit underlying
    // type; its list ends at 3, so the number itself is printed.
    const std::pair<std::string, std::string_view> names[] = {
        {debug_text(ProfileLogLevel::Off), "Off"},
        {debug_text(ProfileLogLevel::Error), "Error"},
        {debug_text(ColorMode::Color), "Color"},
        {debug_text(DuplexMode::LongSide), "LongSide"},
        {debug_text(PaperSize::A5), "A5"},
        {debug_text(DiscoveryFilterType::IpAddress), "IpAddress"},
        {debug_text(static_cast<PaperSize>(9)), "9"},
    };
    for (const auto& [text, expected] : names)
        EXPECT_EQ(text, expected);
}

}  // namespace
}  // namespace domain::json
