/*
 * Converts mid-level responses between the wire union and the domain variant. Reading switches on
 * the wire kind and builds the matching member; kinds without a case move into Other as a whole.
 * Writing visits the variant and lets overload resolution pick the `write` function for the member
 * held. A newly typed kind needs a member in the header, a case in the switch and a `write`
 * overload here, and the two functions must agree on the kind, or an answer would come back as
 * something else.
 */
#include "domain/model/midlevel_response.h"

#include <utility>

#include "domain/model/lists.h"

namespace domain {
namespace {

namespace res = midlevel_response;
using WireType = pb::RMidLevelResponse::ResponseType;
using Kind = WireType::Kind;

// Each case uses only the accessor of the kind just matched, so the pointer it dereferences
// belongs to the active member. The returned structs turn into MidLevelResponse through the
// constructors inherited from the variant.
MidLevelResponse response_from_wire(WireType&& wire) {
    switch (wire.kind()) {
        case Kind::BoolResult: return res::Boolean{.result = wire.bool_result()->result};
        case Kind::Account: return res::Accounts{.accounts = map_list(wire.account()->accounts, &Account::from_wire)};
        case Kind::EncryptionKey:
            return res::EncryptionKeys{.keys = map_list(wire.encryption_key()->keys, &EncryptionKey::from_wire)};
        case Kind::User: return res::Users{.users = map_list(wire.user()->users, &User::from_wire)};
        case Kind::AuthProvider:
            return res::AuthProviders{.providers = map_list(wire.auth_provider()->providers, &AuthProvider::from_wire)};
        case Kind::Document:
            return res::Documents{.documents = map_list(wire.document()->documents, &Document::from_wire)};
        case Kind::TagGroup: return res::TagGroups{.groups = map_list(wire.tag_group()->groups, &TagGroup::from_wire)};
        case Kind::Service: return res::Services{.services = services_from_wire(wire.service()->services)};
        case Kind::TemplateConfig:
            return res::TemplateConfigs{.configs =
                                            map_list(wire.template_config()->configs, &TemplateConfig::from_wire)};
        // Takes the whole trigger message, unlike the list helpers around it, while its
        // counterpart triggers_to_wire() returns just the list.
        case Kind::Trigger: return res::Triggers{.triggers = triggers_from_wire(*wire.trigger())};
        case Kind::Storage: return res::Storages{.storages = map_list(wire.storage()->storages, &Storage::from_wire)};
        case Kind::Id: return res::Ids{.ids = wire.id()->ids};
        case Kind::OutputPort:
            return res::OutputPorts{.ports = map_list(wire.output_port()->ports, &OutputPort::from_wire)};
        case Kind::Location:
            return res::Locations{.locations = map_list(wire.location()->locations, &Location::from_wire)};
        case Kind::UserProfile:
            return res::UserProfiles{.user_profiles =
                                         map_list(wire.user_profile()->user_profiles, &UserProfile::from_wire)};
        case Kind::MessagingConfig:
            return res::MessagingConfigs{.configs =
                                             map_list(wire.messaging_config()->configs, &MessagingConfig::from_wire)};
        // Also the path of an empty union. The union is moved untouched, so its kind and payload
        // can be written back later. A kind without a case ends up here silently, not as a compile
        // error.
        default: return res::Other{.value = std::move(wire)};
    }
}

// One writer per typed member; `out` is empty on entry.
void write(std::monostate, WireType&) {}
// In this and the following writers the setter selects the kind and gives access to its payload.
void write(const res::Boolean& m, WireType& out) {
    out.set_bool_result().result = m.result;
}
// The kind is selected even if the list is empty, so "no accounts" is still written as an account
// answer and stays distinct from an empty union.
void write(const res::Accounts& m, WireType& out) {
    out.set_account().accounts = map_list(m.accounts, &Account::to_wire);
}
void write(const res::EncryptionKeys& m, WireType& out) {
    out.set_encryption_key().keys = map_list(m.keys, &EncryptionKey::to_wire);
}
void write(const res::Users& m, WireType& out) {
    out.set_user().users = map_list(m.users, &User::to_wire);
}
void write(const res::AuthProviders& m, WireType& out) {
    out.set_auth_provider().providers = map_list(m.providers, &AuthProvider::to_wire);
}
void write(const res::Documents& m, WireType& out) {
    out.set_document().documents = map_list(m.documents, &Document::to_wire);
}
void write(const res::TagGroups& m, WireType& out) {
    out.set_tag_group().groups = map_list(m.groups, &TagGroup::to_wire);
}
void write(const res::Services& m, WireType& out) {
    out.set_service().services = services_to_wire(m.services);
}
void write(const res::TemplateConfigs& m, WireType& out) {
    out.set_template_config().configs = map_list(m.configs, &TemplateConfig::to_wire);
}
void write(const res::Triggers& m, WireType& out) {
    out.set_trigger().triggers = triggers_to_wire(m.triggers);
}
void write(const res::Storages& m, WireType& out) {
    out.set_storage().storages = map_list(m.storages, &Storage::to_wire);
}
void write(const res::Ids& m, WireType& out) {
    out.set_id().ids = m.ids;
}
void write(const res::OutputPorts& m, WireType& out) {
    out.set_output_port().ports = map_list(m.ports, &OutputPort::to_wire);
}
void write(const res::Locations& m, WireType& out) {
    out.set_location().locations = map_list(m.locations, &Location::to_wire);
}
// Replaces the whole union, kind included. The member is const here, so this is a copy; to_wire()
// && avoids it.
void write(const res::Other& m, WireType& out) {
    out = m.value;
}
void write(const res::UserProfiles& m, WireType& out) {
    out.set_user_profile().user_profiles = map_list(m.user_profiles, &UserProfile::to_wire);
}
void write(const res::MessagingConfigs& m, WireType& out) {
    out.set_messaging_config().configs = map_list(m.configs, &MessagingConfig::to_wire);
}

}  // namespace

MidLevelResponse MidLevelResponse::from_wire(pb::RMidLevelResponse wire) {
    return response_from_wire(std::move(wire.response_type));
}

// The variant member held decides which `write` overload runs. A member type without an overload
// would fail to compile.
pb::RMidLevelResponse MidLevelResponse::to_wire() const& {
    pb::RMidLevelResponse wire;
    std::visit([&](const auto& member) { write(member, wire.response_type); }, *this);
    return wire;
}

// Only Other gains from an expiring response, since its union can be moved out; afterwards this
// object still holds Other, with a moved-from value.
pb::RMidLevelResponse MidLevelResponse::to_wire() && {
    if (auto* other = std::get_if<midlevel_response::Other>(this)) {
        pb::RMidLevelResponse wire;
        wire.response_type = std::move(other->value);
        return wire;
    }
    // Goes to the const overload, which converts the typed members from const references, so there
    // is no recursion into this function.
    return std::as_const(*this).to_wire();
}

// The union's special members and comparison, generated here once (commons/out_of_line.h).
VORTA_DEFINE_OUT_OF_LINE_UNION(MidLevelResponse)

}  // namespace domain
