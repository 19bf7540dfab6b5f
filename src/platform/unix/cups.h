// The CUPS operations of the service's own queues, through the CUPS command-line tools and the command
// runner: listing the queues whose device URI points back at the service, deleting one, the queue-name
// rule, the PPD file's place and the pattern that tells a queue is printing. Creating and updating queues
// belongs to the printer synchronisation.
//
// Every operation that runs a tool blocks its thread while the tool runs: call it from a blocking worker.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "commons/result.h"
#include "commons/spawn/spawn.h"

namespace platform::unix::cups {

inline constexpr std::string_view kLogTarget = "platform::unix::cups";

// Device-URI prefixes of the service's queues. The IPP prefix names port 7311 whatever web port the
// service runs with.
inline constexpr std::string_view kIppDevicePrefix = "http://127.0.0.1:7311/ipp/";
inline constexpr std::string_view kPortMonitorDevicePrefix = "zepportmon://";

using commons::spawn::ExecError;

// Runs lpstat with the one argument; its standard output, or the runner's error.
commons::Result<std::string, ExecError> lpstat(std::string_view argument);

// The names of the service's queues, in the order `lpstat -v` lists them; no queue is no error.
commons::Result<std::vector<std::string>, ExecError> list_devices();

// Logs "Deleting printer <name>" and runs `lpadmin -x` with queue_argument(name).
commons::Result<void, ExecError> delete_printer(std::string_view name);

// The name with every white-space character, "/" and "#" replaced by "_" (CUPS accepts none of them).
std::string queue_name(std::string_view name);

// queue_name(name) as a command argument. A result beginning with "-" is refused, as a tool would read it as
// an option: an error before any command runs.
commons::Result<std::string, ExecError> queue_argument(std::string_view name);

// "driver.ppd" inside the directory.
std::filesystem::path driver_ppd_path(const std::filesystem::path& directory);

// The queue names in the output of `lpstat -v` whose device URI has one of the two prefixes.
std::vector<std::string> service_queues(std::string_view lpstat_v_output);

// True when a line of the output of `lpstat -p` says that this queue is now printing.
bool is_printing(std::string_view lpstat_p_output, std::string_view queue);

}  // namespace platform::unix::cups
