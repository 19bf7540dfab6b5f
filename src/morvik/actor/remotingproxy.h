// The remoting proxy: passes the data-layer requests to the remoting actor and answers them from the offline
// cache while the service is offline. A system service with no state of its own; its requests come with the
// server channel.
#pragma once

#include <string_view>

#include "runtime/actor.h"

namespace morvik::actor::remotingproxy {

inline constexpr std::string_view kLogTarget = "morvik::actor::remotingproxy";

class RemotingProxy {
public:
    void started(runtime::Context<RemotingProxy>& ctx);
    void stopped(runtime::Context<RemotingProxy>& ctx);
};

}  // namespace morvik::actor::remotingproxy
