// The file appender's sink: appends each record and flushes it, and with a size policy rolls the file
// once a write has left it longer than the limit. spdlog's rotating sink rolls before writing and
// numbers its archives from 1, so the roll is ours.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include <spdlog/details/file_helper.h>
#include <spdlog/sinks/base_sink.h>

#include "commons/result.h"

namespace commons::logging {

// A full file is deleted and a new one begun.
struct DeleteRoller {};

// A full file becomes archive `base`; older archives move up one index and the one at
// base + count - 1 is dropped. Archive paths are `pattern` with "{}" replaced by the index.
struct FixedWindowRoller {
    std::string pattern;
    std::uint32_t base = 0;
    std::uint32_t count = 1;

    std::filesystem::path archive(std::uint32_t index) const;
};

struct SizePolicy {
    std::uint64_t limit = 0;  // rolled when a write leaves the file longer than this
    std::variant<DeleteRoller, FixedWindowRoller> roller;
};

class FileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    // Creates the missing parent directories and opens the file for appending (truncated first when
    // append is false); an existing length counts towards the policy's limit. With a mode, the file and
    // every file begun after a roll are created with those permission bits, and a file that exists gets them,
    // the archives of a fixed window that exist already too (links among them are left alone).
    static Result<std::shared_ptr<FileSink>, std::string> open(const std::filesystem::path& path, bool append,
                                                               std::optional<SizePolicy> policy,
                                                               std::unique_ptr<spdlog::formatter> encoder,
                                                               std::optional<std::uint32_t> mode = std::nullopt);

    FileSink(std::filesystem::path path, std::optional<SizePolicy> policy, std::unique_ptr<spdlog::formatter> encoder,
             std::optional<std::uint32_t> mode = std::nullopt);

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;

private:
    void roll();
    void reopen();
    // Opens the file through spdlog's helper, first making it with the mode when one is set.
    void open_file(bool truncate);
    // Gives the archives there are the mode.
    void restrict_archives() const;

    std::filesystem::path path_;
    std::optional<SizePolicy> policy_;
    std::optional<std::uint32_t> mode_;
    spdlog::details::file_helper file_;
    std::uint64_t size_ = 0;
    bool open_ = false;
};

}  // namespace commons::logging
