// Records per second into the service's rolling log file: the file sink alone with the file layout, the
// whole path from LOG_INFO through the built-in set-up (module filter, pattern, roll every 1,000,000
// bytes), and the cost of a record the module filter drops.
#include <string>

#include <benchmark/benchmark.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/details/os.h>

#include "commons/log.h"
#include "commons/logging/encoder.h"
#include "commons/logging/file_sink.h"
#include "commons/logging/logger.h"
#include "commons/logging/logging.h"
#include "commons/logging/test_support.h"

namespace {

using ScratchDir = commons::logging::testing::TempDir;

constexpr std::string_view kMessage =
    "Document 3f2504e0-4f89-11d3-9a0c-0305e82c3301 sent to printer Floor_2_East (4711 bytes)";

// The sink is called directly, so no LOG_INFO, module filter or backend takes part in the figure.
void FileSinkWithFileLayout(benchmark::State& state) {
    ScratchDir dir;
    using namespace commons::logging;
    auto sink = FileSink::open(dir / "vortad.log", true,
                               SizePolicy{kRollSize, FixedWindowRoller{(dir / "vortad.{}.log").string(), 0, kArchives}},
                               std::move(PatternEncoder::parse(kFilePattern)).value());
    if (!sink) {
        state.SkipWithError(sink.error().c_str());
        return;
    }
    // Built once, outside the timed loop: each pass hands the sink the same record, with the time
    // stamped here. The record holds only views of its name and text, which is sound because both
    // are string literals.
    spdlog::details::log_msg msg("morvik::actor::printspooler", spdlog::level::info,
                                 {kMessage.data(), kMessage.size()});
    for (auto _ : state)
        (*sink)->log(msg);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(FileSinkWithFileLayout);

namespace morvik::actor::printspooler {
// The benchmark below brings this name into scope with a using-declaration, so that its records go
// out under this module; hyper::client does the same for the dropped ones.
inline constexpr std::string_view kLogTarget = "morvik::actor::printspooler";
}
namespace hyper::client {
inline constexpr std::string_view kLogTarget = "hyper::client";
}

std::shared_ptr<commons::logging::Logger> builtin(const ScratchDir& dir) {
    using namespace commons::logging;
    auto logger = build_builtin({.program = "vortad",
                                 .logs_dir = logs_dir(dir.path()),
                                 .config_file = {},
                                 .level_variable = {},
                                 .configured_level = commons::log::Level::Info,
                                 .modules = service_modules()},
                                false);
    // A failed set-up comes back as a null pointer, its error text discarded.
    return logger ? *logger : nullptr;
}

// Runs with 1, 2 and 4 threads, each executing this whole function. The library holds all threads
// at the start of the loop and again at its end, so thread 0 can install the backend before any
// record is logged and remove it after the last one.
void LogInfoThroughTheBuiltInSetUp(benchmark::State& state) {
    static ScratchDir* dir = nullptr;
    if (state.thread_index() == 0) {
        dir = new ScratchDir();
        commons::log::set_backend(builtin(*dir));
    }
    // Local to each thread, so counting adds no contention to the figure.
    int n = 0;
    for (auto _ : state) {
        using morvik::actor::printspooler::kLogTarget;
        LOG_INFO("Document {} sent to printer {} ({} bytes)", "3f2504e0-4f89-11d3-9a0c-0305e82c3301", "Floor_2_East",
                 ++n);
    }
    // Each thread reports its own iterations; the library adds them up and, with UseRealTime,
    // divides by wall-clock time.
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        // The backend goes before the folder its log file lives in.
        commons::log::set_backend(nullptr);
        delete dir;
    }
}
BENCHMARK(LogInfoThroughTheBuiltInSetUp)->ThreadRange(1, 4)->UseRealTime();

void RecordDroppedByTheModuleFilter(benchmark::State& state) {
    ScratchDir dir;
    commons::log::set_backend(builtin(dir));
    int n = 0;
    for (auto _ : state) {
        using hyper::client::kLogTarget;
        LOG_INFO("connection {} reused", ++n);
    }
    commons::log::set_backend(nullptr);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(RecordDroppedByTheModuleFilter);

}  // namespace

BENCHMARK_MAIN();
