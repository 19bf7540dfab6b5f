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

// A system service on an arbiter of its own, built there by make() and again by it after a fault.
template <class A, class F>
void start_service(runtime::System& system, std::string arbiter, F make) {
    register_service(
        system,
        system.new_arbiter(std::move(arbiter)).start_supervised<A>(std::move(make), runtime::service_supervision()));
}

// One with its default state.
template <class A>
void start_service(runtime::System& system, std::string arbiter) {
    start_service<A>(system, std::move(arbiter), [] { return A{}; });
}

}  // namespace

void start_system_actors(runtime::System& system, const config::CoreConfiguration& c) {
    start_service<actor::remoting::RemotingActor>(system, "remoting");
    start_service<actor::remotingproxy::RemotingProxy>(system, "remotingproxy");
    start_service<actor::offlinecache::OfflineCache>(
        system, "offlinecache", [data_location = c.data_location, enabled = !c.injector] {
            return actor::offlinecache::OfflineCache(data_location, enabled, actor::offlinecache::channel_uplink());
        });
    start_service<actor::servicemaster::ServiceMaster>(
        system, "servicemaster", [data_location = c.data_location, injector = c.injector] {
            return actor::servicemaster::ServiceMaster(service_routes(data_location, injector));
        });
    start_service<actor::sessioncache::SessionCache>(system, "sessioncache");
    if (!c.injector) start_service<actor::printspooler::PrintSpoolerService>(system, "printspooler");
}

}  // namespace zepmorvik::application
