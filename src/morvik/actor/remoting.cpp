#include "morvik/actor/remoting.h"

#include "clientapp/core/config.h"
#include "commons/log.h"

namespace morvik::actor::remoting {

void RemotingActor::handle(Disconnect, runtime::Context<RemotingActor>&) {
    if (online_) LOG_DEBUG("Disconnecting channel");
    online_ = false;
}

bool RemotingActor::handle(IsOnline, runtime::Context<RemotingActor>&) {
    return online_ || zepmorvik::config::current()->operation_mode == zepmorvik::config::OperationMode::Api;
}

void RemotingActor::started(runtime::Context<RemotingActor>&) {
    LOG_DEBUG("Started remoting service");
}

}  // namespace morvik::actor::remoting
