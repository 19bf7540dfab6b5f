/*
 * Converts object tree finder requests and responses between their wire messages and the domain
 * types. A response is read by the kind of its union: known kinds become typed members, and the
 * rest is kept whole in res::Other, so that it can be written back as it came. Writing visits the
 * variant and picks the matching write overload. Requests are converted field by field, and
 * permission numbers outside the known range are left out.
 */
#include "domain/model/object_tree.h"

#include <utility>

#include "domain/model/lists.h"
#include "domain/model/wire_values.h"

namespace domain {
namespace {

namespace res = finder_response;
using ResponseType = pb::RObjectTreeFinderResponseMsg::ResponseType;
using ResponseKind = ResponseType::Kind;

// Writes the argument's value into the wire union; Unknown leaves it empty.
struct ArgumentToWire {
    // A reference to the caller's union, which has to outlive the visit. It also lets the const
    // call operators write their result.
    pb::RFinderArgument::ArgumentType& out;

    void operator()(std::monostate) const {}
    void operator()(const finder_argument::Long& a) const { out.set_long_argument(a.value); }
    void operator()(const finder_argument::Int& a) const { out.set_int_argument(a.value); }
    void operator()(const finder_argument::String& a) const { out.set_string_argument(a.value); }
};

// Consumes the union. The accessors return pointers that are dereferenced without a check, which
// holds because each case has just established through kind() that its member is set. An empty
// union reaches the default branch and becomes res::Other as well.
ObjectTreeFinderResponse response_from_wire(ResponseType&& wire) {
    switch (wire.kind()) {
        case ResponseKind::NoSuchMethod: return res::NoSuchMethod{.method = std::move(wire.no_such_method()->method)};
        case ResponseKind::DatabaseError:
            return res::DatabaseError{.error = enum_or(wire.database_error()->error, DatabaseErrorCode::Unknown)};
        case ResponseKind::Account:
            return res::Accounts{.accounts = map_list(wire.account()->accounts, &Account::from_wire)};
        case ResponseKind::InputPort:
            return res::InputPorts{.ports = map_list(wire.input_port()->ports, &InputPort::from_wire)};
        case ResponseKind::OutputPort:
            return res::OutputPorts{.ports = map_list(wire.output_port()->ports, &OutputPort::from_wire)};
        case ResponseKind::Service: return res::Services{.services = services_from_wire(wire.service()->services)};
        default: return res::Other{.value = std::move(wire)};
    }
}

// One writer per member; `out` is empty on entry.
void write(const res::NoSuchMethod& m, ResponseType& out) {
    out.set_no_such_method().method = m.method;
}
// An error number without an enumerator was read as DatabaseErrorCode::Unknown, so the number of
// Unknown is written here, not the one received.
void write(const res::DatabaseError& m, ResponseType& out) {
    out.set_database_error().error = enum_to_wire(m.error);
}
void write(const res::Accounts& m, ResponseType& out) {
    out.set_account().accounts = map_list(m.accounts, &Account::to_wire);
}
void write(const res::InputPorts& m, ResponseType& out) {
    out.set_input_port().ports = map_list(m.ports, &InputPort::to_wire);
}
void write(const res::OutputPorts& m, ResponseType& out) {
    out.set_output_port().ports = map_list(m.ports, &OutputPort::to_wire);
}
void write(const res::Services& m, ResponseType& out) {
    out.set_service().services = services_to_wire(m.services);
}
// Replaces the whole union with a copy, including its kind. The rvalue to_wire below avoids that
// copy.
void write(const res::Other& m, ResponseType& out) {
    out = m.value;
}

}  // namespace

// Accepts 0 up to kPermissionCount - 1, which presumes that the enumerators are numbered without
// gaps from 0. A number equal to kPermissionCount already gives std::nullopt.
std::optional<Permission> permission_from_wire(std::int32_t value) noexcept {
    if (value < 0 || static_cast<std::size_t>(value) >= kPermissionCount) return std::nullopt;
    return static_cast<Permission>(value);
}

// Tests the pointers, not the values, so a long argument of 0 becomes Long{0} and an empty string
// stays a String. Only a union with none of the three set gives std::monostate.
FinderArgument finder_argument_from_wire(const pb::RFinderArgument& wire) {
    const auto& arg = wire.argument_type;
    if (const auto* v = arg.long_argument()) return finder_argument::Long{*v};
    if (const auto* v = arg.int_argument()) return finder_argument::Int{*v};
    if (const auto* v = arg.string_argument()) return finder_argument::String{*v};
    return std::monostate{};
}

pb::RFinderArgument finder_argument_to_wire(const FinderArgument& argument) {
    pb::RFinderArgument wire;
    std::visit(ArgumentToWire{wire.argument_type}, argument);
    return wire;
}

ObjectTreeFinderRequest ObjectTreeFinderRequest::from_wire(const pb::RObjectTreeFinderRequestMsg& wire) {
    ObjectTreeFinderRequest request{
        .method = wire.method,
        .account_id = AccountId(wire.account_id),
        .user = user_from_wire(wire.user),
        .permissions = {},
        .arguments = map_list(wire.arguments, &finder_argument_from_wire),
        .location_ids = map_list(wire.location_ids, [](std::int32_t id) { return LocationId(id); }),
    };
    // An upper bound: the loop below can skip numbers but adds none.
    request.permissions.reserve(wire.permissions.size());
    // Unknown permissions vanish without an error, so a request read and written again may list
    // fewer: the numbers 0 and -1 come back as just 0. Order and duplicates of the accepted ones
    // are kept.
    for (const auto number : wire.permissions)
        if (const auto permission = permission_from_wire(number)) request.permissions.push_back(*permission);
    return request;
}

// Leaves the request untouched and builds a new message. Arguments without a value are written as
// empty unions, so they still take up their position in the list.
pb::RObjectTreeFinderRequestMsg ObjectTreeFinderRequest::to_wire() const {
    pb::RObjectTreeFinderRequestMsg wire;
    wire.method = method;
    wire.account_id = account_id.value;
    wire.user = map_optional(user, &User::to_wire);
    wire.permissions = map_list(permissions, [](Permission p) { return enum_to_wire(p); });
    wire.arguments = map_list(arguments, &finder_argument_to_wire);
    wire.location_ids = map_list(location_ids, [](LocationId id) { return id.value; });
    return wire;
}

// Takes the message by value, so a caller done with it can move it in and an unhandled kind
// reaches res::Other without a deep copy.
ObjectTreeFinderResponse ObjectTreeFinderResponse::from_wire(pb::RObjectTreeFinderResponseMsg wire) {
    return response_from_wire(std::move(wire.response_type));
}

pb::RObjectTreeFinderResponseMsg ObjectTreeFinderResponse::to_wire() const& {
    pb::RObjectTreeFinderResponseMsg wire;
    // The generic lambda resolves write for each alternative at compile time, so adding a member
    // to the variant without a writer for it does not build.
    std::visit([&](const auto& member) { write(member, wire.response_type); }, *this);
    return wire;
}

// Only res::Other holds a wire union that can be handed over as it is; its value is left
// moved-from. The other members have to be converted anyway and take the const path.
pb::RObjectTreeFinderResponseMsg ObjectTreeFinderResponse::to_wire() && {
    if (auto* other = std::get_if<res::Other>(this)) {
        pb::RObjectTreeFinderResponseMsg wire;
        wire.response_type = std::move(other->value);
        return wire;
    }
    // Selects the const overload explicitly, so the call does not come back to this function.
    return std::as_const(*this).to_wire();
}

// The union's special members and comparison, generated here once (commons/out_of_line.h).
VORTA_DEFINE_OUT_OF_LINE_UNION(ObjectTreeFinderResponse)

}  // namespace domain
