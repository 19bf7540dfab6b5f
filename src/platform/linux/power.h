// Power-event monitor: just before the system sleeps, the service closes its channel to the print server.
//
// macOS delivers sleep notifications through IOKit power management on a Core Foundation run loop, and
// waits for the service to allow each change. Linux has systemd-logind: the monitor takes a delay
// inhibitor for sleep on the system D-Bus (sd-bus), so logind waits for it; on PrepareForSleep(true) it
// queues a sleep event (waiting while the one before has not been taken) and then closes the inhibitor,
// which allows the sleep; on PrepareForSleep(false), after the wake, it takes a new inhibitor. IOKit's
// "can the system sleep" question has no counterpart and wake-ups produce no event. The records keep the
// texts the service logs on macOS.
#pragma once

#include <string>
#include <string_view>
#include <thread>

#include "commons/unique_fd.h"

#include "platform/linux/sleep_events.h"

namespace platform::linux::power {

inline constexpr std::string_view kLogTarget = "platform::linux::power";

struct MonitorOptions {
    // The D-Bus address to reach logind at; empty for the system bus (DBUS_SYSTEM_BUS_ADDRESS when set).
    std::string bus_address;
};

// Logs "Starting power management monitor", subscribes to logind's sleep signal and asks for the inhibitor,
// then handles sleep signals on the calling thread for as long as the bus connection lasts, until `stop` (a
// descriptor: an eventfd or a pipe's reading end; -1 for none) becomes readable. Nothing in it waits for the bus
// but its poll, which `stop` ends at once, so a stop never waits for logind. When it cannot register (no bus,
// no logind, the subscription or the first inhibitor refused) it logs "Error while registering IOKit power
// event callback" at warn level and returns. Either way it releases the sender when it returns, which closes
// the channel.
void run_monitor(SleepEventSender sender, const MonitorOptions& options = {}, int stop = -1);

// The monitor on a thread of its own, which ends with this object: its destruction stops the monitor and joins
// the thread, so that the monitor never runs on into the process's exit (where it would log into a logger
// already torn down). Destroy it once whatever receives the sleep events is gone: a sleep event being handed
// over waits for its receiver.
class MonitorThread {
public:
    explicit MonitorThread(SleepEventSender sender, MonitorOptions options = {});
    ~MonitorThread();
    MonitorThread(const MonitorThread&) = delete;
    MonitorThread& operator=(const MonitorThread&) = delete;

private:
    commons::UniqueFd stop_;
    std::thread thread_;
};

}  // namespace platform::linux::power
