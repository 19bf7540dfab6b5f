// The application dispatcher: starts the service's front ends (document input, web server, IPC server) and
// follows the state of the server connection. It is not a registry service: the start-up keeps its address
// and stops it with ShutdownRequest before it stops the actor system. The IPC server and the reaction to
// Online and Offline come with their subsystems; a Fatal status ends the service already.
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
    // Without front ends, as the dispatcher's own tests run it.
    Dispatcher() = default;
    // When it starts: the document-input actor, then the web server. The server connection's state goes to
    // the apps through `push`.
    Dispatcher(DocumentInputStarter start_document_input, WebStarter start_web, StatusPush push = {})
        : start_document_input_(std::move(start_document_input)),
          start_web_(std::move(start_web)),
          push_(std::move(push)) {}

    void handle(ShutdownRequest, runtime::Context<Dispatcher>& ctx, runtime::ReplySlot<void> reply);
    // Online and Offline are told to the apps; Fatal stops the actor system with exit code 0.
    void handle(remoting::RemotingStatus status, runtime::Context<Dispatcher>& ctx);

    void started(runtime::Context<Dispatcher>& ctx);
    void stopped(runtime::Context<Dispatcher>& ctx);

private:
    DocumentInputStarter start_document_input_;
    WebStarter start_web_;
    StatusPush push_;
    std::optional<runtime::Recipient<Stop>> web_;
};

}  // namespace morvik::actor::dispatcher
