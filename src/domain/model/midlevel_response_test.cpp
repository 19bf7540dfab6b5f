/*
 * Checks the conversion between the wire message pb::RMidLevelResponse and the domain variant
 * MidLevelResponse in both directions. Typed kinds stand as wire and domain pairs in one table,
 * which a single test runs through expect_converts and then through to_wire on a temporary. The
 * other tests cover what the table does not show: lists without elements, the default value, kinds
 * held as res::Other, and an account field that is dropped on purpose. Records are compared whole,
 * so a sample's wire and domain functions have to change together.
 */
#include "domain/model/midlevel_response.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "commons/testing/records.h"
#include "domain/model/conversion_test_support.h"
#include "domain/model/midlevel_test_support.h"

namespace domain {
namespace {

namespace res = midlevel_response;
using WireType = pb::RMidLevelResponse::ResponseType;
using namespace test;  // the sample records

// The node id 9000000000 does not fit in 32 bits, so a conversion that narrowed it would fail the
// comparison with account(). The configuration is JSON text that both sides hold as a plain
// string.
pb::RAccount wire_account() {
    pb::RAccount wire;
    wire.account_type = 2;
    wire.name = "Acme";
    wire.domain_names = {"acme.example"};
    wire.configuration = "{}";
    wire.node_id = 9000000000;
    wire.id = 42;
    wire.uuid = kDocumentUuid;
    return wire;
}

// What wire_account() must read as: wire number 2 becomes AccountType::Customer, and the UUID text
// becomes a parsed value that has to print as the same text again.
Account account() {
    return Account{
        .id = AccountId(42),
        .name = "Acme",
        .account_type = AccountType::Customer,
        .domain_names = {"acme.example"},
        .configuration = "{}",
        .node_id = NodeId(9000000000),
        .uuid = uuid(kDocumentUuid),
    };
}

// Has no domain twin function: the matching EncryptionKey is spelled out in typed_cases(), so a
// changed value must be changed there as well. The key stays the same text on both sides.
pb::REncryptionKey wire_key() {
    pb::REncryptionKey wire;
    wire.id = 2;
    wire.account_id = 42;
    wire.key = "c2VjcmV0";
    wire.date_time = 1714651400000;
    return wire;
}

// No tag type is set here, yet tag_group() expects TagType::Department, so the pair also fixes how
// a tag without an explicit type is read.
pb::RTagGroup wire_tag_group() {
    pb::RTagGroup wire;
    wire.id = 1;
    wire.group_name = "Departments";
    wire.tags.resize(1);
    wire.tags[0].tag_name = "Sales";
    wire.tags[0].id = 20;
    wire.tags[0].group_id = 1;
    return wire;
}

TagGroup tag_group() {
    return TagGroup{.name = "Departments",
                    .tags = {{.name = "Sales", .tag_type = TagType::Department, .group_id = 1, .id = 20}},
                    .id = 1};
}

// A wire response whose union `fill` sets.
constexpr auto wire_response = commons::testing::filler<&pb::RMidLevelResponse::response_type>;

// The same response in both forms. The label goes into SCOPED_TRACE, so a failure inside the
// shared loop names the kind it belongs to.
struct TypedCase {
    const char* label;
    pb::RMidLevelResponse wire;
    MidLevelResponse domain;
};

// A new typed kind needs a row here to be covered by TypedKindsMapBothWays. The rows with two
// equal elements show that a list keeps its length and its duplicates.
std::vector<TypedCase> typed_cases() {
    std::vector<TypedCase> cases;
    // Taking the domain side as MidLevelResponse lets each row pass a bare res:: member, which
    // converts to the variant at the call.
    const auto add = [&](const char* label, pb::RMidLevelResponse wire, MidLevelResponse domain) {
        cases.push_back({label, std::move(wire), std::move(domain)});
    };
    add("Boolean true", wire_response([](WireType& u) { u.set_bool_result().result = true; }),
        res::Boolean{.result = true});
    // Selecting the member without assigning its result must still read as Boolean false. That
    // keeps an answer of false distinct from a union in which nothing is set.
    add("Boolean false", wire_response([](WireType& u) { u.set_bool_result(); }), res::Boolean{.result = false});
    add("Accounts", wire_response([](WireType& u) {
            u.set_account().accounts = {wire_account(), wire_account()};
        }),
        res::Accounts{.accounts = {account(), account()}});
    add("EncryptionKeys", wire_response([](WireType& u) { u.set_encryption_key().keys = {wire_key()}; }),
        res::EncryptionKeys{.keys = {EncryptionKey{.id = KeyId(2),
                                                   .account_id = AccountId(42),
                                                   .key = "c2VjcmV0",
                                                   .date_time = UnixDateTime{1714651400000}}}});
    add("Users", wire_response([](WireType& u) { u.set_user().users = {wire_user()}; }), res::Users{.users = {user()}});
    add("AuthProviders", wire_response([](WireType& u) { u.set_auth_provider().providers = {wire_provider()}; }),
        res::AuthProviders{.providers = {provider()}});
    add("Documents", wire_response([](WireType& u) { u.set_document().documents = {wire_document()}; }),
        res::Documents{.documents = {document()}});
    add("TagGroups", wire_response([](WireType& u) { u.set_tag_group().groups = {wire_tag_group()}; }),
        res::TagGroups{.groups = {tag_group()}});
    add("Services", wire_response([](WireType& u) { u.set_service().services = {wire_service()}; }),
        res::Services{.services = {service()}});
    add("TemplateConfigs", wire_response([](WireType& u) { u.set_template_config().configs = {wire_template()}; }),
        res::TemplateConfigs{.configs = {template_config()}});
    add("Triggers", wire_response([](WireType& u) {
            u.set_trigger().triggers = {wire_trigger(), wire_trigger()};
        }),
        res::Triggers{.triggers = {trigger(), trigger()}});
    add("Storages", wire_response([](WireType& u) { u.set_storage().storages = {wire_storage()}; }),
        res::Storages{.storages = {storage()}});
    // A negative number, a zero and a repeated 3 must all survive in this order: the ids are a
    // list, not a set, and are not filtered.
    add("Ids", wire_response([](WireType& u) { u.set_id().ids = {3, -1, 0, 3}; }), res::Ids{.ids = {3, -1, 0, 3}});
    add("OutputPorts", wire_response([](WireType& u) { u.set_output_port().ports = {wire_output_port()}; }),
        res::OutputPorts{.ports = {output_port()}});
    add("Locations", wire_response([](WireType& u) { u.set_location().locations = {wire_location()}; }),
        res::Locations{.locations = {location()}});
    add("UserProfiles", wire_response([](WireType& u) { u.set_user_profile().user_profiles = {wire_profile()}; }),
        res::UserProfiles{.user_profiles = {profile()}});
    add("MessagingConfigs", wire_response([](WireType& u) { u.set_messaging_config().configs = {wire_messaging()}; }),
        res::MessagingConfigs{.configs = {messaging()}});
    return cases;
}

TEST(MidLevelResponseConversion, TypedKindsMapBothWays) {
    for (const auto& c : typed_cases()) {
        SCOPED_TRACE(c.label);
        expect_converts(c.wire, c.domain);
        // The row is const, so its domain value is copied first. The copy is a temporary, which
        // lets an overload of to_wire for expiring objects run without emptying the row.
        EXPECT_TRUE(MidLevelResponse(c.domain).to_wire() == c.wire) << "moved";
    }
}

// An empty list is still its member: the union's field is written, with no elements.
TEST(MidLevelResponseConversion, EmptyListsKeepTheirMember) {
    // Expected bytes are literals, not the output of the encoder, so a reader and a writer that
    // were wrong in the same way could not cancel each other out.
    const struct {
        const char* hex;
        MidLevelResponse domain;
    } cases[] = {
        {"2a00", res::Users{}},       {"6a00", res::Documents{}},          {"4200", res::Ids{}},
        {"ba0100", res::Locations{}}, {"9a0100", res::MessagingConfigs{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        const auto read = MidLevelResponse::from_wire(from_hex<pb::RMidLevelResponse>(c.hex));
        EXPECT_TRUE(read == c.domain);
        // The comparison is on text, so the literals above have to match the digits, letter case
        // and spacing that hex() produces.
        EXPECT_EQ(hex(wire::encode_to_vector(c.domain.to_wire())), c.hex);
    }
}

// The default value holds std::monostate and encodes to no bytes. The way back differs: an empty
// union is read as res::Other, as the next test shows, so a default response does not return as
// std::monostate.
TEST(MidLevelResponseConversion, UnknownIsWrittenAsAnEmptyUnion) {
    const MidLevelResponse unknown{};
    EXPECT_TRUE(std::holds_alternative<std::monostate>(unknown));
    EXPECT_TRUE(wire::encode_to_vector(unknown.to_wire()).empty());
}

// Kinds the service does not type, the server's error report among them, and an empty union come back as
// the very bytes received.
TEST(MidLevelResponseConversion, OtherKindsAreWrittenBackUnchanged) {
    const struct {
        const char* label;
        pb::RMidLevelResponse wire;
    } cases[] = {
        {"Error (1) with a condition", wire_response([](WireType& u) {
             // The error's condition is optional: emplace() creates it and returns a reference for
             // the code, and only then may the arrow on the next line reach it for the message.
             auto& error = u.set_error();
             error.error = "Account not found";
             error.condition.emplace().code = 404;
             error.condition->message = "no such domain";
         })},
        {"UserOnAccount (6)", wire_response([](WireType& u) {
             // The user and account inside this kind are wire records that would convert on their
             // own. Here they must stay unconverted within the preserved union.
             auto& on = u.set_user_on_account().user_on_account.emplace();
             on.provider_id = 3;
             on.user = wire_user();
             on.account = wire_account();
         })},
        {"String (14)", wire_response([](WireType& u) {
             u.set_string().values = {"a", "", "b"};
         })},
        {"InputPort (18), empty", wire_response([](WireType& u) { u.set_input_port(); })},
        {"an empty union", pb::RMidLevelResponse{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto read = expect_written_back_unchanged<MidLevelResponse>(c.wire);
        const auto* other = std::get_if<res::Other>(&read);
        // A fatal check, because the next line dereferences the pointer. If it fails, the test
        // ends and the rows after it do not run.
        ASSERT_NE(other, nullptr);
        EXPECT_EQ(other->value.kind(), c.wire.response_type.kind());
    }
}

// The counterpart to the kinds that return unchanged: a typed kind is rebuilt from its domain
// record, so a wire field which that record does not hold is gone after a read and a write. The
// logo is such a field, and the test fixes its loss as expected behaviour.
TEST(MidLevelResponseConversion, AnAccountAnswerLosesItsLogo) {
    const auto wire = wire_response([](WireType& u) {
        auto& answer = u.set_account();
        answer.accounts = {wire_account()};
        answer.logo = wire::Bytes{0x89, 'P', 'N', 'G'};
    });
    const auto read = MidLevelResponse::from_wire(through_bytes(wire));
    EXPECT_TRUE(read == MidLevelResponse(res::Accounts{.accounts = {account()}}));
    const pb::RMidLevelResponse written = through_bytes(read.to_wire());
    // The member must be set before its logo can be looked at, so this check stops the test before
    // a null dereference.
    ASSERT_NE(written.response_type.account(), nullptr);
    EXPECT_FALSE(written.response_type.account()->logo.has_value());
}

}  // namespace
}  // namespace domain
