/*
 * Sends log records to the backend installed at the moment, a standard error writer by default.
 * The free functions load a shared pointer from one atomic, so a backend replaced during a call
 * lives until that call ends. enabled and write load it separately, so a swap between them can let
 * one backend approve a record and another write it.
 */
#include "commons/log.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "commons/ascii.h"

namespace commons::log {
namespace {

class StderrBackend final : public Backend {
public:
    bool enabled(Level level, std::string_view) const noexcept override {
        // Off is 0 and would pass the comparison, so it is excluded by name.
        return level != Level::Off && level <= Level::Info;
    }
    void write(Level level, std::string_view target, std::string_view message) noexcept override {
        std::lock_guard lock(mutex_);
        // A string_view need not end in a zero byte, so each length is passed explicitly.
        std::fprintf(stderr, "[%.*s] %.*s - %.*s\n", static_cast<int>(level_name(level).size()),
                     level_name(level).data(), static_cast<int>(target.size()), target.data(),
                     static_cast<int>(message.size()), message.data());
    }

private:
    std::mutex mutex_;
};

std::shared_ptr<Backend> builtin() {
    static const auto backend = std::make_shared<StderrBackend>();
    return backend;
}

// Records are written from many threads while the set-up may replace the backend once or twice.
std::atomic<std::shared_ptr<Backend>>& current() {
    // Created on first use, so logging works even during static initialization.
    static std::atomic<std::shared_ptr<Backend>> backend{builtin()};
    return backend;
}

}  // namespace

std::string_view level_name(Level level) noexcept {
    switch (level) {
        case Level::Off: return "off";
        case Level::Error: return "error";
        case Level::Warn: return "warn";
        case Level::Info: return "info";
        case Level::Debug: return "debug";
        case Level::Trace: return "trace";
    }
    return "off";
}

std::optional<Level> parse_level(std::string_view text) noexcept {
    for (auto level : {Level::Off, Level::Error, Level::Warn, Level::Info, Level::Debug, Level::Trace}) {
        if (ascii_equals_lowered(text, level_name(level))) return level;
    }
    return std::nullopt;
}

bool enabled(Level level, std::string_view target) noexcept {
    return current().load(std::memory_order_acquire)->enabled(level, target);
}

void write(Level level, std::string_view target, std::string_view message) noexcept {
    current().load(std::memory_order_acquire)->write(level, target, message);
}

void set_backend(std::shared_ptr<Backend> backend) {
    // Null never reaches the atomic, which lets enabled and write dereference the pointer
    // unchecked.
    current().store(backend ? std::move(backend) : builtin(), std::memory_order_release);
}

std::shared_ptr<Backend> current_backend() {
    return current().load(std::memory_order_acquire);
}

}  // namespace commons::log
