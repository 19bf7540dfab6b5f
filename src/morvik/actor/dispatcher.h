// The application dispatcher: starts the service's front ends (document input, web server, IPC server) and
// follows the state of the server connection. It is not a registry service: the start-up keeps its address
// and stops it with ShutdownRequest before it stops the actor system. It tells every session's app when the
// server connection goes Online or Offline (StatusPush); the IPC server comes with its subsystem.
//
// Document input and the web server are started through starters that the program hands over, so that this
// library, which their own code uses, depends on neither.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "morvik/actor/remoting.h"
#include "morvik/actor/stop.h"
#include "runtime/actor.h"
#include "zepipc/model/message.h"

namespace morvik::actor::documentinput {
class DocumentInputActor;
}

namespace morvik::actor::dispatcher {

inline constexpr std::string_view kLogTarget = "morvik::actor::dispatcher";

// The service is about to stop. The dispatcher takes no further messages, runs its stop work (the web server's
// Stop, which stops document input in turn) and answers when it is done.
struct ShutdownRequest {};

using DocumentInputAddr = runtime::Addr<documentinput::DocumentInputActor>;
// Starts the document-input actor on an arbiter of its own.
using DocumentInputStarter = std::function<DocumentInputAddr()>;
// Starts the web server on an arbiter of its own, with the document-input actor's address; the returned
// recipient takes the web server's Stop.
using WebStarter = std::function<runtime::Recipient<Stop>(DocumentInputAddr)>;

// Sends an event to the apps of every session and returns at once (ipcsupport::send_event without a session).
using StatusPush = std::function<void(zepipc::model::IpcMessage::Kind)>;

class Dispatcher {
public:
    // Without front ends and without a connection, as the dispatcher's own tests run it.
    Dispatcher() = default;
    // When it starts: the document-input actor, then the web server; and the channel unless told not to. The
    // server connection's state goes to the apps through `push`.
    Dispatcher(DocumentInputStarter start_document_input, WebStarter start_web, bool connect_channel = true,
               StatusPush push = {})
        : start_document_input_(std::move(start_document_input)),
          start_web_(std::move(start_web)),
          connect_channel_(connect_channel),
          push_(std::move(push)) {}
    // Only the subscription and the first Connect.
    static Dispatcher connecting() {
        Dispatcher d;
        d.connect_channel_ = true;
        return d;
    }

    void handle(ShutdownRequest, runtime::Context<Dispatcher>& ctx, runtime::ReplySlot<void> reply);
    // A delivery from the server or a status. Online and Offline are told to the apps; a delivery is taken
    // and answered, its handling comes with the dispatcher's subsystem.
    void handle(remoting::RemotingEvent event, runtime::Context<Dispatcher>& ctx);

    void started(runtime::Context<Dispatcher>& ctx);
    void stopped(runtime::Context<Dispatcher>& ctx);

private:
    DocumentInputStarter start_document_input_;
    WebStarter start_web_;
    bool connect_channel_ = false;
    StatusPush push_;
    std::optional<runtime::Recipient<Stop>> web_;
};

}  // namespace morvik::actor::dispatcher
