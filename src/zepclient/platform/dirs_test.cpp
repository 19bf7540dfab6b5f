/*
 * Runs project_dirs_from() over pairs of a HOME value and a password-database home, so the
 * environment of the test run has no influence. A row without a config_dir expects NoConfig.
 */
#include "zepclient/platform/dirs.h"

#include <gtest/gtest.h>

namespace zepclient::platform {
namespace {

TEST(ProjectDirs, HomeVariableFirstThenThePasswordDatabase) {
    struct Case {
        std::optional<std::string> home;
        std::optional<std::string> passwd;
        std::optional<std::string> config_dir;
    };
    const Case cases[] = {
        {"/home/jane", "/home/other", "/home/jane/Library/Application Support/vortaclient"},
        {"", "/var/lib/jane", "/var/lib/jane/Library/Application Support/vortaclient"},
        {std::nullopt, "/var/lib/jane", "/var/lib/jane/Library/Application Support/vortaclient"},
        {std::nullopt, std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto dirs = project_dirs_from(c.home, c.passwd);
        // A mismatch has to end the test here, because *c.config_dir is read below.
        ASSERT_EQ(dirs.has_value(), c.config_dir.has_value()) << c.home.value_or("<unset>");
        if (!dirs) {
            EXPECT_EQ(dirs.error(), AppError::no_config());
            continue;
        }
        EXPECT_EQ(dirs->config_dir, *c.config_dir);
        // Repeats the choice by hand for the cache path. *c.passwd is present here, since rows
        // without either home have left through the continue.
        const std::string home = c.home && !c.home->empty() ? *c.home : *c.passwd;
        EXPECT_EQ(dirs->cache_dir, std::filesystem::path(home) / "Library/Caches/vortaclient");
    }
}

}  // namespace
}  // namespace zepclient::platform
