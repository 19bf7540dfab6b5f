// Helpers of the unit tests of several modules: a file's content, a scratch directory and the records logged
// meanwhile. Header-only and included by tests alone.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "commons/log.h"

namespace commons::testing {

// The whole content of a file, empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A fresh directory under the system's temporary directory, removed with its contents.
class TempDir {
public:
    explicit TempDir(std::string_view prefix = "vorta-test") {
        std::string pattern = (std::filesystem::temp_directory_path() / fmt::format("{}-XXXXXX", prefix)).string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Collects every record, of any level and target, written while it lives, as "level|target|message".
class LogCapture {
public:
    LogCapture() : backend_(std::make_shared<Collector>()) { log::set_backend(backend_); }
    ~LogCapture() { log::set_backend(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard lock(backend_->mutex);
        return backend_->lines;
    }
    // The records of one target, as "level|message".
    std::vector<std::string> lines_of(std::string_view target) const {
        std::vector<std::string> out;
        std::lock_guard lock(backend_->mutex);
        const std::string prefix = fmt::format("|{}|", target);
        for (const auto& line : backend_->lines) {
            const auto at = line.find(prefix);
            if (at != std::string::npos && line.find('|') == at)
                out.push_back(line.substr(0, at) + "|" + line.substr(at + prefix.size()));
        }
        return out;
    }

private:
    struct Collector final : log::Backend {
        bool enabled(log::Level level, std::string_view) const noexcept override { return level != log::Level::Off; }
        void write(log::Level level, std::string_view target, std::string_view message) noexcept override {
            std::lock_guard lock(mutex);
            lines.push_back(fmt::format("{}|{}|{}", log::level_name(level), target, message));
        }
        mutable std::mutex mutex;
        std::vector<std::string> lines;
    };
    std::shared_ptr<Collector> backend_;
};

}  // namespace commons::testing
