// zepportmon: the CUPS backend of the service's Zep queues, whose device URI is "zepportmon://<input port id>".
//
// On macOS a port monitor hands each job of such a queue to the service. Here it is a CUPS backend, installed in
// CUPS's backend folder, that finds the running service and then runs CUPS's own ipp backend for
// "http://127.0.0.1:<web port>/ipp/<input port id>", the service's IPP endpoint, as the Ipp queues print, through
// a relay that checks the port's owner on each connection (relay.h): that backend sends the job in its user's
// name (requesting-user-name) and turns the endpoint's answer into CUPS's exit codes (a user without a session:
// the job held; the service busy: tried again). What this layer adds is what CUPS's backend cannot know:
//
//   - The web port, from <data-location>/web-port (../web_port_file.h). The data location is /Library/vortad,
//     or VORTA_DATA_LOCATION of the backend's environment (a SetEnv line of cups-files.conf). The file and every
//     folder above it must be root's and writable by root alone (a folder writable by others only with its
//     sticky bit, as /tmp), and so must the socket that takes the backend's connection on that port: a file or
//     a port another local account could have set up never gets a job. Either stops the queue, the job kept.
//   - Waiting while the service is away (no port file yet, nothing listening): the job stays with the backend,
//     which looks again every 2 s; after 60 s it gives the job back with CUPS_BACKEND_RETRY_CURRENT, which has
//     cupsd start it again at once, so that the job's job-cancel-after clock (at least 101 s on the service's
//     queues) starts again too and a long stop of the service loses no job.
//   - A service that started less than 10 s ago (the port file's time) gets the rest of those 10 s first: the
//     apps, which look for the service every 5 s, tell a new service their users' sessions again, and a job
//     that came before its user's session would be held.
//
// cupsd runs a backend that others may execute as its User ("lp"), which is what the endpoint trusts to name a
// job's user (as it trusts root): the backend is installed with mode 0755 and needs nothing more.
//
//     auto found = find_service(system_world(data_location), Waits{});
//     if (auto* ready = std::get_if<HandOver>(&found)) run ipp on a RelaySocket, serve(..., ready->web_port, ...);
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "commons/unique_fd.h"

namespace platform::unix::zepportmon {

inline constexpr std::string_view kScheme = "zepportmon";
// What a backend run without arguments prints: its device class, scheme, make and model, and description.
inline constexpr std::string_view kDeviceLine = "network zepportmon \"Unknown\" \"VORTA Vizid print service\"";
// The variable of the backend's environment that names the service's data location.
inline constexpr std::string_view kDataLocationVariable = "VORTA_DATA_LOCATION";

// The input port id of "zepportmon://<id>": a signed 32-bit decimal number, nothing before or after it.
std::optional<std::int32_t> port_id_of(std::string_view device_uri);

// "http://127.0.0.1:<web port>/ipp/<port id>"
std::string endpoint_uri(std::uint16_t web_port, std::int32_t port_id);

// The port file names a port; `written` is the file's time, the service's start.
struct PortNamed {
    std::uint16_t port = 0;
    std::chrono::system_clock::time_point written;
};
// The service is not there (yet): wait for it. `why` for cupsd's debug log.
struct Away {
    std::string why;
};
// Something another account could have set up stands where the service should be: stop the queue.
struct Refused {
    std::string why;
};
using PortFile = std::variant<PortNamed, Away, Refused>;

// The port file at `file`, trusted only as described above: the file and the folders of its real path owned by
// root or `owner` (the tests' own user id; root's service has 0) and writable by no one else. Missing (or a
// folder of its path missing), or not naming a port: Away, which the service's next start mends.
PortFile read_port_file(const std::filesystem::path& file, std::uint32_t owner = 0);

// A TCP connection to 127.0.0.1:<port> and the user id owning the socket that accepted it (the kernel's socket
// diagnostics), or Away when nothing listens, it does not answer, or its owner cannot be told.
struct Connected {
    commons::UniqueFd fd;
    std::uint32_t owner = 0;
};
std::variant<Connected, Away> connect_loopback(std::uint16_t port);

// The owner of the listener on 127.0.0.1:<port>, by a connection made and closed.
using Listener = std::variant<std::uint32_t, Away>;
Listener probe_listener(std::uint16_t port);

// What the waiting loop asks of the machine; the tests give their own.
struct World {
    std::function<PortFile()> port_file;
    std::function<Listener(std::uint16_t)> listener;
    std::function<std::chrono::system_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<void(std::string_view)> say;  // one line for cupsd ("INFO: ...", "ERROR: ...")
};

// The machine's: the port file of the data location, the loopback listener, the system clock, stderr.
World system_world(const std::filesystem::path& data_location);

struct Waits {
    std::chrono::milliseconds poll{2000};      // between two looks for the service
    std::chrono::milliseconds settle{10000};   // the age a service's start must reach before a job
    std::chrono::milliseconds give_up{60000};  // the longest wait before the job goes back to cupsd
};

// Test builds shorten the waits through VORTA_TEST_ZEPPORTMON_TIMINGS, "name=milliseconds" pairs separated
// by commas (poll, settle, give_up); names it does not know and values that are no number are left out.
Waits waits_from_text(std::string_view text, Waits base = {});

// The job goes to the service on this web port.
struct HandOver {
    std::uint16_t web_port = 0;
};
// The backend ends with this exit code (CUPS_BACKEND_STOP or CUPS_BACKEND_RETRY_CURRENT) and its job stays.
struct GiveBack {
    int exit_code = 0;
};

// Looks for the service until it is ready for the job, the port file or its listener is refused, or give_up
// has passed. Says "INFO: Waiting for the print service" once when it has to wait, a "DEBUG:" line each time
// the reason changes, and "ERROR: <why>" before a stop.
std::variant<HandOver, GiveBack> find_service(const World& world, const Waits& waits);

}  // namespace platform::unix::zepportmon
