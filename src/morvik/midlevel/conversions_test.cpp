// The queries' own decisions, without a channel: location criteria, queues from cached printers, which
// identity providers a sign-in tries in which order, and whom its audit events name.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "morvik/midlevel/authutil.h"
#include "morvik/midlevel/locationutil.h"
#include "morvik/midlevel/portutil.h"

namespace morvik::midlevel {
namespace {

using domain::LocationType;
using locationutil::NetworkIdentifier;
namespace net = locationutil::network;
using Criteria = std::vector<std::pair<LocationType, std::string>>;

// Reduces the criteria to plain pairs, which can be written as literals in the tables and compared
// whole, order included.
Criteria criteria_of(const std::vector<NetworkIdentifier>& identifiers) {
    Criteria out;
    for (const auto& c : locationutil::search_criteria(identifiers)) out.emplace_back(c.location_type, c.search_value);
    return out;
}

// An address yields two criteria, itself as Ipv4Range and then its masked network as Subnet, while
// a gateway or an SSID yields one with its text unchanged. The output follows the input order, so
// a caller decides the order of the search by the order of its identifiers.
TEST(SearchCriteria, EachIdentifierGivesItsCriteriaInInputOrder) {
    struct Case {
        const char* what;
        std::vector<NetworkIdentifier> identifiers;
        Criteria expected;
    };
    const Case cases[] = {
        {"gateway, address, Wi-Fi",
         {net::Gateway{{192, 168, 1, 1}}, net::Address{{192, 168, 1, 77}, 24}, net::Ssid{"Office"}},
         {{LocationType::GatewayIpv4, "192.168.1.1"},
          {LocationType::Ipv4Range, "192.168.1.77"},
          {LocationType::Subnet, "192.168.1.0"},
          {LocationType::Ssid, "Office"}}},
        {"input order kept, not sorted by kind",
         {net::Ssid{"Café wifi"}, net::Address{{10, 0, 0, 9}, 8}, net::Gateway{{10, 0, 0, 1}}},
         {{LocationType::Ssid, "Café wifi"},
          {LocationType::Ipv4Range, "10.0.0.9"},
          {LocationType::Subnet, "10.0.0.0"},
          {LocationType::GatewayIpv4, "10.0.0.1"}}},
        {"prefix 0", {net::Address{{10, 1, 2, 3}, 0}}, {{LocationType::Ipv4Range, "10.1.2.3"}, {LocationType::Subnet, "0.0.0.0"}}},
        {"prefix 32", {net::Address{{10, 1, 2, 3}, 32}}, {{LocationType::Ipv4Range, "10.1.2.3"}, {LocationType::Subnet, "10.1.2.3"}}},
        {"prefix within a byte", {net::Address{{172, 16, 5, 130}, 25}},
         {{LocationType::Ipv4Range, "172.16.5.130"}, {LocationType::Subnet, "172.16.5.128"}}},
        {"prefix across bytes", {net::Address{{10, 200, 255, 255}, 12}},
         {{LocationType::Ipv4Range, "10.200.255.255"}, {LocationType::Subnet, "10.192.0.0"}}},
        {"prefix 1 of all ones", {net::Address{{255, 255, 255, 255}, 1}},
         {{LocationType::Ipv4Range, "255.255.255.255"}, {LocationType::Subnet, "128.0.0.0"}}},
        {"prefix above 32", {net::Address{{172, 16, 5, 130}, 33}},
         {{LocationType::Ipv4Range, "172.16.5.130"}, {LocationType::Subnet, "0.0.0.0"}}},
        {"no leading zeros", {net::Gateway{{1, 2, 3, 4}}, net::Gateway{{0, 0, 0, 0}}},
         {{LocationType::GatewayIpv4, "1.2.3.4"}, {LocationType::GatewayIpv4, "0.0.0.0"}}},
        {"empty SSID kept as it is", {net::Ssid{""}}, {{LocationType::Ssid, ""}}},
        {"nothing", {}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(criteria_of(c.identifiers), c.expected) << c.what;
}

// The location's facts are flattened in a fixed order, gateway, networks, Wi-Fi, whatever order
// they were found in. Two networks at two criteria each, plus gateway and SSID, make the six
// entries expected.
TEST(SearchCriteria, NetworkLocationFactsBecomeIdentifiersGatewayFirst) {
    domain::NetworkLocation location{
        .gateway = std::array<std::uint8_t, 4>{192, 168, 1, 1},
        .networks = {{{192, 168, 1, 77}, 24}, {{10, 8, 0, 2}, 16}},
        .wifi_ssid = "Office",
    };
    EXPECT_EQ(criteria_of(locationutil::network_identifiers(location)),
              (Criteria{{LocationType::GatewayIpv4, "192.168.1.1"},
                        {LocationType::Ipv4Range, "192.168.1.77"},
                        {LocationType::Subnet, "192.168.1.0"},
                        {LocationType::Ipv4Range, "10.8.0.2"},
                        {LocationType::Subnet, "10.8.0.0"},
                        {LocationType::Ssid, "Office"}}));
    // Without a gateway, networks or an SSID there is no identifier at all, instead of empty ones
    // that would become criteria.
    EXPECT_TRUE(locationutil::network_identifiers({}).empty());
}

domain::OutputPort printer(std::int32_t id, std::string name) {
    domain::OutputPort port;
    port.id = domain::OutputPortId(id);
    port.port_name = std::move(name);
    // The address is derived from the id, so a later check can work it out again from the id
    // alone.
    port.address = "ipp://printer-" + std::to_string(id) + "/ipp/print";
    return port;
}

// Negating the id lets a queue made from a printer be told from the printer itself: printer 7
// becomes queue -7. The rule is a plain sign change, so printer -5 becomes queue 5.
TEST(InputPortsFromOutputPorts, FirstCopyOfEachPrinterBecomesAPushQueueWithTheNegatedId) {
    using offlinecache::CacheObject;
    // A real queue in the cache must be dropped like an account or a user; output ports alone are
    // turned into queues.
    domain::InputPort cached_queue;
    cached_queue.id = domain::InputPortId(3);
    cached_queue.port_name = "a cached queue";
    struct Case {
        const char* what;
        std::vector<CacheObject> objects;
        std::vector<std::pair<std::int32_t, std::string>> expected;  // queue id, name
    };
    // Of two objects with id 7 the first wins, so the name stays "Floor 2" and the renamed copy is
    // lost. The lowest 32-bit id, -2147483648, has no positive counterpart, since the largest
    // value is 2147483647; it is kept as it is because negating it would overflow.
    const Case cases[] = {
        {"printers in order", {printer(7, "Floor 2"), printer(9, "Lobby")}, {{-7, "Floor 2"}, {-9, "Lobby"}}},
        {"later copies of an id dropped",
         {printer(7, "Floor 2"), printer(9, "Lobby"), printer(7, "Floor 2 renamed")},
         {{-7, "Floor 2"}, {-9, "Lobby"}}},
        {"other kinds dropped",
         {CacheObject(domain::Account{}), CacheObject(cached_queue), printer(4, "Annex"), CacheObject(domain::User{})},
         {{-4, "Annex"}}},
        {"a negative printer id turns positive", {printer(-5, "Odd")}, {{5, "Odd"}}},
        {"the lowest id stays itself instead of overflowing",
         {printer(std::numeric_limits<std::int32_t>::min(), "Edge")},
         {{std::numeric_limits<std::int32_t>::min(), "Edge"}}},
        {"nothing", {}, {}},
    };
    for (const auto& c : cases) {
        // Taken before the conversion, so that the creation date, which is set from the clock, can
        // be checked with a lower bound instead of an exact value.
        const auto before = domain::UnixDateTime::now();
        // The table is const and the function is given its objects by move, so each case works on
        // a copy.
        std::vector<CacheObject> objects = c.objects;
        const auto queues = portutil::input_ports_from_output_ports(std::move(objects));
        std::vector<std::pair<std::int32_t, std::string>> got;
        for (const auto& q : queues) {
            got.emplace_back(q.id.value, q.port_name);
            EXPECT_EQ(q.port_type, domain::InputPortType::Push) << c.what;
            // Fatal, because the lines below dereference the printer.
            ASSERT_TRUE(q.output_port.has_value()) << c.what;
            EXPECT_EQ(q.output_port->port_name, q.port_name) << c.what;
            // Shows that the embedded printer keeps its own id and address: for queue -7 its id
            // must still be 7, as an id of -7 would give a different address here.
            EXPECT_EQ(q.output_port->address, printer(q.output_port->id.value, "").address) << c.what;
            // A queue made this way has no server record behind it, so the remaining fields hold
            // plain defaults: no configuration, node 0, no flags.
            EXPECT_EQ(q.configuration, "") << c.what;
            EXPECT_EQ(q.node_id.value, 0) << c.what;
            EXPECT_FALSE(q.port_flags.has_value()) << c.what;
            EXPECT_GE(q.created_date, before) << c.what;
        }
        // Compares the whole list, so it covers the order of the queues and the dropped objects as
        // well as ids and names.
        EXPECT_EQ(got, c.expected) << c.what;
    }
}

// The defaults describe a provider that no filter objects to by itself: active, priority 0 and no
// domain names. A case then sets just what it is about.
domain::AuthProvider provider(std::int32_t id, domain::AuthProviderType type, std::int32_t priority = 0,
                              std::vector<std::string> domains = {}, bool active = true) {
    domain::AuthProvider p;
    p.id = domain::ProviderId(id);
    p.name = "provider " + std::to_string(id);
    p.provider_type = type;
    p.priority = priority;
    p.active = active;
    p.domain_names = std::move(domains);
    return p;
}

using domain::AuthProviderType;
using Creds = domain::LoginCredentials;

// Providers pass through several filters (active, requested id, token kind, domain) and are then
// sorted by id. A negative id gets past the last three of these but not past the active one, which
// is why the inactive -100 disappears while an active -100 stays beside a requested 5.
TEST(ProvidersToTry, FilterAndOrder) {
    const auto local = AuthProviderType::Local;
    const auto ldap = AuthProviderType::Ldap;
    struct Case {
        const char* what;
        std::vector<domain::AuthProvider> providers;
        Creds credentials;
        // A plain number keeps the table short; it is turned into a ProviderId before the call,
        // and an empty value means that no provider was requested.
        std::optional<std::int32_t> requested;
        std::vector<std::int32_t> expected;
    };
    const Case cases[] = {
        {"a domain user: Local stays, an Ldap of other domains goes",
         {provider(7, local), provider(3, ldap, 0, {"other.org", "third.org"})},
         Creds::Password{"alice@Example.COM", "secret"}, std::nullopt, {7}},
        {"the domain compared lower-cased with lower-cased entries",
         {provider(7, local), provider(3, ldap, 0, {"EXAMPLE.com"})},
         Creds::Password{"alice@Example.COM", "secret"}, std::nullopt, {3, 7}},
        {"without domain names the single domain name decides",
         {[] { auto p = provider(4, AuthProviderType::Azure); p.domain_name = "Example.com"; return p; }(),
          [] { auto p = provider(5, AuthProviderType::Okta); p.domain_name = "elsewhere.com"; return p; }()},
         Creds::UserName{"bob@example.com"}, std::nullopt, {4}},
        {"the text after the first @ is the domain",
         {provider(3, ldap, 0, {"b@example.com"}), provider(4, ldap, 0, {"example.com"})},
         Creds::UserName{"a@b@example.com"}, std::nullopt, {3}},
        {"no @: no domain filter", {provider(3, ldap, 0, {"other.org"}), provider(1, local)},
         Creds::Password{"alice", "secret"}, std::nullopt, {1, 3}},
        {"card sign-ins have no domain", {provider(3, ldap, 0, {"other.org"})}, Creds::CardId{"1234", "0042"},
         std::nullopt, {3}},
        {"inactive providers dropped, even the offline one",
         {provider(2, local, 0, {}, false), provider(-100, local, 0, {}, false), provider(5, local)},
         Creds::Password{"alice", "x"}, std::nullopt, {5}},
        {"a requested provider keeps only itself and the negative ids",
         {provider(2, local), provider(5, local), provider(-100, local)}, Creds::Password{"alice", "x"}, 5,
         {-100, 5}},
        {"a negative id passes the domain and token tests",
         {provider(-100, local), provider(-3, ldap, 0, {"other.org"})}, Creds::IDToken{"eyJ..."}, std::nullopt,
         {-100, -3}},
        {"an ID token tries only the client-side kinds",
         {provider(1, local), provider(2, ldap), provider(3, AuthProviderType::Azure), provider(4, AuthProviderType::Okta),
          provider(5, AuthProviderType::Client), provider(6, AuthProviderType::VadidDevovazerez)},
         Creds::IDToken{"eyJ..."}, std::nullopt, {5, 6}},
        {"ordered by id whatever the priorities",
         {provider(5, local, 1), provider(2, local, 9), provider(9, local, 0)}, Creds::ShortId{"77"}, std::nullopt,
         {2, 5, 9}},
        {"equal ids by priority, then in the server's order",
         {provider(4, local, 3), provider(4, ldap, 1), provider(4, AuthProviderType::Azure, 3)}, Creds::ShortId{"77"},
         std::nullopt, {4, 4, 4}},
        {"nothing to try", {}, Creds::Password{"alice", "x"}, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        std::optional<domain::ProviderId> requested;
        if (c.requested) requested = domain::ProviderId(*c.requested);
        const auto tried = authutil::providers_to_try(c.providers, c.credentials, requested);
        // Ids alone are compared here, so the case with three providers of id 4 proves that none
        // is lost but not how they are ordered.
        std::vector<std::int32_t> ids;
        for (const auto& p : tried) ids.push_back(p.id.value);
        EXPECT_EQ(ids, c.expected) << c.what;
    }
    // Equal ids: the priority decides, the server's order breaks the tie.
    const auto tied = authutil::providers_to_try(
        {provider(4, local, 3), provider(4, ldap, 1), provider(4, AuthProviderType::Azure, 3)}, Creds::ShortId{"77"},
        std::nullopt);
    // Fatal, because the three elements are indexed next.
    ASSERT_EQ(tied.size(), 3u);
    // The lower priority number goes first: the Ldap provider has 1 and the other two have 3.
    // Those two stay in the order given, Local before Azure, which needs a sort that keeps equal
    // elements in place.
    EXPECT_EQ(tied[0].provider_type, ldap);
    EXPECT_EQ(tied[1].provider_type, local);
    EXPECT_EQ(tied[2].provider_type, AuthProviderType::Azure);
}

// An audit event names who tried to sign in, so the text must identify the person without carrying
// anything that could be used to sign in again.
TEST(AuditRequester, NamesTheIdentifyingTextNeverASecret) {
    domain::Account account;
    account.domain_names = {"first.example", "last.example"};
    // Without domain names the requester's domain is left empty and the rest is filled in as
    // usual.
    domain::Account without_domains;
    using Type = domain::RequestingUserType;
    struct Case {
        // A reference, so both accounts have to be declared before the table and outlive it.
        const domain::Account& account;
        Creds credentials;
        domain::UnauthenticatedRequest expected;
    };
    // A password sign-in gives its user name, and a card sign-in the second of its two texts,
    // "1234". An ID token is itself the secret, so its text is left empty and its type is None.
    // Unknown credentials also get the type None but keep their text, so the type alone does not
    // tell whether a text is present.
    const Case cases[] = {
        {account, Creds::Password{"alice@x.org", "secret"}, {"alice@x.org", "last.example", Type::UserName}},
        {account, Creds::CardId{"0042", "1234"}, {"1234", "last.example", Type::CardId}},
        {account, Creds::ShortId{"77"}, {"77", "last.example", Type::ShortId}},
        {account, Creds::UserName{"bob"}, {"bob", "last.example", Type::UserName}},
        {account, Creds::Email{"carol@x.org"}, {"carol@x.org", "last.example", Type::Email}},
        {account, Creds::IDToken{"eyJhbGciOi.secret"}, {"", "last.example", Type::None}},
        {account, Creds::Unknown{"mystery"}, {"mystery", "last.example", Type::None}},
        {without_domains, Creds::UserName{"bob"}, {"bob", "", Type::UserName}},
    };
    for (const auto& c : cases) {
        // The display text of the credentials labels a failure, since this table has no
        // description column.
        EXPECT_EQ(authutil::audit_requester(c.account, c.credentials), c.expected) << c.credentials.display_text();
    }
}

}  // namespace
}  // namespace morvik::midlevel
