/*
 * Traces the service's start and stop at debug level; both hooks leave the context unnamed because
 * neither uses it.
 */
#include "morvik/actor/printspooler.h"

#include "commons/log.h"

namespace morvik::actor::printspooler {

void PrintSpoolerService::started(runtime::Context<PrintSpoolerService>&) {
    LOG_DEBUG("Started print spooler service");
}

void PrintSpoolerService::stopped(runtime::Context<PrintSpoolerService>&) {
    LOG_DEBUG("Stopped print spooler service");
}

}  // namespace morvik::actor::printspooler
