// The document-input actor: takes the spooled print jobs from the IPP endpoint and runs them through the
// document pipeline. The pipeline comes with the print intake; until then the actor only answers Stop, which
// puts it into its stopping state.
#pragma once

#include <string_view>

#include "morvik/actor/stop.h"
#include "runtime/actor.h"

namespace morvik::actor::documentinput {

inline constexpr std::string_view kLogTarget = "morvik::actor::documentinput";

class DocumentInputActor {
public:
    void handle(Stop, runtime::Context<DocumentInputActor>& ctx);
    void started(runtime::Context<DocumentInputActor>& ctx);
    void stopped(runtime::Context<DocumentInputActor>& ctx);
};

}  // namespace morvik::actor::documentinput
