/*
 * Runs configuration text through parse_config and compares the logger's real output files, or the
 * error text, with what is expected. The file checks are tried twice, on made-up status values and
 * on real files in a temporary directory. The watcher test calls check() directly, so each step
 * has a known outcome and no waiting is needed; a last test covers the thread. That watcher test
 * swaps the process-wide log backend to collect warnings and puts the old one back afterwards.
 */
#include "commons/logging/config_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commons/logging/test_support.h"

namespace commons::logging {
namespace {

using log::Level;
using testing::appender_names;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Follows one file from text to bytes on disk. "screen" is defined but not listed by the root, so
// it must be accepted and yet be missing from the logger, whose appenders follow the order of the
// root's list.
TEST(ConfigFile, ValidFileBuildsTheAppendersTheRootNames) {
    TempDir dir;
    const std::string yaml = R"(
refresh_rate: 30
root:
  level: DEBUG
  appenders: [rolling, json]
appenders:
  rolling:
    kind: rolling_file
    path: logs/vortad.log
    encoder:
      kind: pattern
      pattern: "{l} {M} - {m}{n}"
    filters:
      - kind: threshold
        level: info
    policy:
      kind: compound
      trigger: {kind: size, limit: 40}
      roller: {kind: fixed_window, pattern: "logs/vortad.{}.log", count: 2}
  json:
    kind: file
    path: json.log
    append: false
    encoder: {kind: json}
  screen:
    kind: console
    target: stderr
)";
    // The relative paths in the text, the archive pattern among them, land under the temporary
    // directory.
    auto config = parse_config(yaml, dir.path());
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->refresh_rate, std::chrono::seconds(30));
    EXPECT_EQ(appender_names(*config->logger), (std::vector<std::string>{"rolling", "json"}));
    // The root's level stands, although the rolling appender filters at info: the json appender
    // has no filter and still needs debug messages.
    EXPECT_EQ(config->logger->max_level(), Level::Debug);

    auto& logger = *config->logger;
    // The limit is 40 bytes. This line brings the file to 38, which does not roll it. The warning
    // brings it to 81, and the roll comes after that line is written, so both end up in the
    // archive. The error line has 34 bytes and stays in the fresh file.
    logger.write(Level::Info, "morvik::actor::remoting", "Online");         // 38 bytes
    logger.write(Level::Debug, "morvik::actor::remoting", "only in json");  // below the threshold
    logger.write(Level::Warn, "hyper::client", "no module filter here");    // rolls: 38 + 43 > 40
    logger.write(Level::Error, "zepchannel", "after the roll");
    // The pattern gives no base, and the first archive carries index 0.
    EXPECT_EQ(read_file(dir / "logs" / "vortad.0.log"),
              "INFO morvik::actor::remoting - Online\nWARN hyper::client - no module filter here\n");
    EXPECT_EQ(read_file(dir / "logs" / "vortad.log"), "ERROR zepchannel - after the roll\n");

    std::string json = read_file(dir / "json.log");
    // All four messages arrive here, the debug one included, since the threshold belongs to the
    // rolling appender alone.
    EXPECT_EQ(std::count(json.begin(), json.end(), '\n'), 4);
    EXPECT_NE(json.find(R"("level":"DEBUG","target":"morvik::actor::remoting")"), std::string::npos) << json;
    EXPECT_FALSE(std::filesystem::exists(dir / "screen"));
}

// Covers what may be left out: the refresh rate, the appender list, the encoder and the append
// flag.
TEST(ConfigFile, SmallestFileAndDefaults) {
    TempDir dir;
    auto quiet = parse_config("root: {level: warn}\n", dir.path());
    ASSERT_TRUE(quiet) << quiet.error();
    EXPECT_EQ(quiet->refresh_rate, std::nullopt);
    EXPECT_TRUE(quiet->logger->appenders().empty());

    auto plain =
        parse_config("root: {level: info, appenders: [f]}\nappenders: {f: {kind: file, path: f.log}}\n", dir.path());
    ASSERT_TRUE(plain) << plain.error();
    plain->logger->write(Level::Info, "commons", "default pattern");
    std::string line = read_file(dir / "f.log");
    // The date fills the first 32 characters and changes from run to run, so the comparison starts
    // at the space after it.
    EXPECT_EQ(line.substr(32), " INFO commons - default pattern\n") << line;  // after the ISO date
}

// Each case is a text with one mistake and the error it must give. Most run without touching a
// file, because the text is checked in full before any appender is opened.
TEST(ConfigFile, MistakesAreRefusedWithTheirPlace) {
    TempDir dir;
    // Creates a directory where one of the cases wants its log file, so opening that file fails
    // whichever user runs the test.
    std::filesystem::create_directories(dir / "taken" / "x.log");
    struct Case {
        std::string yaml;
        std::string error;  // the whole text, or a part of it
    };
    const std::string file = "root: {level: info, appenders: [a]}\nappenders:\n  a:\n";
    // Expected texts with a position also pin the counting from 1: in "  level: loud" the value
    // starts at column 10. The unfinished "root: [" is refused by yaml-cpp itself, yet its error
    // has the same form. With base 4294967295 just one index is left, so a count of 2 exceeds the
    // maximum of 1.
    const Case cases[] = {
        {"", "the file holds no configuration"},
        {"# only a comment\n", "the file holds no configuration"},
        {"- a list\n", "line 1, column 1: expected a mapping"},
        {"root: [\n", "line 2, column 1: end of sequence flow not found"},
        {"root:\n  level: loud\n",
         "line 2, column 10: root.level: expected one of off, error, warn, info, debug, trace"},
        {"apenders: {}\nroot: {level: info}\n", "line 1, column 1: unknown key \"apenders\""},
        {"root: {level: info}\nroot: {level: warn}\n", "line 2, column 1: duplicate key \"root\""},
        {"refresh_rate: 5\n", "line 1, column 1: missing key \"root\""},
        {"refresh_rate: 0\nroot: {level: info}\n", "refresh_rate: expected at least 1 second"},
        {"refresh_rate: 10s\nroot: {level: info}\n", "refresh_rate: expected a whole number"},
        {"root: {level: info, appenders: [x]}\n", "root.appenders[0]: no appender named \"x\""},
        {"root: {level: info, appenders: [a, a]}\nappenders: {a: {kind: console}}\n", "\"a\" is named twice"},
        {"root: {level: info}\nappenders: {a: {kind: console}, a: {kind: console}}\n", "duplicate key \"a\""},
        {file + "    kind: syslog\n", "line 4, column 11: appenders.a.kind: expected console, file or rolling_file"},
        {file + "    kind: console\n    path: x.log\n", "appenders.a.path: a console appender has no path"},
        {file + "    kind: console\n    target: tty\n", "appenders.a.target: expected stdout or stderr"},
        {file + "    kind: file\n", "appenders.a: missing key \"path\""},
        {file + "    kind: file\n    path: ''\n", "appenders.a.path: expected a path"},
        {file + "    kind: file\n    path: x\n    append: yes\n", "appenders.a.append: expected true or false"},
        {file + "    kind: file\n    path: x\n    policy: {}\n", "only a rolling_file appender has a policy"},
        {file + "    kind: file\n    path: x\n    colour: red\n", "appenders.a: unknown key \"colour\""},
        {file + "    kind: rolling_file\n    path: x\n", "appenders.a: missing key \"policy\""},
        {file + "    kind: console\n    encoder: {kind: pattern, pattern: '{x}'}\n",
         "appenders.a.encoder.pattern: unknown element \"x\" at offset 0"},
        {file + "    kind: console\n    encoder: {kind: json, pattern: '{m}'}\n", "a json encoder has no pattern"},
        {file + "    kind: console\n    encoder: {kind: xml}\n", "appenders.a.encoder.kind: expected pattern or json"},
        {file + "    kind: console\n    filters: [{kind: module}]\n",
         "appenders.a.filters[0].kind: expected threshold"},
        {file + "    kind: console\n    filters: {kind: threshold}\n", "appenders.a.filters: expected a list"},
        {file + "    kind: console\n    filters: [{kind: threshold, level: 3}]\n", "filters[0].level: expected one of"},
        {file + "    kind: rolling_file\n    path: x\n    policy: {kind: compound, trigger: {kind: size, limit: -5}, "
                "roller: {kind: delete}}\n",
         "policy.trigger.limit: expected a whole number from 0 to 18446744073709551615"},
        {file + "    kind: rolling_file\n    path: x\n    policy: {kind: compound, trigger: {kind: time, limit: 5}, "
                "roller: {kind: delete}}\n",
         "policy.trigger.kind: expected size"},
        {file + "    kind: rolling_file\n    path: x\n    policy: {kind: compound, trigger: {kind: size, limit: 5}, "
                "roller: {kind: fixed_window, pattern: x.log, count: 3}}\n",
         "policy.roller.pattern: the pattern needs \"{}\" where the archive index goes"},
        {file + "    kind: rolling_file\n    path: x\n    policy: {kind: compound, trigger: {kind: size, limit: 5}, "
                "roller: {kind: fixed_window, pattern: 'x.{}.log', count: 0}}\n",
         "policy.roller.count: expected at least 1"},
        {file + "    kind: rolling_file\n    path: x\n    policy: {kind: compound, trigger: {kind: size, limit: 5}, "
                "roller: {kind: fixed_window, pattern: 'x.{}.log', base: 4294967295, count: 2}}\n",
         "policy.roller.count: expected a whole number from 0 to 1"},
        {file + "    kind: rolling_file\n    path: x\n    policy: {kind: compound, trigger: {kind: size, limit: 5}, "
                "roller: {kind: delete, count: 3}}\n",
         "a delete roller takes no count"},
        // Whole or nothing: a file that cannot be opened fails the configuration.
        {file + "    kind: file\n    path: taken/x.log\n", "appenders.a: Failed opening file"},
        // A mistake in an appender the root does not use still shows.
        {"root: {level: info}\nappenders: {spare: {kind: file}}\n", "appenders.spare: missing key \"path\""},
    };
    // An accepted text ends the test at once, as there would be no error to look at. A wrong
    // message is recorded and the remaining cases still run.
    for (const auto& c : cases) {
        auto config = parse_config(c.yaml, dir.path());
        ASSERT_FALSE(config) << c.yaml;
        EXPECT_NE(config.error().find(c.error), std::string::npos) << c.yaml << "\n-> " << config.error();
    }
}

// Makes a status without a file behind it, so foreign owners and other file types can be tried
// without special rights. st_mode holds the type and permission bits together, hence the OR.
struct stat status_of(mode_t type, mode_t permissions, uid_t owner) {
    struct stat status {};
    status.st_mode = type | permissions;
    status.st_uid = owner;
    return status;
}

// User 0 is the expected owner throughout. The accepted rows show that reading by others is
// allowed and that the owner need not have write permission.
TEST(ConfigFile, OnlyAFileOfOurOwnUserThatOthersCannotChangeIsUsed) {
    struct Case {
        struct stat status;
        std::string_view error;  // empty: accepted
    };
    const Case cases[] = {
        {status_of(S_IFREG, 0644, 0), ""},
        {status_of(S_IFREG, 0600, 0), ""},
        {status_of(S_IFREG, 0444, 0), ""},
        {status_of(S_IFREG, 0644, 501), "owned by user 501, not by user 0"},
        {status_of(S_IFREG, 0664, 0), "writable by group or others"},
        {status_of(S_IFREG, 0646, 0), "writable by group or others"},
        {status_of(S_IFDIR, 0755, 0), "not a regular file"},
        {status_of(S_IFIFO, 0600, 0), "not a regular file"},
    };
    for (const auto& c : cases) {
        auto checked = check_file_safety(c.status, 0);
        // In the other branch an accepted status is compared as an empty string, so a missing
        // refusal shows up as a mismatch and error() is not asked of a success.
        if (c.error.empty())
            EXPECT_TRUE(checked) << checked.error();
        else
            EXPECT_EQ(checked ? std::string() : checked.error(), c.error);
    }
}

// Repeats the checks on real files, to show that read_config_file applies them to what it opened.
TEST(ConfigFile, ReadingChecksTheFileItReads) {
    TempDir dir;
    // New files belong to the effective user, so the test works for whoever runs it. The
    // permissions are set explicitly because the umask would otherwise decide them.
    const uid_t me = ::geteuid();
    write_file(dir / "logging.yaml", "root: {level: info}\n");
    ::chmod((dir / "logging.yaml").c_str(), 0644);
    auto good = read_config_file(dir / "logging.yaml", me);
    ASSERT_TRUE(good) << good.error();
    EXPECT_EQ(*good, "root: {level: info}\n");

    // Any id other than the file's owner will do here, so no second account is needed.
    EXPECT_EQ(read_config_file(dir / "logging.yaml", me + 1).error(),
              "owned by user " + std::to_string(me) + ", not by user " + std::to_string(me + 1));
    ::chmod((dir / "logging.yaml").c_str(), 0664);
    EXPECT_EQ(read_config_file(dir / "logging.yaml", me).error(), "writable by group or others");

    std::filesystem::create_directory(dir / "folder.yaml");
    // A directory can be opened for reading, so this refusal comes from the status check and not
    // from open.
    EXPECT_EQ(read_config_file(dir / "folder.yaml", me).error(), "not a regular file");
    ::mkfifo((dir / "fifo.yaml").c_str(), 0600);
    // No one writes to this FIFO. A blocking open would wait for a writer and hang the test, while
    // the non-blocking one returns and the type check refuses it.
    EXPECT_EQ(read_config_file(dir / "fifo.yaml", me).error(), "not a regular file");
    EXPECT_EQ(read_config_file(dir / "missing.yaml", me).error(), "cannot open: No such file or directory");
}

// Keeps the warnings the watcher logs.
class Warnings final : public log::Backend {
public:
    // Levels grow with detail, so this lets through warnings and everything more severe.
    bool enabled(Level level, std::string_view) const noexcept override { return level <= Level::Warn; }
    void write(Level, std::string_view, std::string_view message) noexcept override { texts.emplace_back(message); }
    std::vector<std::string> texts;
};

// Takes one watcher through a row of file changes, calling check() after each. The steps build on
// one another, because the outcome depends on the text and the read error remembered from the step
// before.
TEST(ConfigWatcher, InstallsChangesAndKeepsTheLoggerOnProblems) {
    TempDir dir;
    const auto path = dir / "logging.yaml";
    const std::string first = "refresh_rate: 5\nroot: {level: info}\n";
    write_file(path, first);
    ::chmod(path.c_str(), 0600);

    auto warnings = std::make_shared<Warnings>();
    // The backend is shared by the whole process, so the current one is kept and put back once the
    // checks are done.
    auto before = log::current_backend();
    log::set_backend(warnings);
    std::vector<std::shared_ptr<Logger>> installed;
    // The watcher starts with the text that is already in the file, so the first check finds
    // nothing new.
    ConfigWatcher watcher(path, first, std::chrono::seconds(5), ::geteuid(), [&](std::shared_ptr<log::Backend> next) {
        // The callback receives the general backend type; the cast gives the Logger back, so that
        // its level can be examined.
        installed.push_back(std::dynamic_pointer_cast<Logger>(next));
    });

    using Outcome = ConfigWatcher::Outcome;
    EXPECT_EQ(watcher.check(), Outcome::Unchanged);

    write_file(path, "refresh_rate: 60\nroot: {level: trace}\n");
    EXPECT_EQ(watcher.check(), Outcome::Replaced);
    ASSERT_EQ(installed.size(), 1u);
    EXPECT_EQ(installed[0]->max_level(), Level::Trace);
    // The period now comes from the new file, replacing the 5 seconds given to the constructor.
    EXPECT_EQ(watcher.period(), std::chrono::seconds(60));

    // Readable but not valid: the current logger stays and nothing is added to installed.
    write_file(path, "refresh_rate: 60\nroot: {level: loud}\n");
    EXPECT_EQ(watcher.check(), Outcome::Failed);
    EXPECT_EQ(watcher.check(), Outcome::Unchanged);  // the same mistake is reported once

    ::chmod(path.c_str(), 0666);
    // The text is the same as before, so this failure comes from the permissions, which are
    // checked before any content is compared.
    EXPECT_EQ(watcher.check(), Outcome::Failed);
    EXPECT_EQ(watcher.check(), Outcome::Unchanged);
    ::chmod(path.c_str(), 0600);

    // The file is readable again and its text is new, so the earlier rejection does not stand in
    // the way.
    write_file(path, "root: {level: error}\n");
    EXPECT_EQ(watcher.check(), Outcome::Replaced);
    EXPECT_EQ(watcher.period(), std::nullopt);  // no longer asks to be re-read
    log::set_backend(before);

    EXPECT_EQ(installed.size(), 2u);
    // Four checks met a bad file, but each of the two problems is logged once.
    ASSERT_EQ(warnings->texts.size(), 2u);
    EXPECT_EQ(warnings->texts[0], "Logging configuration file " + path.string() +
                                      " not reloaded: line 2, column 15: root.level: expected one of off, error, "
                                      "warn, info, debug, trace");
    EXPECT_EQ(warnings->texts[1],
              "Logging configuration file " + path.string() + " not reloaded: writable by group or others");
}

// The watcher is declared after dir and so is destroyed first: its thread has ended before the
// directory goes away.
TEST(ConfigWatcher, ThreadStopsWithTheWatcher) {
    TempDir dir;
    write_file(dir / "logging.yaml", "refresh_rate: 3600\nroot: {level: info}\n");
    // The empty starting text differs from the file, but the thread waits a full period before its
    // first check, so the callback is not expected to run.
    ConfigWatcher watcher(dir / "logging.yaml", "", std::chrono::hours(1), ::geteuid(), [](auto) {});
    watcher.start();
    // Leaving the scope must not wait for the hour to pass.
}

}  // namespace
}  // namespace commons::logging
