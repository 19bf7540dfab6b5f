// The app's own directories.
//
// macOS keeps an app's files in the user's Library: "~/Library/Application Support/vortaclient" for its
// configuration, session and logs, "~/Library/Caches/vortaclient" for caches. We keep the same paths under
// the home directory on Linux, so the files are where the app's support texts and the administrators
// expect them.
#pragma once

#include <filesystem>
#include <optional>

#include "commons/result.h"
#include "zepclient/platform/app_error.h"

namespace zepclient::platform {

inline constexpr std::string_view kAppName = "vortaclient";

struct ProjectDirs {
    std::filesystem::path config_dir;  // <home>/Library/Application Support/vortaclient
    std::filesystem::path cache_dir;   // <home>/Library/Caches/vortaclient
};

// The home directory is HOME when it is set and not empty, else the home directory of the password-database
// entry of the real user id; AppError::NoConfig when neither gives one. Creates no directory.
commons::Result<ProjectDirs, AppError> project_dirs();

// The same from a given HOME value and the password-database home (each absent when unknown).
commons::Result<ProjectDirs, AppError> project_dirs_from(std::optional<std::string> home_variable,
                                                         std::optional<std::string> passwd_home);

// The home directory of the password-database entry of the real user id.
std::optional<std::string> passwd_home();

}  // namespace zepclient::platform
