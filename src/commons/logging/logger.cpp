/*
 * Takes records to the sinks, or holds them until there is a logger to take them. A record is
 * tested against the maximum level and each appender's filters, then handed under one lock to the
 * appenders that accepted it. Records from before the set-up wait in a bounded list, which
 * release() replays before later ones are passed on. Both locks are held during the calls they
 * guard and are not recursive, so a sink must not log back through this code.
 */
#include "commons/logging/logger.h"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <mutex>

#include <fmt/format.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/details/os.h>

#include "commons/logging/encoder.h"

namespace commons::logging {

// Less severe levels compare greater: a Warn threshold lets Error through and refuses Info.
FilterResponse ThresholdFilter::decide(log::Level level, std::string_view) const noexcept {
    return level <= level_ ? FilterResponse::Neutral : FilterResponse::Reject;
}

FilterResponse ModuleFilter::decide(log::Level, std::string_view target) const noexcept {
    // Without "::" find gives npos, so the whole target is the module; "::morvik" gives an empty
    // one.
    std::string_view module = target.substr(0, target.find("::"));
    for (const auto& name : modules_)
        if (module == name) return FilterResponse::Neutral;
    return FilterResponse::Reject;
}

bool Appender::accepts(log::Level level, std::string_view target) const noexcept {
    for (const auto& filter : filters)
        if (filter->decide(level, target) == FilterResponse::Reject) return false;
    return true;
}

Logger::Logger(log::Level max_level, std::vector<Appender> appenders)
    : max_level_(max_level), appenders_(std::move(appenders)) {}

bool Logger::enabled(log::Level level, std::string_view target) const noexcept {
    if (level == log::Level::Off || level > max_level_) return false;
    for (const auto& appender : appenders_)
        if (appender.accepts(level, target)) return true;
    return false;
}

void Logger::write(log::Level level, std::string_view target, std::string_view message) noexcept {
    dispatch(level, target, message, std::nullopt, spdlog::details::os::thread_id());
}

void Logger::write(const HeldRecord& record) noexcept {
    dispatch(record.level, record.target, record.message, record.time, record.thread_id);
}

void Logger::dispatch(log::Level level, std::string_view target, std::string_view message,
                      std::optional<std::chrono::system_clock::time_point> time, std::size_t thread_id) noexcept {
    // Checked here as well, because EarlyRecords::write passes records on without asking
    // enabled().
    if (level == log::Level::Off || level > max_level_) return;
    // Filters decide before the record takes its place, so a slow one holds up no other thread. Beyond 64
    // appenders the rest decide in order.
    constexpr std::size_t kDecidedAhead = 64;
    // One bit for each appender: 0 and 2 accepting give binary 101. The width of the word is why
    // deciding ahead ends at 64.
    std::uint64_t accepted = 0;
    for (std::size_t i = 0; i < appenders_.size() && i < kDecidedAhead; ++i)
        if (appenders_[i].accepts(level, target)) accepted |= std::uint64_t{1} << i;

    std::lock_guard lock(order_);
    spdlog::details::log_msg msg(time.value_or(std::chrono::system_clock::now()), {}, {target.data(), target.size()},
                                 to_spdlog(level), {message.data(), message.size()});
    // log_msg takes the id of the thread that builds it, which for a replayed record is the one
    // calling release().
    msg.thread_id = thread_id;
    for (std::size_t i = 0; i < appenders_.size(); ++i) {
        const Appender& appender = appenders_[i];
        if (i < kDecidedAhead ? ((accepted >> i) & 1) == 0 : !appender.accepts(level, target)) continue;
        // A failing appender loses this record and says so where a person may see it; the caller
        // and the other appenders go on.
        try {
            appender.sink->log(msg);
        } catch (const std::exception& e) {
            // Straight to stderr: order_ is held here, so logging the failure would wait for
            // itself.
            std::fprintf(stderr, "logging: appender \"%s\": %s\n", appender.name.c_str(), e.what());
        } catch (...) {
            std::fprintf(stderr, "logging: appender \"%s\" failed\n", appender.name.c_str());
        }
    }
}

bool EarlyRecords::enabled(log::Level level, std::string_view target) const noexcept {
    std::lock_guard lock(mutex_);
    if (next_) return next_->enabled(level, target);
    return level != log::Level::Off;
}

void EarlyRecords::write(log::Level level, std::string_view target, std::string_view message) noexcept {
    std::lock_guard lock(mutex_);
    if (next_) {
        next_->write(level, target, message);
        return;
    }
    // The oldest records are kept: once 1000 are held, a new one is only counted.
    if (held_.size() >= kLimit) {
        ++dropped_;
        return;
    }
    try {
        held_.push_back({level, std::string(target), std::string(message), std::chrono::system_clock::now(),
                         spdlog::details::os::thread_id()});
    } catch (...) {
        ++dropped_;
    }
}

void EarlyRecords::release(std::shared_ptr<log::Backend> next) {
    // Held for the whole replay, so a record written meanwhile waits and lands behind the older
    // ones.
    std::lock_guard lock(mutex_);
    auto* logger = dynamic_cast<Logger*>(next.get());
    for (const auto& record : held_) {
        // A Logger applies its level and filters itself; another backend is asked first and does
        // not get the stored time and thread.
        if (logger)
            logger->write(record);
        else if (next->enabled(record.level, record.target))
            next->write(record.level, record.target, record.message);
    }
    if (dropped_ > 0 && next->enabled(log::Level::Warn, kLogTarget)) {
        next->write(log::Level::Warn, kLogTarget,
                    fmt::format("{} records written before the logging set-up were dropped", dropped_));
    }
    held_.clear();
    next_ = std::move(next);
}

}  // namespace commons::logging
