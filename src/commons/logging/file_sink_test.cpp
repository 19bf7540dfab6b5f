/*
 * Puts records through real file sinks in a temporary folder and reads the log and its archives
 * back straight after each write, which works because the sink keeps no buffer. Most tests use an
 * encoder that adds nothing to the message, so a size limit can be met to the byte. They cover
 * rolling, archive order, a blocked roll, permission bits and descriptors. The full-disk test
 * needs a mount of its own, so it runs in a forked child that returns its findings as text.
 */
#include "commons/logging/file_sink.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "commons/logging/logging.h"
#include "commons/logging/test_support.h"

namespace commons::logging {
namespace {

using log::Level;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Each record is written as its bare message, so sizes are exact.
std::unique_ptr<spdlog::formatter> bare() {
    return std::move(PatternEncoder::parse("{m}")).value();
}

void put(spdlog::sinks::sink& sink, const std::string& message) {
    sink.log(testing::record(Level::Info, "t", message, std::chrono::system_clock::now(), 1));
}

std::shared_ptr<FileSink> open_sink(const TempDir& dir, std::optional<SizePolicy> policy, bool append = true) {
    auto sink = FileSink::open(dir / "vortad.log", append, std::move(policy), bare());
    if (!sink) ADD_FAILURE() << sink.error();
    return sink ? *sink : nullptr;
}

SizePolicy window(const TempDir& dir, std::uint64_t limit, std::uint32_t count = kArchives) {
    return {limit, FixedWindowRoller{(dir / "vortad.{}.log").string(), 0, count}};
}

TEST(FileSink, RollsAfterTheWriteThatLeavesTheFileLongerThanTheLimit) {
    struct Case {
        std::string_view name;
        std::size_t existing;
        std::vector<std::size_t> writes;
        bool rolled;
        std::size_t archived;  // size of archive 0 when rolled
    };
    // The numbers fit a limit of 1,000,000 bytes: 999,999 + 1 is exactly at it and stays, 999,999
    // + 2 = 1,000,001 is over. The record that crosses the limit goes into the archive, so an
    // archive may be longer than the limit: 999,999 existing bytes and a record of 100 give
    // 1,000,099.
    const Case cases[] = {
        {"exactly at the limit stays", 0, {999'999, 1}, false, 0},
        {"one byte over rolls", 0, {999'999, 2}, true, 1'000'001},
        {"one record far over rolls at once", 0, {1'000'100}, true, 1'000'100},
        {"an existing file counts", 999'999, {100}, true, 1'000'099},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (c.existing > 0) write_file(dir / "vortad.log", std::string(c.existing, 'e'));
        auto sink = open_sink(dir, window(dir, kRollSize));
        for (auto size : c.writes)
            put(*sink, std::string(size, 'r'));
        EXPECT_EQ(std::filesystem::exists(dir / "vortad.0.log"), c.rolled);
        if (c.rolled) {
            EXPECT_EQ(std::filesystem::file_size(dir / "vortad.0.log"), c.archived);
            EXPECT_EQ(std::filesystem::file_size(dir / "vortad.log"), 0u);
            put(*sink, "next");
            EXPECT_EQ(read_file(dir / "vortad.log"), "next");
        }
    }
}

TEST(FileSink, FixedWindowKeepsTheNewestArchivesInOrder) {
    TempDir dir;
    auto sink = open_sink(dir, window(dir, 5));
    // Every record passes the limit, so each one becomes an archive of its own.
    for (int i = 0; i < 12; ++i)
        put(*sink, "record" + std::to_string(i));

    EXPECT_EQ(read_file(dir / "vortad.log"), "");
    // Archive 0 is the newest: after record0 to record11 it holds record11 and archive 9 holds
    // record2, while record0 and record1 have dropped off the end.
    for (int index = 0; index < 10; ++index)
        EXPECT_EQ(read_file(dir / ("vortad." + std::to_string(index) + ".log")), "record" + std::to_string(11 - index));
    EXPECT_FALSE(std::filesystem::exists(dir / "vortad.10.log"));

    // A missing archive is skipped: the ones below it move up, the gap moves with them.
    std::filesystem::remove(dir / "vortad.3.log");
    // Archives 0 to 2 move to 1 to 3, so 3 gets record9. Nothing moves into 4, where the gap now
    // is. Archives 4 to 8 move to 5 to 9, so record3 takes the place of record2 at the end.
    put(*sink, "record12");
    EXPECT_EQ(read_file(dir / "vortad.0.log"), "record12");
    EXPECT_EQ(read_file(dir / "vortad.3.log"), "record9");
    EXPECT_FALSE(std::filesystem::exists(dir / "vortad.4.log"));
    EXPECT_EQ(read_file(dir / "vortad.5.log"), "record7");
    EXPECT_EQ(read_file(dir / "vortad.9.log"), "record3");
}

TEST(FileSink, WindowWithOtherBaseAndArchiveFolder) {
    TempDir dir;
    // Two archives from index 5 on make 5 and 6 the whole window, so the third roll drops "aaaa"
    // instead of moving it to 7. The test does not create the folder "old"; the sink has to.
    SizePolicy policy{3, FixedWindowRoller{(dir / "old" / "app-{}.log").string(), 5, 2}};
    auto sink = open_sink(dir, policy);
    for (auto text : {"aaaa", "bbbb", "cccc"})
        put(*sink, text);
    EXPECT_EQ(read_file(dir / "old" / "app-5.log"), "cccc");
    EXPECT_EQ(read_file(dir / "old" / "app-6.log"), "bbbb");
    EXPECT_FALSE(std::filesystem::exists(dir / "old" / "app-7.log"));
}

TEST(FileSink, DeleteRollerStartsAfresh) {
    TempDir dir;
    auto sink = open_sink(dir, SizePolicy{5, DeleteRoller{}});
    put(*sink, "abc");
    put(*sink, "def");
    EXPECT_EQ(read_file(dir / "vortad.log"), "");
    put(*sink, "ghi");
    EXPECT_EQ(read_file(dir / "vortad.log"), "ghi");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

TEST(FileSink, FailedRollKeepsEveryRecord) {
    TempDir dir;
    // A non-empty directory where archive 0 belongs can be neither removed nor replaced.
    std::filesystem::create_directories(dir / "vortad.0.log" / "in-the-way");
    auto sink = open_sink(dir, window(dir, 5, 1));
    // Exactly 5 bytes do not roll. "second" is appended first, making 11, and the exception comes
    // from the roll after it, so a throw here does not mean a lost record. Each later write
    // appends and tries the roll again.
    put(*sink, "first");
    EXPECT_THROW(put(*sink, "second"), spdlog::spdlog_ex);
    EXPECT_THROW(put(*sink, "third"), spdlog::spdlog_ex);
    EXPECT_EQ(read_file(dir / "vortad.log"), "firstsecondthird");

    // Once the way is clear the next roll succeeds.
    std::filesystem::remove_all(dir / "vortad.0.log");
    put(*sink, "fourth");
    EXPECT_EQ(read_file(dir / "vortad.0.log"), "firstsecondthirdfourth");
    EXPECT_EQ(read_file(dir / "vortad.log"), "");
}

TEST(FileSink, WritersOnManyThreadsLoseNothingAcrossRolls) {
    TempDir dir;
    // A line is 21 bytes with its newline, so a file rolls at its 48th line (1008 bytes) and the
    // 2000 lines fill 41 archives. That stays under the window of 100, so no archive is dropped
    // and a missing line can only be a lost write.
    auto sink = FileSink::open(dir / "vortad.log", true, window(dir, 1000, 100),
                               std::move(PatternEncoder::parse("{m}{n}")).value());
    ASSERT_TRUE(sink);
    constexpr int kThreads = 4, kRecords = 500;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < kRecords; ++i)
                put(**sink, fmt::format("thread {} record {:04}", t, i));
        });
    for (auto& writer : writers)
        writer.join();

    std::vector<std::string> lines;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        std::istringstream in(read_file(entry.path()));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), std::size_t{kThreads * kRecords});
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(std::adjacent_find(lines.begin(), lines.end()), lines.end());
    EXPECT_EQ(lines.front(), "thread 0 record 0000");
    EXPECT_EQ(lines.back(), "thread 3 record 0499");
}

TEST(FileSink, OpeningContinuesOrTruncates) {
    for (bool append : {true, false}) {
        TempDir dir;
        write_file(dir / "vortad.log", "old ");
        auto sink = open_sink(dir, std::nullopt, append);
        put(*sink, "new");
        EXPECT_EQ(read_file(dir / "vortad.log"), append ? "old new" : "new");
    }
}

TEST(FileSink, CreatesFoldersAndReportsWhatCannotBeOpened) {
    TempDir dir;
    auto deep = FileSink::open(dir / "a" / "b" / "x.log", true, std::nullopt, bare());
    ASSERT_TRUE(deep) << deep.error();
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "a" / "b" / "x.log"));

    write_file(dir / "plain", "file");
    auto blocked = FileSink::open(dir / "plain" / "x.log", true, std::nullopt, bare());
    ASSERT_FALSE(blocked);
    EXPECT_NE(blocked.error().find("plain/x.log"), std::string::npos) << blocked.error();
}

TEST(FileSink, AModeHoldsForTheFileFoundAndEveryFileBegunAfterARoll) {
    TempDir dir;
    write_file(dir / "vortad.log", "old ");
    std::filesystem::permissions(dir / "vortad.log", std::filesystem::perms(0644));
    auto sink = FileSink::open(dir / "vortad.log", true, window(dir, 5), bare(), 0600);
    ASSERT_TRUE(sink) << sink.error();
    auto mode = [&](std::string_view name) {
        return static_cast<unsigned>(std::filesystem::status(dir / name).permissions()) & 0777u;
    };
    EXPECT_EQ(mode("vortad.log"), 0600u);
    // 4 + 5 = 9 bytes pass the limit of 5, so the file that open() gave the mode becomes archive
    // 0, and the one begun in its place needs the mode too.
    put(**sink, "rolls");
    EXPECT_EQ(read_file(dir / "vortad.0.log"), "old rolls");
    EXPECT_EQ(mode("vortad.0.log"), 0600u);
    EXPECT_EQ(mode("vortad.log"), 0600u);
    put(**sink, "new");
    EXPECT_EQ(read_file(dir / "vortad.log"), "new");
}

TEST(FileSink, AModeHoldsForTheArchivesFoundButNotForWhatALinkNames) {
    TempDir dir;
    // Indices 0, 4 and 9 leave gaps, so the whole window has to be searched, not just the part
    // before the first missing archive.
    for (const char* name : {"vortad.0.log", "vortad.4.log", "vortad.9.log", "other.log"}) {
        write_file(dir / name, "old");
        std::filesystem::permissions(dir / name, std::filesystem::perms(0666));
    }
    // Setting permissions through a link changes its target, here a file outside the window.
    // status() follows links as well, so the target is checked by its own name below.
    std::filesystem::create_symlink(dir / "other.log", dir / "vortad.2.log");
    auto sink = FileSink::open(dir / "vortad.log", true, window(dir, 100), bare(), 0600);
    ASSERT_TRUE(sink) << sink.error();
    auto mode = [&](std::string_view name) {
        return static_cast<unsigned>(std::filesystem::status(dir / name).permissions()) & 0777u;
    };
    for (const char* name : {"vortad.log", "vortad.0.log", "vortad.4.log", "vortad.9.log"})
        EXPECT_EQ(mode(name), 0600u) << name;
    EXPECT_EQ(mode("other.log"), 0666u) << "the link's target is not an archive";
}

TEST(FileSink, ChildProcessesDoNotInheritTheLogFile) {
    TempDir dir;
    auto sink = open_sink(dir, window(dir, 5));
    put(*sink, "roll once");  // the file opened by the roll must be closed on exec as well
    auto log = std::filesystem::canonical(dir / "vortad.log");
    int found = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        auto target = std::filesystem::read_symlink(entry.path(), ec);
        if (ec || target != log) continue;
        int fd = std::stoi(entry.path().filename().string());
        EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        ++found;
    }
    // Exactly one: none would mean that the loop checked nothing, two that the log is held open
    // twice.
    EXPECT_EQ(found, 1);
}

// Runs body in a forked child, with one thread, in a mount namespace of its own: what it returns, or none
// when the child could not enter one (not root) or failed.
std::optional<std::string> in_mount_namespace(const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    const pid_t pid = ::fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        ::close(fds[0]);
        // A new mount namespace can still pass mounts on to the one it was copied from. Making
        // every mount private first keeps those of body inside the child. _exit skips the exit
        // handlers and static destructors inherited from the test process.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            ::_exit(1);
        const std::string answer = body();
        (void)!::write(fds[1], answer.data(), answer.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buffer[4096];
    // Read to the end before waitpid: an answer larger than the pipe's buffer would otherwise
    // leave the child blocked in write while the parent waits for it. The end is seen only because
    // the parent has closed its own write end.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}

// On a file system of 64 KiB, filled up while the log has room only for four more records in its last page: the
// fifth is cut off whole, those after it are counted, and once space is back the log goes on after a record of
// the gap.
TEST(FileSink, AFullDiskDropsWholeRecordsAndTheLogGoesOnOnceSpaceIsBack) {
    TempDir dir;
    // Runs in the child, where the parent would not see a failed gtest assertion, so every outcome
    // is returned as text. An answer starting with "no " means that the set-up failed.
    const auto seen = in_mount_namespace([&]() -> std::string {
        if (::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0) return "no tmpfs";
        auto sink = FileSink::open(dir / "vortad.log", true, std::nullopt,
                                   std::move(PatternEncoder::parse("{l} {m}{n}")).value());
        if (!sink) return "no sink: " + sink.error();
        put(**sink, "first");
        {
            // Flushing after each block makes the full disk show at once. The scope closes the
            // filler, because a removed file gives its space back only when nothing holds it open.
            std::ofstream filler(dir / "filler", std::ios::binary);
            const std::string block(4096, 'f');
            while (filler.write(block.data(), block.size()) && filler.flush()) {
            }
        }
        std::string out;
        try {
            // Each record takes 5 + 3 + 1 + 995 + 1 = 1005 bytes. With the 11 bytes of the first
            // line, four reach 4031 and fit a page of 4096; a fifth would need 5036. Records 4 to
            // 9, six in all, are therefore dropped.
            for (int i = 0; i < 10; ++i)
                put(**sink, fmt::format("{:03} {}", i, std::string(995, 'x')));
        } catch (const std::exception& e) {
            out += std::string("threw: ") + e.what() + "\n";
        }
        out += read_file(dir / "vortad.log") + "|";
        std::filesystem::remove(dir / "filler");
        put(**sink, "after");
        out += read_file(dir / "vortad.log");
        return out;
    });
    if (!seen) GTEST_SKIP() << "cannot mount a file system of its own (needs root)";
    ASSERT_FALSE(seen->starts_with("no ")) << *seen;
    std::string kept = "INFO first\n";
    for (int i = 0; i < 4; ++i)
        kept += fmt::format("INFO {:03} {}\n", i, std::string(995, 'x'));
    EXPECT_EQ(*seen, kept + "|" + kept + "WARN 6 records dropped: no space\nINFO after\n");
}

}  // namespace
}  // namespace commons::logging
