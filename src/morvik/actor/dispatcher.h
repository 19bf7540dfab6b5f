// The application dispatcher: starts the service's front ends (document input, web server, IPC server) and
// follows the state of the server connection. It is not a registry service: the start-up keeps its address
// and stops it with ShutdownRequest before it stops the actor system. The front ends and the reaction to
// Online and Offline come with their subsystems; a Fatal status ends the service already.
#pragma once

#include <string_view>

#include "morvik/actor/remoting.h"
#include "runtime/actor.h"

namespace morvik::actor::dispatcher {

inline constexpr std::string_view kLogTarget = "morvik::actor::dispatcher";

// The service is about to stop. The dispatcher takes no further messages, runs its stop work and answers
// when it is done.
struct ShutdownRequest {};

class Dispatcher {
public:
    void handle(ShutdownRequest, runtime::Context<Dispatcher>& ctx);
    // Fatal stops the actor system with exit code 0.
    void handle(remoting::RemotingStatus status, runtime::Context<Dispatcher>& ctx);

    void started(runtime::Context<Dispatcher>& ctx);
    void stopped(runtime::Context<Dispatcher>& ctx);
};

}  // namespace morvik::actor::dispatcher
