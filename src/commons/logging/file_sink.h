// The file appender's sink: appends each record whole with one write of its own (no buffer to flush), and with
// a size policy rolls the file once a write has left it longer than the limit. spdlog's rotating sink rolls
// before writing and numbers its archives from 1, so the roll is ours.
//
// A full disk is not the end of the log: a record that does not fit whole is cut back off the file (never a
// half line in the middle of it) and counted, and the first record that fits once space is back comes after a
// warn record "<n> records dropped: no space". Only other write failures reach the logger's error handler.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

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
    ~FileSink() override;
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;

private:
    void roll();
    void reopen();
    // Opens the file for appending, made with the mode when one is set (a link is then refused).
    void open_file(bool truncate);
    void close_file() noexcept;
    // Appends `bytes` whole: false when the disk or a quota was full, the file cut back to where it was; throws
    // for every other failure, cut back too.
    bool append(std::string_view bytes);
    // Gives the archives there are the mode.
    void restrict_archives() const;

    std::filesystem::path path_;
    std::optional<SizePolicy> policy_;
    std::optional<std::uint32_t> mode_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
    bool open_ = false;
    std::uint64_t dropped_ = 0;  // records that did not fit since the last that did
};

}  // namespace commons::logging
