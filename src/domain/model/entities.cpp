/*
 * Converts the configuration entities of the domain model from their wire records and back, and
 * decides whether an authentication provider serves a given domain. Each from_wire builds a
 * complete value in one expression, and the matching to_wire fills a fresh wire record from it, so
 * the pairs must change together. Numbers outside an enumeration and unparsable UUID texts
 * collapse to one fallback value on reading, which makes a round trip lossy for them.
 * Configuration texts are copied without being parsed, except that a user profile may write
 * settings of its own instead. Locations convert their nested identifiers through the identifier's
 * own pair.
 */
#include "domain/model/entities.h"

#include <algorithm>
#include <cstddef>

#include "commons/ascii.h"
#include "domain/model/lists.h"
#include "domain/model/wire_values.h"

namespace domain {

bool AuthProvider::serves_domain(std::string_view domain) const {
    // An empty list is the only case that consults domain_name: "ACME.example" then serves
    // "acme.example". With both empty, the empty text matches.
    if (domain_names.empty()) return commons::ascii_equals_lowered(domain_name, domain);
    // Once the list has an entry, domain_name is ignored, so a provider named "acme.example" with
    // the list {"other.example"} does not serve "acme.example".
    return std::any_of(domain_names.begin(), domain_names.end(),
                       [&](const std::string& name) { return commons::ascii_equals_lowered(name, domain); });
}

AuthProvider AuthProvider::from_wire(const pb::RAuthProvider& wire) {
    // Designated initialisers must follow the declaration order of the struct, and a member left
    // out here would silently keep its default. A missing domain_name becomes the empty string, so
    // absence can't be told from emptiness afterwards.
    return AuthProvider{
        .name = wire.name,
        .provider_type = enum_or(wire.provider_type, AuthProviderType::Unknown),
        .priority = wire.priority,
        .active = wire.active,
        .services = services_from_wire(wire.services),
        .configuration = wire.configuration,
        .account_id = AccountId(wire.account_id),
        .id = ProviderId(wire.id),
        .domain_name = wire.domain_name.value_or(std::string()),
        .domain_names = wire.domain_names,
    };
}

pb::RAuthProvider AuthProvider::to_wire() const {
    pb::RAuthProvider wire;
    wire.name = name;
    // A received 7 was read as Unknown and leaves as 256; the original number is not kept.
    wire.provider_type = enum_to_wire(provider_type);
    wire.priority = priority;
    wire.active = active;
    wire.services = services_to_wire(services);
    wire.configuration = configuration;
    wire.account_id = account_id.value;
    wire.id = id.value;
    // Assigning even an empty string makes the optional wire field present.
    wire.domain_name = domain_name;
    wire.domain_names = domain_names;
    return wire;
}

Storage Storage::from_wire(const pb::RStorage& wire) {
    return Storage{
        .id = StorageId(wire.id),
        .name = wire.name,
        .storage_type = enum_or(wire.storage_type, StorageType::Unknown),
        .uuid = uuid_or_nil(wire.uuid),
        .configuration = wire.configuration,
        .server_id = ServerId(wire.server_id),
        .created_date = UnixDateTime{wire.created_date},
    };
}

pb::RStorage Storage::to_wire() const {
    pb::RStorage wire;
    wire.id = id.value;
    wire.name = name;
    wire.storage_type = enum_to_wire(storage_type);
    // A text that failed to parse was replaced by nil on reading, so the nil UUID is written, not
    // the received text.
    wire.uuid = uuid_to_wire(uuid);
    wire.configuration = configuration;
    wire.server_id = server_id.value;
    wire.created_date = created_date.millis;
    return wire;
}

TemplateConfig TemplateConfig::from_wire(const pb::RTemplateConfig& wire) {
    return TemplateConfig{
        .id = TemplateConfigId(wire.id),
        .account_id = AccountId(wire.account_id),
        .language_tag = wire.language_tag,
        .topic = wire.topic,
        .sender_type = enum_or(wire.sender_type, SenderType::Unknown),
        .configuration = wire.configuration,
    };
}

pb::RTemplateConfig TemplateConfig::to_wire() const {
    pb::RTemplateConfig wire;
    wire.id = id.value;
    wire.account_id = account_id.value;
    wire.language_tag = language_tag;
    wire.topic = topic;
    wire.sender_type = enum_to_wire(sender_type);
    wire.configuration = configuration;
    return wire;
}

MessagingConfig MessagingConfig::from_wire(const pb::RMessagingConfig& wire) {
    return MessagingConfig{
        .id = MessagingConfigId(wire.id),
        .account_id = AccountId(wire.account_id),
        .config_name = wire.config_name,
        .sender_type = enum_or(wire.sender_type, SenderType::Unknown),
        .configuration = wire.configuration,
        .services = services_from_wire(wire.services),
    };
}

pb::RMessagingConfig MessagingConfig::to_wire() const {
    pb::RMessagingConfig wire;
    wire.id = id.value;
    wire.account_id = account_id.value;
    wire.config_name = config_name;
    wire.sender_type = enum_to_wire(sender_type);
    wire.configuration = configuration;
    wire.services = services_to_wire(services);
    return wire;
}

LocationIdentifier LocationIdentifier::from_wire(const pb::RLocationIdentifier& wire) {
    return LocationIdentifier{
        .location_type = enum_or(wire.location_type, LocationType::Unknown),
        .string_data = wire.string_data,
        .num_data = wire.num_data,
    };
}

pb::RLocationIdentifier LocationIdentifier::to_wire() const {
    pb::RLocationIdentifier wire;
    // Unknown is 0 here, unlike the 16-bit enumerations: a received 7 goes back as 0, not 256.
    wire.location_type = enum_to_wire(location_type);
    wire.string_data = string_data;
    wire.num_data = num_data;
    return wire;
}

Location Location::from_wire(const pb::RLocation& wire) {
    return Location{
        .id = LocationId(wire.id),
        .account_id = AccountId(wire.account_id),
        .name = wire.name,
        .sort_order = wire.sort_order,
        .identifiers = map_list(wire.identifiers, &LocationIdentifier::from_wire),
    };
}

pb::RLocation Location::to_wire() const {
    pb::RLocation wire;
    wire.id = id.value;
    wire.account_id = account_id.value;
    wire.name = name;
    wire.sort_order = sort_order;
    // Converts the identifiers one by one in list order, mirroring from_wire.
    wire.identifiers = map_list(identifiers, &LocationIdentifier::to_wire);
    return wire;
}

UserProfile UserProfile::from_wire(const pb::RUserProfile& wire) {
    return UserProfile{
        .id = UserProfileId(wire.id),
        .account_id = AccountId(wire.account_id),
        .name = wire.name,
        .is_default = wire.is_default,
        .active = wire.active,
        .configuration = wire.configuration,
        .configuration_parsed = std::nullopt,
    };
}

pb::RUserProfile UserProfile::to_wire() const {
    pb::RUserProfile wire;
    wire.id = id.value;
    wire.account_id = account_id.value;
    wire.name = name;
    wire.is_default = is_default;
    wire.active = active;
    // Parsed settings replace the whole text; nothing is merged, and even a default-constructed
    // configuration counts as present. The configuration member keeps its old text, so code
    // reading it directly doesn't see the settings written here.
    wire.configuration = configuration_parsed ? configuration_parsed->to_json() : configuration;
    return wire;
}

}  // namespace domain
