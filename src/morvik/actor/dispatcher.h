// The application dispatcher: starts the service's front ends (document input, web server, IPC server) and
// follows the state of the server connection. It is not a registry service: the start-up keeps its address
// and stops it with ShutdownRequest before it stops the actor system. It tells every session's app when the
// server connection goes Online or Offline (StatusPush).
//
// An IPC server that cannot listen ends the service with a failure ("IPC server error: ..."): a service the
// apps cannot reach must not look to its manager as if it ran. The server stops when the shutdown request
// comes, or when the dispatcher ends.
//
// Document input and the web server are started through starters that the program hands over, so that this
// library, which their own code uses, depends on neither.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "morvik/actor/remoting.h"
#include "morvik/actor/stop.h"
#include "commons/result.h"
#include "runtime/actor.h"
#include "runtime/actor_start.h"
#include "zepipc/ipc/listener.h"
#include "zepipc/model/message.h"

namespace morvik::actor::documentinput {
class DocumentInputActor;
}

namespace morvik::actor::dispatcher {

inline constexpr std::string_view kLogTarget = "morvik::actor::dispatcher";

// The service is about to stop. The dispatcher takes no further messages, runs its stop work (the stopping
// hook, the service master's stop, then the web server's Stop, which stops document input in turn) and answers
// when it is done.
struct ShutdownRequest {};

using DocumentInputAddr = runtime::Addr<documentinput::DocumentInputActor>;
// Starts the document-input actor on an arbiter of its own.
using DocumentInputStarter = std::function<DocumentInputAddr()>;
// Starts the web server on an arbiter of its own, with the document-input actor's address; the returned
// recipient takes the web server's Stop.
using WebStarter = std::function<runtime::Recipient<Stop>(DocumentInputAddr)>;
// Starts the IPC server with its accept loop on the dispatcher's executor; the error is the reason it
// cannot listen.
using IpcStarter = std::function<commons::Result<zepipc::ipc::IpcServerHandle, std::string>(const runtime::Executor&)>;

// The exit code of a service whose IPC server could not listen.
inline constexpr int kIpcListenerFailedExitCode = 1;

// Sends an event to the apps of every session and returns at once (ipcsupport::send_event without a session).
using StatusPush = std::function<void(zepipc::model::IpcMessage::Kind)>;
// Told first when the service is about to stop, before anything stops: from then on a job that fails may have
// failed for the stop, and is kept for the next start (document input's Settings::stopping).
using StoppingHook = std::function<void()>;

class Dispatcher {
public:
    // Without front ends and without a connection, as the dispatcher's own tests run it.
    Dispatcher() = default;
    // When it starts: the document-input actor, then the web server, then the IPC server (when given); and the
    // channel unless told not to. The server connection's state goes to the apps through `push`.
    Dispatcher(DocumentInputStarter start_document_input, WebStarter start_web, bool connect_channel = true,
               StatusPush push = {}, IpcStarter start_ipc = {}, StoppingHook stopping = {})
        : start_document_input_(std::move(start_document_input)),
          start_web_(std::move(start_web)),
          connect_channel_(connect_channel),
          push_(std::move(push)),
          start_ipc_(std::move(start_ipc)),
          stopping_(std::move(stopping)) {}
    // Only the subscription and the first Connect.
    static Dispatcher connecting() {
        Dispatcher d;
        d.connect_channel_ = true;
        return d;
    }

    void handle(ShutdownRequest, runtime::Context<Dispatcher>& ctx, runtime::ReplySlot<void> reply);
    // A delivery from the server or a status, each handled by a task of its own on the dispatcher's thread.
    // Online: the apps are told (ServerOnline) and the service master registers the local services.
    // Offline: the apps are told (ServerOffline) and the service master gets the offline stand-ins (storage
    // -10, document output -20). A request of the server's is answered with a Tell to its sender: server
    // information, the fixed cache preferences, a work item's done work (nothing when the service master
    // has none), a chunk of a file; anything else "Not implemented yet!".
    void handle(remoting::RemotingEvent event, runtime::Context<Dispatcher>& ctx);

    void started(runtime::Context<Dispatcher>& ctx);
    void stopped(runtime::Context<Dispatcher>& ctx);

private:
    DocumentInputStarter start_document_input_;
    WebStarter start_web_;
    bool connect_channel_ = false;
    StatusPush push_;
    IpcStarter start_ipc_;
    StoppingHook stopping_;
    std::optional<runtime::Recipient<Stop>> web_;
    std::optional<zepipc::ipc::IpcServerHandle> ipc_;  // dropping it stops the IPC server
};

}  // namespace morvik::actor::dispatcher

VORTA_EXTERN_ACTOR(morvik::actor::dispatcher::Dispatcher);
