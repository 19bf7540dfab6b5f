// The two halves of the service's start-up that build actors, each compiled in a source file of its own
// (application_actors.cpp, application_front_ends.cpp) so that no one unit instantiates every actor of
// the service. Used by application.cpp alone.
#pragma once

#include <vector>

#include "clientapp/core/config.h"
#include "morvik/actor/dispatcher.h"
#include "morvik/ipcsupport/job_record.h"
#include "runtime/actor.h"
#include "runtime/system.h"

namespace zepmorvik::application {

// The system actors (remoting, remoting proxy, offline cache, service master, session cache and, outside
// injector mode, the print spooler service), each in an arbiter of its own and registered.
void start_system_actors(runtime::System& system, const config::CoreConfiguration& c);

// The dispatcher in its own arbiter, with the service's front ends: document input (which takes up the
// `recovered` jobs of an earlier run again), the web server with the print intake and the sign-in pages, and
// the IPC server for the apps.
runtime::Addr<morvik::actor::dispatcher::Dispatcher> start_front_ends(
    runtime::System& system, const config::CoreConfiguration& c,
    std::vector<morvik::ipcsupport::RecoveredJob> recovered);

}  // namespace zepmorvik::application
