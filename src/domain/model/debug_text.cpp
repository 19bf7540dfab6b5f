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

#include "commons/fields.h"
#include "commons/uuid.h"
#include "domain/json/account_config.h"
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
#include "wire/described_text.h"

namespace domain {
namespace {

using commons::fields::Described;
using commons::fields::qualified_type_name;
using commons::fields::Shown;
using commons::fields::type_name;
using wire::debug::Formatter;

// ---- Kinds of values --------------------------------------------------------------------------------

// A union of the records: derived from (or itself) a std::variant.
template <class... A>
constexpr std::variant<A...> as_variant_type(const std::variant<A...>*);
template <class T>
concept Union = requires(const T* value) { as_variant_type(value); };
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

// ---- Unions -----------------------------------------------------------------------------------------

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

template <class Printer, class U>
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
                Printer::write_tuple(f, payload, name);
            } else if constexpr (Described<P> && has_struct_members<U>) {
                Printer::write_struct(f, payload, name);  // Unauthenticated { user_id: .., .. }
            } else {
                auto t = f.debug_tuple(name);
                Printer::write(t.entry(), payload);
                t.finish();
            }
        },
        variant);
}

// ---- The domain's own kinds of values ---------------------------------------------------------------

struct DomainValues {
    template <class T>
    static constexpr bool handles =
        !wire::Record<T> && (is_id<T> || std::is_same_v<T, UnixDateTime> || std::is_same_v<T, LoginCredentials> ||
                             std::is_same_v<T, json::UserProfileConfig> || CarriedWireUnion<T> || Union<T>);

    template <class Printer, class T>
    static void write(Formatter& f, const T& value) {
        if constexpr (is_id<T>) {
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
            f.raw(json::debug_text(value));  // on one line, whatever the flags
        } else if constexpr (CarriedWireUnion<T>) {
            typename WireCarrier<T>::type message;
            message.*WireCarrier<T>::field = value;
            wire::debug::write(f, message);
        } else {
            write_union<Printer>(f, value);
        }
    }

    // Every configuration text of the records is JSON; its secret members never print.
    static Shown shown(std::string_view name, bool is_string) {
        return is_string && (name == "configuration" || name == "config") ? Shown::JsonSecretsMasked : Shown::Plain;
    }
};

using Printer = wire::debug::DescribedPrinter<DomainValues>;

// The text of a JSON record, on one line and with the default flags.
template <class T>
std::string json_text(const T& value) {
    std::string out;
    wire::debug::StringSink sink(out);
    Formatter f(sink);
    if constexpr (Described<T>)
        Printer::write_struct(f, value, type_name<T>());
    else
        Printer::write(f, value);
    return out;
}

}  // namespace

#define DOMAIN_DEBUG_TEXT_DEFINE(T)                 \
    void debug_text(Formatter& f, const T& value) { \
        Printer::write(f, value);                   \
    }
DOMAIN_DEBUG_TEXT_RECORDS(DOMAIN_DEBUG_TEXT_DEFINE)
#undef DOMAIN_DEBUG_TEXT_DEFINE

namespace json {

#define DOMAIN_JSON_DEBUG_TEXT_DEFINE(T, Param) \
    std::string debug_text(Param value) {       \
        return json_text(value);                \
    }
#define DOMAIN_JSON_DEBUG_TEXT_ENUM(T) DOMAIN_JSON_DEBUG_TEXT_DEFINE(T, T)
#define DOMAIN_JSON_DEBUG_TEXT_RECORD(T) DOMAIN_JSON_DEBUG_TEXT_DEFINE(T, const T&)
DOMAIN_JSON_DEBUG_TEXT_ENUM(ProfileLogLevel)
DOMAIN_JSON_DEBUG_TEXT_ENUM(ColorMode)
DOMAIN_JSON_DEBUG_TEXT_ENUM(DuplexMode)
DOMAIN_JSON_DEBUG_TEXT_ENUM(PaperSize)
DOMAIN_JSON_DEBUG_TEXT_ENUM(DiscoveryType)
DOMAIN_JSON_DEBUG_TEXT_ENUM(DiscoveryFilterType)
DOMAIN_JSON_DEBUG_TEXT_RECORD(EncryptionConfig)
DOMAIN_JSON_DEBUG_TEXT_RECORD(DeviceConfig)
DOMAIN_JSON_DEBUG_TEXT_RECORD(DriverConfig)
DOMAIN_JSON_DEBUG_TEXT_RECORD(DiscoveryFilter)
DOMAIN_JSON_DEBUG_TEXT_RECORD(UnmanagedPrintConfig)
DOMAIN_JSON_DEBUG_TEXT_RECORD(UserProfileConfig)
#undef DOMAIN_JSON_DEBUG_TEXT_RECORD
#undef DOMAIN_JSON_DEBUG_TEXT_ENUM
#undef DOMAIN_JSON_DEBUG_TEXT_DEFINE

}  // namespace json

}  // namespace domain
