/*
 * Builds the context that accompanies an event and converts it to and from the wire. The request
 * inside is a variant: authenticated, unauthenticated or neither. for_request picks the
 * alternative from what is known about the caller and hands it to create, which adds the
 * identifiers and the time. Conversion maps the variant onto the wire union, where an unset union
 * stands for neither.
 */
#include "domain/model/event_context.h"

#include <utility>

#include "domain/model/wire_values.h"

namespace domain {
namespace {

// Writes the request into the wire union; Other leaves it unset.
struct RequestToWire {
    // Refers into the record being built, so the visitor must not outlive it; the const call
    // operators can still write through it.
    pb::REventContext::Request& out;

    void operator()(std::monostate) const {}
    void operator()(const UnauthenticatedRequest& r) const {
        auto& wire = out.set_un_auth_req();
        wire.requesting_user.user_id = r.user_id;
        wire.requesting_user.requesting_user_type = enum_to_wire(r.requesting_user_type);
        wire.requesting_domain.domain = r.domain;
    }
    void operator()(const AuthenticatedRequest& r) const {
        auto& wire = out.set_auth_req();
        wire.executing_user.user = r.user.to_wire();
        wire.account_id = r.account_id.value;
    }
};

EventRequest request_from_wire(const pb::REventContext::Request& wire) {
    if (const auto* r = wire.un_auth_req()) {
        // A missing type and a number outside the list both read as None.
        const auto& type = r->requesting_user.requesting_user_type;
        return UnauthenticatedRequest{
            .user_id = r->requesting_user.user_id,
            .domain = r->requesting_domain.domain,
            .requesting_user_type = type ? enum_or(*type, RequestingUserType::None) : RequestingUserType::None,
        };
    }
    if (const auto* r = wire.auth_req()) {
        // A request without a user stays authenticated and gets a default User.
        const auto& user = r->executing_user.user;
        return AuthenticatedRequest{user ? User::from_wire(*user) : User{}, AccountId(r->account_id)};
    }
    return std::monostate{};
}

}  // namespace

// Every call draws a new trace id and takes the current time, so two contexts for the same request
// differ.
EventContext EventContext::create(const commons::Uuid& client, EventRequest request) {
    return EventContext{
        .server_id = client.to_string(),
        .trace_id = commons::Uuid::new_v4().to_string(),
        .source = std::string(kEventSource),
        .request_offset_date_time = OffsetDateTime::now(),
        .request = std::move(request),
    };
}

EventContext EventContext::for_request(const commons::Uuid& client, RequestContext context) {
    if (context.user) {
        // An explicit account wins over the user's own. It is read before the next line moves the
        // user away.
        const AccountId account = context.account_id.value_or(context.user->account_id);
        return create(client, AuthenticatedRequest{std::move(*context.user), account});
    }
    // Reached only without a full user; a missing domain becomes empty text.
    if (context.user_id) {
        return create(client, UnauthenticatedRequest{std::move(*context.user_id), context.domain.value_or(""),
                                                     RequestingUserType::UserName});
    }
    // An account or domain alone is not enough for a request and is dropped.
    return create(client, std::monostate{});
}

EventContext EventContext::from_wire(const pb::REventContext& wire) {
    return EventContext{
        .server_id = wire.server_id,
        .trace_id = wire.trace_id,
        .source = wire.source,
        .request_offset_date_time = wire.request_offset_date_time
                                        ? OffsetDateTime::from_wire(*wire.request_offset_date_time)
                                        : OffsetDateTime{},
        .request = request_from_wire(wire.request),
    };
}

pb::REventContext EventContext::to_wire() const {
    pb::REventContext wire;
    wire.server_id = server_id;
    wire.trace_id = trace_id;
    wire.source = source;
    // Written unconditionally, so a context read without a time goes out with the default one.
    wire.request_offset_date_time = request_offset_date_time.to_wire();
    std::visit(RequestToWire{wire.request}, request);
    return wire;
}

}  // namespace domain
