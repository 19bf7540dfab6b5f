#include "domain/model/debug_text.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <boost/describe/enum_to_string.hpp>
#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>

#include "commons/uuid.h"
#include "domain/json/debug_text.h"
#include "domain/json/user_profile_config.h"
#include "domain/model/accounts.h"
#include "domain/model/audit.h"
#include "domain/model/credentials.h"
#include "domain/model/document.h"
#include "domain/model/entities.h"
#include "domain/model/event_context.h"
#include "domain/model/ids.h"
#include "domain/model/intents.h"
#include "domain/model/midlevel_request.h"
#include "domain/model/midlevel_response.h"
#include "domain/model/object_tree.h"
#include "domain/model/ports.h"
#include "domain/model/print_options.h"
#include "domain/model/remote_message.h"
#include "domain/model/remoting.h"
#include "domain/model/remoting_info.h"
#include "domain/model/results.h"
#include "domain/model/services.h"
#include "domain/model/time.h"
#include "domain/model/triggers.h"
#include "domain/model/work.h"

namespace domain {
namespace {

using wire::debug::Formatter;

// ---- Names ------------------------------------------------------------------------------------------

// The name of a type as the compiler spells it ("domain::Account"), and without its namespaces.
template <class T>
constexpr std::string_view qualified_type_name() {
    std::string_view name = __PRETTY_FUNCTION__;  // "... [with T = domain::Account; ...]" or "[T = domain::Account]"
    const auto start = name.find("T = ") + 4;
    return name.substr(start, name.find_first_of(";]", start) - start);
}

template <class T>
constexpr std::string_view type_name() {
    constexpr std::string_view name = qualified_type_name<T>();
    const auto colon = name.rfind("::");
    return colon == std::string_view::npos ? name : name.substr(colon + 2);
}

// ---- Kinds of values --------------------------------------------------------------------------------

using json::debug_detail::is_optional;
using json::debug_detail::is_vector;

template <class T>
inline constexpr bool is_map = false;
template <class K, class V, class C, class A>
inline constexpr bool is_map<std::map<K, V, C, A>> = true;

template <class T>
inline constexpr bool is_box = false;
template <class T>
inline constexpr bool is_box<wire::Box<T>> = true;

template <class T>
concept Described = boost::describe::has_describe_members<T>::value;

template <class T>
concept DescribedEnum = std::is_enum_v<T> && boost::describe::has_describe_enumerators<T>::value;

// A union of the records: derived from (or itself) a std::variant.
template <class... A>
constexpr std::true_type variant_base(const std::variant<A...>*);
constexpr std::false_type variant_base(const void*) {
    return {};
}
template <class T>
concept Union = decltype(variant_base(static_cast<const T*>(nullptr)))::value;

template <class... A>
constexpr std::variant<A...> as_variant_type(const std::variant<A...>*);
template <Union T>
using VariantOf = decltype(as_variant_type(static_cast<const T*>(nullptr)));

// A wire union kept as received in an `Other` member prints inside the message that carries it, so
// that its text is the wire message's own.
template <class U>
struct WireCarrier;
#define DOMAIN_WIRE_CARRIER(Message, Union, member)         \
    template <>                                             \
    struct WireCarrier<pb::Message::Union> {                \
        using type = pb::Message;                           \
        static constexpr auto field = &pb::Message::member; \
    };
DOMAIN_WIRE_CARRIER(RIntent, IntentType, intent_type)
DOMAIN_WIRE_CARRIER(RIntentResult, IntentType, intent_type)
DOMAIN_WIRE_CARRIER(RWorkItem, ItemType, item_type)
DOMAIN_WIRE_CARRIER(RWorkDoneItem, ItemType, item_type)
DOMAIN_WIRE_CARRIER(RMidLevelRequest, RequestType, request_type)
DOMAIN_WIRE_CARRIER(RMidLevelResponse, ResponseType, response_type)
DOMAIN_WIRE_CARRIER(RRemoteDeliveryMessage, MessageType, message_type)
DOMAIN_WIRE_CARRIER(RObjectTreeFinderResponseMsg, ResponseType, response_type)
#undef DOMAIN_WIRE_CARRIER

template <class T>
concept CarriedWireUnion = requires {
    typename WireCarrier<T>::type;
};

// ---- Per-record choices -----------------------------------------------------------------------------

// How a masked field prints; Plain for every field of every record but these.
enum class FieldText { Plain, Mask, JsonConfiguration };

template <class R>
FieldText field_text(const R&, std::string_view name, bool is_string) {
    // Every configuration text of the records is JSON; its secret members never print.
    if (is_string && (name == "configuration" || name == "config")) return FieldText::JsonConfiguration;
    return FieldText::Plain;
}

FieldText field_text(const TokenInfo&, std::string_view name, bool) {
    return name == "access_token" || name == "refresh_token" ? FieldText::Mask : FieldText::Plain;
}

FieldText field_text(const EncryptionKey&, std::string_view name, bool) {
    return name == "key" ? FieldText::Mask : FieldText::Plain;
}

// The kinds of detail that hold no secret; every other kind, Unknown (a kind this service does not
// name, the wire's external token among them) included, is masked.
bool is_plain_detail(UserDetailType type) {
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
    return false;
}

FieldText field_text(const UserDetail& detail, std::string_view name, bool) {
    return name == "detail_data" && !is_plain_detail(detail.detail_type) ? FieldText::Mask : FieldText::Plain;
}

// The id of an API-key requester may be the key itself.
FieldText field_text(const UnauthenticatedRequest& request, std::string_view name, bool) {
    return name == "user_id" && request.requesting_user_type == RequestingUserType::ApiKey ? FieldText::Mask
                                                                                           : FieldText::Plain;
}

// Members of a union whose payload record is the member itself (GetEncryptionKey(AccountId(1), None))
// print their fields as the member's tuple; the others print in struct form or as their payload.
template <class R>
constexpr bool is_tuple_member() {
    constexpr auto name = qualified_type_name<R>();
    for (std::string_view space :
         {"domain::midlevel_request::", "domain::midlevel_response::", "domain::remote_message::",
          "domain::chunk_result::", "domain::finder_argument::", "domain::finder_response::"})
        if (name.starts_with(space)) return true;
    return false;
}

// Unions whose members carry named fields print them in struct form under the member's name
// (Template { template_id: .., context: .. }); the members of the others carry their payload as a
// value (AuthUser(AuthUserIntent { .. })).
template <class U>
inline constexpr bool has_struct_members = std::is_same_v<U, EventRequest> || std::is_same_v<U, EmailType>;

// ---- The printer ------------------------------------------------------------------------------------

template <class T>
void write(Formatter& f, const T& value);

template <class R>
void write_struct(Formatter& f, const R& record, std::string_view name) {
    using Members = boost::describe::describe_members<R, boost::describe::mod_public>;
    if constexpr (boost::mp11::mp_size<Members>::value == 0) {
        f.raw(name);
    } else {
        auto s = f.debug_struct(name);
        boost::mp11::mp_for_each<Members>([&](auto member) {
            const auto& field = record.*member.pointer;
            using Field = std::remove_cvref_t<decltype(field)>;
            auto& out = s.field(member.name);
            constexpr bool is_string = std::is_same_v<Field, std::string>;
            switch (field_text(record, member.name, is_string)) {
                case FieldText::Mask: out.mask(); return;
                case FieldText::JsonConfiguration:
                    if constexpr (is_string) {
                        out.json_str(field);
                        return;
                    }
                    break;
                case FieldText::Plain: break;
            }
            write(out, field);
        });
        s.finish();
    }
}

// A described record's fields as the values of a tuple under the given name.
template <class R>
void write_tuple_member(Formatter& f, const R& record, std::string_view name) {
    using Members = boost::describe::describe_members<R, boost::describe::mod_public>;
    auto t = f.debug_tuple(name);
    boost::mp11::mp_for_each<Members>([&](auto member) { write(t.entry(), record.*member.pointer); });
    t.finish();
}

// The names of a union's members: its nested Kind, the list given here, or else the name of each
// member's payload record (RemoteMessage, MidLevelResponse, ContentType, ...), "Unknown" for none.
template <class U, class P>
std::string_view member_name(std::size_t index) {
    if constexpr (requires { typename U::Kind; }) {
        const char* name = boost::describe::enum_to_string(static_cast<typename U::Kind>(index), nullptr);
        return name ? name : "Unknown";
    } else if constexpr (std::is_same_v<U, EventRequest>) {
        constexpr std::string_view names[] = {"Other", "Unauthenticated", "Authenticated"};
        return names[index];
    } else if constexpr (std::is_same_v<U, AuditLogEntity>) {
        constexpr std::string_view names[] = {"Document", "Other"};
        return names[index];
    } else if constexpr (std::is_same_v<U, AuditLogOperation>) {
        constexpr std::string_view names[] = {"Intent", "IntentResult", "Other"};
        return names[index];
    } else if constexpr (std::is_same_v<U, AuditLogEvent>) {
        constexpr std::string_view names[] = {"AddEvent", "UpdateEvent", "ActionEvent", "OtherEvent"};
        return names[index];
    } else if constexpr (std::is_same_v<P, std::monostate>) {
        return "Unknown";
    } else {
        return type_name<P>();
    }
}

template <class U>
void write_union(Formatter& f, const U& value) {
    const auto& variant = static_cast<const VariantOf<U>&>(value);
    const std::size_t index = variant.index();
    std::visit(
        [&](const auto& payload) {
            using P = std::remove_cvref_t<decltype(payload)>;
            const std::string_view name = member_name<U, P>(index);
            if constexpr (std::is_same_v<P, std::monostate>) {
                f.raw(name);
            } else if constexpr (Described<P> && is_tuple_member<P>()) {
                write_tuple_member(f, payload, name);
            } else if constexpr (Described<P> && has_struct_members<U>) {
                write_struct(f, payload, name);  // Unauthenticated { user_id: .., .. }
            } else {
                auto t = f.debug_tuple(name);
                write(t.entry(), payload);
                t.finish();
            }
        },
        variant);
}

template <class T>
void write(Formatter& f, const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        f.boolean(value);
    } else if constexpr (std::is_same_v<T, char32_t>) {
        f.character(value);
    } else if constexpr (std::is_integral_v<T>) {
        f.integer(value);
    } else if constexpr (std::is_same_v<T, std::string>) {
        f.str(value);
    } else if constexpr (std::is_same_v<T, commons::Uuid>) {
        f.uuid(value);
    } else if constexpr (is_id<T>) {
        auto t = f.debug_tuple(T::type_name);
        t.entry().integer(value.value);
        t.finish();
    } else if constexpr (std::is_same_v<T, UnixDateTime>) {
        auto t = f.debug_tuple("UnixDateTime");
        t.entry().integer(value.millis);
        t.finish();
    } else if constexpr (std::is_same_v<T, LoginCredentials>) {
        value.write_debug_text(f);
    } else if constexpr (std::is_same_v<T, json::UserProfileConfig>) {
        f.raw(json::debug_text(value));
    } else if constexpr (wire::Record<T>) {
        wire::debug::write(f, value);
    } else if constexpr (CarriedWireUnion<T>) {
        typename WireCarrier<T>::type message;
        message.*WireCarrier<T>::field = value;
        wire::debug::write(f, message);
    } else if constexpr (DescribedEnum<T>) {
        if (const char* name = boost::describe::enum_to_string(value, nullptr))
            f.raw(name);
        else
            f.integer(static_cast<std::underlying_type_t<T>>(value));
    } else if constexpr (is_optional<T> || is_box<T>) {
        if (!value) {
            f.none();
        } else {
            auto t = f.debug_tuple("Some");
            write(t.entry(), *value);
            t.finish();
        }
    } else if constexpr (std::is_same_v<T, wire::Bytes>) {
        f.bytes(value);  // a long buffer as its length
    } else if constexpr (is_vector<T>) {
        auto l = f.debug_list();
        for (const auto& entry : value)
            write(l.entry(), entry);
        l.finish();
    } else if constexpr (is_map<T>) {
        auto m = f.debug_map();
        for (const auto& [key, entry] : value) {
            write(m.key(), key);
            write(m.value(), entry);
        }
        m.finish();
    } else if constexpr (Union<T>) {
        write_union(f, value);
    } else if constexpr (Described<T>) {
        write_struct(f, value, type_name<T>());
    } else {
        static_assert(sizeof(T) == 0, "no debug text for this type");
    }
}

}  // namespace

#define DOMAIN_DEBUG_TEXT_DEFINE(T)                 \
    void debug_text(Formatter& f, const T& value) { \
        write(f, value);                            \
    }
DOMAIN_DEBUG_TEXT_RECORDS(DOMAIN_DEBUG_TEXT_DEFINE)
#undef DOMAIN_DEBUG_TEXT_DEFINE

}  // namespace domain
