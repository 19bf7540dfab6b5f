// Runs the platform services against real peers for the system tests in tests/platform/ and tests/cups/:
//
//   platform_probe cups-list              the service's queues, one a line
//   platform_probe cups-delete NAME       deletes the queue
//   platform_probe cups-printing NAME     "printing" or "idle", from lpstat -p
//   platform_probe location               "info " and the debug text of each element, then "ssid " and
//                                         the Wi-Fi name of each element
//   platform_probe power ADDRESS          the power monitor on its own thread, against the D-Bus at the
//                                         address; each line "take" on standard input takes one sleep event
//                                         and prints "event", or "closed" once the channel has closed
//
// Every record of any level is written to standard output as "level|target|message". A failure prints
// "error: " and its message and ends with status 1.
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "commons/log.h"
#include "commons/testing/probe_output.h"
#include "platform/linux/location.h"
#include "platform/linux/power.h"
#include "platform/unix/cups.h"

namespace {

using commons::testing::say;
using commons::testing::StdoutBackend;

int fail(const std::string& message) {
    say("error: " + message);
    return 1;
}

int usage() {
    std::fprintf(
        stderr, "usage: platform_probe cups-list | cups-delete NAME | cups-printing NAME | location | power ADDRESS\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    commons::log::set_backend(std::make_shared<StdoutBackend>());
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return usage();
    namespace cups = platform::unix::cups;
    const std::string& command = args[0];

    if (command == "cups-list" && args.size() == 1) {
        auto queues = cups::list_devices();
        if (!queues) return fail(queues.error().message());
        for (const auto& q : *queues)
            say("queue " + q);
        return 0;
    }
    if (command == "cups-delete" && args.size() == 2) {
        auto deleted = cups::delete_printer(args[1]);
        if (!deleted) return fail(deleted.error().message());
        return 0;
    }
    if (command == "cups-printing" && args.size() == 2) {
        auto output = cups::lpstat("-p");
        if (!output) return fail(output.error().message());
        say(cups::is_printing(*output, args[1]) ? "printing" : "idle");
        return 0;
    }
    if (command == "location" && args.size() == 1) {
        namespace location = platform::linux::location;
        for (const auto& info : location::read_ipv4_network_info())
            say("info " + info.debug_text());
        for (const auto& ssid : location::read_wifi_ssid())
            say("ssid " + ssid);
        return 0;
    }
    if (command == "power" && args.size() == 2) {
        namespace power = platform::linux::power;
        // Declared before the receiver, so it goes after it: an event on its way then fails rather than waits.
        std::optional<power::MonitorThread> monitor;
        auto [sender, receiver] = power::sleep_event_channel();
        monitor.emplace(std::move(sender), power::MonitorOptions{.bus_address = args[1]});
        for (std::string line; std::getline(std::cin, line);) {
            if (line == "take") say(receiver.blocking_receive() ? "event" : "closed");
        }
        return 0;
    }
    return usage();
}
