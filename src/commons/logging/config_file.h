// The logging configuration file: YAML naming appenders (console, file, rolling_file), their
// encoders (pattern, json), threshold filters and roll policies, the root level and the re-read
// period. docs/logging.md describes the format.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "commons/log.h"
#include "commons/logging/logger.h"
#include "commons/result.h"

namespace commons::logging {

struct LoadedConfig {
    std::shared_ptr<Logger> logger;
    std::optional<std::chrono::seconds> refresh_rate;  // absent: never re-read
};

// A root service must not take output paths from a file others can change: the file must be a
// regular file owned by `owner` and not writable by group or others.
Result<void, std::string> check_file_safety(const struct stat& status, uid_t owner);

// Reads the whole file through one descriptor, checked by check_file_safety, so what is checked is
// what is read.
Result<std::string, std::string> read_config_file(const std::filesystem::path& path, uid_t owner);

// Parses the text and opens its appenders; relative paths are taken from base_dir. Builds the whole
// logger or nothing; the error names the place ("line 4, column 7: appenders.file.path: ...").
Result<LoadedConfig, std::string> parse_config(std::string_view text, const std::filesystem::path& base_dir);

// Re-reads the configuration file every refresh period and installs the logger of a changed file.
// A file that no longer reads or parses keeps the current logger and gives one warning per distinct
// problem; a file that no longer asks for re-reading ends the watching.
class ConfigWatcher {
public:
    using Install = std::function<void(std::shared_ptr<log::Backend>)>;
    enum class Outcome { Unchanged, Replaced, Failed };

    ConfigWatcher(std::filesystem::path path, std::string content, std::chrono::seconds period, uid_t owner,
                  Install install);
    ~ConfigWatcher();

    // One re-read, as the thread does it each period.
    Outcome check();
    // Whether the file (as last read) still asks for re-reading, and how often.
    std::optional<std::chrono::seconds> period() const;

    // Starts the background thread; the destructor stops it.
    void start();

private:
    std::filesystem::path path_;
    std::string last_content_;     // the content last installed or rejected
    std::string last_read_error_;  // why the file could not be read last time; empty when it could
    uid_t owner_;
    Install install_;
    mutable std::mutex mutex_;
    std::optional<std::chrono::seconds> period_;
    std::condition_variable_any wake_;
    std::jthread thread_;
};

}  // namespace commons::logging
