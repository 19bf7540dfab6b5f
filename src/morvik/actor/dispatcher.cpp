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

// Subscribes the dispatcher to every event of the remoting actor, then opens the first connection.
boost::asio::awaitable<void> subscribe_and_connect(runtime::Recipient<remoting::RemotingEvent> self) {
    auto remoting = runtime::from_registry<remoting::RemotingActor>();
    if (!remoting) co_return;  // the system has stopped
    remoting::Subscribe subscribe{std::move(self), remoting::SubscriptionKind::All};
    auto subscribing = remoting->send(std::move(subscribe));
    if (!co_await std::move(subscribing)) co_return;
    auto connecting = remoting->send(remoting::Connect{});
    (void)co_await std::move(connecting);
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

void Dispatcher::handle(remoting::RemotingEvent event, runtime::Context<Dispatcher>&) {
    const auto* status = std::get_if<remoting::RemotingStatus>(&event.event);
    if (!status) return;
    using Kind = zepipc::model::IpcMessage::Kind;
    switch (*status) {
        case remoting::RemotingStatus::Online:
            LOG_DEBUG("System went online");
            if (push_) push_(Kind::ServerOnline);
            return;
        case remoting::RemotingStatus::Offline:
            LOG_DEBUG("System went offline");
            if (push_) push_(Kind::ServerOffline);
            return;
    }
}

void Dispatcher::started(runtime::Context<Dispatcher>& ctx) {
    LOG_DEBUG("Started application dispatcher");
    if (connect_channel_) ctx.spawn(subscribe_and_connect(ctx.address().recipient<remoting::RemotingEvent>()));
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
