/*
 * Tests the logging macros against a backend that stores records in memory, and the conversion
 * between levels and their names. The macro test installs that backend for the whole process,
 * logs, restores the built-in one and only then inspects what was stored.
 */
#include "commons/log.h"

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace commons::log {
namespace {

// The macros find this constant by ordinary name look-up, so it must be visible where they are
// used.
inline constexpr std::string_view kLogTarget = "commons::log::test";

struct Record {
    Level level;
    std::string target;
    std::string message;
};

class CollectingBackend final : public Backend {
public:
    explicit CollectingBackend(Level threshold) : threshold_(threshold) {}
    bool enabled(Level level, std::string_view) const noexcept override {
        return level != Level::Off && level <= threshold_;
    }
    void write(Level level, std::string_view target, std::string_view message) noexcept override {
        std::lock_guard lock(mutex_);
        // Copies both views, since the formatted message is a temporary that is gone once the
        // write returns.
        records.push_back({level, std::string(target), std::string(message)});
    }
    std::vector<Record> records;

private:
    Level threshold_;
    std::mutex mutex_;
};

TEST(Log, MacrosCarryTargetAndSkipDisabledArguments) {
    // The test's own pointer keeps the records alive after the backend is replaced.
    auto backend = std::make_shared<CollectingBackend>(Level::Info);
    set_backend(backend);
    int evaluated = 0;
    auto count = [&] { return ++evaluated; };

    LOG_WARN("port {} busy", 7311);
    // Debug is 4 and the threshold Info is 3, so count is not called and the next record gets 1.
    LOG_DEBUG("never written {}", count());
    LOG_INFO("counted {}", count());
    // Restored before the assertions, because a failing ASSERT leaves the test at once and would
    // keep this backend installed for later tests.
    set_backend(nullptr);

    ASSERT_EQ(backend->records.size(), 2u);
    EXPECT_EQ(backend->records[0].level, Level::Warn);
    EXPECT_EQ(backend->records[0].target, "commons::log::test");
    EXPECT_EQ(backend->records[0].message, "port 7311 busy");
    EXPECT_EQ(backend->records[1].message, "counted 1");
    EXPECT_EQ(evaluated, 1);
}

TEST(Log, LevelNames) {
    EXPECT_EQ(level_name(Level::Error), "error");
    EXPECT_EQ(level_name(Level::Warn), "warn");
    EXPECT_EQ(level_name(Level::Trace), "trace");
}

TEST(Log, ParseLevelTakesOnlyWholeNamesInAnyAsciiCase) {
    struct Case {
        std::string_view text;
        std::optional<Level> level;
    };
    // The whole text must match: prefixes, leading spaces and filter lists such as
    // "info,morvik=trace" give no level.
    const Case cases[] = {
        {"off", Level::Off},
        {"ERROR", Level::Error},
        {"Warn", Level::Warn},
        {"info", Level::Info},
        {"DeBuG", Level::Debug},
        {"TRACE", Level::Trace},
        {"", std::nullopt},
        {"warning", std::nullopt},
        {"inf", std::nullopt},
        {" info", std::nullopt},
        {"info,morvik=trace", std::nullopt},
        {"morvik=debug", std::nullopt},
        // Only ASCII letters fold: a dotless i is not "i".
        {"\xC4\xB1nfo", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_level(c.text), c.level) << c.text;
}

}  // namespace
}  // namespace commons::log
