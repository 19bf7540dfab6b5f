// The print spooler service: one spooler per printer, jobs of one printer strictly in order. A system
// service, not started in injector mode; its messages and the per-printer spoolers come with print intake.
#pragma once

#include <string_view>

#include "runtime/actor.h"

namespace morvik::actor::printspooler {

inline constexpr std::string_view kLogTarget = "morvik::actor::printspooler";

class PrintSpoolerService {
public:
    void started(runtime::Context<PrintSpoolerService>& ctx);
    void stopped(runtime::Context<PrintSpoolerService>& ctx);
};

}  // namespace morvik::actor::printspooler
