#include "morvik/actor/remotingproxy.h"

#include "commons/log.h"

namespace morvik::actor::remotingproxy {

void RemotingProxy::started(runtime::Context<RemotingProxy>&) {
    LOG_DEBUG("Started remoting proxy service");
}

void RemotingProxy::stopped(runtime::Context<RemotingProxy>&) {
    LOG_DEBUG("Stopped remoting proxy service");
}

// Refused until the forwarding and the offline answers are in.
void RemotingProxy::handle(remoting::Ask, runtime::Context<RemotingProxy>&,
                           runtime::ReplySlot<remoting::Ask::Reply> reply) {
    reply.send(commons::Err{zepchannel::ChannelError::offline()});
}

void RemotingProxy::handle(remoting::Tell, runtime::Context<RemotingProxy>&,
                           runtime::ReplySlot<remoting::Tell::Reply> reply) {
    reply.send(commons::Err{zepchannel::ChannelError::offline()});
}

}  // namespace morvik::actor::remotingproxy
