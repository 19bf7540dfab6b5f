/*
 * Exercises the lock from inside one process and from a forked child. flock belongs to an open
 * file description, so a second acquire on the same path conflicts even within one process, and
 * the child must open the file itself to compete as a stranger would.
 */
#include "commons/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "commons/testing/support.h"

namespace commons {
namespace {

using commons::testing::TempDir;

// Whether another process could take the lock now, as another program would try it; the child makes only
// system calls.
bool free_for_another_process(const std::filesystem::path& path) {
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        // _exit skips the exit handlers and stream buffers copied from the parent. A lock the
        // child does get goes away when it ends.
        _exit(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal counts as not having got the lock.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(FileLock, OneHolderAtATimeAndTheRefusedOneReadsItsNote) {
    TempDir dir;
    const auto path = dir / "service.lock";
    {
        auto first = FileLock::acquire(path, "process 4711");
        ASSERT_TRUE(first) << first.error().code.message();
        std::ifstream in(path);
        std::string content((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(content, "process 4711\n");

        // The refused attempt must leave the file untouched, which is why the holder is still
        // process 4711 below.
        auto second = FileLock::acquire(path, "process 4712");
        ASSERT_FALSE(second);
        EXPECT_TRUE(second.error().held());
        EXPECT_EQ(second.error().holder, "process 4711");
        EXPECT_FALSE(free_for_another_process(path));

        // The moved-from object still lives in this scope but holds -1, so its destructor closes
        // nothing; the lock ends with `moved`.
        FileLock moved = std::move(*first);
        EXPECT_FALSE(free_for_another_process(path)) << "a moved lock is still held";
    }
    EXPECT_TRUE(free_for_another_process(path)) << "released with the object";
}

TEST(FileLock, NeverThroughASymbolicLinkAndNotInAMissingDirectory) {
    TempDir dir;
    // The temporary stream closes at the end of the statement, so the text is on file before the
    // lock is tried.
    std::ofstream(dir / "target") << "someone else's file";
    std::filesystem::create_symlink(dir / "target", dir / "link.lock");
    auto linked = FileLock::acquire(dir / "link.lock", "process 1");
    ASSERT_FALSE(linked);
    EXPECT_FALSE(linked.error().held());
    // Had the link been followed, acquire would have truncated the target and written its note
    // there.
    std::ifstream in(dir / "target");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "someone else's file");

    auto missing = FileLock::acquire(dir / "missing" / "x.lock", "process 1");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace commons
