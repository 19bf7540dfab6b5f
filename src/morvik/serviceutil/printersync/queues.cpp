/*
 * Brings the CUPS queues in line with a list of ports by running the CUPS command-line tools.
 * sync_cups_queues first settles the queue names, since these decide which existing queues are
 * stale, then removes stale queues, creates or updates one queue per port, and finally asks CUPS
 * for its default. It reaches the tools through CupsTools; SystemCupsTools asks for a time limit
 * before each run, and with a budget that limit shrinks from run to run. Failures of single tools
 * end up in the records rather than stopping the run.
 */
#include "morvik/serviceutil/printersync/queues.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "commons/ascii.h"
#include "commons/log.h"
#include "commons/utf8.h"

namespace morvik::serviceutil::printersync {
namespace {

namespace cups = platform::unix::cups;

// Serves both the search for duplicates and the search for stale queues, so the two agree on what
// the same name is: "floor_2" and "Floor_2" count as one.
bool names_any(const std::vector<std::string>& names, std::string_view queue) {
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& n) { return commons::ascii_iequals(n, queue); });
}

// The local kLogTarget hides the one of this namespace, so the record goes out under the target of
// the CUPS tools.
void log_cups_debug(std::string_view text) {
    constexpr std::string_view kLogTarget = cups::kLogTarget;
    LOG_DEBUG("{}", text);
}

}  // namespace

ToolBudget::ToolBudget(runtime::Duration total, std::shared_ptr<runtime::Clock> clock)
    : total_(total), clock_(std::move(clock)) {}

commons::Result<std::chrono::milliseconds, ExecError> ToolBudget::next_run() {
    const auto now = clock_->now();
    // The time starts with the first run, not with construction, so work done before any tool is
    // started costs nothing.
    if (!started_) started_ = now;
    // With 30 s in total and the first run at second 0, a call at second 12 gets 18000 ms.
    // Rounding is towards zero, so less than a millisecond left counts as used up and never
    // becomes a limit of 0.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(total_ - (now - *started_));
    if (left.count() > 0) return left;
    std::string text = fmt::format("The CUPS tools of this request have used up their {} s",
                                   std::chrono::duration_cast<std::chrono::seconds>(total_).count());
    // The exchange lets the warning through once, while each later run still gets the error.
    // Logging has to come before the text is moved into the error.
    if (!std::exchange(reported_, true)) LOG_WARN("{}", text);
    return commons::Err{ExecError::other(std::move(text))};
}

SystemCupsTools::SystemCupsTools(std::uint16_t web_port, std::optional<runtime::Duration> budget)
    : web_port_(web_port) {
    if (budget) budget_.emplace(*budget);
}

commons::Result<cups::ToolLimit, ExecError> SystemCupsTools::next_limit() {
    if (!budget_) return cups::ToolLimit{};
    // An exhausted budget returns from here with its error, and the callers pass that on before
    // they start their tool.
    VORTA_TRY_ASSIGN(const auto limit, budget_->next_run());
    return cups::ToolLimit{limit};
}

commons::Result<std::vector<std::string>, ExecError> SystemCupsTools::list_queues() {
    VORTA_TRY_ASSIGN(const auto limit, next_limit());
    return cups::list_devices(web_port_, limit);
}

commons::Result<std::string, ExecError> SystemCupsTools::printer_states() {
    VORTA_TRY_ASSIGN(const auto limit, next_limit());
    return cups::lpstat("-p", limit);
}

commons::Result<void, ExecError> SystemCupsTools::delete_queue(std::string_view queue) {
    VORTA_TRY_ASSIGN(const auto limit, next_limit());
    return cups::delete_printer(queue, limit);
}

commons::Result<void, ExecError> SystemCupsTools::lpadmin(std::vector<std::string> arguments) {
    VORTA_TRY_ASSIGN(const auto limit, next_limit());
    // Only success or failure matters to the callers, so what the tool printed is dropped.
    VORTA_TRY(cups::run_tool("lpadmin", arguments, limit));
    return {};
}

// Three outcomes: an error when the default could not be read, an empty optional when there is
// none, or its name.
commons::Result<std::optional<std::string>, ExecError> SystemCupsTools::default_queue() {
    VORTA_TRY_ASSIGN(const auto limit, next_limit());
    return cups::default_destination(limit);
}

// The result depends on the order of the ports: the first one with a name keeps it plain, so
// swapping two ports of the same name swaps their queues.
std::vector<std::string> assign_queue_names(const std::vector<domain::InputPort>& ports) {
    std::vector<std::string> names;
    names.reserve(ports.size());
    for (const auto& port : ports) {
        const std::string base = cups::queue_name(port.port_name);
        std::string name = base;
        // Each round starts again from the base, so a third duplicate becomes "_3" and not "_2_3".
        // Made-up names are checked as well: the bases A, A and A_2 give A, A_2 and A_2_2.
        for (unsigned n = 2; names_any(names, name); ++n) {
            const std::string suffix = fmt::format("_{}", n);
            // The base is shortened by the suffix's length, so the whole stays within the limit:
            // "_2" takes 2 bytes from it and "_10" takes 3. Cutting the finished name instead
            // could remove the suffix and repeat a taken name for ever.
            name = commons::utf8::cut(base, cups::kMaxQueueNameBytes - suffix.size()) + suffix;
        }
        names.push_back(std::move(name));
    }
    return names;
}

std::vector<std::string> create_arguments(const std::string& queue, const std::string& description,
                                          const std::string& device_uri, const std::string& ppd_path,
                                          std::optional<bool> color, std::optional<bool> duplex,
                                          std::chrono::seconds job_time_limit) {
    // The place of -E matters: after -p it enables the queue and lets it accept jobs, while ahead
    // of it lpadmin takes it as a request for encryption.
    std::vector<std::string> args{"-p", queue, "-D", description, "-v", device_uri, "-P", ppd_path, "-E"};
    // With abort-job, CUPS drops a job that fails and goes on with the next one, instead of
    // stopping the queue until someone enables it.
    for (const char* option : {"printer-error-policy=abort-job", "printer-is-shared=false", "cupsIPPSupplies=false",
                               "cupsSNMPSupplies=false"})
        args.insert(args.end(), {"-o", option});
    if (job_time_limit.count() > 0)
        args.insert(args.end(), {"-o", fmt::format("job-cancel-after-default={}", job_time_limit.count())});
    // Comparing the optional with a value keeps "not set" apart: an empty duplex or color equals
    // neither true nor false and adds no option. Writing !color would instead choose grayscale for
    // an unset colour and miss an explicit false.
    if (duplex == true) args.insert(args.end(), {"-o", "Duplex=DuplexNoTumble"});
    if (color == false) args.insert(args.end(), {"-o", "ColorModel=Grayscale"});
    return args;
}

std::vector<SyncedQueue> sync_cups_queues(const zepipc::model::SyncPrintersRequest& request,
                                          const std::filesystem::path& ppd_dir,
                                          const std::vector<domain::InputPort>& ports, const QueueSettings& settings,
                                          CupsTools& tools) {
    const std::vector<std::string> names = assign_queue_names(ports);

    // A failed listing removes nothing; a scheduler without queues has nothing to remove.
    auto listed = tools.list_queues();
    const std::vector<std::string> existing = listed ? std::move(*listed) : std::vector<std::string>{};
    // An unset offline counts as online, so stale queues are removed unless the request says
    // offline explicitly.
    if (request.offline != true) {
        // Read at the first stale queue and reused for the others, so a run with nothing to remove
        // spends no tool time here. The outer optional means "not asked yet", the inner result
        // whether lpstat succeeded.
        std::optional<commons::Result<std::string, ExecError>> states;
        for (const auto& queue : existing) {
            if (names_any(names, queue)) continue;
            if (!states) states = tools.printer_states();
            if (*states && cups::is_printing(**states, queue)) {
                LOG_DEBUG("Keeping printer {} while it is printing; it goes once it is idle", queue);
                continue;
            }
            (void)tools.delete_queue(queue);
        }
    }

    // Stands after the removal, so an empty list of ports still clears stale queues, and before
    // ports.front(), which needs at least one port.
    if (ports.empty()) return {};
    LOG_DEBUG("Syncing {} printers", ports.size());

    const auto pull = std::find_if(ports.begin(), ports.end(), [](const domain::InputPort& p) {
        return p.port_type == domain::InputPortType::Pull;
    });
    // The first pull port becomes the default, or the first port if there is no pull port: of 4
    // (push), 7 (pull) and 9 (pull) it is 7.
    const std::int32_t default_id = (pull != ports.end() ? *pull : ports.front()).id.value;
    const bool ipp = settings.port_type == domain::PrinterPortType::Ipp;
    const std::string ppd_path = platform::unix::cups::driver_ppd_path(ppd_dir).string();

    std::vector<SyncedQueue> records;
    records.reserve(ports.size());
    // The index of the port made default in this run, kept as a fallback for when CUPS cannot be
    // asked afterwards. It also indexes records, so each path through the loop must add exactly
    // one record.
    std::optional<std::size_t> made_default;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const auto& port = ports[i];
        const std::string& queue = names[i];
        SyncedQueue record{.paper_size = request.paper_size,
                           .name = port.port_name,
                           .id = port.id.value,
                           .color = request.color,
                           .duplex = request.duplex,
                           .ipp = ipp,
                           .is_default = false,
                           .queue = queue};
        log_cups_debug(fmt::format("Creating printer: {}, driver: {}", queue, ppd_path));

        // Asked anew for each port, because a queue may have started printing while the earlier
        // ones were being updated.
        auto states = tools.printer_states();
        if (states && cups::is_printing(*states, queue)) {
            LOG_DEBUG("Skipping printer {} update because it is printing now", queue);
            // Clearing the paper size tells the caller that this queue was not updated. A skipped
            // port is not made the default either, even if it was the one chosen.
            record.paper_size.reset();
            records.push_back(std::move(record));
            continue;
        }

        // A name that queue_argument refuses never reaches lpadmin; its error takes the place of
        // the tool's result.
        auto argument = cups::queue_argument(queue);
        commons::Result<void, ExecError> created =
            argument ? tools.lpadmin(create_arguments(*argument, port.port_name,
                                                      domain::input_port_device_url(ipp, port.id, settings.web_port),
                                                      ppd_path, request.color, request.duplex, settings.job_time_limit))
                     : commons::Result<void, ExecError>(commons::Err{argument.error()});
        if (!created) {
            if (!argument) LOG_WARN("Cannot create printer {}: {}", queue, argument.error().message());
            record.paper_size.reset();
        } else if (port.id.value == default_id) {
            LOG_DEBUG("Setting default printer: {}", queue);
            // A created queue implies a valid argument, so reading it here is sound. The default
            // is set only after the queue has been made, since lpadmin -d needs an existing
            // destination.
            if (tools.lpadmin({"-d", *argument})) made_default = i;
        }
        records.push_back(std::move(record));
    }

    // The flags say what CUPS has: a port that could not be updated leaves the others' default alone, and
    // a default that could not be set is nobody's.
    auto current = tools.default_queue();
    // If CUPS answered, its answer decides, and "no default" clears every flag. If it could not be
    // asked, the port set in this run is flagged, or none when made_default is empty.
    for (std::size_t i = 0; i < records.size(); ++i)
        records[i].is_default =
            current ? (*current && commons::ascii_iequals(**current, records[i].queue)) : made_default == i;
    return records;
}

}  // namespace morvik::serviceutil::printersync
