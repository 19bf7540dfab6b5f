/*
 * Checks the directory and file primitives against a real temporary directory, looking at modes,
 * contents and the number of entries left behind. The functions return a std::error_code, which is
 * true when it holds an error, so EXPECT_FALSE on a call means it succeeded.
 */
#include "morvik/zedf/files.h"

#include <sys/stat.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "commons/testing/support.h"

namespace morvik::zedf {
namespace {
namespace fs = std::filesystem;

unsigned mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

std::string content(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(PrivateDirs, CreatesEachMissingLevelForTheOwnerOnly) {
    commons::testing::TempDir dir;
    // With no umask, the modes seen below are exactly those passed to mkdir. The old mask is
    // restored before the first ASSERT, which could leave the test early.
    const mode_t old_mask = ::umask(0);
    fs::create_directory(dir / "kept");
    fs::permissions(dir / "kept", fs::perms(0755));
    const auto made = make_private_dirs(dir / "kept" / "a" / "b");
    ::umask(old_mask);
    ASSERT_FALSE(made) << made.message();
    EXPECT_EQ(mode_of(dir / "kept"), 0755u);
    EXPECT_EQ(mode_of(dir / "kept" / "a"), 0700u);
    EXPECT_EQ(mode_of(dir / "kept" / "a" / "b"), 0700u);
    EXPECT_FALSE(make_private_dirs(dir / "kept" / "a"));

    std::ofstream(dir / "file") << "x";
    EXPECT_EQ(make_private_dirs(dir / "file"), std::make_error_code(std::errc::not_a_directory));
    // Here stat() fails because a path component is a file, not because something is missing, so
    // no mkdir is tried.
    EXPECT_TRUE(make_private_dirs(dir / "file" / "below"));
}

TEST(ReplacingFile, TargetChangesOnlyOnCommit) {
    commons::testing::TempDir dir;
    const fs::path target = dir / "target";
    std::ofstream(target) << "old";
    const std::string text = "new content";
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    {
        auto file = ReplacingFile::create(target);
        ASSERT_TRUE(file);
        ASSERT_FALSE(file->write_all(bytes));
        EXPECT_EQ(content(target), "old");
    }  // dropped: discarded
    EXPECT_EQ(content(target), "old");
    // One entry, the target, shows that the temporary file was removed.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    for (Sync sync : {Sync::No, Sync::Yes}) {
        auto file = ReplacingFile::create(target);
        ASSERT_TRUE(file);
        ASSERT_FALSE(file->write_all(bytes));
        ASSERT_FALSE(file->commit(sync));
        EXPECT_EQ(content(target), text);
        EXPECT_EQ(mode_of(target), 0600u);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    }
    // create() does not make directories, so mkostemp fails in a missing one.
    EXPECT_TRUE(ReplacingFile::create(dir / "missing" / "target").error());
}

}  // namespace
}  // namespace morvik::zedf
