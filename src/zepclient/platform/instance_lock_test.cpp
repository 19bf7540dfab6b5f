/*
 * Exercises InstanceLock on real files in temporary directories: taking, refusing, taking over and
 * releasing. Whether the lock is held can be seen only from another process, so outcome_in_child()
 * forks one and brings its result back through the exit status.
 */
#include "zepclient/platform/instance_lock.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "commons/testing/support.h"

namespace zepclient::platform {
namespace {

namespace fs = std::filesystem;
using Kind = InstanceLockError::Kind;

// The outcome of taking the lock in a child process, while this process holds or does not hold it
// (fcntl locks never refuse their own process).
std::optional<Kind> outcome_in_child(const std::string& path) {
    // A forked child does not inherit fcntl locks, so it competes with its parent like any other
    // process.
    const pid_t child = ::fork();
    if (child == 0) {
        // Exit status 0 means taken; a failure is 10 plus its kind, so Held gives 10, Foreign 11
        // and Io 12. _exit runs no destructors: a lock taken here ends with the process, but its
        // file stays.
        auto lock = InstanceLock::take(path);
        ::_exit(lock ? 0 : 10 + static_cast<int>(lock.error().kind));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    const int code = WEXITSTATUS(status);
    if (code == 0) return std::nullopt;
    return static_cast<Kind>(code - 10);
}

TEST(InstanceLock, OneHolderAtATimeAndTheFileGoesWithIt) {
    commons::testing::TempDir dir("instance-lock");
    const std::string path = (dir / "zepclient-501.pid").string();
    {
        auto lock = InstanceLock::take(path);
        ASSERT_TRUE(lock) << lock.error().message();
        struct stat status {};
        // Uses stat because opening and closing the file in this process would drop its fcntl
        // lock.
        ASSERT_EQ(::stat(path.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0600u);
        EXPECT_EQ(outcome_in_child(path), Kind::Held);
    }
    EXPECT_FALSE(fs::exists(path)) << "released: closed and deleted";
    EXPECT_EQ(outcome_in_child(path), std::nullopt) << "free again";
}

TEST(InstanceLock, ALeftOverFileOfTheUserIsTakenOver) {
    commons::testing::TempDir dir("instance-lock");
    const std::string path = (dir / "zepclient-501.pid").string();
    std::ofstream(path) << "12345\n";
    ::chmod(path.c_str(), 0600);
    // The lock counts, not the file's existence or content, so a file nobody has locked does not
    // block a start.
    auto lock = InstanceLock::take(path);
    ASSERT_TRUE(lock) << lock.error().message();
}

TEST(InstanceLock, WhatAnotherUserPutThereIsReportedAndLeftAlone) {
    commons::testing::TempDir dir("instance-lock");
    const std::string target = (dir / "victim").string();
    std::ofstream(target) << "keep";
    const std::string link = (dir / "zepclient-501.pid").string();
    // The target is a regular file of this user, so the link alone must cause the refusal.
    fs::create_symlink(target, link);
    auto through_link = InstanceLock::take(link);
    ASSERT_FALSE(through_link);
    EXPECT_EQ(through_link.error().kind, Kind::Foreign);
    EXPECT_TRUE(fs::is_symlink(link));

    const std::string fifo = (dir / "zepclient-502.pid").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    auto not_a_file = InstanceLock::take(fifo);
    ASSERT_FALSE(not_a_file);
    EXPECT_EQ(not_a_file.error().kind, Kind::Foreign);

    // The skip comes last so that the link and FIFO checks above run for every user.
    if (::geteuid() != 0) GTEST_SKIP() << "a file of another user needs root to make";
    const std::string foreign = (dir / "zepclient-503.pid").string();
    std::ofstream(foreign) << "";
    ::chmod(foreign.c_str(), 0666);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    // The file is regular and open to everyone, so its owner is all that makes it Foreign.
    auto theirs = InstanceLock::take(foreign);
    ASSERT_FALSE(theirs);
    EXPECT_EQ(theirs.error().kind, Kind::Foreign);
    EXPECT_TRUE(fs::exists(foreign));
}

TEST(InstanceLock, AReplacedFileIsNotDeletedOnRelease) {
    commons::testing::TempDir dir("instance-lock");
    const std::string path = (dir / "zepclient-501.pid").string();
    {
        auto lock = InstanceLock::take(path);
        ASSERT_TRUE(lock);
        // The open descriptor keeps the old inode in use, so the new file gets a different number
        // and release() can tell them apart.
        fs::remove(path);
        std::ofstream(path) << "another";
    }
    EXPECT_TRUE(fs::exists(path));
}

TEST(InstanceLock, AMissingDirectoryIsAnIoError) {
    commons::testing::TempDir dir("instance-lock");
    // O_CREAT creates the file but no parent directories, so the open fails.
    auto lock = InstanceLock::take((dir / "missing" / "x.pid").string());
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error().kind, Kind::Io);
    EXPECT_EQ(lock.error().code, std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace zepclient::platform
