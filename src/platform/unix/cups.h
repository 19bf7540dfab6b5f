// The CUPS operations of the service's own queues, through the CUPS command-line tools and the command
// runner: listing the queues whose device URI points back at the service, deleting one, the queue-name
// rule, the PPD file's place and the pattern that tells a queue is printing; and the account cupsd runs its
// backends as. Creating and updating queues belongs to the printer synchronisation.
//
// Every operation that runs a tool blocks its thread while the tool runs: call it from a blocking worker. With a
// time limit a tool still running at the limit is ended, and the operation fails (commons::spawn::exec_within).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commons/result.h"
#include "commons/spawn/spawn.h"

namespace platform::unix::cups {

inline constexpr std::string_view kLogTarget = "platform::unix::cups";

// Device-URI prefixes of the service's queues. The IPP prefix names the web port the service listens on;
// kIppDevicePrefix is the one of the default port.
inline constexpr std::uint16_t kDefaultWebPort = 7311;
inline constexpr std::string_view kIppDevicePrefix = "http://127.0.0.1:7311/ipp/";
inline constexpr std::string_view kPortMonitorDevicePrefix = "zepportmon://";
// CUPS takes queue names of at most this many bytes.
inline constexpr std::size_t kMaxQueueNameBytes = 127;

// "http://127.0.0.1:<web port>/ipp/".
std::string ipp_device_prefix(std::uint16_t web_port);

using commons::spawn::ExecError;
using ToolLimit = std::optional<std::chrono::milliseconds>;

// Runs a CUPS tool (lpstat, lpadmin) with the arguments, within the limit when there is one; its standard
// output, or the runner's error.
commons::Result<std::string, ExecError> run_tool(std::string_view program, const std::vector<std::string>& args,
                                                 ToolLimit limit = std::nullopt);

// Runs lpstat with the one argument; its standard output, or the runner's error.
commons::Result<std::string, ExecError> lpstat(std::string_view argument, ToolLimit limit = std::nullopt);

// The names of the service's queues, in the order `lpstat -v` lists them; no queue is no error. A scheduler
// without any queue makes lpstat fail (is_no_destinations tells that error).
commons::Result<std::vector<std::string>, ExecError> list_devices(std::uint16_t web_port = kDefaultWebPort,
                                                                  ToolLimit limit = std::nullopt);

// Whether lpstat failed only because the scheduler has no queue at all.
bool is_no_destinations(const ExecError& error);

// The system's default queue (`lpstat -d`); none when there is none.
commons::Result<std::optional<std::string>, ExecError> default_destination(ToolLimit limit = std::nullopt);

// Logs "Deleting printer <name>" and runs `lpadmin -x` with queue_argument(name).
commons::Result<void, ExecError> delete_printer(std::string_view name, ToolLimit limit = std::nullopt);

// The name with every character CUPS refuses in a queue name replaced by "_": white space, "/", "#", "\\",
// "?", "'", '"' and control characters; cut to kMaxQueueNameBytes at a character's start. Applying it twice
// changes nothing more.
std::string queue_name(std::string_view name);

// queue_name(name) as a command argument. A result beginning with "-" is refused, as a tool would read it as
// an option: an error before any command runs.
commons::Result<std::string, ExecError> queue_argument(std::string_view name);

// "driver.ppd" inside the directory.
std::filesystem::path driver_ppd_path(const std::filesystem::path& directory);

// The queue names in the output of `lpstat -v` whose device URI has one of the two prefixes (the IPP one of
// that web port), each matched as the literal text it is.
std::vector<std::string> service_queues(std::string_view lpstat_v_output, std::uint16_t web_port = kDefaultWebPort);

// The queue named by the output of `lpstat -d`, none for "no system default destination".
std::optional<std::string> default_destination_of(std::string_view lpstat_d_output);

// True when a line of the output of `lpstat -p` says that this queue is now printing.
bool is_printing(std::string_view lpstat_p_output, std::string_view queue);

// cupsd's own default for the account of its filters and backends.
inline constexpr std::string_view kDefaultBackendUser = "lp";

// The account cupsd runs its filters and backends as, as its cups-files.conf names it: the value of the
// last User directive (directive names without regard to case, "#" beginning a comment), a login name or a
// user id; kDefaultBackendUser when the text names none.
std::string backend_user_of(std::string_view cups_files_conf);

// The user id of that account in the cups-files.conf of the folder CUPS_SERVERROOT names, else /etc/cups (a
// file that cannot be read names none): a user id as it stands, a name through the user database; none when
// the database has no such account. Reads a file and asks the user database: call it from a blocking worker.
std::optional<std::uint32_t> backend_uid();

}  // namespace platform::unix::cups
