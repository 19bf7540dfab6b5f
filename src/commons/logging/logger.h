// The process-wide logger behind commons::log: a maximum level and appenders, each a sink with its
// encoder and filters. One configuration is one immutable Logger; a new configuration replaces the
// whole object (commons::log::set_backend), so writers never see a half-built one.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/sinks/sink.h>

#include "commons/log.h"

namespace commons::logging {

inline constexpr std::string_view kLogTarget = "commons::logging";

enum class FilterResponse { Neutral, Reject };

// Filters decide on level and target alone, so a record can be refused before it is formatted.
class Filter {
public:
    virtual ~Filter() = default;
    virtual FilterResponse decide(log::Level level, std::string_view target) const noexcept = 0;
    // Text form for diagnostics.
    virtual std::string_view name() const noexcept = 0;
};

// Rejects records less severe than its level.
class ThresholdFilter final : public Filter {
public:
    explicit ThresholdFilter(log::Level level) : level_(level) {}
    FilterResponse decide(log::Level level, std::string_view target) const noexcept override;
    std::string_view name() const noexcept override { return "ThresholdFilter"; }

private:
    log::Level level_;
};

// Keeps a program's own records and drops those of the libraries it uses: a record passes when the
// first component of its target ("morvik" of "morvik::actor::remoting", a target without "::"
// whole) is one of the module names, compared exactly. With no names every record is rejected.
class ModuleFilter final : public Filter {
public:
    explicit ModuleFilter(std::vector<std::string> modules) : modules_(std::move(modules)) {}
    FilterResponse decide(log::Level level, std::string_view target) const noexcept override;
    std::string_view name() const noexcept override { return "ModuleFilter"; }

private:
    std::vector<std::string> modules_;  // fixed once built
};

struct Appender {
    std::string name;
    std::shared_ptr<spdlog::sinks::sink> sink;
    std::vector<std::shared_ptr<const Filter>> filters;

    bool accepts(log::Level level, std::string_view target) const noexcept;
};

// A record kept from before the set-up, written later with its own time and thread.
struct HeldRecord {
    log::Level level;
    std::string target;
    std::string message;
    std::chrono::system_clock::time_point time;
    std::size_t thread_id;
};

class Logger final : public log::Backend {
public:
    Logger(log::Level max_level, std::vector<Appender> appenders);

    bool enabled(log::Level level, std::string_view target) const noexcept override;
    void write(log::Level level, std::string_view target, std::string_view message) noexcept override;
    void write(const HeldRecord& record) noexcept;

    log::Level max_level() const noexcept { return max_level_; }
    const std::vector<Appender>& appenders() const noexcept { return appenders_; }

private:
    // Without a time the record is stamped when it enters the write order: records from many threads then
    // reach every appender in the order of their times.
    void dispatch(log::Level level, std::string_view target, std::string_view message,
                  std::optional<std::chrono::system_clock::time_point> time, std::size_t thread_id) noexcept;

    log::Level max_level_;
    std::vector<Appender> appenders_;
    std::mutex order_;  // one record at a time to all appenders
};

// Keeps the records written before the set-up (every level, up to a bound) until release() hands
// them, in order, to the logger that takes over; records arriving after release() go straight on.
class EarlyRecords final : public log::Backend {
public:
    static constexpr std::size_t kLimit = 1000;

    bool enabled(log::Level level, std::string_view target) const noexcept override;
    void write(log::Level level, std::string_view target, std::string_view message) noexcept override;

    // Writes the kept records to next (with their own time and thread when next is a Logger) and
    // forwards every later record to it.
    void release(std::shared_ptr<log::Backend> next);

private:
    mutable std::mutex mutex_;
    std::vector<HeldRecord> held_;
    std::size_t dropped_ = 0;
    std::shared_ptr<log::Backend> next_;
};

}  // namespace commons::logging
