/*
 * These tests check the Ghostscript search, the running of commands and the job's working
 * directory on the real file system, with real child processes and mode bits. They build small
 * program trees, change who may write them, and compare the path found, the error text and the
 * lines logged. Some state is shared by the whole process, namely the working directory and the
 * command limits, so a test that changes it puts it back. The machine must have /bin/sh and a
 * root-owned /usr/bin/gs.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "commons/testing/support.h"
#include "voskel/util/command.h"
#include "voskel/util/work_dir.h"

namespace voskel::util {
namespace {

void make_program(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\nexit 0\n";
    // Sets the mode to exactly 0700, whatever the umask gave the new file.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// A directory below the working directory (the build tree, which nobody else may write), unlike the
// system's temporary directory, which everyone may.
class OwnDir {
public:
    OwnDir() {
        // The search also checks the directories above a program, so the tests need a build tree
        // whose parents nobody else may write.
        std::string pattern = (std::filesystem::current_path() / "voskel-gs-XXXXXX").string();
        // mkdtemp replaces the six X in place, so the pattern must be a writable string, and the
        // result is read back from it.
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
    }
    ~OwnDir() {
        // The overload with an error code does not throw, which a destructor must not do.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

TEST(FindGhostscript, TakesTheProgramNextToTheServiceThenOnlyRootOwnedFixedPaths) {
    commons::testing::TempDir dir("voskel-gs");
    OwnDir own;
    const auto service_dir = own / "service";
    const auto writable_dir = dir / "writable";
    std::filesystem::create_directories(service_dir / "gs");  // a directory named gs is no program
    make_program(writable_dir / "gs");
    ::chmod(writable_dir.c_str(), 0777);
    const std::vector<std::filesystem::path> only_writable = {writable_dir};
    const std::vector<std::filesystem::path> fixed = {writable_dir, "/usr/bin"};

    // Nothing next to the service: the writable directory is passed over for the root-owned one.
    auto found = find_ghostscript(service_dir, fixed);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, "/usr/bin/gs");
    // With only the writable directory to search, its gs is refused and nothing takes its place.
    EXPECT_FALSE(find_ghostscript(service_dir, only_writable));
    auto none = find_ghostscript(std::nullopt, only_writable);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().to_string(), "Ghostscript not found");

    // The plain directory gs now holds bin/gs, the second place tried, which comes before the
    // fixed directories.
    make_program(service_dir / "gs" / "bin" / "gs");
    found = find_ghostscript(service_dir, fixed);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, service_dir / "gs" / "bin" / "gs");

    // The directory has to go first, because the next program is a file of the same name.
    std::filesystem::remove_all(service_dir / "gs");
    make_program(service_dir / "gs");
    found = find_ghostscript(service_dir, fixed);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, service_dir / "gs");

    // A program next to the service that others may replace, or in a directory they may write, is not run.
    for (const auto& [file, dir_mode] : {std::pair{0777, 0755}, std::pair{0700, 0777}}) {
        // The trace prints the mode in decimal: 511 for 0777, 448 for 0700.
        SCOPED_TRACE(file);
        ::chmod((service_dir / "gs").c_str(), file);
        ::chmod(service_dir.c_str(), dir_mode);
        // A new capture for each pass, so the exact comparison sees one warning. It also shows
        // that passing over writable_dir, the first fixed directory, logs nothing under this
        // target.
        commons::testing::LogCapture log;
        found = find_ghostscript(service_dir, fixed);
        ASSERT_TRUE(found);
        EXPECT_EQ(*found, "/usr/bin/gs");
        EXPECT_EQ(log.lines_of("voskel::util"),
                  std::vector<std::string>{"warn|Not running " + (service_dir / "gs").string() +
                                           ": it or a directory above it is not the service's alone"});
    }
    ::chmod(service_dir.c_str(), 0755);

    // The working directory is never searched.
    const auto cwd = std::filesystem::current_path();
    // This directory holds a gs, so a search that fell back to the working directory would have a
    // candidate.
    std::filesystem::current_path(writable_dir);
    EXPECT_FALSE(find_ghostscript(std::nullopt, std::vector<std::filesystem::path>{}));
    // The check above is an EXPECT, which carries on after a failure, so the working directory is
    // restored either way.
    std::filesystem::current_path(cwd);
}

TEST(FindGhostscript, RootOwnedPathsAreThoseNobodyElseMayWrite) {
    commons::testing::TempDir dir("voskel-owner");
    ::chmod(dir.path().c_str(), 0777);
    make_program(dir / "gs");
    EXPECT_TRUE(is_root_owned_path("/usr/bin/gs"));
    EXPECT_TRUE(is_root_owned_path("/bin/gs"));    // through the /bin link
    EXPECT_FALSE(is_root_owned_path(dir / "gs"));  // in a directory anyone may write
    // A path that does not exist counts as not owned by root rather than raising an error.
    EXPECT_FALSE(is_root_owned_path(dir / "missing"));
}

TEST(RunCommand, FailuresCarryTheStatusAndTheErrorOutput) {
    commons::testing::LogCapture log;
    EXPECT_TRUE(run_command("/bin/sh", {"-c", "echo fine"}));
    // The byte 0xFF is never valid UTF-8 and comes back as U+FFFD, the bytes EF BF BD. The newline
    // that echo adds stays in the message.
    auto failed = run_command("/bin/sh", {"-c", "echo 'bad \xff input' >&2; exit 3"});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "Command error: exit status: 3: bad \xef\xbf\xbd input\n");
    auto missing = run_command("/nonexistent/gs", {});
    ASSERT_FALSE(missing);
    // A program that cannot be started has no exit status, so the system's own error code is
    // passed on.
    EXPECT_EQ(missing.error().code(), std::errc::no_such_file_or_directory);
    const auto lines = log.lines_of("voskel::util");
    ASSERT_GE(lines.size(), 4U);
    EXPECT_EQ(lines[0], R"(debug|Executing /bin/sh: ["-c", "echo fine"])");
    EXPECT_EQ(lines[1], "debug|Process exited with success code");
    EXPECT_EQ(lines[3], "error|Command error: exit status: 3: bad \xef\xbf\xbd input\n");
}

TEST(RunCommand, AtTheTimeLimitTheCommandAndWhatItStartedAreStopped) {
    // The limits belong to the process and would otherwise apply to the tests that run later.
    const CommandLimits before = command_limits();
    CommandLimits limits;
    limits.time_limit = std::chrono::milliseconds(100);
    // Only the CPU limit is set here; the core size of 0 comes from the defaults of CommandLimits,
    // and the second command checks both.
    limits.resources.cpu_seconds = 5;
    set_command_limits(limits);
    commons::testing::LogCapture log;
    commons::testing::TempDir dir("voskel-limit");
    const auto pid_file = dir / "pid";
    // The shell writes down the process id of its background sleep and then waits for it, so both
    // are still running when the 0.1 s are over.
    auto stopped = run_command("/bin/sh", {"-c", "sleep 60 & echo $! > " + pid_file.string() + "; wait"});
    auto limited = run_command("/bin/sh", {"-c", "[ \"$(ulimit -t)\" = 5 ] && [ \"$(ulimit -c)\" = 0 ]"});
    // Restored before the first ASSERT, which would leave the test on failure and keep the short
    // limit in force.
    set_command_limits(before);

    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().to_string(), "Command error: time limit of 0.1 s reached");
    const auto lines = log.lines_of("voskel::util");
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "error|Command error: time limit of 0.1 s reached: /bin/sh was stopped"),
        lines.end());
    std::ifstream pid(pid_file);
    std::string text;
    ASSERT_TRUE(std::getline(pid, text));
    // A killed process that has not been reaped keeps its /proc entry but has no open descriptors,
    // so the test looks for descriptor 1 and not for the process directory.
    EXPECT_FALSE(std::filesystem::exists("/proc/" + text + "/fd/1")) << "the sleep it started has ended";
    EXPECT_TRUE(limited) << "the command starts with the resource limits and no core file";
}

TEST(WorkDir, IsPrivateAndGoesWithEverythingInIt) {
    commons::testing::TempDir parent("voskel-work");
    std::filesystem::path kept;
    {
        auto work = WorkDir::create(parent.path());
        ASSERT_TRUE(work);
        // Copied out, because the path is needed after the WorkDir is gone.
        kept = work->path();
        EXPECT_EQ(kept.parent_path(), parent.path());
        EXPECT_TRUE(kept.filename().string().starts_with(".render-"));
        struct stat st {};
        ASSERT_EQ(::stat(kept.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700U);

        auto a = work->scratch_file();
        auto b = work->scratch_file();
        ASSERT_TRUE(a && b);
        EXPECT_NE(*a, *b);
        EXPECT_TRUE(a->filename().string().starts_with(".tmp"));
        // Four characters of ".tmp" and six random ones.
        EXPECT_EQ(a->filename().string().size(), 10U);
        ASSERT_EQ(::stat(a->c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600U);
        EXPECT_EQ(work->new_path().parent_path(), kept);
        EXPECT_EQ(work->new_path().filename().string().size(), 36U);
        // Leaves a file with content behind, so the removal has to deal with a directory that is
        // not empty.
        std::ofstream(work->new_path()) << "converted";
    }
    EXPECT_FALSE(std::filesystem::exists(kept));
    // Only the last directory is created; a missing parent is an error.
    EXPECT_FALSE(WorkDir::create(parent / "missing"));
}

}  // namespace
}  // namespace voskel::util
