// The desktop UI without the app core, for the system tests under Xvfb: each line of standard input is one
// request text handed to ui_bridge_request ("quit" calls ui_bridge_quit), and each event the UI emits is one
// line on standard output. Ends when the UI's main loop has ended.
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "zepclient/desktop/bridge.h"

namespace {

void on_event(void*, const char* text, std::int32_t length) {
    std::fwrite(text, 1, static_cast<std::size_t>(length), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

int main() {
    std::thread([] {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line == "quit")
                ui_bridge_quit();
            else
                ui_bridge_request(line.data(), static_cast<std::int32_t>(line.size()));
        }
    }).detach();
    ui_bridge_run(on_event, nullptr);
    std::printf("{\"name\":\"harness-ended\",\"params\":null}\n");
    std::fflush(stdout);
    return 0;
}
