#include "morvik/actor/dispatcher.h"

#include "commons/log.h"
#include "runtime/system.h"

namespace morvik::actor::dispatcher {

void Dispatcher::handle(ShutdownRequest, runtime::Context<Dispatcher>& ctx) {
    // The stop work (the IPC server's stop signal, the web actor's and the service master's stop requests)
    // arrives with those actors; with none of them running the answer follows at once.
    ctx.stop();
}

void Dispatcher::handle(remoting::RemotingStatus status, runtime::Context<Dispatcher>&) {
    if (status != remoting::RemotingStatus::Fatal) return;
    LOG_ERROR("Fatal remoting error, terminating application");
    runtime::System::current().stop(0);
}

void Dispatcher::started(runtime::Context<Dispatcher>&) {
    LOG_DEBUG("Started application dispatcher");
}

void Dispatcher::stopped(runtime::Context<Dispatcher>&) {
    LOG_DEBUG("Stopped application dispatcher");
}

}  // namespace morvik::actor::dispatcher
