/*
 * Checks how accounts, users and encryption keys convert between their wire messages and the
 * domain records. Paired builders give the same sample twice, once as a wire message and once as a
 * domain value, and expect_converts takes such a pair. Where reading and writing are not mirror
 * images, as with unlisted type numbers or reformatted UUIDs, a test changes one field of the
 * sample and compares what is read with what is written back. The builders return fresh values, so
 * a test may alter its own; a change to one builder needs the same change in its partner.
 */
#include "domain/model/accounts.h"

#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "domain/model/conversion_test_support.h"

namespace domain {
namespace {

using test::expect_converts;
using test::through_bytes;

// Lower case with hyphens is the form in which a parsed UUID is written, and the UUID cases below
// compare their output with this text.
constexpr const char* kAccountId = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";

// Has to match account() field by field. The name acme.example stands first and last, so a
// conversion that sorted the names or removed duplicates would give another list. The creation
// date stays unset because a later test compares a written account with this value.
pb::RAccount wire_account() {
    pb::RAccount account;
    account.account_type = 2;
    account.name = "Acme";
    account.domain_names = {"acme.example", "acme.test", "acme.example"};
    account.configuration = R"({"encryption":{"storageEncryption":true}})";
    // Larger than 4294967295, so a node id narrowed to 32 bits on the way would come out as
    // another number.
    account.node_id = 9000000000;
    account.id = 42;
    account.uuid = kAccountId;
    return account;
}

Account account() {
    return Account{
        .id = AccountId(42),
        .name = "Acme",
        .account_type = AccountType::Customer,
        .domain_names = {"acme.example", "acme.test", "acme.example"},
        .configuration = R"({"encryption":{"storageEncryption":true}})",
        .node_id = NodeId(9000000000),
        .uuid = commons::Uuid::parse(kAccountId),
    };
}

// Takes the type as the raw wire number. user() names the same types by enumerator: 0 is FullName,
// 1 is Email and 4 is CardId.
pb::RUserDetail wire_detail(std::int32_t type, const char* data) {
    pb::RUserDetail detail;
    detail.detail_type = type;
    detail.detail_data = data;
    return detail;
}

// The dn is built from the name: "print" gives "cn=print,dc=acme". group() has to build it the
// same way and use the same provider id 3, or wire_user() and user() would no longer agree.
pb::RGroup wire_group(const char* name, std::int32_t priority, std::int32_t id) {
    pb::RGroup group;
    group.name = name;
    group.priority = priority;
    group.dn = std::string("cn=") + name + ",dc=acme";
    group.provider_id = 3;
    group.id = id;
    return group;
}

// Designated initialisers must follow the declaration order of the struct, so the fields cannot
// simply be put in the order used by wire_group().
Group group(const char* name, std::int32_t priority, std::int32_t id) {
    return Group{
        .name = name,
        .dn = std::string("cn=") + name + ",dc=acme",
        .priority = priority,
        .provider_id = ProviderId(3),
        .id = GroupId(id),
    };
}

// The e-mail detail appears twice and the group of priority 5 comes before that of priority 1, so
// merging equal details or sorting the groups by priority would break the match with user().
pb::RUser wire_user() {
    pb::RUser user;
    user.name = "anna";
    user.details = {wire_detail(0, "Anna Berg"), wire_detail(1, "anna@acme.example"), wire_detail(4, "0042"),
                    wire_detail(1, "anna@acme.example")};
    user.active = true;
    user.groups = {wire_group("print", 5, 11), wire_group("staff", 1, 12)};
    user.account_id = 42;
    user.provider_id = 3;
    user.id = 7;
    user.created_date = 1714651400000;
    return user;
}

// The token is empty because reading a user yields none; TokensNeverTravel fills it in to show
// that writing leaves it out.
User user() {
    return User{
        .id = UserId(7),
        .account_id = AccountId(42),
        .provider_id = ProviderId(3),
        .user_name = "anna",
        .details = {{UserDetailType::FullName, "Anna Berg"},
                    {UserDetailType::Email, "anna@acme.example"},
                    {UserDetailType::CardId, "0042"},
                    {UserDetailType::Email, "anna@acme.example"}},
        .active = true,
        .groups = {group("print", 5, 11), group("staff", 1, 12)},
        .created_date = UnixDateTime{1714651400000},
        .token = std::nullopt,
    };
}

TEST(AccountConversion, FieldsMapBothWays) {
    {
        SCOPED_TRACE("domain names in order with their duplicates");
        expect_converts(wire_account(), account());
    }
    {
        SCOPED_TRACE("without UUID or domain names");
        // Both sides lose the same two fields: an absent UUID on the wire pairs with an empty
        // optional in the record.
        pb::RAccount wire = wire_account();
        wire.uuid.reset();
        wire.domain_names.clear();
        Account without = account();
        without.uuid.reset();
        without.domain_names.clear();
        expect_converts(wire, without);
    }
}

TEST(AccountConversion, TypesUuidsAndTheCreationDate) {
    struct TypeCase {
        std::int32_t wire;
        AccountType read;
        std::int32_t written;
    };
    // The written number has its own column because reading can lose the received one: 4 and -1
    // both become Unknown, which is written as 256. Only 256 itself reads as Unknown and still
    // comes back the same.
    const TypeCase types[] = {
        {0, AccountType::Root, 0},       {3, AccountType::Container, 3},   {4, AccountType::Unknown, 256},
        {-1, AccountType::Unknown, 256}, {256, AccountType::Unknown, 256},
    };
    for (const auto& c : types) {
        SCOPED_TRACE(c.wire);
        pb::RAccount wire = wire_account();
        wire.account_type = c.wire;
        const Account read = Account::from_wire(through_bytes(wire));
        EXPECT_EQ(read.account_type, c.read);
        EXPECT_EQ(read.to_wire().account_type, c.written);
    }

    struct UuidCase {
        std::optional<std::string> wire;
        std::optional<std::string> written;
    };
    // Upper case and the urn:uuid: prefix are accepted but not kept, since the output is made from
    // the parsed value. Text that does not parse leaves the account without a UUID, so the field
    // is absent when written.
    const UuidCase uuids[] = {
        {"3F2504E0-4F89-11D3-9A0C-0305E82C3301", kAccountId},
        {"urn:uuid:3f2504e0-4f89-11d3-9a0c-0305e82c3301", kAccountId},
        {"not-a-uuid", std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : uuids) {
        SCOPED_TRACE(c.wire.value_or("(absent)"));
        pb::RAccount wire = wire_account();
        wire.uuid = c.wire;
        EXPECT_EQ(Account::from_wire(through_bytes(wire)).to_wire().uuid, c.written);
    }

    // The creation date is not kept: an account written back goes without it.
    pb::RAccount dated = wire_account();
    // The date is an optional, so the value has to be created before its fields can be set.
    dated.creation_date.emplace();
    dated.creation_date->instant = 1714651400000;
    dated.creation_date->zone_offset_in_secs = 7200;
    const pb::RAccount written = Account::from_wire(through_bytes(dated)).to_wire();
    EXPECT_FALSE(written.creation_date.has_value());
    EXPECT_TRUE(written == wire_account());
}

TEST(UserConversion, FieldsMapBothWays) {
    {
        SCOPED_TRACE("details and groups in order with their duplicates");
        expect_converts(wire_user(), user());
    }
    {
        SCOPED_TRACE("no details and no groups");
        pb::RUser wire = wire_user();
        wire.details.clear();
        wire.groups.clear();
        User bare = user();
        bare.details.clear();
        bare.groups.clear();
        expect_converts(wire, bare);
    }
}

TEST(UserConversion, DetailTypesOutsideTheListAreWrittenAs256) {
    struct Case {
        std::int32_t wire;
        UserDetailType read;
        std::int32_t written;
    };
    // 3, 9 and 13 have enumerators and keep their numbers; the other values share Unknown and are
    // written as 256.
    const Case cases[] = {
        {3, UserDetailType::Password, 3},        {9, UserDetailType::MyInputPortId, 9},
        {13, UserDetailType::PlainPassword, 13}, {14, UserDetailType::Unknown, 256},  // the wire's ExternalId
        {15, UserDetailType::Unknown, 256},                                           // the wire's ExternalToken
        {256, UserDetailType::Unknown, 256},     {-1, UserDetailType::Unknown, 256},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wire);
        pb::RUser wire = wire_user();
        // Index 2 is the detail holding "0042". Only its type changes, so the checks also show
        // that an unlisted type costs the detail neither its data nor its place in the list.
        wire.details[2].detail_type = c.wire;
        const User read = User::from_wire(through_bytes(wire));
        EXPECT_EQ(read.details[2].detail_type, c.read);
        EXPECT_EQ(read.details[2].detail_data, "0042");
        const pb::RUser written = read.to_wire();
        EXPECT_EQ(written.details[2].detail_type, c.written);
        EXPECT_EQ(written.details[2].detail_data, "0042");
    }
}

// The tokens the service holds for a signed-in user stay with the service.
TEST(UserConversion, TokensNeverTravel) {
    User signed_in = user();
    signed_in.token = TokenInfo{.access_token = "eyJ.access", .expires_in = 3600, .refresh_token = "eyJ.refresh"};
    const pb::RUser written = signed_in.to_wire();
    EXPECT_TRUE(written == wire_user());
    const std::vector<std::uint8_t> bytes = wire::encode_to_vector(written);
    // Both token texts begin with "eyJ" and no text in the sample user contains it, so one search
    // of the encoded bytes covers both tokens, whichever field they might have landed in.
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()).find("eyJ"), std::string::npos);
    EXPECT_FALSE(User::from_wire(through_bytes(written)).token.has_value());

    EXPECT_FALSE(user_from_wire(std::nullopt).has_value());
    const std::optional<User> present = user_from_wire(wire_user());
    // ASSERT ends the test here if there is no user, as the next line dereferences the optional.
    ASSERT_TRUE(present.has_value());
    EXPECT_TRUE(*present == user());
}

// The two ids differ, 5 and 42, so a conversion that swapped them would not match.
TEST(EncryptionKeyConversion, FieldsMapBothWays) {
    pb::REncryptionKey wire;
    wire.id = 5;
    wire.account_id = 42;
    wire.key = "k3y-material";
    wire.date_time = 1714651400000;
    expect_converts(wire, EncryptionKey{
                              .id = KeyId(5),
                              .account_id = AccountId(42),
                              .key = "k3y-material",
                              .date_time = UnixDateTime{1714651400000},
                          });
}

}  // namespace
}  // namespace domain
