#include "morvik/actor/servicemaster.h"

#include "commons/log.h"

namespace morvik::actor::servicemaster {

void ServiceMaster::started(runtime::Context<ServiceMaster>&) {
    LOG_DEBUG("Started service master");
}

void ServiceMaster::stopped(runtime::Context<ServiceMaster>&) {
    LOG_DEBUG("Stopped service master");
}

}  // namespace morvik::actor::servicemaster
