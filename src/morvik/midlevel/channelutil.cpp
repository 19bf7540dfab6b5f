/*
 * Builds deliveries to the primary server and sends them through the remoting proxy, turning what
 * comes back into MidLevelResult. The three typed asking operations share one path: ask sends and
 * awaits, then expect narrows the reply to the message type wanted. Audit events take the Tell
 * recipient of the same route and look no further than the mailbox. The state kept here is the
 * test override of the route, guarded by a mutex; contexts take their client identifier from the
 * process context.
 */
#include "morvik/midlevel/channelutil.h"

#include <mutex>
#include <utility>

#include "clientapp/core/init.h"
#include "morvik/actor/remotingproxy.h"
#include "runtime/system.h"

namespace morvik::midlevel {
namespace asio = boost::asio;
using actor::remoting::Ask;
using actor::remoting::AskTimeout;
using actor::remoting::Tell;

namespace {

// Held just long enough to read or replace route_override, and not across an await.
std::mutex route_mutex;
// Empty unless a ScopedProxyRoute is alive; empty sends proxy_route to the registry.
std::optional<ProxyRoute> route_override;

}  // namespace

// The context is const behind a shared pointer, so requests that share it can copy its trace id
// but not change it for one another.
EventContextPtr new_event_context(domain::EventRequest request) {
    return std::make_shared<const domain::EventContext>(
        domain::EventContext::create(zepmorvik::init::process_context().event_client_uuid(), std::move(request)));
}

EventContextPtr event_context_for(domain::RequestContext request) {
    return std::make_shared<const domain::EventContext>(domain::EventContext::for_request(
        zepmorvik::init::process_context().event_client_uuid(), std::move(request)));
}

commons::Result<ProxyRoute, runtime::MailboxError> proxy_route() {
    {
        // The inner block ends the lock before the registry look-up, so a proxy being created
        // there does not run under route_mutex.
        std::lock_guard lock(route_mutex);
        // Returned as a copy: an operation that already has its route keeps it even if the
        // override is cleared meanwhile.
        if (route_override) return *route_override;
    }
    auto proxy = runtime::from_registry<actor::remotingproxy::RemotingProxy>();
    if (!proxy) return commons::Err{proxy.error()};
    // One proxy address converts to both recipients, so Asks and Tells reach the same actor.
    return ProxyRoute{*proxy, *proxy};
}

namespace testing {
ScopedProxyRoute::ScopedProxyRoute(ProxyRoute route) {
    std::lock_guard lock(route_mutex);
    route_override = std::move(route);
}
// Clears the override instead of putting an earlier one back, so two of these must not overlap:
// the end of either sends later operations to the registry.
ScopedProxyRoute::~ScopedProxyRoute() {
    std::lock_guard lock(route_mutex);
    route_override.reset();
}
}  // namespace testing

namespace channelutil {
namespace {

EventContextPtr context_or_new(EventContextPtr context) {
    return context ? std::move(context) : new_event_context();
}

// The reply's message when it is of kind M, else InvalidResponse; the rest of the delivery is dropped.
template <class M>
MidLevelResult<M> expect(MidLevelResult<domain::RemoteDelivery> reply) {
    // An earlier mailbox or channel error passes through unchanged, so InvalidResponse means that
    // a reply did arrive but held another type.
    if (!reply) return commons::Err{reply.error()};
    auto* message = std::get_if<M>(&reply->message);
    if (!message) return commons::Err{MidLevelError::invalid_response()};
    return std::move(*message);
}

}  // namespace

// The reply has two layers of failure: the outer result tells whether the mailbox delivered and
// answered, the inner one whether the channel did. They become different MidLevelError kinds, so
// the outer one must be tested before the inner one is read.
asio::awaitable<MidLevelResult<domain::RemoteDelivery>> ask(std::optional<AskTimeout> timeout,
                                                            domain::RemoteDelivery delivery) {
    auto route = proxy_route();
    if (!route) co_return commons::Err{MidLevelError::mailbox(route.error())};
    Ask message{timeout, std::move(delivery)};
    auto sent = route->ask.send(std::move(message));
    auto reply = co_await std::move(sent);
    if (!reply) co_return commons::Err{MidLevelError::mailbox(reply.error())};
    if (!*reply) co_return commons::Err{MidLevelError::channel(std::move(reply->error()))};
    co_return std::move(**reply);
}

asio::awaitable<MidLevelResult<domain::MidLevelResponse>> request(EventContextPtr context,
                                                                  domain::MidLevelRequest request) {
    auto answer = request_with_timeout(std::move(context), std::move(request), std::nullopt);
    co_return co_await std::move(answer);
}

asio::awaitable<MidLevelResult<domain::MidLevelResponse>> request_with_timeout(EventContextPtr context,
                                                                               domain::MidLevelRequest request,
                                                                               std::optional<AskTimeout> timeout) {
    // The context is dereferenced on the next line, so a null one has to be replaced first.
    const EventContextPtr held = context_or_new(std::move(context));
    // Must come before the request is moved into the message below; whatever context the caller
    // had set is overwritten.
    request.event_context = *held;
    auto delivery = domain::RemoteDelivery::to_primary(domain::RemoteMessage(std::move(request)));
    auto reply = ask(timeout, std::move(delivery));
    co_return expect<domain::MidLevelResponse>(co_await std::move(reply));
}

// The context pointer is held but not read, so a null one changes nothing here, unlike in
// request_with_timeout.
asio::awaitable<MidLevelResult<domain::ObjectTreeFinderResponse>> find_objects(EventContextPtr context,
                                                                               domain::ObjectTreeFinderRequest request) {
    const EventContextPtr held = std::move(context);
    auto delivery = domain::RemoteDelivery::to_primary(domain::RemoteMessage(std::move(request)));
    auto reply = ask(std::nullopt, std::move(delivery));
    co_return expect<domain::ObjectTreeFinderResponse>(co_await std::move(reply));
}

asio::awaitable<MidLevelResult<domain::WorkerDoneWork>> submit_work(EventContextPtr context,
                                                                    domain::ServiceId service,
                                                                    domain::WorkItem work_item) {
    const EventContextPtr held = std::move(context);
    auto delivery = domain::RemoteDelivery::to_primary(
        domain::RemoteMessage(domain::WorkItemToService{service, std::move(work_item)}));
    auto reply = ask(std::nullopt, std::move(delivery));
    co_return expect<domain::WorkerDoneWork>(co_await std::move(reply));
}

// Looks up the route itself because ask uses the other recipient. The inner result of the reply is
// left unread, so success means that the proxy took the message, not that a server received it.
asio::awaitable<MidLevelResult<void>> send_audit_events(EventContextPtr context,
                                                        std::vector<domain::AuditLogEvent> events) {
    const EventContextPtr held = std::move(context);
    auto route = proxy_route();
    if (!route) co_return commons::Err{MidLevelError::mailbox(route.error())};
    auto delivery = domain::RemoteDelivery::to_primary(
        domain::RemoteMessage(domain::remote_message::BatchAuditEvents{std::move(events)}));
    Tell message{std::move(delivery)};
    auto sent = route->tell.send(std::move(message));
    auto reply = co_await std::move(sent);
    if (!reply) co_return commons::Err{MidLevelError::mailbox(reply.error())};
    // A channel error of a one-way audit message is dropped: the proxy queues the events while offline.
    co_return commons::Result<void, MidLevelError>{};
}

asio::awaitable<MidLevelResult<void>> send_audit_event(EventContextPtr context,
                                                       domain::AuditLogIntentActionEvent event) {
    // A single event travels as a batch of one, and so shares the sending and error rules of
    // send_audit_events.
    std::vector<domain::AuditLogEvent> events;
    events.emplace_back(std::move(event));
    auto sent = send_audit_events(std::move(context), std::move(events));
    co_return co_await std::move(sent);
}

}  // namespace channelutil
}  // namespace morvik::midlevel
