/*
 * Tests the entity conversions in both directions and the domain matching of authentication
 * providers. The sample records come in pairs from the support headers, a wire form and its domain
 * form, and the tests alter single fields of them to reach the edge cases. Many checks send the
 * record through its encoded bytes first, so that field presence and number encoding are exercised
 * along with the mapping. Tables drive the enumeration and domain tests, with traces or labels
 * naming the failing row.
 */
#include "domain/model/entities.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "domain/model/conversion_test_support.h"
#include "domain/model/midlevel_test_support.h"

namespace domain {
namespace {

using namespace test;  // the sample records

// Each pair sits in its own block so that its trace ends with it, and a failure names just the
// entity concerned.
TEST(EntityConversion, FieldsMapBothWays) {
    {
        SCOPED_TRACE("authentication provider");
        expect_converts(wire_provider(), provider());
    }
    {
        SCOPED_TRACE("storage");
        expect_converts(wire_storage(), storage());
    }
    {
        SCOPED_TRACE("template configuration");
        expect_converts(wire_template(), template_config());
    }
    {
        SCOPED_TRACE("messaging configuration");
        expect_converts(wire_messaging(), messaging());
    }
    {
        SCOPED_TRACE("location with identifiers in order");
        expect_converts(wire_location(), location());
    }
    {
        SCOPED_TRACE("user profile with its configuration text unchanged");
        expect_converts(wire_profile(), profile());
    }
}

// `wire` with `value` in its field reads as `expected` (through the bytes) and is written back as its
// number, Unknown as `unknown_as` whatever was received.
template <class Domain, class Wire, class E>
void expect_fallback(Wire wire, std::int32_t Wire::*wire_field, E Domain::*field, std::int32_t value, E expected,
                     std::int32_t unknown_as) {
    // The record is taken by value, so the change stays within this call and the caller's sample
    // is unaffected.
    wire.*wire_field = value;
    const auto read = Domain::from_wire(through_bytes(wire));
    // The helper is instantiated for several record types, so the record's name is needed to tell
    // their failures apart.
    const char* name = wire::message_info<Wire>().name;
    EXPECT_EQ(read.*field, expected) << name;
    // A listed value must return as its own number, such as Ldap as 1. Unknown needs the separate
    // argument because its number depends on the enumeration: a received 7 comes back as 256 for a
    // provider and as 0 for a location identifier.
    EXPECT_EQ(read.to_wire().*wire_field, expected == E::Unknown ? unknown_as : static_cast<std::int32_t>(expected))
        << name;
}

// A number outside a list reads as Unknown and is written back as Unknown's number, whatever was received.
TEST(EntityConversion, EnumerationFallbacks) {
    // One row holds a wire number and what each enumeration should make of it; the sender column
    // serves both templates and messaging configurations.
    struct Case {
        std::int32_t wire;
        AuthProviderType provider;
        StorageType storage;
        SenderType sender;
        LocationType location;
    };
    // The rows sit around the ends of the lists. 5 is the last provider type but already lies
    // beyond the location types, and 0 is a real value for three enumerations but Unknown for
    // locations. 256 is the number Unknown itself has in the 16-bit enumerations. -1 covers
    // negative input, which a plain cast to 16 bits would turn into 65535.
    const Case cases[] = {
        {0, AuthProviderType::Local, StorageType::File, SenderType::Email, LocationType::Unknown},
        {1, AuthProviderType::Ldap, StorageType::Unknown, SenderType::Unknown, LocationType::GatewayIpv4},
        {3, AuthProviderType::Okta, StorageType::Unknown, SenderType::Unknown, LocationType::Ipv4Range},
        {4, AuthProviderType::Client, StorageType::Unknown, SenderType::Unknown, LocationType::Ssid},
        {5, AuthProviderType::VadidDevovazerez, StorageType::Unknown, SenderType::Unknown, LocationType::Unknown},
        {7, AuthProviderType::Unknown, StorageType::Unknown, SenderType::Unknown, LocationType::Unknown},
        {9, AuthProviderType::Unknown, StorageType::Unknown, SenderType::Unknown, LocationType::Unknown},
        {256, AuthProviderType::Unknown, StorageType::Unknown, SenderType::Unknown, LocationType::Unknown},
        {-1, AuthProviderType::Unknown, StorageType::Unknown, SenderType::Unknown, LocationType::Unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wire);
        expect_fallback(wire_provider(), &pb::RAuthProvider::provider_type, &AuthProvider::provider_type, c.wire,
                        c.provider, 256);
        expect_fallback(wire_storage(), &pb::RStorage::storage_type, &Storage::storage_type, c.wire, c.storage, 256);
        expect_fallback(wire_template(), &pb::RTemplateConfig::sender_type, &TemplateConfig::sender_type, c.wire,
                        c.sender, 256);
        expect_fallback(wire_messaging(), &pb::RMessagingConfig::sender_type, &MessagingConfig::sender_type, c.wire,
                        c.sender, 256);
        // The type 1 given to the sample is overwritten by the helper. The last argument is 0
        // because LocationType keeps its Unknown there.
        expect_fallback(wire_identifier(1, {"x"}, {}), &pb::RLocationIdentifier::location_type,
                        &LocationIdentifier::location_type, c.wire, c.location, 0);
    }
}

TEST(EntityConversion, MissingAndMalformedTexts) {
    {
        SCOPED_TRACE("a provider without domain_name is written with an empty one");
        pb::RAuthProvider wire = wire_provider();
        // Clears the optional, so the field is absent from the encoded bytes and not merely empty.
        wire.domain_name.reset();
        const auto provider = AuthProvider::from_wire(through_bytes(wire));
        EXPECT_EQ(provider.domain_name, "");
        const pb::RAuthProvider written = through_bytes(provider.to_wire());
        // This must be an assertion that stops the test, since the next check dereferences the
        // optional.
        ASSERT_TRUE(written.domain_name.has_value());
        EXPECT_EQ(*written.domain_name, "");
    }
    {
        SCOPED_TRACE("a storage UUID that does not parse is written as the nil UUID");
        // The texts are empty, far too short, and a UUID whose last group has 11 digits where 12
        // are needed.
        for (const char* text : {"", "abc", "6ba7b810-9dad-11d1-80b4-00c04fd430c"}) {
            pb::RStorage wire = wire_storage();
            wire.uuid = text;
            const auto storage = Storage::from_wire(through_bytes(wire));
            EXPECT_TRUE(storage.uuid.is_nil()) << text;
            // The received text is gone after reading: "abc" comes back as the nil UUID.
            EXPECT_EQ(storage.to_wire().uuid, kNilUuid) << text;
        }
    }
    {
        SCOPED_TRACE("a location identifier's type defaults to GatewayIpv4 when the field is missing");
        // Zero bytes: no field at all, so the schema's default (1) applies.
        const auto identifier = LocationIdentifier::from_wire(test::from_hex<pb::RLocationIdentifier>(""));
        // Absent and zero differ: a received 0 reads as Unknown, while a missing field reads as 1.
        // The member's own initialiser, also Unknown, plays no part because from_wire sets the
        // field.
        EXPECT_EQ(identifier.location_type, LocationType::GatewayIpv4);
    }
}

TEST(EntityConversion, ProfileSettingsReplaceTheReceivedText) {
    UserProfile set = profile();
    // Starts from default settings and changes two of them, leaving the profile's received text in
    // place beside them.
    set.configuration_parsed = json::UserProfileConfig{};
    set.configuration_parsed->device_config.sync_period = 60;
    set.configuration_parsed->driver_config.duplex = json::DuplexMode::LongSide;

    const pb::RUserProfile written = set.to_wire();
    EXPECT_EQ(written.configuration, set.configuration_parsed->to_json());
    // Guards the check above: if both texts were equal, it would pass even when to_wire ignored
    // the parsed settings.
    EXPECT_NE(written.configuration, set.configuration);

    // Read back, the written settings are the profile's text, and no parsed settings.
    const auto back = UserProfile::from_wire(through_bytes(written));
    EXPECT_EQ(back.configuration, set.configuration_parsed->to_json());
    EXPECT_FALSE(back.configuration_parsed.has_value());
}

TEST(AuthProvider, ServesDomain) {
    struct Case {
        const char* label;
        std::string domain_name;
        std::vector<std::string> domain_names;
        const char* asked;
        bool served;
    };
    // Only the stored name is lower-cased, so "Acme.Example" matches "acme.example" but not its
    // own spelling. Names are compared whole, so neither "acme" nor "print.acme.example" matches
    // "acme.example". In the last row the two bytes of the non-ASCII letter pass through the ASCII
    // lowering untouched.
    const Case cases[] = {
        {"entry lower-cased matches", "", {"Acme.Example"}, "acme.example", true},
        {"entry as written does not", "", {"Acme.Example"}, "Acme.Example", false},
        {"any entry of the list", "", {"a.example", "B.Example"}, "b.example", true},
        {"the list wins over domain_name", "acme.example", {"other.example"}, "acme.example", false},
        {"no list: domain_name lower-cased", "ACME.example", {}, "acme.example", true},
        {"no list: asked text with capitals", "ACME.example", {}, "ACME.example", false},
        {"no list: other domain", "acme.example", {}, "acme.test", false},
        {"a part of a name is no match", "", {"acme.example"}, "acme", false},
        {"a longer name is no match", "", {"acme.example"}, "print.acme.example", false},
        {"no list: an empty name equals the empty text", "", {}, "", true},
        {"non-ASCII letters compare unchanged", "", {"m\xC3\xBCller.example"}, "m\xC3\xBCller.example", true},
    };
    for (const auto& c : cases) {
        // Both domain fields of the sample are overwritten, so its own domains can't influence a
        // row.
        AuthProvider p = provider();
        p.domain_name = c.domain_name;
        p.domain_names = c.domain_names;
        EXPECT_EQ(p.serves_domain(c.asked), c.served) << c.label;
    }
}

}  // namespace
}  // namespace domain
