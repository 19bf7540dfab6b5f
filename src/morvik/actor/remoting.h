// The remoting actor: the owner of the service's channel to the print server, a system service found
// through the registry. The channel itself (connecting, the hello exchange, the status broadcasts) comes with
// the server channel; until then the actor holds the online flag and answers Disconnect and IsOnline.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/actor.h"

namespace morvik::actor::remoting {

inline constexpr std::string_view kLogTarget = "morvik::actor::remoting";

// The state of the server connection, as the remoting actor broadcasts it; Fatal ends the service.
enum class RemotingStatus : std::uint8_t { Offline = 0, Online = 1, Fatal = 2 };

// Closes the channel (before the system sleeps, or when a reply never came); the usual reconnection opens a
// new one. Answered with nothing.
struct Disconnect {};

// Whether the service counts as online: always in the API operation mode, else while the channel is up after a
// successful hello. Answered at once, without asking the server.
struct IsOnline {
    using Reply = bool;
};

class RemotingActor {
public:
    void handle(Disconnect, runtime::Context<RemotingActor>& ctx);
    bool handle(IsOnline, runtime::Context<RemotingActor>& ctx);
    void started(runtime::Context<RemotingActor>& ctx);

private:
    bool online_ = false;  // from a successful hello until the channel ends
};

}  // namespace morvik::actor::remoting
