// Runs the platform services against real peers for the system tests in tests/platform/ and tests/cups/:
//
//   platform_probe cups-list              the service's queues, one a line
//   platform_probe cups-delete NAME       deletes the queue
//   platform_probe cups-printing NAME     "printing" or "idle", from lpstat -p
//   platform_probe location               "info " and the debug text of each element, then "ssid " and
//                                         the Wi-Fi name of each element
//
// Every record of any level is written to standard output as "level|target|message". A failure prints
// "error: " and its message and ends with status 1.
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "commons/log.h"
#include "platform/linux/location.h"
#include "platform/unix/cups.h"

namespace {

class StdoutBackend final : public commons::log::Backend {
public:
    bool enabled(commons::log::Level level, std::string_view) const noexcept override {
        return level != commons::log::Level::Off;
    }
    void write(commons::log::Level level, std::string_view target, std::string_view message) noexcept override {
        std::printf("%s|%.*s|%.*s\n", std::string(commons::log::level_name(level)).c_str(),
                    static_cast<int>(target.size()), target.data(), static_cast<int>(message.size()), message.data());
        std::fflush(stdout);
    }
};

int fail(const std::string& message) {
    std::printf("error: %s\n", message.c_str());
    return 1;
}

int usage() {
    std::fprintf(stderr, "usage: platform_probe cups-list | cups-delete NAME | cups-printing NAME | location\n");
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
            std::printf("queue %s\n", q.c_str());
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
        std::printf("%s\n", cups::is_printing(*output, args[1]) ? "printing" : "idle");
        return 0;
    }
    if (command == "location" && args.size() == 1) {
        namespace location = platform::linux::location;
        for (const auto& info : location::read_ipv4_network_info())
            std::printf("info %s\n", info.debug_text().c_str());
        for (const auto& ssid : location::read_wifi_ssid())
            std::printf("ssid %s\n", ssid.c_str());
        return 0;
    }
    return usage();
}
