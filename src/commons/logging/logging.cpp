/*
 * Chooses the process-wide log backend and keeps what its lifetime depends on. init() prefers a
 * logger loaded from the configuration file and falls back to build_builtin(). Either result goes
 * through take_over(), which also hands on the records kept since hold_early_records(). Both entry
 * points share one Installation and lock its mutex, so hold_early_records() has an effect only
 * before a successful init(). A refresh rate in the file adds a watcher that swaps later backends
 * in by itself.
 */
#include "commons/logging/logging.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <system_error>

#include <fmt/format.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "commons/logging/config_file.h"
#include "commons/logging/encoder.h"
#include "commons/logging/file_sink.h"
#include "commons/logging/logger.h"

namespace commons::logging {

std::vector<std::string> service_modules() {
    return {kServiceModules.begin(), kServiceModules.end()};
}

std::filesystem::path logs_dir(const std::filesystem::path& data_location) {
    return data_location / "logs";
}

std::optional<log::Level> level_from_environment(std::string_view variable) {
    if (variable.empty()) return std::nullopt;
    // getenv needs a terminated string, which a string_view does not promise, hence the copy.
    const char* value = std::getenv(std::string(variable).c_str());
    if (value == nullptr) return std::nullopt;
    return log::parse_level(value);
}

bool attached_to_terminal() noexcept {
    return ::isatty(STDOUT_FILENO) == 1 || ::isatty(STDERR_FILENO) == 1;
}

Result<std::shared_ptr<Logger>, SetupError> build_builtin(const Settings& settings, bool terminal) {
    const log::Level level = level_from_environment(settings.level_variable).value_or(settings.configured_level);
    std::vector<std::shared_ptr<const Filter>> filters;
    // Without modules the list stays empty; otherwise both appenders share this one filter object.
    if (settings.modules) filters.push_back(std::make_shared<ModuleFilter>(*settings.modules));

    std::vector<Appender> appenders;
    if (settings.console && terminal) {
        auto sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
        // No branch handles a pattern that fails to parse, so an edit to kConsolePattern must keep
        // it parseable. The same holds for kFilePattern below.
        sink->set_formatter(std::move(PatternEncoder::parse(kConsolePattern)).value());
        appenders.push_back({"stdout", std::move(sink), filters});
    }
    if (settings.file) {
        // A directory that cannot be made shows as the file that cannot be opened.
        std::error_code ignored;
        std::filesystem::create_directories(settings.logs_dir, ignored);
        // The braces stay in the path for the archive index: program "vortad" gives
        // "vortad.{}.log", with indexes from 0 and ten archives.
        FixedWindowRoller roller{(settings.logs_dir / (settings.program + ".{}.log")).string(), 0, kArchives};
        auto sink = FileSink::open(settings.logs_dir / (settings.program + ".log"), true,
                                   SizePolicy{kRollSize, std::move(roller)},
                                   std::move(PatternEncoder::parse(kFilePattern)).value(), settings.file_mode);
        if (!sink) return Err{SetupError{std::move(sink).error()}};
        appenders.push_back({"rolling", std::move(sink).value(), filters});
    }
    return std::make_shared<Logger>(level, std::move(appenders));
}

namespace {

struct Installation {
    // The watcher's thread may still log while this is destroyed at exit, so the front end's backend
    // holder is made first and therefore destroyed after this.
    Installation() { (void)log::current_backend(); }

    std::mutex mutex;
    bool installed = false;
    std::shared_ptr<EarlyRecords> early;
    std::shared_ptr<log::Backend> before_early;
    // Declared last and so destroyed first, while the other members still exist.
    std::unique_ptr<ConfigWatcher> watcher;
};

Installation& installation() {
    static Installation state;
    return state;
}

// Hands the kept records on and makes next the process-wide backend.
void take_over(Installation& state, std::shared_ptr<log::Backend> next) {
    // Releasing comes before the next line moves next away. Taking next by value also lets init()
    // pass before_early, which is reset below.
    if (state.early) state.early->release(next);
    log::set_backend(std::move(next));
    state.early.reset();
    state.before_early.reset();
}

struct FromFile {
    std::shared_ptr<Logger> logger;
    std::string content;
    std::optional<std::chrono::seconds> refresh_rate;
};

Result<FromFile, std::string> load(const std::filesystem::path& path) {
    // The text is returned beside the logger so that the watcher starts from exactly what this
    // logger was built from.
    VORTA_TRY_ASSIGN(std::string content, read_config_file(path, ::geteuid()));
    VORTA_TRY_ASSIGN(LoadedConfig config, parse_config(content, path.parent_path()));
    return FromFile{std::move(config.logger), std::move(content), config.refresh_rate};
}

}  // namespace

void hold_early_records() {
    auto& state = installation();
    std::lock_guard lock(state.mutex);
    // A second call must not run on: it would store the early holder itself as before_early, and
    // the original backend would be lost.
    if (state.installed || state.early) return;
    state.before_early = log::current_backend();
    state.early = std::make_shared<EarlyRecords>();
    log::set_backend(state.early);
}

Result<void, SetupError> init(const Settings& settings) {
    auto& state = installation();
    std::lock_guard lock(state.mutex);
    if (state.installed) return Err{SetupError{"a logger is already installed", true}};

    std::optional<FromFile> from_file;
    std::string not_used;
    if (!settings.config_file.empty()) {
        std::error_code ec;
        // symlink_status does not follow links, so a dangling link is passed to load() instead of
        // counting as an absent file.
        auto status = std::filesystem::symlink_status(settings.config_file, ec);
        if (!ec && status.type() != std::filesystem::file_type::not_found) {
            auto loaded = load(settings.config_file);
            if (loaded)
                from_file = std::move(*loaded);
            else
                not_used = std::move(loaded).error();
        }
    }

    std::shared_ptr<Logger> logger;
    if (from_file) {
        logger = from_file->logger;
    } else {
        auto built = build_builtin(settings, attached_to_terminal());
        if (!built) {
            // installed stays false on this path, so init() may be called again.
            if (state.early) take_over(state, state.before_early);
            return Err{std::move(built).error()};
        }
        logger = std::move(built).value();
    }
    take_over(state, logger);
    state.installed = true;

    if (!not_used.empty()) {
        // Logged only after take_over(), so the warning reaches the logger it describes.
        LOG_WARN("Logging configuration file {} is not used, the built-in set-up is: {}", settings.config_file.string(),
                 not_used);
    }
    if (from_file && from_file->refresh_rate) {
        state.watcher = std::make_unique<ConfigWatcher>(
            settings.config_file, std::move(from_file->content), *from_file->refresh_rate, ::geteuid(),
            [](std::shared_ptr<log::Backend> next) { log::set_backend(std::move(next)); });
        state.watcher->start();
    }
    return {};
}

}  // namespace commons::logging
