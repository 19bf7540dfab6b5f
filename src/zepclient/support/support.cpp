/*
 * Collects diagnostic details and an optional service log in a private temporary directory and
 * packs that directory into a zip at the path the user chose. create_package() writes service.log
 * first, because its outcome becomes text inside info.json, then info.json, and zips the directory
 * last. A log that did not arrive is noted and the package still made, whereas a failure with
 * info.json or the archive ends it. WorkingDirectory deletes the directory on destruction, so it
 * has to outlive the call.
 */
#include "zepclient/support/support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <span>
#include <system_error>

#include <fmt/format.h>

#include "commons/log.h"
#include "zepclient/locale/locale.h"
#include "zepclient/platform/exec.h"
#include "zepclient/platform/user.h"
#include "zepclient/support/zip.h"

namespace zepclient::support {
namespace {

std::string error_text(int error) {
    return std::error_code(error, std::generic_category()).message();
}

// A path in its quoted debug form.
std::string quoted(const std::filesystem::path& path) {
    return nlohmann::json(path.string()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::filesystem::path temp_root() {
    const char* tmpdir = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; otherwise the working directory would be created relative
    // to the current one.
    return tmpdir && *tmpdir ? std::filesystem::path(tmpdir) : std::filesystem::path("/tmp");
}

commons::Result<std::vector<std::uint8_t>, std::string> read_whole(const std::filesystem::path& path) {
    // O_NOFOLLOW makes the open fail if the last part of the path is a link, which covers a file
    // swapped for one after add_tree() looked at its type.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return commons::Err{error_text(errno)};
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            return commons::Err{error_text(error)};
        }
        if (n == 0) break;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    ::close(fd);
    return bytes;
}

// The directory's regular files and directories, a directory before what it holds; links and anything else
// skipped.
commons::Result<void, std::string> add_tree(ZipWriter& zip, const std::filesystem::path& root) {
    // Directories wait on this list in place of recursion. Each is added to the zip when found and
    // read only once taken off the list, so a precedes a/b.txt; the order among siblings is
    // whatever the iterator gives.
    std::vector<std::filesystem::path> stack{root};
    while (!stack.empty()) {
        const auto directory = stack.back();
        stack.pop_back();
        std::error_code error;
        // The error_code forms do not throw here. A failed open, status or increment leaves error
        // set and ends the loop, and the check after it reports the failure.
        for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
            const auto status = it->symlink_status(error);
            if (error) break;
            // Names are relative to the root, so the temporary path stays out of the archive:
            // /tmp/zep_support_dir.ab12cd/info.json is stored as info.json.
            const auto name = std::filesystem::relative(it->path(), root).generic_string();
            if (std::filesystem::is_regular_file(status)) {
                auto bytes = read_whole(it->path());
                if (!bytes) return commons::Err{std::move(bytes).error()};
                if (auto added = zip.add_file(name, *bytes); !added) return added;
            } else if (std::filesystem::is_directory(status)) {
                if (auto added = zip.add_directory(name); !added) return added;
                stack.push_back(it->path());
            }
        }
        if (error) return commons::Err{error.message()};
    }
    return {};
}

// Writes every byte, again after an interrupted call; 0, or the errno of the failed write.
int write_all(int fd, std::span<const std::uint8_t> bytes) {
    // write() may take fewer bytes than offered: if it takes 4 of 10, the next call starts at byte
    // 4 with the remaining 6. An empty span makes no call.
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

commons::Result<void, std::string> write_archive(const std::filesystem::path& out_file,
                                                 const std::filesystem::path& root) {
    // The user chose the file and agreed to replace it.
    const int fd = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return commons::Err{error_text(errno)};
    ZipWriter zip;
    auto added = add_tree(zip, root);
    // finish() uses up the writer, so it runs only if the tree was added; otherwise the error of
    // add_tree() is carried over and one check handles both.
    commons::Result<std::vector<std::uint8_t>, std::string> archive =
        added ? std::move(zip).finish() : commons::Result<std::vector<std::uint8_t>, std::string>(
                                              commons::Err{std::move(added).error()});
    if (!archive) {
        ::close(fd);
        return commons::Err{std::move(archive).error()};
    }
    if (const int error = write_all(fd, *archive)) {
        ::close(fd);
        return commons::Err{error_text(error)};
    }
    // Some file systems report a failed write only on close, so its result counts too.
    if (::close(fd) != 0) return commons::Err{error_text(errno)};
    return {};
}

std::string first_line_value(const std::string& text, std::string_view key) {
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        // The character after the key must be '=', so NAME matches neither NAME_X= nor
        // PRETTY_NAME=.
        if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == '=') {
            auto value = std::string(line.substr(key.size() + 1));
            // One pair of equal quotes is taken off, so "12" becomes 12. The size check keeps a
            // lone quote from counting as both ends.
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
                value = value.substr(1, value.size() - 2);
            return value;
        }
        start = end + 1;
    }
    return {};
}

}  // namespace

commons::Result<WorkingDirectory, std::string> WorkingDirectory::create() {
    const auto root = temp_root();
    // mkdtemp() overwrites the six X characters in this buffer with the suffix it chose, so the
    // string must be writable and holds the real path afterwards.
    std::string pattern = (root / "zep_support_dir.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        const auto error = error_text(errno);
        const auto shown = root / "zep_support_dir";
        LOG_ERROR("Unable to create tmp directory: {}, error: {}", quoted(shown), error);
        return commons::Err{fmt::format("{}: {}, error: {}", locale::text("error-tmpdir-not-created"), quoted(shown),
                                        error)};
    }
    return WorkingDirectory(std::filesystem::path(pattern));
}

WorkingDirectory::~WorkingDirectory() {
    // A moved-from object has an empty path, so only the object that holds the directory last
    // removes it.
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

commons::Result<void, std::string> write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return commons::Err{error_text(errno)};
    if (const int error = write_all(fd, bytes)) {
        ::close(fd);
        return commons::Err{error_text(error)};
    }
    // Data may still wait in the kernel's cache after write(), and syncing turns a late disk error
    // into a failure of this call.
    if (::fsync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        return commons::Err{error_text(error)};
    }
    if (::close(fd) != 0) return commons::Err{error_text(errno)};
    return {};
}

std::string os_version() {
    std::string release;
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream file(path);
        if (!file) continue;
        release.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        break;
    }
    std::string name = first_line_value(release, "NAME");
    if (name.empty()) name = "Linux";
    const std::string version = first_line_value(release, "VERSION_ID");
    std::string bitness = "unknown bitness";
    // The output keeps its line feed, so the comparisons include it. If the command fails or
    // prints something else, the default text stays.
    if (auto bits = platform::exec_command("getconf", {"LONG_BIT"})) {
        if (*bits == "64\n") bitness = "64-bit";
        if (*bits == "32\n") bitness = "32-bit";
    }
    return version.empty() ? fmt::format("{} [{}]", name, bitness) : fmt::format("{} {} [{}]", name, version, bitness);
}

nlohmann::ordered_json support_info(const model::SupportDialogModel& model, const model::ClientConfig& config,
                                    const std::string& user_name, const std::optional<std::string>& log_files) {
    // ordered_json keeps the order of insertion, so the order of these assignments is that of
    // info.json. The source of an unticked item is not queried, so os_version() then starts no
    // getconf.
    nlohmann::ordered_json info;
    info["app_version"] = model.app_version ? nlohmann::ordered_json(kAppVersion) : nullptr;
    info["os_version"] = model.os_version ? nlohmann::ordered_json(os_version()) : nullptr;
    info["os_user"] = model.os_user ? nlohmann::ordered_json(platform::current_user_name().name) : nullptr;
    info["zep_user"] = model.zep_user ? nlohmann::ordered_json(user_name) : nullptr;
    info["client_config"] = model.client_config ? model::config_json(config) : nullptr;
    info["log_files"] = log_files ? nlohmann::ordered_json(*log_files) : nullptr;
    return info;
}

std::string info_text(const nlohmann::ordered_json& info) {
    // Invalid UTF-8, which a user name may contain, is replaced, because the default handler would
    // make dump() throw.
    return info.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

commons::Result<std::string, std::string> create_package(const WorkingDirectory& directory,
                                                         const model::SupportDialogModel& model,
                                                         const model::ClientConfig& config,
                                                         const std::string& user_name,
                                                         const std::optional<LogsOutcome>& logs) {
    // Stays empty when log files are not ticked; otherwise it holds the name service.log or the
    // reason why there is none.
    std::optional<std::string> log_files;
    if (model.log_files) {
        if (!logs) {
            log_files = "No IPC data received";
        } else if (!*logs) {
            log_files = logs->error();
        } else if (auto written = write_file(directory.path() / "service.log", **logs); !written) {
            log_files = written.error();
        } else {
            log_files = "service.log";
        }
    }
    const auto text = info_text(support_info(model, config, user_name, log_files));
    if (auto written = write_file(directory.path() / "info.json",
                                  std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        !written)
        return commons::Err{std::move(written).error()};
    const std::filesystem::path out_file(model.out_file);
    if (auto archived = write_archive(out_file, directory.path()); !archived) {
        LOG_ERROR("Unable to create zip archive: {}", quoted(out_file));
        return commons::Err{fmt::format("{}: {}, error: {}", locale::text("error-zip-not-created"), model.out_file,
                                        archived.error())};
    }
    LOG_INFO("Zip archive created: {}", quoted(out_file));
    return fmt::format("{}: {}", locale::text("info-zip-created"), model.out_file);
}

}  // namespace zepclient::support
