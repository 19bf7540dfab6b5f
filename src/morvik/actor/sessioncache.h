// The session cache: the sessions the users' apps registered and the sign-ins in progress, in memory only.
// A system service whose (empty) state the start-up builds; its registers come with the local stores.
#pragma once

#include <string_view>

#include "runtime/actor.h"

namespace morvik::actor::sessioncache {

inline constexpr std::string_view kLogTarget = "morvik::actor::sessioncache";

class SessionCache {
public:
    void started(runtime::Context<SessionCache>& ctx);
    void stopped(runtime::Context<SessionCache>& ctx);
};

}  // namespace morvik::actor::sessioncache
