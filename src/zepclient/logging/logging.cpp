/*
 * Turns the level from the option and the one from the environment into logging settings and
 * installs a logger with them. init reads the variable, passes both levels and the logs directory
 * through settings_for, and hands the result to the engine. An empty return value means success;
 * otherwise it holds the engine's message.
 */
#include "zepclient/logging/logging.h"

#include <memory>

#include "zepclient/platform/dirs.h"

namespace zepclient::logging {
namespace {

// What the app writes when its set-up failed: nothing.
class Silent final : public commons::log::Backend {
public:
    bool enabled(commons::log::Level, std::string_view) const noexcept override { return false; }
    void write(commons::log::Level, std::string_view, std::string_view) noexcept override {}
};

}  // namespace

commons::logging::Settings settings_for(std::optional<commons::log::Level> option,
                                        std::optional<commons::log::Level> variable, std::filesystem::path dir) {
    commons::logging::Settings settings;
    settings.program = std::string(platform::kAppName);
    settings.logs_dir = std::move(dir);
    settings.level_variable.clear();  // the app reads the variable itself, after the option
    // The option wins even when it is Off: Off beside a variable of Debug gives Off, as value_or
    // falls back only when the option is absent.
    settings.configured_level = option.value_or(variable.value_or(commons::log::Level::Off));
    settings.modules = std::nullopt;
    settings.console = option.has_value() || variable.has_value();
    settings.file = option.has_value();
    settings.file_mode = kLogFileMode;
    return settings;
}

std::filesystem::path logs_dir() {
    auto dirs = platform::project_dirs();
    return dirs ? dirs->config_dir / "logs" : std::filesystem::path("logs");
}

std::optional<std::string> init(std::optional<commons::log::Level> level) {
    const auto variable = commons::logging::level_from_environment(commons::logging::kLevelVariable);
    auto installed = commons::logging::init(settings_for(level, variable, logs_dir()));
    if (installed) return std::nullopt;
    // A logger that was installed earlier stays in place; any other failure puts in the backend
    // that drops every record.
    if (!installed.error().already_installed) commons::log::set_backend(std::make_shared<Silent>());
    return std::move(installed).error().message;
}

}  // namespace zepclient::logging
