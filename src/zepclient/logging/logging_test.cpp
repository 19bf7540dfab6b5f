/*
 * Runs settings_for over a table of option and variable pairs and checks the level and outputs
 * chosen for each, then the fields that must be the same in every case.
 */
#include "zepclient/logging/logging.h"

#include <gtest/gtest.h>

namespace zepclient::logging {
namespace {

using Level = commons::log::Level;

TEST(AppLogging, TheOptionBeforeTheVariableAndOnlyTheOptionWritesAFile) {
    struct Case {
        std::optional<Level> option;
        std::optional<Level> variable;
        Level level;
        bool console;
        bool file;
    };
    // The first row has both levels present, so Debug must win over Trace. The third has the
    // variable alone, which turns on the console but no file.
    const Case cases[] = {
        {Level::Debug, Level::Trace, Level::Debug, true, true},
        {Level::Off, std::nullopt, Level::Off, true, true},  // an empty file, never written
        {std::nullopt, Level::Debug, Level::Debug, true, false},
        {std::nullopt, std::nullopt, Level::Off, false, false},
    };
    for (const auto& c : cases) {
        // settings_for only fills in a value and installs nothing, so it can be called once per
        // row.
        const auto settings = settings_for(c.option, c.variable, "/home/jane/logs");
        EXPECT_EQ(settings.configured_level, c.level);
        EXPECT_EQ(settings.console, c.console);
        EXPECT_EQ(settings.file, c.file);
        EXPECT_TRUE(settings.level_variable.empty());
        EXPECT_FALSE(settings.modules.has_value()) << "every module's records pass";
        EXPECT_TRUE(settings.config_file.empty());
        EXPECT_EQ(settings.file_mode, 0600u);
        EXPECT_EQ(settings.program, "vortaclient");
        EXPECT_EQ(settings.logs_dir, "/home/jane/logs");
    }
}

}  // namespace
}  // namespace zepclient::logging
