// Mid-level responses: the print server's answer to a mid-level request, a list of records of one kind,
// a flag or a list of ids. The service's query operations read them, the offline cache stores and
// replays them, and the remoting proxy builds answers of its own while the server is unreachable.
//
// The wire's union has 42 kinds. The service types the ones it uses; every other kind (the server's error
// report among them) and an empty union is kept as the received wire value in `Other` and written back as
// an exact copy. Reading never fails.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include <boost/describe/class.hpp>

#include "com/kls/trqng/domain/midlevel.wire.h"
#include "commons/out_of_line.h"
#include "domain/model/accounts.h"
#include "domain/model/document.h"
#include "domain/model/entities.h"
#include "domain/model/ports.h"
#include "domain/model/services.h"
#include "domain/model/triggers.h"

namespace domain {

// The members of MidLevelResponse, one type each, named as the members. Field names are those of the wire
// message the member is written as.
namespace midlevel_response {

struct Boolean {
    bool result = false;

    friend bool operator==(const Boolean&, const Boolean&) = default;
};
BOOST_DESCRIBE_STRUCT(Boolean, (), (result))

// The wire's account logo is neither kept nor written.
struct Accounts {
    std::vector<Account> accounts;

    friend bool operator==(const Accounts&, const Accounts&) = default;
};
BOOST_DESCRIBE_STRUCT(Accounts, (), (accounts))

struct EncryptionKeys {
    std::vector<EncryptionKey> keys;

    friend bool operator==(const EncryptionKeys&, const EncryptionKeys&) = default;
};
BOOST_DESCRIBE_STRUCT(EncryptionKeys, (), (keys))

struct Users {
    std::vector<User> users;

    friend bool operator==(const Users&, const Users&) = default;
};
BOOST_DESCRIBE_STRUCT(Users, (), (users))

struct AuthProviders {
    std::vector<AuthProvider> providers;

    friend bool operator==(const AuthProviders&, const AuthProviders&) = default;
};
BOOST_DESCRIBE_STRUCT(AuthProviders, (), (providers))

struct Documents {
    std::vector<Document> documents;

    friend bool operator==(const Documents&, const Documents&) = default;
};
BOOST_DESCRIBE_STRUCT(Documents, (), (documents))

struct TagGroups {
    std::vector<TagGroup> groups;

    friend bool operator==(const TagGroups&, const TagGroups&) = default;
};
BOOST_DESCRIBE_STRUCT(TagGroups, (), (groups))

struct Services {
    std::vector<Service> services;

    friend bool operator==(const Services&, const Services&) = default;
};
BOOST_DESCRIBE_STRUCT(Services, (), (services))

struct TemplateConfigs {
    std::vector<TemplateConfig> configs;

    friend bool operator==(const TemplateConfigs&, const TemplateConfigs&) = default;
};
BOOST_DESCRIBE_STRUCT(TemplateConfigs, (), (configs))

struct Triggers {
    std::vector<Trigger> triggers;

    friend bool operator==(const Triggers&, const Triggers&) = default;
};
BOOST_DESCRIBE_STRUCT(Triggers, (), (triggers))

struct Storages {
    std::vector<Storage> storages;

    friend bool operator==(const Storages&, const Storages&) = default;
};
BOOST_DESCRIBE_STRUCT(Storages, (), (storages))

struct Ids {
    std::vector<std::int32_t> ids;

    friend bool operator==(const Ids&, const Ids&) = default;
};
BOOST_DESCRIBE_STRUCT(Ids, (), (ids))

struct OutputPorts {
    std::vector<OutputPort> ports;

    friend bool operator==(const OutputPorts&, const OutputPorts&) = default;
};
BOOST_DESCRIBE_STRUCT(OutputPorts, (), (ports))

struct Locations {
    std::vector<Location> locations;

    friend bool operator==(const Locations&, const Locations&) = default;
};
BOOST_DESCRIBE_STRUCT(Locations, (), (locations))

// Any kind the service does not type, and an empty union: the union as received.
struct Other {
    pb::RMidLevelResponse::ResponseType value;

    friend bool operator==(const Other&, const Other&) = default;
};
BOOST_DESCRIBE_STRUCT(Other, (), (value))

struct UserProfiles {
    std::vector<UserProfile> user_profiles;

    friend bool operator==(const UserProfiles&, const UserProfiles&) = default;
};
BOOST_DESCRIBE_STRUCT(UserProfiles, (), (user_profiles))

struct MessagingConfigs {
    std::vector<MessagingConfig> configs;

    friend bool operator==(const MessagingConfigs&, const MessagingConfigs&) = default;
};
BOOST_DESCRIBE_STRUCT(MessagingConfigs, (), (configs))

// The members in their order; std::monostate is the member Unknown, written as an empty union.
using Members = std::variant<std::monostate, Boolean, Accounts, EncryptionKeys, Users, AuthProviders, Documents,
                             TagGroups, Services, TemplateConfigs, Triggers, Storages, Ids, OutputPorts, Locations,
                             Other, UserProfiles, MessagingConfigs>;

}  // namespace midlevel_response

// The union itself: a std::variant of the members, so that std::visit, std::get_if and
// std::holds_alternative apply to it directly.
//     MidLevelResponse answer = midlevel_response::Boolean{.result = true};
struct MidLevelResponse : midlevel_response::Members {
    using midlevel_response::Members::Members;
    MidLevelResponse() = default;
    VORTA_OUT_OF_LINE_UNION(MidLevelResponse);

    // By value, so that an answer taken from a received message moves an `Other` union instead of copying it.
    static MidLevelResponse from_wire(pb::RMidLevelResponse wire);
    pb::RMidLevelResponse to_wire() const&;
    pb::RMidLevelResponse to_wire() &&;
};
BOOST_DESCRIBE_STRUCT(MidLevelResponse, (midlevel_response::Members), ())

}  // namespace domain
