#include "morvik/actor/remotingproxy.h"

#include "commons/log.h"

namespace morvik::actor::remotingproxy {

void RemotingProxy::started(runtime::Context<RemotingProxy>&) {
    LOG_DEBUG("Started remoting proxy service");
}

void RemotingProxy::stopped(runtime::Context<RemotingProxy>&) {
    LOG_DEBUG("Stopped remoting proxy service");
}

}  // namespace morvik::actor::remotingproxy
