/*
 * Converts accounts, users, groups and keys between their wire records and the domain types, and
 * decides which user details may be shown. Each from_wire builds a whole value, wrapping raw
 * numbers in typed ids, and the matching to_wire unwraps them again. A user converts its details
 * and groups through their own pairs. The round trip is not exact: unlisted enumeration codes,
 * unreadable UUID texts and a user's token do not survive it.
 */
#include "domain/model/accounts.h"

#include "domain/model/lists.h"
#include "domain/model/wire_values.h"

namespace domain {

// Designated initialisers must follow the order in which the struct declares its members, so
// moving a member in the header means moving its line here too.
Account Account::from_wire(const pb::RAccount& wire) {
    return Account{
        .id = AccountId(wire.id),
        .name = wire.name,
        .account_type = enum_or(wire.account_type, AccountType::Unknown),
        .domain_names = wire.domain_names,
        .configuration = wire.configuration,
        .node_id = NodeId(wire.node_id),
        .uuid = uuid_opt(wire.uuid),
    };
}

pb::RAccount Account::to_wire() const {
    pb::RAccount wire;
    wire.account_type = enum_to_wire(account_type);
    wire.name = name;
    wire.domain_names = domain_names;
    wire.configuration = configuration;
    wire.node_id = node_id.value;
    wire.id = id.value;
    // A wire text that was no UUID has already been dropped by from_wire, so it cannot be restored
    // here.
    wire.uuid = uuid_to_wire(uuid);
    return wire;
}

UserDetail UserDetail::from_wire(const pb::RUserDetail& wire) {
    return UserDetail{
        .detail_type = enum_or(wire.detail_type, UserDetailType::Unknown),
        .detail_data = wire.detail_data,
    };
}

pb::RUserDetail UserDetail::to_wire() const {
    pb::RUserDetail wire;
    // A detail read with code 14 became Unknown and leaves as 256, while its data passes through
    // unchanged.
    wire.detail_type = enum_to_wire(detail_type);
    wire.detail_data = detail_data;
    return wire;
}

Group Group::from_wire(const pb::RGroup& wire) {
    return Group{
        .name = wire.name,
        .dn = wire.dn,
        .priority = wire.priority,
        .provider_id = ProviderId(wire.provider_id),
        .id = GroupId(wire.id),
    };
}

pb::RGroup Group::to_wire() const {
    pb::RGroup wire;
    wire.name = name;
    wire.priority = priority;
    wire.dn = dn;
    wire.provider_id = provider_id.value;
    wire.id = id.value;
    return wire;
}

// The wire's name becomes user_name, and the token starts empty, so a caller replacing a held user
// with a freshly read one loses its tokens.
User User::from_wire(const pb::RUser& wire) {
    return User{
        .id = UserId(wire.id),
        .account_id = AccountId(wire.account_id),
        .provider_id = ProviderId(wire.provider_id),
        .user_name = wire.name,
        .details = map_list(wire.details, &UserDetail::from_wire),
        .active = wire.active,
        .groups = map_list(wire.groups, &Group::from_wire),
        .created_date = UnixDateTime{wire.created_date},
        .token = std::nullopt,
    };
}

// The token is left out on purpose: it stays within the service. Details and groups keep their
// order.
pb::RUser User::to_wire() const {
    pb::RUser wire;
    wire.name = user_name;
    wire.details = map_list(details, &UserDetail::to_wire);
    wire.active = active;
    wire.groups = map_list(groups, &Group::to_wire);
    wire.account_id = account_id.value;
    wire.provider_id = provider_id.value;
    wire.id = id.value;
    wire.created_date = created_date.millis;
    return wire;
}

// Lets callers pass an optional wire field directly, without testing for presence before
// converting.
std::optional<User> user_from_wire(const wire::Box<pb::RUser>& wire) {
    return map_optional(wire, &User::from_wire);
}

EncryptionKey EncryptionKey::from_wire(const pb::REncryptionKey& wire) {
    return EncryptionKey{
        .id = KeyId(wire.id),
        .account_id = AccountId(wire.account_id),
        .key = wire.key,
        .date_time = UnixDateTime{wire.date_time},
    };
}

pb::REncryptionKey EncryptionKey::to_wire() const {
    pb::REncryptionKey wire;
    wire.id = id.value;
    wire.account_id = account_id.value;
    wire.key = key;
    wire.date_time = date_time.millis;
    return wire;
}

// The masking rule for UserDetail relies on this answer: Email gives true and its data prints, Pin
// gives false and its data is masked.
bool is_plain_detail(UserDetailType type) noexcept {
    // There is no default label, so compilers that check switches over enumerations can warn when
    // a new kind has not been sorted into either group.
    switch (type) {
        case UserDetailType::FullName:
        case UserDetailType::Email:
        case UserDetailType::HomeFolder:
        case UserDetailType::CardId:
        case UserDetailType::ShortId:
        case UserDetailType::Alias:
        case UserDetailType::OrigProviderId:
        case UserDetailType::MyInputPortId:
        case UserDetailType::Department:
        case UserDetailType::Expiration: return true;
        case UserDetailType::Password:
        case UserDetailType::Pin:
        case UserDetailType::Otp:
        case UserDetailType::PlainPassword:
        case UserDetailType::Unknown: break;
    }
    // Reached by the secret kinds and by any value that matches no case, so an unsorted kind is
    // masked rather than printed.
    return false;
}

}  // namespace domain
