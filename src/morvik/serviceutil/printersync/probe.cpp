// Runs the printer synchronisation against real peers (a private cupsd) for the system tests in
// tests/printersync/:
//
//   printersync_probe write-driver DIR pdf|postscript    writes DIR/driver.ppd
//   printersync_probe sync DIR [OPTION ...] [PORT ...]   one queue synchronisation with DIR's driver.ppd;
//       options --ipp, --web-port=N, --offline, --color=true|false, --duplex=true|false, --paper=SIZE;
//       each port NAME|ID|pull or NAME|ID|push; prints for each record
//       "record NAME|ID|QUEUE|PAPER|default" (PAPER "-" when absent, "default" or "-")
//
// Every record of any level is written to standard output as "level|target|message". A failure prints
// "error: " and its message and ends with status 1.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "commons/log.h"
#include "commons/testing/probe_output.h"
#include "morvik/serviceutil/printersync/ppd.h"
#include "morvik/serviceutil/printersync/queues.h"

namespace {

using commons::testing::say;
namespace printersync = morvik::serviceutil::printersync;

int fail(const std::string& message) {
    say("error: " + message);
    return 1;
}

int usage() {
    std::fprintf(stderr, "usage: printersync_probe write-driver DIR pdf|postscript | sync DIR [OPTION ...] [PORT ...]\n");
    return 2;
}

std::optional<bool> flag(const std::string& value) {
    if (value == "true") return true;
    if (value == "false") return false;
    return std::nullopt;
}

int sync(const std::vector<std::string>& args) {
    zepipc::model::SyncPrintersRequest request{.session_id = 0, .color = {}, .duplex = {}, .paper_size = {}, .offline = {}};
    printersync::QueueSettings settings;
    std::vector<domain::InputPort> ports;
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--ipp") settings.port_type = domain::PrinterPortType::Ipp;
        else if (a == "--offline") request.offline = true;
        else if (a.starts_with("--web-port=")) settings.web_port = static_cast<std::uint16_t>(std::stoul(a.substr(11)));
        else if (a.starts_with("--color=")) request.color = flag(a.substr(8));
        else if (a.starts_with("--duplex=")) request.duplex = flag(a.substr(9));
        else if (a.starts_with("--paper=")) request.paper_size = a.substr(8);
        else {
            const auto first = a.find('|'), second = a.rfind('|');
            if (first == std::string::npos || first == second) return usage();
            domain::InputPort port;
            port.port_name = a.substr(0, first);
            port.id = domain::InputPortId(std::stoi(a.substr(first + 1, second - first - 1)));
            port.port_type = a.substr(second + 1) == "pull" ? domain::InputPortType::Pull : domain::InputPortType::Push;
            ports.push_back(std::move(port));
        }
    }
    printersync::SystemCupsTools cups(settings.web_port);
    for (const auto& r : printersync::sync_cups_queues(request, args[1], ports, settings, cups))
        say(fmt::format("record {}|{}|{}|{}|{}", r.name, r.id, r.queue, r.paper_size.value_or("-"),
                        r.is_default ? "default" : "-"));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    commons::log::set_backend(std::make_shared<commons::testing::StdoutBackend>());
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return usage();
    const std::string& command = args[0];

    if (command == "write-driver" && args.size() == 3) {
        if (args[2] != "pdf" && args[2] != "postscript") return usage();
        const auto type = args[2] == "pdf" ? printersync::DriverType::Pdf : printersync::DriverType::Postscript;
        auto written = printersync::write_driver(args[1], type);
        if (!written) return fail(written.error().message());
        return 0;
    }
    if (command == "sync" && args.size() >= 2) return sync(args);
    return usage();
}
