#include <sys/stat.h>
#include <unistd.h>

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
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

TEST(FindGhostscript, TakesTheProgramNextToTheServiceThenOnlyRootOwnedFixedPaths) {
    commons::testing::TempDir dir("voskel-gs");
    const auto service_dir = dir / "service";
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
    EXPECT_FALSE(find_ghostscript(service_dir, only_writable));
    auto none = find_ghostscript(std::nullopt, only_writable);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().to_string(), "Ghostscript not found");

    make_program(service_dir / "gs" / "bin" / "gs");
    found = find_ghostscript(service_dir, fixed);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, service_dir / "gs" / "bin" / "gs");

    std::filesystem::remove_all(service_dir / "gs");
    make_program(service_dir / "gs");
    found = find_ghostscript(service_dir, fixed);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, service_dir / "gs");

    // The working directory is never searched.
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(writable_dir);
    EXPECT_FALSE(find_ghostscript(std::nullopt, std::vector<std::filesystem::path>{}));
    std::filesystem::current_path(cwd);
}

TEST(FindGhostscript, RootOwnedPathsAreThoseNobodyElseMayWrite) {
    commons::testing::TempDir dir("voskel-owner");
    ::chmod(dir.path().c_str(), 0777);
    make_program(dir / "gs");
    EXPECT_TRUE(is_root_owned_path("/usr/bin/gs"));
    EXPECT_TRUE(is_root_owned_path("/bin/gs"));    // through the /bin link
    EXPECT_FALSE(is_root_owned_path(dir / "gs"));  // in a directory anyone may write
    EXPECT_FALSE(is_root_owned_path(dir / "missing"));
}

TEST(RunCommand, FailuresCarryTheStatusAndTheErrorOutput) {
    commons::testing::LogCapture log;
    EXPECT_TRUE(run_command("/bin/sh", {"-c", "echo fine"}));
    auto failed = run_command("/bin/sh", {"-c", "echo 'bad \xff input' >&2; exit 3"});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "Command error: exit status: 3: bad \xef\xbf\xbd input\n");
    auto missing = run_command("/nonexistent/gs", {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code(), std::errc::no_such_file_or_directory);
    const auto lines = log.lines_of("voskel::util");
    ASSERT_GE(lines.size(), 4U);
    EXPECT_EQ(lines[0], R"(debug|Executing /bin/sh: ["-c", "echo fine"])");
    EXPECT_EQ(lines[1], "debug|Process exited with success code");
    EXPECT_EQ(lines[3], "error|Command error: exit status: 3: bad \xef\xbf\xbd input\n");
}

TEST(WorkDir, IsPrivateAndGoesWithEverythingInIt) {
    commons::testing::TempDir parent("voskel-work");
    std::filesystem::path kept;
    {
        auto work = WorkDir::create(parent.path());
        ASSERT_TRUE(work);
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
        EXPECT_EQ(a->filename().string().size(), 10U);
        ASSERT_EQ(::stat(a->c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600U);
        EXPECT_EQ(work->new_path().parent_path(), kept);
        EXPECT_EQ(work->new_path().filename().string().size(), 36U);
        std::ofstream(work->new_path()) << "converted";
    }
    EXPECT_FALSE(std::filesystem::exists(kept));
    EXPECT_FALSE(WorkDir::create(parent / "missing"));
}

}  // namespace
}  // namespace voskel::util
