// Standard output of the test programs ("probes") that system tests drive: one line at a time from any
// thread, and every log record as "level|target|message". Header-only and included by test programs alone.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "commons/log.h"

namespace commons::testing {

// Writes the line and a line feed, flushed, whole even when several threads write.
inline void say(std::string_view line) {
    static std::mutex output;
    std::lock_guard lock(output);
    std::printf("%.*s\n", static_cast<int>(line.size()), line.data());
    std::fflush(stdout);
}

// Every record of any level, to standard output through say().
class StdoutBackend final : public log::Backend {
public:
    bool enabled(log::Level level, std::string_view) const noexcept override { return level != log::Level::Off; }
    void write(log::Level level, std::string_view target, std::string_view message) noexcept override {
        say(std::string(log::level_name(level)) + "|" + std::string(target) + "|" + std::string(message));
    }
};

}  // namespace commons::testing
