// The remoting proxy: passes the data-layer requests to the remoting actor and answers them from the offline
// cache while the service is offline. A system service with no state of its own; it takes the remoting
// actor's Ask and Tell in the same form.
#pragma once

#include <string_view>

#include "morvik/actor/remoting.h"
#include "runtime/actor.h"

namespace morvik::actor::remotingproxy {

inline constexpr std::string_view kLogTarget = "morvik::actor::remotingproxy";

class RemotingProxy {
public:
    void started(runtime::Context<RemotingProxy>& ctx);
    void stopped(runtime::Context<RemotingProxy>& ctx);

    void handle(remoting::Ask msg, runtime::Context<RemotingProxy>& ctx,
                runtime::ReplySlot<remoting::Ask::Reply> reply);
    void handle(remoting::Tell msg, runtime::Context<RemotingProxy>& ctx,
                runtime::ReplySlot<remoting::Tell::Reply> reply);
};

}  // namespace morvik::actor::remotingproxy
