// The entities that reach the service only in the print server's answers to its data queries: an
// account's authentication providers, a server's document storages, e-mail templates and messaging
// configurations, the locations that choose printers and profiles, and the user profiles with their
// client settings. Their `configuration` texts are JSON documents, read where they are used
// (domain/json/).
//
// The 16-bit enumerations read a wire value outside their list as `Unknown` (negative values included)
// and write `Unknown` back as 256. LocationType has its `Unknown` at 0: a type outside 1 to 4 reads as
// Unknown and is written back as 0.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>

#include "com/kls/trqng/domain/objects.wire.h"
#include "com/kls/trqng/domain/ports.wire.h"
#include "commons/uuid.h"
#include "domain/json/user_profile_config.h"
#include "domain/model/ids.h"
#include "domain/model/services.h"
#include "domain/model/time.h"

namespace domain {

enum class AuthProviderType : std::uint16_t {
    Local = 0,
    Ldap = 1,
    Azure = 2,
    Okta = 3,
    Client = 4,
    VadidDevovazerez = 5,
    Unknown = 256,
};
BOOST_DESCRIBE_ENUM(AuthProviderType, Local, Ldap, Azure, Okta, Client, VadidDevovazerez, Unknown)

// An authentication (identity) provider of an account.
struct AuthProvider {
    std::string name;
    AuthProviderType provider_type = AuthProviderType::Local;
    std::int32_t priority = 0;
    bool active = false;
    std::vector<Service> services;  // in wire order
    std::string configuration;      // JSON text, read as domain::json::ClientAuthProviderConfig
    AccountId account_id;
    ProviderId id;
    std::string domain_name;  // empty when the wire has none; always written back
    std::vector<std::string> domain_names;

    // Whether the provider serves users of `domain`, which callers pass lower-cased and which is compared
    // unchanged: with domain names, when one of them lower-cased equals it; without, when the lower-cased
    // domain_name does. Lower-casing is ASCII's, as for every comparison of DNS names (RFC 4343);
    // internationalised names are compared in their ASCII form.
    bool serves_domain(std::string_view domain) const;

    static AuthProvider from_wire(const pb::RAuthProvider& wire);
    pb::RAuthProvider to_wire() const;

    friend bool operator==(const AuthProvider&, const AuthProvider&) = default;
};
BOOST_DESCRIBE_STRUCT(AuthProvider, (),
                      (name, provider_type, priority, active, services, configuration, account_id, id, domain_name,
                       domain_names))

enum class StorageType : std::uint16_t { File = 0, Unknown = 256 };
BOOST_DESCRIBE_ENUM(StorageType, File, Unknown)

// A document storage of a server.
struct Storage {
    StorageId id;
    std::string name;
    StorageType storage_type = StorageType::File;
    commons::Uuid uuid;  // nil when the wire's text was no UUID
    std::string configuration;
    ServerId server_id;
    UnixDateTime created_date;

    static Storage from_wire(const pb::RStorage& wire);
    pb::RStorage to_wire() const;

    friend bool operator==(const Storage&, const Storage&) = default;
};
BOOST_DESCRIBE_STRUCT(Storage, (), (id, name, storage_type, uuid, configuration, server_id, created_date))

// How a template or configuration sends its messages.
enum class SenderType : std::uint16_t { Email = 0, Unknown = 256 };
BOOST_DESCRIBE_ENUM(SenderType, Email, Unknown)

// An e-mail template.
struct TemplateConfig {
    TemplateConfigId id;
    AccountId account_id;
    std::string language_tag;
    std::string topic;
    SenderType sender_type = SenderType::Email;
    std::string configuration;  // JSON text, read as domain::json::TemplateConfigDetails

    static TemplateConfig from_wire(const pb::RTemplateConfig& wire);
    pb::RTemplateConfig to_wire() const;

    friend bool operator==(const TemplateConfig&, const TemplateConfig&) = default;
};
BOOST_DESCRIBE_STRUCT(TemplateConfig, (), (id, account_id, language_tag, topic, sender_type, configuration))

// A messaging (e-mail sending) configuration.
struct MessagingConfig {
    MessagingConfigId id;
    AccountId account_id;
    std::string config_name;
    SenderType sender_type = SenderType::Email;
    std::string configuration;
    std::vector<Service> services;  // in wire order

    static MessagingConfig from_wire(const pb::RMessagingConfig& wire);
    pb::RMessagingConfig to_wire() const;

    friend bool operator==(const MessagingConfig&, const MessagingConfig&) = default;
};
BOOST_DESCRIBE_STRUCT(MessagingConfig, (), (id, account_id, config_name, sender_type, configuration, services))

// The network facts by which a client recognises a location.
enum class LocationType : std::uint8_t { Unknown = 0, GatewayIpv4 = 1, Subnet = 2, Ipv4Range = 3, Ssid = 4 };
BOOST_DESCRIBE_ENUM(LocationType, Unknown, GatewayIpv4, Subnet, Ipv4Range, Ssid)

// How a client recognises that it is at a location.
struct LocationIdentifier {
    LocationType location_type = LocationType::Unknown;
    std::vector<std::string> string_data;  // gateway addresses, subnets, address ranges, Wi-Fi names
    std::vector<std::int64_t> num_data;

    static LocationIdentifier from_wire(const pb::RLocationIdentifier& wire);
    pb::RLocationIdentifier to_wire() const;

    friend bool operator==(const LocationIdentifier&, const LocationIdentifier&) = default;
};
BOOST_DESCRIBE_STRUCT(LocationIdentifier, (), (location_type, string_data, num_data))

// A named place used to choose printers and profiles.
struct Location {
    LocationId id;
    AccountId account_id;
    std::string name;
    std::int32_t sort_order = 0;
    std::vector<LocationIdentifier> identifiers;  // in wire order

    static Location from_wire(const pb::RLocation& wire);
    pb::RLocation to_wire() const;

    friend bool operator==(const Location&, const Location&) = default;
};
BOOST_DESCRIBE_STRUCT(Location, (), (id, account_id, name, sort_order, identifiers))

// A set of client settings assigned to users.
struct UserProfile {
    UserProfileId id;
    AccountId account_id;
    std::string name;
    bool is_default = false;
    bool active = false;
    std::string configuration;  // the settings as JSON, exactly as received
    // Settings the service sets itself; absent in every profile read from the wire (the text is not read
    // here). When present, they are written in place of `configuration`.
    std::optional<json::UserProfileConfig> configuration_parsed;

    static UserProfile from_wire(const pb::RUserProfile& wire);
    pb::RUserProfile to_wire() const;

    friend bool operator==(const UserProfile&, const UserProfile&) = default;
};
BOOST_DESCRIBE_STRUCT(UserProfile, (), (id, account_id, name, is_default, active, configuration, configuration_parsed))

}  // namespace domain
