// Logging front end used by every module of both programs.
//
// Each record carries a module target: the namespace path of the code that writes it
// ("morvik::actor::remoting"). A namespace that logs declares its target once,
//
//     namespace morvik::actor::remoting {
//     inline constexpr std::string_view kLogTarget = "morvik::actor::remoting";
//     }
//
// and writes records with the macros below, which pick up the nearest kLogTarget by ordinary name
// look-up and format with fmt:
//
//     LOG_INFO("Connected to {}:{}", host, port);
//
// The arguments are evaluated only when the record passes the level and the module filter. Where
// records go (console, rolling file, the logging configuration file) is decided by the program's
// logging set-up; until then records go to standard error.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace commons::log {

// Ordered from the most to the least severe; a record passes when its level is at most the threshold.
enum class Level : std::uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// Lower-case name of a level as the configuration and the environment spell it ("error", "warn" ...).
std::string_view level_name(Level level) noexcept;

// The level a name stands for, the name in any mix of ASCII upper and lower case ("DeBuG" is Debug);
// any other text, the empty one included, is no level.
std::optional<Level> parse_level(std::string_view text) noexcept;

// True when a record of this level and target would be written.
bool enabled(Level level, std::string_view target) noexcept;

// Writes one formatted record. Never throws: a failing sink loses the record, not the caller.
void write(Level level, std::string_view target, std::string_view message) noexcept;

template <class... Args>
void emit(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) noexcept {
    try {
        write(level, target, fmt::vformat(format, fmt::make_format_args(args...)));
    } catch (...) {
        write(level, target, "<record could not be formatted>");
    }
}

// Where records go. The program's logging set-up installs its own backend; the built-in one writes
// "[LEVEL] target - message" lines to standard error at level Info.
class Backend {
public:
    virtual ~Backend() = default;
    virtual bool enabled(Level level, std::string_view target) const noexcept = 0;
    virtual void write(Level level, std::string_view target, std::string_view message) noexcept = 0;
};

// Replaces the backend for the rest of the process (or until replaced again); nullptr restores the
// built-in one. Safe to call while other threads log.
void set_backend(std::shared_ptr<Backend> backend);

// The backend records go to now.
std::shared_ptr<Backend> current_backend();

}  // namespace commons::log

#define VORTA_LOG(level, ...)                                                                                 \
    do {                                                                                                      \
        if (::commons::log::enabled(level, kLogTarget)) ::commons::log::emit(level, kLogTarget, __VA_ARGS__); \
    } while (false)

#define LOG_ERROR(...) VORTA_LOG(::commons::log::Level::Error, __VA_ARGS__)
#define LOG_WARN(...) VORTA_LOG(::commons::log::Level::Warn, __VA_ARGS__)
#define LOG_INFO(...) VORTA_LOG(::commons::log::Level::Info, __VA_ARGS__)
#define LOG_DEBUG(...) VORTA_LOG(::commons::log::Level::Debug, __VA_ARGS__)
#define LOG_TRACE(...) VORTA_LOG(::commons::log::Level::Trace, __VA_ARGS__)
