// Helpers of the logging tests and benchmarks: a scratch directory, whole-file reads and records with
// chosen times.
#pragma once

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/details/log_msg.h>

#include "commons/log.h"
#include "commons/logging/encoder.h"
#include "commons/logging/logger.h"
#include "commons/testing/support.h"

namespace commons::logging::testing {

using TempDir = commons::testing::TempDir;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string, the same as an empty file.
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces any earlier content. The parent directory must already exist, and a failed write is not
// reported to the caller.
inline void write_file(const std::filesystem::path& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// A point of local time, so expected texts do not depend on the machine's time zone.
inline std::chrono::system_clock::time_point local_time(int year, int month, int day, int hour, int minute, int second,
                                                        int millis) {
    std::tm tm{};
    // tm counts years from 1900 and months from 0, so March 2024 becomes 124 and 2.
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // A negative value lets mktime work out whether daylight saving time applies on that date.
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(millis);
}

// The message only refers to the target and message text, so both must outlive the returned
// record. The target travels in spdlog's logger name field.
inline spdlog::details::log_msg record(log::Level level, std::string_view target, std::string_view message,
                                       std::chrono::system_clock::time_point time, std::size_t thread_id) {
    spdlog::details::log_msg msg(time, {}, {target.data(), target.size()}, to_spdlog(level),
                                 {message.data(), message.size()});
    // The constructor fills in the calling thread's id; overwriting it gives tests a fixed number
    // to expect.
    msg.thread_id = thread_id;
    return msg;
}

// Names come in appender order, so a built-in logger with both appenders gives "stdout", then
// "rolling".
inline std::vector<std::string> appender_names(const Logger& logger) {
    std::vector<std::string> names;
    for (const auto& appender : logger.appenders())
        names.push_back(appender.name);
    return names;
}

}  // namespace commons::logging::testing
