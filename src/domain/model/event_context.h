// The event context: who caused a data-access request or an audit event, from where and when. The service
// stamps every context it sends with its client identifier, a fresh trace id, the source "pcclient" and the
// time it was made.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>

#include "com/kls/trqng/domain/accounts.wire.h"
#include "commons/fields.h"
#include "commons/uuid.h"
#include "domain/model/accounts.h"
#include "domain/model/ids.h"
#include "domain/model/time.h"

namespace domain {

// How a requester that is not signed in named itself. A wire value outside the list reads as None, which
// is written as 1000.
enum class RequestingUserType : std::uint16_t {
    CardId = 0,
    ShortId = 1,
    UserName = 2,
    Email = 3,
    ApiKey = 4,
    None = 1000,
};
BOOST_DESCRIBE_ENUM(RequestingUserType, CardId, ShortId, UserName, Email, ApiKey, None)

// A requester known only by the identifier it gave.
struct UnauthenticatedRequest {
    std::string user_id;
    std::string domain;  // may be empty
    RequestingUserType requesting_user_type = RequestingUserType::None;

    friend bool operator==(const UnauthenticatedRequest&, const UnauthenticatedRequest&) = default;
};
BOOST_DESCRIBE_STRUCT(UnauthenticatedRequest, (), (user_id, domain, requesting_user_type))

// A signed-in user of an account.
struct AuthenticatedRequest {
    User user;
    AccountId account_id;

    friend bool operator==(const AuthenticatedRequest&, const AuthenticatedRequest&) = default;
};
BOOST_DESCRIBE_STRUCT(AuthenticatedRequest, (), (user, account_id))

// Members Other (std::monostate: the originator is not known), Unauthenticated and Authenticated.
using EventRequest = std::variant<std::monostate, UnauthenticatedRequest, AuthenticatedRequest>;

// What a caller knows of the originator of a request; only used to build an event context.
struct RequestContext {
    std::optional<std::string> user_id{};  // the name the user gave
    std::optional<std::string> domain{};   // the account domain the user gave
    std::optional<User> user{};            // once the user is known
    std::optional<AccountId> account_id{};

    // Stores the user, releasing any stored before.
    void set_user(User known) { user = std::move(known); }

    friend bool operator==(const RequestContext&, const RequestContext&) = default;
};
BOOST_DESCRIBE_STRUCT(RequestContext, (), (user_id, domain, user, account_id))

inline constexpr std::string_view kEventSource = "pcclient";

struct EventContext {
    std::string server_id;  // this client's identifier
    std::string trace_id;   // a UUID new for each context
    std::string source;
    OffsetDateTime request_offset_date_time;  // when the context was made
    EventRequest request;

    // A context of this client (`client`, the identifier start-up fixed for the process) made now, with a
    // new random trace id and the source "pcclient".
    static EventContext create(const commons::Uuid& client, EventRequest request);

    // The same, the request taken from what the caller knows, first match winning: a known user is
    // Authenticated, with the context's account id or else the user's own; a user name alone is
    // Unauthenticated as a UserName in the given domain (empty when none); nothing known is Other.
    static EventContext for_request(const commons::Uuid& client, RequestContext context);

    // A missing time reads as instant 0 at offset 0; a requesting-user type that is absent or outside the
    // list reads as None; a missing user of an authenticated request reads as the empty user.
    static EventContext from_wire(const pb::REventContext& wire);
    pb::REventContext to_wire() const;

    friend bool operator==(const EventContext&, const EventContext&) = default;
};
BOOST_DESCRIBE_STRUCT(EventContext, (), (server_id, trace_id, source, request_offset_date_time, request))

}  // namespace domain

// The id of an API-key requester may be the key itself.
template <>
struct commons::fields::FieldRules<domain::UnauthenticatedRequest> : commons::fields::Defaults {
    static constexpr Shown shown(const domain::UnauthenticatedRequest& request, std::string_view field) {
        return field == "user_id" && request.requesting_user_type == domain::RequestingUserType::ApiKey ? Shown::Masked
                                                                                                        : Shown::Plain;
    }
};
