/*
 * Ends the actor through its runtime context and logs its start and stop, keeping no state between
 * calls.
 */
#include "morvik/actor/documentinput.h"

#include "commons/log.h"

namespace morvik::actor::documentinput {

// The arrival of Stop is the whole signal; nothing in it is read.
void DocumentInputActor::handle(Stop, runtime::Context<DocumentInputActor>& ctx) {
    ctx.stop();
}

void DocumentInputActor::started(runtime::Context<DocumentInputActor>&) {
    LOG_DEBUG("Started document input service");
}

void DocumentInputActor::stopped(runtime::Context<DocumentInputActor>&) {
    LOG_DEBUG("Stopped document input service");
}

}  // namespace morvik::actor::documentinput
