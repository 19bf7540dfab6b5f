// Accounts, users and keys. An account is a tenant of the print server: the organisation whose users
// print, whose configuration decides encryption and sign-in, and whose triggers run on its documents. A
// user belongs to an account, carries typed personal details and belongs to groups. Encryption keys are
// the account's document keys.
//
// Both enumerations are 16-bit: a wire value outside a list reads as `Unknown` (negative values included)
// and `Unknown` is written back as 256, whatever number it was read from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>

#include "com/kls/trqng/domain/accounts.wire.h"
#include "commons/fields.h"
#include "commons/uuid.h"
#include "domain/model/ids.h"
#include "domain/model/time.h"

namespace domain {

// The account's place in the tenant hierarchy.
enum class AccountType : std::uint16_t { Root = 0, Vendor = 1, Customer = 2, Container = 3, Unknown = 256 };
BOOST_DESCRIBE_ENUM(AccountType, Root, Vendor, Customer, Container, Unknown)

struct Account {
    AccountId id;
    std::string name;
    AccountType account_type = AccountType::Root;
    std::vector<std::string> domain_names;  // sign-in domains, in wire order
    std::string configuration;              // JSON text, read as domain::json::AccountConfig
    NodeId node_id;
    std::optional<commons::Uuid> uuid;  // absent also when the wire's text was no UUID

    // The wire's creation date is not kept, so it is never written back.
    static Account from_wire(const pb::RAccount& wire);
    pb::RAccount to_wire() const;

    friend bool operator==(const Account&, const Account&) = default;
};
BOOST_DESCRIBE_STRUCT(Account, (), (id, name, account_type, domain_names, configuration, node_id, uuid))

// The wire's ExternalId (14) and ExternalToken (15) have no member here and read as Unknown.
enum class UserDetailType : std::uint16_t {
    FullName = 0,
    Email = 1,
    HomeFolder = 2,
    Password = 3,
    CardId = 4,
    ShortId = 5,
    Pin = 6,
    Alias = 7,
    OrigProviderId = 8,
    MyInputPortId = 9,
    Otp = 10,
    Department = 11,
    Expiration = 12,
    PlainPassword = 13,
    Unknown = 256,
};
BOOST_DESCRIBE_ENUM(UserDetailType, FullName, Email, HomeFolder, Password, CardId, ShortId, Pin, Alias, OrigProviderId,
                    MyInputPortId, Otp, Department, Expiration, PlainPassword, Unknown)

// Whether a detail of this kind holds no secret. Every other kind, Unknown (a kind this service does not
// name, the wire's external token among them) included, does.
bool is_plain_detail(UserDetailType type) noexcept;

// One typed personal detail. Password, Pin, Otp and PlainPassword details hold secrets.
struct UserDetail {
    UserDetailType detail_type = UserDetailType::FullName;
    std::string detail_data;

    static UserDetail from_wire(const pb::RUserDetail& wire);
    pb::RUserDetail to_wire() const;

    friend bool operator==(const UserDetail&, const UserDetail&) = default;
};
BOOST_DESCRIBE_STRUCT(UserDetail, (), (detail_type, detail_data))

struct Group {
    std::string name;
    std::string dn;  // the group's directory distinguished name
    std::int32_t priority = 0;
    ProviderId provider_id;
    GroupId id;

    static Group from_wire(const pb::RGroup& wire);
    pb::RGroup to_wire() const;

    friend bool operator==(const Group&, const Group&) = default;
};
BOOST_DESCRIBE_STRUCT(Group, (), (name, dn, priority, provider_id, id))

// The user's tokens while the service holds them; never on the wire.
struct TokenInfo {
    std::string access_token;
    std::int32_t expires_in = 0;  // lifetime of the access token
    std::string refresh_token;

    friend bool operator==(const TokenInfo&, const TokenInfo&) = default;
};
BOOST_DESCRIBE_STRUCT(TokenInfo, (), (access_token, expires_in, refresh_token))

struct User {
    UserId id;
    AccountId account_id;
    ProviderId provider_id;           // the authentication provider that knows the user
    std::string user_name;            // login name
    std::vector<UserDetail> details;  // in wire order, duplicates kept
    bool active = false;
    std::vector<Group> groups;  // in wire order
    UnixDateTime created_date;
    std::optional<TokenInfo> token;  // absent in every user read from the wire, and never written to it

    static User from_wire(const pb::RUser& wire);
    pb::RUser to_wire() const;

    friend bool operator==(const User&, const User&) = default;
};
BOOST_DESCRIBE_STRUCT(User, (), (id, account_id, provider_id, user_name, details, active, groups, created_date, token))

// An optional user field of a wire record: absent stays absent.
std::optional<User> user_from_wire(const wire::Box<pb::RUser>& wire);

// One of the account's document keys.
struct EncryptionKey {
    KeyId id;
    AccountId account_id;
    std::string key;         // the key material as the server delivers it
    UnixDateTime date_time;  // when the key was issued

    static EncryptionKey from_wire(const pb::REncryptionKey& wire);
    pb::REncryptionKey to_wire() const;

    friend bool operator==(const EncryptionKey&, const EncryptionKey&) = default;
};
BOOST_DESCRIBE_STRUCT(EncryptionKey, (), (id, account_id, key, date_time))

}  // namespace domain

// The secrets of these records never print.
template <>
struct commons::fields::FieldRules<domain::UserDetail> : commons::fields::Defaults {
    static Shown shown(const domain::UserDetail& detail, std::string_view field) {
        return field == "detail_data" && !domain::is_plain_detail(detail.detail_type) ? Shown::Masked : Shown::Plain;
    }
};

template <>
struct commons::fields::FieldRules<domain::TokenInfo> : commons::fields::Defaults {
    static constexpr Shown shown(const domain::TokenInfo&, std::string_view field) {
        return field == "access_token" || field == "refresh_token" ? Shown::Masked : Shown::Plain;
    }
};

template <>
struct commons::fields::FieldRules<domain::EncryptionKey> : commons::fields::Defaults {
    static constexpr Shown shown(const domain::EncryptionKey&, std::string_view field) {
        return field == "key" ? Shown::Masked : Shown::Plain;
    }
};
