// The service master: holds which local service plays which role and routes the server's work items to
// them. A system service; its messages come with the server channel.
#pragma once

#include <string_view>

#include "runtime/actor.h"

namespace morvik::actor::servicemaster {

inline constexpr std::string_view kLogTarget = "morvik::actor::servicemaster";

class ServiceMaster {
public:
    void started(runtime::Context<ServiceMaster>& ctx);
    void stopped(runtime::Context<ServiceMaster>& ctx);
};

}  // namespace morvik::actor::servicemaster
