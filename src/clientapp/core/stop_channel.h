// The stop channel of service mode (the runtime's channel, runtime/channel.h): the entry keeps the sending end
// while the run command runs, and the service stops when a stop request arrives or the sending end is released.
#pragma once

#include <utility>

#include "runtime/channel.h"

namespace zepmorvik {

struct StopRequest {};

using StopSender = runtime::ChannelSender<StopRequest>;
using StopReceiver = runtime::ChannelReceiver<StopRequest>;

// Holds one request: a sender never waits (try_send), and a second request while one is pending adds nothing.
inline std::pair<StopSender, StopReceiver> make_stop_channel() {
    return runtime::channel<StopRequest>(1);
}

}  // namespace zepmorvik
