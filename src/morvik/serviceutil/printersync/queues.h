// The CUPS queues of the service, kept in step with the input ports a user may print to: one queue per port,
// named after it, whose device URI points back at the service and whose printer description is the
// data location's driver.ppd; the service's queues of no port are removed, and one queue becomes the
// system's default.
//
//     SystemCupsTools cups(settings.web_port, zepipc::kQueueToolsLimit);
//     std::vector<SyncedQueue> queues = sync_cups_queues(request, data_location, ports, settings, cups);
//
// The tools block while they run: call sync_cups_queues on a blocking worker. It never fails as a whole;
// a port whose queue could not be made has a record without paper_size, and the default flags say which
// queue CUPS has as its default afterwards. The runs of one SystemCupsTools share one budget of time
// (ToolBudget), so that a scheduler that hangs holds the queue changes up no longer than that: what is
// left of it when they run out fails as a tool that failed.
//
// What it guards against:
// - two ports whose names give the same queue name get distinct queues ("Floor_2", "Floor_2_2"): CUPS
//   compares names without regard to case, and so does this;
// - a stale queue that is printing is kept until a later run finds it idle: removing it would drop its jobs;
// - only queues with the service's own device URIs are touched (platform::unix::cups::list_devices).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commons/result.h"
#include "domain/model/helpers.h"
#include "domain/model/ports.h"
#include "platform/unix/cups.h"
#include "runtime/clock.h"
#include "zepipc/model/records.h"

namespace morvik::serviceutil::printersync {

inline constexpr std::string_view kLogTarget = "morvik::serviceutil::printersync";

using platform::unix::cups::ExecError;

// How the queues reach the service.
struct QueueSettings {
    domain::PrinterPortType port_type = domain::PrinterPortType::Zep;
    std::uint16_t web_port = platform::unix::cups::kDefaultWebPort;
    // CUPS's bound on each job of a queue (its job-cancel-after-default): CUPS's own filters run within it,
    // out of reach of the service's render limits (a PostScript job goes through Ghostscript to PDF before
    // it reaches the service). Zero leaves CUPS's own (MaxJobTime).
    std::chrono::seconds job_time_limit{0};
};

// CUPS takes one bound for every job of a queue, not one per document: the time the service gives its own
// render of a document this large.
inline constexpr std::uint32_t kQueueJobBoundMib = 100;
constexpr std::chrono::seconds queue_job_time_limit(std::uint32_t render_time_limit,
                                                    std::uint32_t render_time_per_mib) {
    return std::chrono::seconds(render_time_limit) +
           std::chrono::seconds(render_time_per_mib) * static_cast<std::int64_t>(kQueueJobBoundMib);
}

// The outcome for one port.
struct SyncedQueue {
    std::optional<std::string> paper_size;  // the request's, when the queue was created or updated
    std::string name;                       // the port's name as it came
    std::int32_t id = 0;                    // the port's id
    std::optional<bool> color;
    std::optional<bool> duplex;
    bool ipp = false;         // the queue posts its jobs to the service's IPP endpoint
    bool is_default = false;  // the queue is CUPS's default
    std::string queue;        // the CUPS queue name the port was given

    friend bool operator==(const SyncedQueue&, const SyncedQueue&) = default;
};

// The CUPS tools the synchronisation runs; SystemCupsTools runs the real ones, tests may record.
class CupsTools {
public:
    virtual ~CupsTools() = default;
    // The service's queues, in the order lpstat lists them (list_devices).
    virtual commons::Result<std::vector<std::string>, ExecError> list_queues() = 0;
    // The output of `lpstat -p`.
    virtual commons::Result<std::string, ExecError> printer_states() = 0;
    // `lpadmin -x` (delete_printer).
    virtual commons::Result<void, ExecError> delete_queue(std::string_view queue) = 0;
    // lpadmin with the arguments.
    virtual commons::Result<void, ExecError> lpadmin(std::vector<std::string> arguments) = 0;
    // The system's default queue (`lpstat -d`).
    virtual commons::Result<std::optional<std::string>, ExecError> default_queue() = 0;
};

// The time that all tool runs of one request share, counted from the first run: each run may take what is
// left, and once nothing is, no tool starts. For the runs of one thread, one after another.
class ToolBudget {
public:
    explicit ToolBudget(runtime::Duration total, std::shared_ptr<runtime::Clock> clock = runtime::steady_clock());

    // The time limit of the next run, or the error it fails with (logged at warn level the first time).
    commons::Result<std::chrono::milliseconds, ExecError> next_run();

private:
    runtime::Duration total_;
    std::shared_ptr<runtime::Clock> clock_;
    std::optional<runtime::TimePoint> started_;
    bool reported_ = false;
};

class SystemCupsTools final : public CupsTools {
public:
    // Without a budget the tools run as long as they take.
    explicit SystemCupsTools(std::uint16_t web_port = platform::unix::cups::kDefaultWebPort,
                             std::optional<runtime::Duration> budget = std::nullopt);

    commons::Result<std::vector<std::string>, ExecError> list_queues() override;
    commons::Result<std::string, ExecError> printer_states() override;
    commons::Result<void, ExecError> delete_queue(std::string_view queue) override;
    commons::Result<void, ExecError> lpadmin(std::vector<std::string> arguments) override;
    commons::Result<std::optional<std::string>, ExecError> default_queue() override;

private:
    // The limit of the next run: none without a budget.
    commons::Result<platform::unix::cups::ToolLimit, ExecError> next_limit();

    std::uint16_t web_port_;
    std::optional<ToolBudget> budget_;
};

// The queue name of each port, in order: platform::unix::cups::queue_name, and for a name an earlier port
// already has (ignoring ASCII case) the first free one of "<name>_2", "<name>_3" …, within CUPS's length.
std::vector<std::string> assign_queue_names(const std::vector<domain::InputPort>& ports);

// `lpadmin -p` creating or updating the queue; "-o job-cancel-after-default=N" with a job time limit, then
// "-o Duplex=DuplexNoTumble" when duplex is true, then "-o ColorModel=Grayscale" when color is false.
std::vector<std::string> create_arguments(const std::string& queue, const std::string& description,
                                          const std::string& device_uri, const std::string& ppd_path,
                                          std::optional<bool> color, std::optional<bool> duplex,
                                          std::chrono::seconds job_time_limit);

// One run; the records in the order of the ports. With `offline` set no queue is removed.
std::vector<SyncedQueue> sync_cups_queues(const zepipc::model::SyncPrintersRequest& request,
                                          const std::filesystem::path& ppd_dir,
                                          const std::vector<domain::InputPort>& ports, const QueueSettings& settings,
                                          CupsTools& tools);

}  // namespace morvik::serviceutil::printersync
