/*
 * Checks that finder requests and answers convert between the wire structs and the domain types in
 * both directions. Small builders give a wire record and its domain twin, and the tests hand such
 * pairs to test::expect_converts or call from_wire and to_wire directly where the conversion loses
 * something. The lossy cases are permission numbers outside the list, unlisted database error
 * codes and the account logo. Answers without a typed member must land in finder_response::Other
 * and be written back as they came.
 */
#include "domain/model/object_tree.h"

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <boost/describe/enumerators.hpp>
#include <boost/mp11/algorithm.hpp>

#include "domain/model/conversion_test_support.h"
#include "domain/model/midlevel_test_support.h"
#include "domain/model/wire_values.h"

namespace domain {
namespace {

using ResponseKind = pb::RObjectTreeFinderResponseMsg::ResponseType::Kind;

// An account and an input port, each a wire record and the domain record it reads as.
pb::RAccount wire_account() {
    // Keep in step with account(): the typed-answer test compares the two as whole records, so a
    // value changed in one alone fails there.
    pb::RAccount wire;
    wire.account_type = 2;
    wire.name = "Acme";
    wire.domain_names = {"acme.example", "acme.test"};
    wire.configuration = R"({"encryption":{"enabled":true}})";
    // The node id and the id differ, so a conversion that mixes them up cannot pass.
    wire.node_id = 90;
    wire.id = 5;
    wire.uuid = test::kDocumentUuid;
    return wire;
}

// The domain twin of wire_account(): type 2 is Customer here, and the UUID is held parsed instead
// of as text.
Account account() {
    return Account{
        .id = AccountId(5),
        .name = "Acme",
        .account_type = AccountType::Customer,
        .domain_names = {"acme.example", "acme.test"},
        .configuration = R"({"encryption":{"enabled":true}})",
        .node_id = NodeId(90),
        .uuid = test::uuid(test::kDocumentUuid),
    };
}

// port_flags stays unset, which is why input_port() expects std::nullopt and not 0.
pb::RInputPort wire_input_port() {
    pb::RInputPort wire;
    wire.name = "Secure print";
    wire.port_type = 1;
    wire.output_port = test::wire_output_port();
    wire.configuration = "{}";
    wire.node_id = 41;
    wire.id = 42;
    wire.created_date = 1714651400000;
    return wire;
}

InputPort input_port() {
    return InputPort{
        .port_name = "Secure print",
        .port_type = InputPortType::Push,
        .output_port = test::output_port(),
        .configuration = "{}",
        .node_id = NodeId(41),
        .id = InputPortId(42),
        .created_date = UnixDateTime{1714651400000},
        .port_flags = std::nullopt,
    };
}

// Kinds 1 to 3 select a union member; with 0 no branch applies and the union stays empty, the wire
// form of std::monostate.
pb::RFinderArgument wire_argument(int kind) {
    pb::RFinderArgument wire;
    // 2^40 does not fit in 32 bits, so a conversion that narrows the value shows. The one is
    // widened before the shift because shifting a 32-bit int by 40 is undefined.
    if (kind == 1) wire.argument_type.set_long_argument(std::int64_t{1} << 40);
    if (kind == 2) wire.argument_type.set_int_argument(-3);
    if (kind == 3) wire.argument_type.set_string_argument("Floor 2");
    return wire;
}

// Walks the hand-written description in its order and expects the values 0, 1, 2 and so on. If
// DeleteReport (40) were left out of its run, ViewSecurity (41) would meet count 40 and fail.
TEST(Permissions, AreNumberedLikeTheWire) {
    std::size_t count = 0;
    boost::mp11::mp_for_each<boost::describe::describe_enumerators<Permission>>([&](auto d) {
        EXPECT_EQ(static_cast<std::size_t>(d.value), count) << d.name;
        ++count;
    });
    // Catches a name missing at the very end, which the loop cannot see: without
    // SearchAuthProvider the values 0 to 111 still match, but the count stops at 112.
    EXPECT_EQ(count, kPermissionCount);

    // Two names swapped in both the enum and its description would still pass the loop above.
    // These entries tie chosen names to their wire numbers.
    const std::vector<std::pair<int, const char*>> names{
        {0, "ViewAccount"},         {6, "ViewUser"},          {43, "ColorPrint"},           {45, "UsbPrint"},
        {52, "ConfigureTerminals"}, {53, "ViewLicense"},      {55, "EnterCustomerLicense"}, {56, "OcrDocument"},
        {101, "GenerateOtp"},       {102, "GenerateShortId"}, {112, "SearchAuthProvider"},
    };
    for (const auto& [number, name] : names) {
        const auto permission = permission_from_wire(number);
        ASSERT_TRUE(permission.has_value()) << number;
        EXPECT_STREQ(enum_name(*permission), name);
        EXPECT_EQ(enum_to_wire(*permission), number);
    }
    // 113 is the first number past the end. 256 cut to 8 bits would be 0, ViewAccount, so the
    // range has to be checked before the number is narrowed.
    for (const auto number : {-1, 113, 255, 256, std::numeric_limits<std::int32_t>::min()})
        EXPECT_FALSE(permission_from_wire(number).has_value()) << number;
}

TEST(FinderRequestConversion, FieldsMapBothWays) {
    pb::RObjectTreeFinderRequestMsg wire;
    wire.method = "findOutputPortsForUser";
    wire.account_id = 5;
    wire.user = test::wire_user();
    // Both ends of the range and one number from the middle: 27 is ViewOutputPort.
    wire.permissions = {0, 27, 112};
    wire.arguments = {wire_argument(1), wire_argument(2), wire_argument(3), wire_argument(0)};
    // The repeated 4 and the negative id must survive in place: the list is neither filtered nor
    // stripped of duplicates.
    wire.location_ids = {4, -1, 4};

    const ObjectTreeFinderRequest request{
        .method = "findOutputPortsForUser",
        .account_id = AccountId(5),
        .user = test::user(),
        .permissions = {Permission::ViewAccount, Permission::ViewOutputPort, Permission::SearchAuthProvider},
        .arguments = {finder_argument::Long{std::int64_t{1} << 40}, finder_argument::Int{-3},
                      finder_argument::String{"Floor 2"}, std::monostate{}},
        .location_ids = {LocationId(4), LocationId(-1), LocationId(4)},
    };
    test::expect_converts(wire, request);

    // Nothing but the names: no user and empty lists stay so.
    pb::RObjectTreeFinderRequestMsg bare;
    bare.method = "findAccounts";
    // Both sides keep their defaults apart from the method, so this also ties the default
    // AccountId to the wire's default account_id.
    ObjectTreeFinderRequest named;
    named.method = "findAccounts";
    test::expect_converts(bare, named);
}

// The dropped numbers cannot be written back, so the two directions are checked apart. Of five
// numbers 113 and -1 go, and the other three keep their order.
TEST(FinderRequestConversion, PermissionsOutsideTheListAreDropped) {
    pb::RObjectTreeFinderRequestMsg wire;
    wire.permissions = {6, 113, 45, -1, 53};
    const auto request = ObjectTreeFinderRequest::from_wire(wire);
    EXPECT_EQ(request.permissions,
              (std::vector<Permission>{Permission::ViewUser, Permission::UsbPrint, Permission::ViewLicense}));
    EXPECT_EQ(request.to_wire().permissions, (std::vector<std::int32_t>{6, 45, 53}));
}

// Each typed answer, paired with the wire member it is read from and written as.
TEST(FinderResponseConversion, TypedAnswersMapBothWays) {
    struct Case {
        pb::RObjectTreeFinderResponseMsg wire;
        ObjectTreeFinderResponse response;
    };
    // The size must equal the number of cases filled in below. A spare entry would pair an empty
    // union, which reads as Other, with a default response, which is NoSuchMethod, and fail.
    std::vector<Case> cases(9);
    cases[0].wire.response_type.set_no_such_method().method = "findPrinters";
    cases[0].response = finder_response::NoSuchMethod{"findPrinters"};
    // The member is selected but its name is empty. That is still a NoSuchMethod answer, unlike a
    // union with no member selected.
    cases[1].wire.response_type.set_no_such_method();
    cases[1].response = finder_response::NoSuchMethod{};
    cases[2].wire.response_type.set_database_error().error = 3;
    cases[2].response = finder_response::DatabaseError{DatabaseErrorCode::NoNode};
    cases[3].wire.response_type.set_account().accounts = {wire_account(), Account{}.to_wire()};
    cases[3].response = finder_response::Accounts{{account(), Account{}}};
    cases[4].wire.response_type.set_account();
    cases[4].response = finder_response::Accounts{};
    cases[5].wire.response_type.set_input_port().ports = {wire_input_port()};
    cases[5].response = finder_response::InputPorts{{input_port()}};
    cases[6].wire.response_type.set_output_port().ports = {test::wire_output_port(), OutputPort{}.to_wire()};
    cases[6].response = finder_response::OutputPorts{{test::output_port(), OutputPort{}}};
    cases[7].wire.response_type.set_service().services = {test::wire_service()};
    cases[7].response = finder_response::Services{{test::service()}};
    // Code 0 equals the field's default, yet the answer must still be written as a database error
    // and not as an empty union.
    cases[8].wire.response_type.set_database_error().error = 0;
    cases[8].response = finder_response::DatabaseError{DatabaseErrorCode::Ok};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.wire.response_type.kind()));
        test::expect_converts(c.wire, c.response);
        // The temporary copy selects the && overload of to_wire, which may move from it;
        // c.response itself stays whole.
        EXPECT_TRUE(ObjectTreeFinderResponse(c.response).to_wire() == c.wire) << "written when dropped";
    }
}

// 5 is the first number after NoData (4). 256 is Unknown's own number and so the one code of the
// four that comes back as received.
TEST(FinderResponseConversion, DatabaseErrorsOutsideTheListAreWrittenAs256) {
    for (const auto code : {9, 5, -1, 256}) {
        SCOPED_TRACE(code);
        pb::RObjectTreeFinderResponseMsg wire;
        wire.response_type.set_database_error().error = code;
        const auto response = ObjectTreeFinderResponse::from_wire(wire);
        EXPECT_TRUE(response == ObjectTreeFinderResponse(finder_response::DatabaseError{DatabaseErrorCode::Unknown}));
        EXPECT_EQ(response.to_wire().response_type.database_error()->error, 256);
    }
}

TEST(FinderResponseConversion, TheAccountLogoIsNotKept) {
    pb::RObjectTreeFinderResponseMsg wire;
    auto& accounts = wire.response_type.set_account();
    accounts.accounts = {wire_account()};
    accounts.logo = wire::Bytes{0x89, 0x50, 0x4e, 0x47};
    // from_wire takes its argument by value and wire is passed as an lvalue, so it is copied. The
    // reference accounts still shows the original for the comparison at the end.
    const auto back = ObjectTreeFinderResponse::from_wire(wire).to_wire();
    // Fatal on a mismatch, because the next checks dereference account().
    ASSERT_EQ(back.response_type.kind(), ResponseKind::Account);
    EXPECT_FALSE(back.response_type.account()->logo.has_value());
    EXPECT_TRUE(back.response_type.account()->accounts == accounts.accounts);
}

// Every other answer, and no answer at all, comes back as the very bytes received.
TEST(FinderResponseConversion, OtherAnswersTravelUnchanged) {
    // Sized once and not grown afterwards, so the references taken into its elements below stay
    // valid.
    std::vector<pb::RObjectTreeFinderResponseMsg> answers(9);
    auto& node = answers[0].response_type.set_object_node().nodes.emplace_back();
    node.id = 3;
    node.object_type = 4;
    answers[1].response_type.set_auth_provider().providers.emplace_back().name = "Directory";
    answers[2].response_type.set_storage().storages.emplace_back().name = "Local files";
    auto& server = answers[3].response_type.set_server().servers.emplace_back();
    server.name = "primary";
    server.uuid = "not a uuid";                                          // kept as it stands, not read as the nil UUID
    answers[4].response_type.set_key_store().key_store = wire::Bytes{};  // present and empty; trust store absent
    auto& raw = answers[5].response_type.set_raw_key_store();
    raw.password = "changeit";
    // The empty entry counts: dropping it would change the length of the list.
    raw.key_stores = {wire::Bytes{1, 2, 3}, wire::Bytes{}};
    answers[6].response_type.set_user_roles_and_embedded_terminal_configuration().terminal_output_port =
        test::wire_output_port();
    auto& invalid = answers[7].response_type.set_invalid_argument_response();
    invalid.method = "findPrinters";
    invalid.arguments = {"", "Floor 2"};
    // answers[8] holds no answer.
    for (const auto& answer : answers) {
        SCOPED_TRACE(static_cast<int>(answer.response_type.kind()));
        // Coming back unchanged is not enough, since a typed answer can do that too; the check
        // after it makes sure the union was kept in Other.
        const auto read = test::expect_written_back_unchanged<ObjectTreeFinderResponse>(answer);
        EXPECT_TRUE(std::holds_alternative<finder_response::Other>(read));
    }
}

}  // namespace
}  // namespace domain
