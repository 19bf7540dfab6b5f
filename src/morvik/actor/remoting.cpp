#include "morvik/actor/remoting.h"

#include "commons/log.h"

namespace morvik::actor::remoting {

void RemotingActor::handle(Disconnect, runtime::Context<RemotingActor>&) {
    if (online_) LOG_DEBUG("Disconnecting channel");
    online_ = false;
}

void RemotingActor::started(runtime::Context<RemotingActor>&) {
    LOG_DEBUG("Started remoting service");
}

}  // namespace morvik::actor::remoting
