// Runs the printer synchronisation against real peers (a private cupsd) for the system tests in
// tests/printersync/:
//
//   printersync_probe write-driver DIR pdf|postscript    writes DIR/driver.ppd
//
// Every record of any level is written to standard output as "level|target|message". A failure prints
// "error: " and its message and ends with status 1.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "commons/log.h"
#include "commons/testing/probe_output.h"
#include "morvik/serviceutil/printersync/ppd.h"

namespace {

using commons::testing::say;
namespace printersync = morvik::serviceutil::printersync;

int fail(const std::string& message) {
    say("error: " + message);
    return 1;
}

int usage() {
    std::fprintf(stderr, "usage: printersync_probe write-driver DIR pdf|postscript\n");
    return 2;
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
    return usage();
}
