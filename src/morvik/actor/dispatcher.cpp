/*
 * Starts the front ends, turns the remoting actor's events into work for the service master or
 * answers to the server, and winds the front ends down on shutdown. Each event becomes a task of
 * its own: a status goes to on_status, a request through answer and back out as a Tell. These
 * tasks get copies of what they need and no pointer to the dispatcher, so they may outlast it. The
 * service master and the remoting actor are looked up in the registry at each use, and a task that
 * finds its actor gone ends quietly.
 */
#include "morvik/actor/dispatcher.h"

#include "commons/log.h"
#include "domain/model/debug_text.h"
#include "morvik/actor/servicemaster.h"
#include "morvik/serviceutil/datatransfer.h"
#include "runtime/system.h"
#include "runtime/task.h"

namespace morvik::actor::dispatcher {
namespace {

namespace asio = boost::asio;
namespace message = domain::remote_message;
using domain::RemoteMessage;

// The service master first, then the web server (which stops document input in turn).
asio::awaitable<void> stop_front_ends(std::optional<runtime::Recipient<Stop>> web, runtime::ReplySlot<void> reply) {
    if (auto master = runtime::from_registry<servicemaster::ServiceMaster>()) {
        auto stopping = master->send(servicemaster::StopServiceMaster{});
        (void)co_await std::move(stopping);  // one already gone has nothing left to stop
    }
    if (web) {
        auto stopping = web->send(Stop{});
        (void)co_await std::move(stopping);
    }
    // Reached with or without a service master or web server, since the sender of ShutdownRequest
    // waits for it.
    reply.send();
}

// The offline stand-ins of the server's services: documents go to the local store, output to the printers.
domain::Service offline_service(std::string name, std::int32_t id, domain::ServiceType type) {
    domain::Service service;
    service.name = std::move(name);
    service.id = domain::ServiceId(id);
    service.service_type = type;
    return service;
}

asio::awaitable<void> on_status(remoting::RemotingStatus status, StatusPush push) {
    using Kind = zepipc::model::IpcMessage::Kind;
    const bool online = status == remoting::RemotingStatus::Online;
    LOG_DEBUG("New remoting status: {}", online ? "Online" : "Offline");
    if (online) {
        LOG_DEBUG("System went online");
        // The apps hear of the change before the registration is awaited. The push may be empty,
        // and calling an empty std::function throws.
        if (push) push(Kind::ServerOnline);
        LOG_DEBUG("Registering services");
        auto master = runtime::from_registry<servicemaster::ServiceMaster>();
        if (!master) co_return;
        auto registering = master->send(servicemaster::RegisterLocalServices{});
        (void)co_await std::move(registering);
        co_return;
    }
    LOG_DEBUG("System went offline");
    if (push) push(Kind::ServerOffline);
    for (auto service : {offline_service("offline storage service", -10, domain::ServiceType::Storage),
                         offline_service("offline docout service", -20, domain::ServiceType::DocumentOutput)}) {
        auto master = runtime::from_registry<servicemaster::ServiceMaster>();
        if (!master) co_return;
        servicemaster::ProvisionService provision{std::move(service)};
        auto provisioning = master->send(std::move(provision));
        (void)co_await std::move(provisioning);
    }
}

// The answer to one request of the server's; none when nothing goes back.
asio::awaitable<std::optional<RemoteMessage>> answer(const domain::RemoteDelivery& request) {
    const RemoteMessage& asked = request.message;
    if (std::holds_alternative<domain::RetrieveServerInfo>(asked))
        co_return RemoteMessage(domain::ServerInfoResponse{domain::ServerInfo::this_client()});
    if (std::holds_alternative<message::RetrieveCachePrefs>(asked)) {
        domain::Prefs prefs;
        prefs.path = ".";
        prefs.config = "enabled=no\ncache-data-for=2d";
        co_return RemoteMessage(message::Optional{wire::Box<RemoteMessage>(RemoteMessage(std::move(prefs)))});
    }
    if (const auto* work = std::get_if<domain::WorkItemToService>(&asked)) {
        auto master = runtime::from_registry<servicemaster::ServiceMaster>();
        if (!master) co_return std::nullopt;
        servicemaster::WorkItemToService item{work->service_id, work->work_item};
        auto working = master->send(std::move(item));
        auto done = co_await std::move(working);
        // Two failures end here: the send itself failed, or the service master replied without a
        // result. The server gets no answer in either case.
        if (!done || !*done) co_return std::nullopt;  // unsupported, or the service master is gone
        domain::DeliveryInfo info;
        info.is_response = true;
        co_return RemoteMessage(domain::WorkerDoneWork{std::move((*done)->item), std::move(info)});
    }
    if (const auto* chunk = std::get_if<domain::ChunkRequest>(&asked)) {
        {
            // Hides the dispatcher's kLogTarget inside these braces, so that this one line is
            // logged under the data transfer's target.
            constexpr std::string_view kLogTarget = serviceutil::datatransfer::kLogTarget;
            LOG_DEBUG("Chunk request: {}", *chunk);
        }
        auto serving = serviceutil::datatransfer::serve_chunk(*chunk);
        co_return RemoteMessage(co_await std::move(serving));
    }
    LOG_DEBUG("Something else: {}", asked);
    co_return RemoteMessage(message::UnsupportedRemoteMessage{"Not implemented yet!"});
}

asio::awaitable<void> on_delivery(domain::RemoteDelivery request) {
    // The answer works on a reference to the request, which stays alive in this coroutine's frame
    // and is needed again below to address the reply.
    auto answering = answer(request);
    auto answered = co_await std::move(answering);
    if (!answered) co_return;
    auto remoting = runtime::from_registry<remoting::RemotingActor>();
    if (!remoting) co_return;
    remoting::Tell tell{domain::RemoteDelivery::reply(request, std::move(*answered))};
    auto telling = remoting->send(std::move(tell));
    (void)co_await std::move(telling);  // an answer that cannot go while offline is lost
}

asio::awaitable<void> on_remoting_status(remoting::RemotingEvent event, StatusPush push) {
    // The event is a by-value parameter and so lives in the coroutine's frame; the handler that
    // spawned the task has long returned.
    if (const auto* status = std::get_if<remoting::RemotingStatus>(&event.event)) {
        auto reacting = on_status(*status, std::move(push));
        co_await std::move(reacting);
        co_return;
    }
    // What is not a status must be a delivery, or std::get throws.
    auto answering = on_delivery(std::get<domain::RemoteDelivery>(std::move(event.event)));
    co_await std::move(answering);
}

// Subscribes the dispatcher to every event of the remoting actor, then opens the first connection.
boost::asio::awaitable<void> subscribe_and_connect(runtime::Recipient<remoting::RemotingEvent> self) {
    auto remoting = runtime::from_registry<remoting::RemotingActor>();
    if (!remoting) co_return;  // the system has stopped
    remoting::Subscribe subscribe{std::move(self), remoting::SubscriptionKind::All};
    // Subscribed before Connect is sent, so that the first Online cannot be missed. If the
    // subscription fails, no connection is asked for.
    auto subscribing = remoting->send(std::move(subscribe));
    if (!co_await std::move(subscribing)) co_return;
    auto connecting = remoting->send(remoting::Connect{});
    (void)co_await std::move(connecting);
}

}  // namespace

void Dispatcher::handle(ShutdownRequest, runtime::Context<Dispatcher>& ctx, runtime::ReplySlot<void> reply) {
    if (stopping_) stopping_();
    ipc_.reset();  // the IPC server stops taking connections
    ctx.stop();
    // The answer comes after the actor's stop: an independent task.
    runtime::spawn_on(ctx.executor(), stop_front_ends(std::move(web_), std::move(reply)));
    // A moved-from optional still counts as holding a value, so it is emptied explicitly.
    web_.reset();
}

void Dispatcher::handle(remoting::RemotingEvent event, runtime::Context<Dispatcher>& ctx) {
    // Answered at once, so that the remoting actor's broadcast never waits for a reaction.
    runtime::spawn_on(ctx.executor(), on_remoting_status(std::move(event), push_));
}

void Dispatcher::started(runtime::Context<Dispatcher>& ctx) {
    LOG_DEBUG("Started application dispatcher");
    if (connect_channel_) ctx.spawn(subscribe_and_connect(ctx.address().recipient<remoting::RemotingEvent>()));
    // Document input starts first, as its address is the web starter's argument. Without a web
    // starter it is not started at all.
    if (start_document_input_ && start_web_) web_ = start_web_(start_document_input_());
    if (!start_ipc_) return;
    auto started = start_ipc_(ctx.executor());
    if (!started) {
        LOG_ERROR("IPC server error: {}", started.error());
        // Ends the whole actor system with a failure code; ipc_ stays empty.
        runtime::System::current().stop(kIpcListenerFailedExitCode);
        return;
    }
    // Kept in the actor because the server runs only as long as its handle lives.
    ipc_.emplace(std::move(started).value());
}

void Dispatcher::stopped(runtime::Context<Dispatcher>&) {
    LOG_DEBUG("Stopped application dispatcher");
}

}  // namespace morvik::actor::dispatcher

VORTA_DEFINE_ACTOR(morvik::actor::dispatcher::Dispatcher);
