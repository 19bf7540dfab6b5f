// The one path of the service's questions to the print server's data layer, of the work it hands to a
// server service and of the audit events it reports: a domain request becomes a remote message in a
// delivery to the primary server, which goes to the remoting proxy as an Ask (or a Tell) and comes back
// checked for the kind the request expects. Whether the answer came from the server or from the offline
// cache is the proxy's business; nothing here can tell.
//
//     auto context = midlevel::new_event_context();                 // this client, a new trace id
//     domain::MidLevelRequest ask{domain::midlevel_request::FindTriggerById{domain::TriggerId{7}}, {}};
//     auto answer = co_await channelutil::request(context, std::move(ask));
//     if (!answer) LOG_WARN("{}", answer.error());                  // "Channel is offline" ...
//
// The module keeps no state: each operation is one task that lives as long as its caller awaits it, and
// looks the proxy up afresh. It logs nothing; the queries above it log what they judge worth a line.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commons/result.h"
#include "domain/model/audit.h"
#include "domain/model/event_context.h"
#include "domain/model/ids.h"
#include "domain/model/midlevel_request.h"
#include "domain/model/midlevel_response.h"
#include "domain/model/object_tree.h"
#include "domain/model/remoting.h"
#include "domain/model/work.h"
#include "morvik/actor/remoting.h"
#include "morvik/midlevel/error.h"
#include "runtime/actor.h"

namespace morvik::midlevel {

template <class T>
using MidLevelResult = commons::Result<T, MidLevelError>;

// The result with the error's display text in its place, for the services whose interfaces speak text.
template <class T>
commons::Result<T, std::string> with_error_text(MidLevelResult<T>&& result) {
    if (!result) return commons::Err{result.error().text()};
    if constexpr (std::is_void_v<T>)
        return {};
    else
        return std::move(*result);
}

// The same with why a failure may pass beside its text (MidLevelError::transient), for the interfaces whose
// callers keep their work for a later try.
template <class T>
commons::Result<T, commons::ErrorText> with_failure(MidLevelResult<T>&& result) {
    if (!result) return commons::Err{result.error().error_text()};
    if constexpr (std::is_void_v<T>)
        return {};
    else
        return std::move(*result);
}

// The event context of one piece of work, shared by all its requests so that they carry one trace id.
using EventContextPtr = std::shared_ptr<const domain::EventContext>;

// A context of this client made now (the client identifier core initialisation fixed for the process, a new
// trace id, the source "pcclient"), for the request given; and one built from what a caller knows.
EventContextPtr new_event_context(domain::EventRequest request = std::monostate{});
EventContextPtr event_context_for(domain::RequestContext request);

// Where the operations send: the remoting proxy's Ask and Tell.
struct ProxyRoute {
    runtime::Recipient<actor::remoting::Ask> ask;
    runtime::Recipient<actor::remoting::Tell> tell;
};

// The registered remoting proxy (created on first use), or the route a test put in its place.
commons::Result<ProxyRoute, runtime::MailboxError> proxy_route();

namespace testing {
// While it lives, the operations send to `route` instead of the registry's proxy (one at a time).
class ScopedProxyRoute {
public:
    explicit ScopedProxyRoute(ProxyRoute route);
    ~ScopedProxyRoute();
    ScopedProxyRoute(const ScopedProxyRoute&) = delete;
    ScopedProxyRoute& operator=(const ScopedProxyRoute&) = delete;
};
}  // namespace testing

namespace channelutil {

// The delivery asked of the proxy as it stands, answered with the reply delivery whatever its message.
boost::asio::awaitable<MidLevelResult<domain::RemoteDelivery>> ask(std::optional<actor::remoting::AskTimeout> timeout,
                                                                   domain::RemoteDelivery delivery);

// A data-layer request, its event context replaced with a copy of `context` (a null context: a new one of
// this client). The response is returned whatever its variant; the query checks it.
boost::asio::awaitable<MidLevelResult<domain::MidLevelResponse>> request(EventContextPtr context,
                                                                         domain::MidLevelRequest request);
// The same with the caller's wait: absent, 120 s without touching the connection.
boost::asio::awaitable<MidLevelResult<domain::MidLevelResponse>> request_with_timeout(
    EventContextPtr context, domain::MidLevelRequest request, std::optional<actor::remoting::AskTimeout> timeout);

// An object-tree look-up; the request carries its own fields and no event context.
boost::asio::awaitable<MidLevelResult<domain::ObjectTreeFinderResponse>> find_objects(
    EventContextPtr context, domain::ObjectTreeFinderRequest request);

// A work item for a server service; the done work is returned as it is, the caller checks its kind.
boost::asio::awaitable<MidLevelResult<domain::WorkerDoneWork>> submit_work(EventContextPtr context,
                                                                           domain::ServiceId service,
                                                                           domain::WorkItem work_item);

// Audit events, one-way. A channel error is dropped (the proxy queues the events while offline); only a
// proxy that cannot be reached fails. An empty list is still sent.
boost::asio::awaitable<MidLevelResult<void>> send_audit_events(EventContextPtr context,
                                                               std::vector<domain::AuditLogEvent> events);
boost::asio::awaitable<MidLevelResult<void>> send_audit_event(EventContextPtr context,
                                                              domain::AuditLogIntentActionEvent event);

}  // namespace channelutil
}  // namespace morvik::midlevel
