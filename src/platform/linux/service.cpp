#include "platform/linux/service.h"

#include "platform/plist/plist.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#ifndef VORTA_LAUNCH_DAEMONS_DIR
#error "VORTA_LAUNCH_DAEMONS_DIR is set by the build"
#endif

namespace platform::linux::service {
namespace {

// Apple's property-list layout, one line each, as launchd reads it.
constexpr std::string_view kTemplate =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n"
    "<dict>\n"
    "\t<key>Label</key>\n"
    "\t<string>@bundle_id@.@app_service_name@</string>\n"
    "\t<key>Program</key>\n"
    "\t<string>@app@</string>\n"
    "\t<key>ProgramArguments</key>\n"
    "\t<array>\n"
    "\t\t<string>@app@</string>\n"
    "\t\t<string>run</string>\n"
    "\t\t<string>--service</string>\n"
    "\t\t<string>--config</string>\n"
    "\t\t<string>@config@</string>\n"
    "\t</array>\n"
    "\t<key>RunAtLoad</key>\n"
    "\t<true/>\n"
    "\t<key>UserName</key>\n"
    "\t<string>@user@</string>\n"
    "\t<key>InitGroups</key>\n"
    "\t<true/>\n"
    "</dict>\n"
    "</plist>\n";

std::optional<std::string> writable_by_others(const std::filesystem::path& path, std::string_view what) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return fmt::format("cannot check {} {}: {}", what, path.string(),
                           std::error_code(errno, std::system_category()).message());
    if (st.st_uid != 0) return fmt::format("{} {} belongs to user id {}, not to root", what, path.string(), st.st_uid);
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return fmt::format("{} {} can be written by users other than root (mode {:04o})", what, path.string(),
                           st.st_mode & 07777);
    return std::nullopt;
}

}  // namespace

std::string job_label() {
    return fmt::format("{}.{}", kBundleId, kServiceName);
}

std::filesystem::path job_directory() {
    if (const char* dir = std::getenv("VORTA_LAUNCH_DAEMONS_DIR"); dir && *dir) return dir;
    return VORTA_LAUNCH_DAEMONS_DIR;
}

std::filesystem::path job_file() {
    return job_directory() / (job_label() + ".plist");
}

std::string job_file_text(const JobValues& values) {
    const std::array<std::pair<std::string_view, std::string>, 5> placeholders = {{
        {"@bundle_id@", plist::xml_text(kBundleId)},
        {"@app_service_name@", plist::xml_text(kServiceName)},
        {"@app@", plist::xml_text(values.program)},
        {"@config@", plist::xml_text(values.config)},
        {"@user@", plist::xml_text(values.user)},
    }};
    // One pass over the template, so a value that happens to contain a placeholder's text stays as it is.
    std::string out;
    std::string_view rest = kTemplate;
    while (!rest.empty()) {
        const auto at = rest.find('@');
        out.append(rest.substr(0, at));
        if (at == std::string_view::npos) break;
        rest.remove_prefix(at);
        bool replaced = false;
        for (const auto& [name, value] : placeholders) {
            if (rest.substr(0, name.size()) == name) {
                out += value;
                rest.remove_prefix(name.size());
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            out += '@';
            rest.remove_prefix(1);
        }
    }
    return out;
}

commons::Result<std::filesystem::path, std::error_code> program_path() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return commons::Err{error};
    return path;
}

std::filesystem::path launchctl_beside(const std::filesystem::path& program) {
    auto beside = program.parent_path() / "launchctl";
    struct stat st {};
    if (::stat(beside.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(beside.c_str(), X_OK) == 0) return beside;
    return "launchctl";
}

std::optional<std::string> unsafe_program(const std::filesystem::path& program) {
    if (auto reason = writable_by_others(program, "the program")) return reason;
    return writable_by_others(program.parent_path(), "the program's directory");
}

}  // namespace platform::linux::service
