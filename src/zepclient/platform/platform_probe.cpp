// Drives the app's platform layers for the system tests in tests/app/:
//
//   zepclient_platform_probe watch-network
//       Runs the network watcher. Each event prints "event NetworkChanged" and waits for a line on standard
//       input: "more" takes the next event, anything else (or the end of input) closes the channel, after
//       which the watcher ends and the probe with it.
//
// Every record is written to standard output as "level|target|message".
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "commons/log.h"
#include "commons/testing/probe_output.h"
#include "zepclient/platform/linux/network_watcher.h"

using commons::testing::say;

int main(int argc, char** argv) {
    if (argc != 2 || std::string_view(argv[1]) != "watch-network") {
        std::fprintf(stderr, "usage: zepclient_platform_probe watch-network\n");
        return 2;
    }
    commons::log::set_backend(std::make_shared<commons::testing::StdoutBackend>());
    zepclient::platform::linux::network_watcher([](zepclient::platform::PlatformEvent event) {
        say(std::string("event ") + std::string(zepclient::platform::debug_text(event)));
        std::string line;
        return static_cast<bool>(std::getline(std::cin, line)) && line == "more";
    });
    return 0;
}
