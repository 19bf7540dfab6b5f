// zepportmon, the CUPS backend of the Zep queues (backend.h): run by cupsd as
//
//     zepportmon job-id user title copies options [file]      DEVICE_URI=zepportmon://<input port id>
//
// and, without arguments, it prints its device line. Once the service is there it becomes CUPS's ipp backend
// of the same ServerBin (CUPS_SERVERBIN, which cupsd sets, else the build's) with the endpoint's URI.
#include <unistd.h>

#include <cups/backend.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "platform/unix/web_port_file.h"
#include "platform/unix/zepportmon/backend.h"

#ifndef VORTA_CUPS_SERVERBIN
#error "VORTA_CUPS_SERVERBIN is set by the build"
#endif

namespace {

namespace zepportmon = platform::unix::zepportmon;

void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stderr);
}

std::string environment(std::string_view name, std::string_view otherwise) {
    const char* value = std::getenv(std::string(name).c_str());
    return value != nullptr && *value != '\0' ? std::string(value) : std::string(otherwise);
}

zepportmon::Waits waits() {
    zepportmon::Waits standard;
#ifdef VORTA_TEST_HOOKS
    if (const char* text = std::getenv("VORTA_TEST_ZEPPORTMON_TIMINGS"))
        return zepportmon::waits_from_text(text, standard);
#endif
    return standard;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 1) {
        std::puts(std::string(zepportmon::kDeviceLine).c_str());
        return CUPS_BACKEND_OK;
    }
    if (argc != 6 && argc != 7) {
        say("Usage: zepportmon job-id user title copies options [file]");
        return CUPS_BACKEND_FAILED;
    }
    // cupsd gives the whole URI in the environment, and argv[0] without any credentials in it.
    const std::string device_uri = environment("DEVICE_URI", argv[0]);
    const auto port_id = zepportmon::port_id_of(device_uri);
    if (!port_id) {
        say(fmt::format("ERROR: The device URI \"{}\" is not zepportmon://<input port id>", device_uri));
        return CUPS_BACKEND_STOP;
    }
    const std::filesystem::path data_location =
        environment(zepportmon::kDataLocationVariable, platform::unix::kDefaultDataLocation);

    const auto found = zepportmon::find_service(zepportmon::system_world(data_location), waits());
    if (const auto* back = std::get_if<zepportmon::GiveBack>(&found)) return back->exit_code;

    const std::string endpoint = zepportmon::endpoint_uri(std::get<zepportmon::HandOver>(found).web_port, *port_id);
    const std::string ipp = environment("CUPS_SERVERBIN", VORTA_CUPS_SERVERBIN) + "/backend/ipp";
    if (::setenv("DEVICE_URI", endpoint.c_str(), 1) != 0) {
        say(fmt::format("ERROR: Cannot hand the job to {}: {}", endpoint, std::strerror(errno)));
        return CUPS_BACKEND_STOP;
    }
    std::vector<char*> arguments(argv, argv + argc + 1);
    std::string first = endpoint;
    arguments[0] = first.data();
    say(fmt::format("DEBUG: Handing the job to {} through {}", endpoint, ipp));
    ::execv(ipp.c_str(), arguments.data());
    say(fmt::format("ERROR: Cannot run CUPS's ipp backend {}: {}", ipp, std::strerror(errno)));
    return CUPS_BACKEND_STOP;
}
