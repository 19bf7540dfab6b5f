#include "morvik/actor/sessioncache.h"

#include "commons/log.h"

namespace morvik::actor::sessioncache {

void SessionCache::started(runtime::Context<SessionCache>&) {
    LOG_DEBUG("Started session cache service");
}

void SessionCache::stopped(runtime::Context<SessionCache>&) {
    LOG_DEBUG("Stopped session cache service");
}

}  // namespace morvik::actor::sessioncache
