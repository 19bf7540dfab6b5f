// The channel between the power-event monitor's thread and the service's sleep-event task: bounded with room
// for one sleep event (the runtime's channel, runtime/channel.h).
//
//     auto [sender, receiver] = platform::linux::power::sleep_event_channel();
//     platform::linux::power::MonitorThread monitor(std::move(sender));   // power.h
//     while (co_await receiver.receive()) { ... }   // nothing once the sending end is released
//
// The monitor's thread runs no run time: it hands each event over with blocking_send(), which waits while
// the previous one has not been taken and fails once the receiving task is gone. A test drives the
// receiving side without a monitor by sending on the sender itself.
#pragma once

#include <utility>

#include "runtime/channel.h"

namespace platform::linux::power {

// The system is about to sleep.
struct SleepEvent {};

using SleepEventSender = runtime::ChannelSender<SleepEvent>;
using SleepEventReceiver = runtime::ChannelReceiver<SleepEvent>;

inline std::pair<SleepEventSender, SleepEventReceiver> sleep_event_channel() {
    return runtime::channel<SleepEvent>(1);
}

}  // namespace platform::linux::power
