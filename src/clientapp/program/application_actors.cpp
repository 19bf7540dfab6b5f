#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "clientapp/program/application_parts.h"
#include "clientapp/program/service_routes.h"
#include "morvik/actor/channel_uplink.h"
#include "morvik/actor/offlinecache.h"
#include "morvik/actor/printspooler/printspooler.h"
#include "morvik/actor/remoting.h"
#include "morvik/actor/remotingproxy.h"
#include "morvik/actor/servicemaster.h"
#include "morvik/actor/sessioncache.h"

namespace zepmorvik::application {
namespace {
namespace actor = morvik::actor;

// Each system service is registered once; a second registration of a type is a programming error.
template <class A>
void register_service(runtime::System& system, runtime::Addr<A> address) {
    if (system.registry().set(std::move(address))) return;
    std::fputs("fatal: a system service was registered twice\n", stderr);
    std::abort();
}

// An actor with its default state, built on its own arbiter's thread.
template <class A>
void start_service(runtime::System& system, std::string arbiter) {
    register_service(system, system.new_arbiter(std::move(arbiter)).start_with<A>([] { return A{}; }));
}

}  // namespace

void start_system_actors(runtime::System& system, const config::CoreConfiguration& c) {
    start_service<actor::remoting::RemotingActor>(system, "remoting");
    start_service<actor::remotingproxy::RemotingProxy>(system, "remotingproxy");
    register_service(system, system.new_arbiter("offlinecache")
                                 .start(actor::offlinecache::OfflineCache(c.data_location, !c.injector,
                                                                          actor::offlinecache::channel_uplink())));
    register_service(system, system.new_arbiter("servicemaster").start_with<actor::servicemaster::ServiceMaster>([&c] {
        return actor::servicemaster::ServiceMaster(service_routes(c.data_location, c.injector));
    }));
    register_service(system, system.new_arbiter("sessioncache").start(actor::sessioncache::SessionCache{}));
    if (!c.injector) start_service<actor::printspooler::PrintSpoolerService>(system, "printspooler");
}

}  // namespace zepmorvik::application
