/*
 * Checks which records reach which sink, in what order and with what time and thread, and then
 * what the built-in set-up makes of its settings. The logger tests collect formatted lines and raw
 * records in a sink held in memory, and replay early records through a real logger. One filter
 * blocks on purpose to force an interleaving of two threads. The set-up tests build loggers over
 * temporary folders and look at the appenders, the level and the file left on disk.
 */
#include "commons/logging/logger.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/details/os.h>
#include <spdlog/sinks/base_sink.h>

#include "commons/logging/logging.h"
#include "commons/logging/test_support.h"

namespace commons::logging {
namespace {

using log::Level;
using testing::appender_names;
using testing::read_file;
using testing::TempDir;

// Keeps what reaches it, formatted with "{l} {t} {m}".
class MemorySink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    MemorySink() : base_sink(std::move(PatternEncoder::parse("{l} {t} {m}")).value()) {}
    std::vector<std::string> lines;
    std::vector<spdlog::details::log_msg> records;  // for time and thread; their texts die with the call
    std::atomic<std::size_t> written{0};              // may be read while another thread writes

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t out;
        formatter_->format(msg, out);
        lines.emplace_back(out.data(), out.size());
        records.push_back(msg);
        // Counted last, so whoever sees a value above 0 knows that the record has been stored
        // already.
        ++written;
    }
    void flush_() override {}
};

TEST(ModuleFilter, PassesOnlyTheServiceModules) {
    ModuleFilter filter(service_modules());
    struct Case {
        std::string_view target;
        FilterResponse response;
    };
    const Case cases[] = {
        {"zepmorvik", FilterResponse::Neutral},
        {"morvik::actor::remoting", FilterResponse::Neutral},
        {"platform::macos", FilterResponse::Neutral},
        {"pjl::parser", FilterResponse::Neutral},
        {"commons::spawn", FilterResponse::Neutral},
        {"felmar::booklet", FilterResponse::Reject},  // the service's own, left out of the list
        {"ostrel", FilterResponse::Reject},
        {"hyper::client", FilterResponse::Reject},
        {"morvikx::actor", FilterResponse::Reject},  // the whole first component must match
        {"Morvik::actor", FilterResponse::Reject},   // and its case
        {"morvik:actor", FilterResponse::Reject},
        {"", FilterResponse::Reject},
        {"::morvik", FilterResponse::Reject},
    };
    for (const auto& c : cases)
        EXPECT_EQ(filter.decide(Level::Info, c.target), c.response) << c.target;

    ModuleFilter empty({});
    EXPECT_EQ(empty.decide(Level::Error, "morvik"), FilterResponse::Reject);
}

TEST(Logger, LevelAndFiltersDecidePerAppender) {
    auto all = std::make_shared<MemorySink>();
    auto warnings = std::make_shared<MemorySink>();
    auto modules = std::make_shared<ModuleFilter>(std::vector<std::string>{"morvik"});
    // Both appenders share one module filter, which works because decide() is const and its list
    // is fixed. Of the four writes below, "one" passes everywhere, "two" is Info and fails the
    // Warn threshold, "three" is Trace and beyond the logger's Debug, and "four" comes from a
    // module not on the list.
    Logger logger(Level::Debug, {{"all", all, {modules}},
                                 {"warnings", warnings, {modules, std::make_shared<ThresholdFilter>(Level::Warn)}}});

    EXPECT_TRUE(logger.enabled(Level::Debug, "morvik::x"));
    EXPECT_FALSE(logger.enabled(Level::Trace, "morvik::x"));   // above the logger's level
    EXPECT_FALSE(logger.enabled(Level::Error, "library::x"));  // no appender takes it
    EXPECT_FALSE(logger.enabled(Level::Off, "morvik::x"));

    logger.write(Level::Error, "morvik::a", "one");
    logger.write(Level::Info, "morvik::b", "two");
    logger.write(Level::Trace, "morvik::c", "three");
    logger.write(Level::Error, "library::d", "four");
    EXPECT_EQ(all->lines, (std::vector<std::string>{"ERROR morvik::a one", "INFO morvik::b two"}));
    EXPECT_EQ(warnings->lines, (std::vector<std::string>{"ERROR morvik::a one"}));
}

TEST(Logger, FailingAppenderDoesNotStopTheOthers) {
    class Throwing final : public spdlog::sinks::base_sink<std::mutex> {
    protected:
        void sink_it_(const spdlog::details::log_msg&) override { throw spdlog::spdlog_ex("disk full"); }
        void flush_() override {}
    };
    auto kept = std::make_shared<MemorySink>();
    // The broken appender comes first, so an exception that escaped its turn would keep the record
    // from the second. An empty filter list accepts everything.
    Logger logger(Level::Info, {{"broken", std::make_shared<Throwing>(), {}}, {"kept", kept, {}}});
    logger.write(Level::Info, "morvik", "still written");
    EXPECT_EQ(kept->lines, (std::vector<std::string>{"INFO morvik still written"}));
}

// Holds back the record of target "late" until a record of another target has reached `sink` (or a second
// has passed), as a thread that is preempted between taking its time and writing would be.
class HoldBack final : public Filter {
public:
    explicit HoldBack(std::shared_ptr<MemorySink> sink) : sink_(std::move(sink)) {}
    FilterResponse decide(Level, std::string_view target) const noexcept override {
        if (target != "late") return FilterResponse::Neutral;
        // The deadline keeps the test from hanging: if filters ran with the logger's write lock
        // held, no other record could arrive while this one waits, and the loop would have no end.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (sink_->written == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return FilterResponse::Neutral;
    }
    std::string_view name() const noexcept override { return "HoldBack"; }

private:
    std::shared_ptr<MemorySink> sink_;
};

TEST(Logger, RecordsReachTheAppendersInTheOrderOfTheirTimes) {
    auto sink = std::make_shared<MemorySink>();
    Logger logger(Level::Trace, {{"all", sink, {std::make_shared<HoldBack>(sink)}}});
    // This thread enters write() first but waits in its filter, so "early" is written before it.
    // The logger must take the time after the filters, under its lock. Had it taken the time on
    // entry, the second record would carry the older time and the comparison below would fail.
    std::thread late([&] { logger.write(Level::Info, "late", "written second"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // "late" waits in its filter by now
    logger.write(Level::Info, "early", "written first");
    late.join();
    ASSERT_EQ(sink->records.size(), 2u);
    EXPECT_LE(sink->records[0].time, sink->records[1].time);
}

TEST(EarlyRecords, KeepsEverythingAndReplaysInOrderThroughTheNewLogger) {
    EarlyRecords early;
    EXPECT_TRUE(early.enabled(Level::Trace, "anything"));
    EXPECT_FALSE(early.enabled(Level::Off, "anything"));
    early.write(Level::Debug, "zepmorvik::executor", "Creating default configuration");
    std::size_t writer = 0;
    // A second thread writes this one, so its id differs from that of the replaying thread.
    // Joining at once fixes the order of the records and makes `writer` ready to read.
    std::thread([&] {
        early.write(Level::Warn, "zepmorvik::executor", "UUID has been changed");
        writer = spdlog::details::os::thread_id();
    }).join();
    // Both records are kept now, as no level or filter applies yet, and refused only in the
    // replay: Trace is beyond the logger's Debug, and "library" is not a service module. That
    // leaves two replayed lines and one written afterwards.
    early.write(Level::Trace, "zepmorvik::executor", "below the level");
    early.write(Level::Info, "library", "filtered out");

    auto sink = std::make_shared<MemorySink>();
    auto logger = std::make_shared<Logger>(
        Level::Debug, std::vector<Appender>{{"memory", sink, {std::make_shared<ModuleFilter>(service_modules())}}});
    early.release(logger);
    early.write(Level::Info, "zepmorvik::application", "after the hand-over");

    EXPECT_EQ(sink->lines, (std::vector<std::string>{"DEBUG zepmorvik::executor Creating default configuration",
                                                     "WARN zepmorvik::executor UUID has been changed",
                                                     "INFO zepmorvik::application after the hand-over"}));
    ASSERT_EQ(sink->records.size(), 3u);
    EXPECT_EQ(sink->records[1].thread_id, writer);  // the thread that wrote it, not the one replaying it
    EXPECT_LE(sink->records[0].time, sink->records[1].time);
    EXPECT_FALSE(early.enabled(Level::Trace, "zepmorvik"));  // now the logger decides
}

TEST(EarlyRecords, BoundedAndSaysHowManyWereDropped) {
    EarlyRecords early;
    // 1003 writes: the first 1000 are held and 3 are counted as dropped. The replay then gives
    // 1000 lines and the notice, 1001 in all, with the notice last.
    for (std::size_t i = 0; i < EarlyRecords::kLimit + 3; ++i)
        early.write(Level::Info, "commons", "x");
    auto sink = std::make_shared<MemorySink>();
    early.release(std::make_shared<Logger>(Level::Info, std::vector<Appender>{{"memory", sink, {}}}));
    ASSERT_EQ(sink->lines.size(), EarlyRecords::kLimit + 1);
    EXPECT_EQ(sink->lines.back(), "WARN commons::logging 3 records written before the logging set-up were dropped");
}

// Each case uses a variable of its own, so tests running side by side do not see each other's.
TEST(LevelFromEnvironment, OnlyAWholeLevelNameCounts) {
    struct Case {
        const char* value;  // nullptr: unset
        std::optional<Level> level;
    };
    // Letter case is ignored, but the value must be one level name and nothing more. A trailing
    // blank or a list with a level for each module counts the same as no variable at all.
    const Case cases[] = {
        {nullptr, std::nullopt},        {"DeBuG", Level::Debug},  {"off", Level::Off},
        {"TRACE", Level::Trace},        {"", std::nullopt},       {"info,morvik=trace", std::nullopt},
        {"morvik=debug", std::nullopt}, {"debug ", std::nullopt}, {"verbose", std::nullopt},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string name = "VORTA_LOG_TEST_" + std::to_string(::getpid()) + "_" + std::to_string(n++);
        if (c.value) ::setenv(name.c_str(), c.value, 1);
        EXPECT_EQ(level_from_environment(name), c.level) << (c.value ? c.value : "(unset)");
        ::unsetenv(name.c_str());
    }
    EXPECT_EQ(level_from_environment(""), std::nullopt);
}

// The process id in the variable's name keeps test processes running side by side apart. The
// variable is unset unless a test sets it, so the configured Info applies. The log goes to "logs"
// under the temporary folder, which the set-up has to create.
Settings service_settings(const TempDir& dir) {
    return {.program = "vortad",
            .logs_dir = logs_dir(dir.path()),
            .config_file = {},
            .level_variable = "VORTA_LOG_TEST_" + std::to_string(::getpid()) + "_builtin",
            .configured_level = Level::Info,
            .modules = service_modules()};
}

TEST(BuiltinSetup, ConsoleOnlyWithATerminalAndTheFileAlways) {
    for (bool terminal : {false, true}) {
        TempDir dir;
        // The terminal is passed in as a flag, so both cases run the same wherever the tests are
        // started.
        auto logger = build_builtin(service_settings(dir), terminal);
        ASSERT_TRUE(logger) << logger.error().message;
        const std::vector<std::string> expected =
            terminal ? std::vector<std::string>{"stdout", "rolling"} : std::vector<std::string>{"rolling"};
        EXPECT_EQ(appender_names(**logger), expected);
        EXPECT_EQ((*logger)->max_level(), Level::Info);
        EXPECT_TRUE(std::filesystem::is_regular_file(dir / "logs" / "vortad.log"));
    }
}

TEST(BuiltinSetup, WritesTheFilePatternBehindTheModuleFilter) {
    TempDir dir;
    auto logger = std::move(build_builtin(service_settings(dir), false)).value();
    logger->write(Level::Info, "zepmorvik::application", ">>> System started, operation mode: channel");
    logger->write(Level::Warn, "felmar::booklet", "dropped");
    logger->write(Level::Debug, "zepmorvik::application", "below the configured level");
    std::string text = read_file(dir / "logs" / "vortad.log");
    std::string tid = std::to_string(spdlog::details::os::thread_id());
    if (tid.size() < 5) tid.append(5 - tid.size(), ' ');
    // The thread id is filled up with blanks to 5 characters and the target to 40:
    // "zepmorvik::application" has 22, hence the 18 blanks. Longer ids are left as they are.
    const std::string tail = " {" + tid + "} zepmorvik::application" + std::string(18, ' ') +
                             " - >>> System started, operation mode: channel\n";
    // The level field takes the first 8 characters and the tail starts at 31. The 23 between them
    // are checked by length only. The exact size also shows that the other two records were not
    // written: one fails the module filter, the other the Info level.
    ASSERT_EQ(text.size(), 31 + tail.size()) << text;
    EXPECT_EQ(text.substr(0, 8), "[INFO]  ");
    EXPECT_EQ(text.substr(31), tail);
}

TEST(BuiltinSetup, EnvironmentLevelWinsOverTheConfiguredOne) {
    TempDir dir;
    auto settings = service_settings(dir);
    struct Case {
        const char* value;
        Level level;
    };
    // "info,morvik=trace" is not a whole level name, so its Info is the configured level and not
    // the start of the value. "off" is a valid level and still gives a logger, one that refuses
    // every record.
    for (const auto& c :
         {Case{"DeBuG", Level::Debug}, Case{"info,morvik=trace", Level::Info}, Case{"off", Level::Off}}) {
        ::setenv(settings.level_variable.c_str(), c.value, 1);
        // The level is settled while building, so the variable can be removed before the checks,
        // and a failed one leaves nothing behind in the environment.
        auto logger = build_builtin(settings, false);
        ::unsetenv(settings.level_variable.c_str());
        ASSERT_TRUE(logger);
        EXPECT_EQ((*logger)->max_level(), c.level) << c.value;
    }
}

TEST(BuiltinSetup, WholeOrNothing) {
    TempDir dir;
    testing::write_file(dir / "logs", "a file where the folder belongs");
    // The console appender alone could have been built, since a terminal is reported. The set-up
    // must still fail as a whole, with an error that names the log file.
    auto logger = build_builtin(service_settings(dir), true);
    ASSERT_FALSE(logger);
    EXPECT_NE(logger.error().message.find("vortad.log"), std::string::npos) << logger.error().message;
}

TEST(BuiltinSetup, WithoutFileNothingIsCreated) {
    TempDir dir;
    auto settings = service_settings(dir);
    settings.file = false;
    // Without a module list no module filter is added, so "hyper::client" gets through here,
    // although the service's own list rejects it.
    settings.modules.reset();
    auto logger = build_builtin(settings, true);
    ASSERT_TRUE(logger);
    EXPECT_EQ(appender_names(**logger), std::vector<std::string>{"stdout"});
    EXPECT_TRUE((*logger)->enabled(Level::Info, "hyper::client"));  // no module filter
    EXPECT_FALSE(std::filesystem::exists(dir / "logs"));
}

}  // namespace
}  // namespace commons::logging
