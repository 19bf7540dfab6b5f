// The remoting proxy: passes the data-layer requests to the remoting actor and answers them from the offline
// cache while the service is offline. A system service with no state of its own; it takes the remoting
// actor's Ask and Tell in the same form.
//
//     Ask{timeout, delivery} -> Result<RemoteDelivery, ChannelError>   forwarded unchanged; an OfflineError
//                             of the remoting actor is replaced by the offline answer (offline_answers.h)
//     Tell{content} -> Result<void, ChannelError>   forwarded; offline, a delivery is answered from the cache
//                             (success, or its error); a ClientHello or HeartBeat stays OfflineError
//     OfflineRequest{delivery} -> Result<RemoteDelivery, ChannelError>   the proxy's own: the offline answer
//
// Each request runs as a task of its own, so the proxy takes the next message while earlier ones wait for
// the server or the cache. A request whose requester stopped waiting before it was taken is dropped unhandled
// (the actor framework's rule). The proxy never watches the connection state: the remoting actor's
// OfflineError is its only signal.
#pragma once

#include <optional>
#include <string_view>

#include "morvik/actor/remoting.h"
#include "runtime/actor.h"
#include "runtime/actor_start.h"

namespace morvik::actor::remotingproxy {

inline constexpr std::string_view kLogTarget = "morvik::actor::remotingproxy";

// Sent by the proxy to its own address once the remoting actor refused a request as offline.
struct OfflineRequest {
    using Reply = commons::Result<domain::RemoteDelivery, zepchannel::ChannelError>;
    domain::RemoteDelivery delivery;
};

// Where the proxy forwards to: the remoting actor of the registry, looked up for each request, unless a test
// names actors of its own.
struct ForwardTargets {
    runtime::Recipient<remoting::Ask> ask;
    runtime::Recipient<remoting::Tell> tell;
};

class RemotingProxy {
public:
    RemotingProxy() = default;
    explicit RemotingProxy(ForwardTargets targets);

    void started(runtime::Context<RemotingProxy>& ctx);
    void stopped(runtime::Context<RemotingProxy>& ctx);

    void handle(remoting::Ask msg, runtime::Context<RemotingProxy>& ctx,
                runtime::ReplySlot<remoting::Ask::Reply> reply);
    void handle(remoting::Tell msg, runtime::Context<RemotingProxy>& ctx,
                runtime::ReplySlot<remoting::Tell::Reply> reply);
    void handle(OfflineRequest msg, runtime::Context<RemotingProxy>& ctx,
                runtime::ReplySlot<OfflineRequest::Reply> reply);

private:
    std::optional<ForwardTargets> targets_;
};

}  // namespace morvik::actor::remotingproxy

VORTA_EXTERN_SERVICE(morvik::actor::remotingproxy::RemotingProxy);
