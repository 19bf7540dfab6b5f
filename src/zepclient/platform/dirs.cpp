/*
 * Derives the configuration and cache directories from a home directory. project_dirs() gathers
 * the inputs, while project_dirs_from() chooses between them and joins the paths without touching
 * the environment, so it can be driven with given values.
 */
#include "zepclient/platform/dirs.h"

#include <unistd.h>

#include <cstdlib>
#include <utility>

#include "commons/accounts.h"

namespace zepclient::platform {

std::optional<std::string> passwd_home() {
    auto account = commons::account_by_uid(::getuid());
    // An entry with an empty home counts as none; the paths built from it would otherwise be
    // relative.
    if (!account || account->home.empty()) return std::nullopt;
    return std::move(account->home);
}

commons::Result<ProjectDirs, AppError> project_dirs_from(std::optional<std::string> home_variable,
                                                         std::optional<std::string> passwd_dir) {
    std::optional<std::string> home;
    if (home_variable && !home_variable->empty())
        home = std::move(home_variable);
    else
        home = std::move(passwd_dir);
    // This tests for absence alone: an empty passwd_dir would pass, which is why passwd_home()
    // filters it out beforehand.
    if (!home) return commons::Err{AppError::no_config()};
    const std::filesystem::path library = std::filesystem::path(*home) / "Library";
    return ProjectDirs{library / "Application Support" / kAppName, library / "Caches" / kAppName};
}

commons::Result<ProjectDirs, AppError> project_dirs() {
    const char* home = std::getenv("HOME");
    std::optional<std::string> variable;
    if (home != nullptr) variable = home;
    // The password database is asked only when HOME does not answer.
    if (variable && !variable->empty()) return project_dirs_from(std::move(variable), std::nullopt);
    return project_dirs_from(std::nullopt, passwd_home());
}

}  // namespace zepclient::platform
