#include "morvik/actor/dispatcher.h"

#include "commons/log.h"
#include "runtime/system.h"
#include "runtime/task.h"

namespace morvik::actor::dispatcher {
namespace {

boost::asio::awaitable<void> stop_web(runtime::Recipient<Stop> web, runtime::ReplySlot<void> reply) {
    auto stopping = web.send(Stop{});
    (void)co_await std::move(stopping);  // a web server already gone has nothing left to stop
    reply.send();
}

}  // namespace

void Dispatcher::handle(ShutdownRequest, runtime::Context<Dispatcher>& ctx, runtime::ReplySlot<void> reply) {
    ipc_.reset();  // the IPC server stops taking connections
    // The service master's stop request arrives with that actor.
    ctx.stop();
    if (!web_) {
        reply.send();
        return;
    }
    // The answer comes after the actor's stop: an independent task.
    runtime::spawn_on(ctx.executor(), stop_web(*std::move(web_), std::move(reply)));
    web_.reset();
}

void Dispatcher::handle(remoting::RemotingStatus status, runtime::Context<Dispatcher>&) {
    if (status != remoting::RemotingStatus::Fatal) return;
    LOG_ERROR("Fatal remoting error, terminating application");
    runtime::System::current().stop(0);
}

void Dispatcher::started(runtime::Context<Dispatcher>& ctx) {
    LOG_DEBUG("Started application dispatcher");
    if (start_document_input_ && start_web_) web_ = start_web_(start_document_input_());
    if (!start_ipc_) return;
    auto started = start_ipc_(ctx.executor());
    if (!started) {
        LOG_ERROR("IPC server error: {}", started.error());
        runtime::System::current().stop(kIpcListenerFailedExitCode);
        return;
    }
    ipc_.emplace(std::move(started).value());
}

void Dispatcher::stopped(runtime::Context<Dispatcher>&) {
    LOG_DEBUG("Stopped application dispatcher");
}

}  // namespace morvik::actor::dispatcher
