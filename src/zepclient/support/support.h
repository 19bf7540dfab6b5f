// The support package: a zip of "info.json" (the items the user ticked) and, when log files are ticked, the
// service's log as "service.log", written where the user chose.
//
//     auto directory = support::WorkingDirectory::create();            // private, 0700, under TMPDIR or /tmp
//     if (!directory) notify(directory.error());
//     std::optional<support::LogsOutcome> logs;                         // only when log_files is ticked
//     if (model.log_files) logs = fetched bytes or the error's text;
//     auto result = support::create_package(*directory, model, config, user_name, logs);
//     // the message "Zip archive created: <path>" or the error's text, both for a notification
//
// The package is built in a directory of its own from mkdtemp, never a fixed name in the shared /tmp, and
// its files are created with O_EXCL | O_NOFOLLOW: another user can neither read what it collects, plant
// files in it, nor point its writes elsewhere. A package whose "info.json" cannot be written fails. The
// directory is removed when the WorkingDirectory goes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commons/result.h"
#include "zepclient/model/config.h"
#include "zepclient/model/dialogs.h"

namespace zepclient::support {

inline constexpr std::string_view kLogTarget = "zepclient::support";
inline constexpr std::string_view kAppVersion = "3.36.0-release";

class WorkingDirectory {
public:
    // "<TMPDIR or /tmp>/zep_support_dir.XXXXXX"; the error is the notification's text.
    static commons::Result<WorkingDirectory, std::string> create();

    WorkingDirectory(WorkingDirectory&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    WorkingDirectory& operator=(WorkingDirectory&&) = delete;
    WorkingDirectory(const WorkingDirectory&) = delete;
    ~WorkingDirectory();

    const std::filesystem::path& path() const { return path_; }

private:
    explicit WorkingDirectory(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

// The service's log, or the text of the error that kept it away ("Connection refused" …).
using LogsOutcome = commons::Result<std::vector<std::uint8_t>, std::string>;

// Creates the file (never an existing one, never through a link), writes all bytes and syncs them.
commons::Result<void, std::string> write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// "Debian GNU/Linux 12 [64-bit]": the system's name and version from os-release, and the word size
// `getconf LONG_BIT` prints ("unknown bitness" when it prints neither 32 nor 64).
std::string os_version();

// The content of "info.json": six members in order, null for what is not ticked.
nlohmann::ordered_json support_info(const model::SupportDialogModel& model, const model::ClientConfig& config,
                                    const std::string& user_name, const std::optional<std::string>& log_files);
// Pretty with two spaces, no line feed at the end.
std::string info_text(const nlohmann::ordered_json& info);

// Writes service.log (when the logs came) and info.json into the directory and zips the directory into
// model.out_file. The message to show on success; the error's text otherwise.
commons::Result<std::string, std::string> create_package(const WorkingDirectory& directory,
                                                         const model::SupportDialogModel& model,
                                                         const model::ClientConfig& config,
                                                         const std::string& user_name,
                                                         const std::optional<LogsOutcome>& logs);

}  // namespace zepclient::support
