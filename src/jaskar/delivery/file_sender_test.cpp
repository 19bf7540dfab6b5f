/*
 * Runs the file sender against real files in a temporary directory. The URL conversion is tested
 * alone; the other tests go through a fixture whose helpers build a sender for a URL, allow output
 * in one directory and run the coroutine to its result. They cover the copy itself, the
 * destinations that must be refused, a missing document and the readiness probe. Several expected
 * texts are the system's own messages for an errno value.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "commons/testing/support.h"
#include "jaskar/delivery/sender.h"
#include "jaskar/delivery/test_support.h"

namespace jaskar {
namespace {

using commons::testing::TempDir;
using testing::read_file;
using testing::run;
using testing::write_random_file;

TEST(FileSender, PathFromUrl) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"file:///Users/x/out.prn", "/Users/x/out.prn"},
        {"file://localhost/tmp/a%20b/c", "/tmp/a b/c"},
        {"file://LocalHost/tmp/x", "/tmp/x"},
        {"file:/tmp/x", "/tmp/x"},
        {"file:///", "/"},
        {"file://server/tmp/x", std::nullopt},
        {"file:relative/x", std::nullopt},
        {"file://localhost", std::nullopt},
        {"file:///tmp/%00x", std::nullopt},
    };
    for (const auto& [text, path] : cases) {
        SCOPED_TRACE(text);
        auto got = file_path_from_url(Url::parse(text).value());
        if (!path) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().message(), "Invalid URL");
        } else {
            ASSERT_TRUE(got);
            EXPECT_EQ(got->string(), *path);
        }
    }
}

// Gives each test its own temporary directory and event loop. The allowed directory is not created
// here, so a test that needs it creates it first.
class FileSenderTest : public ::testing::Test {
protected:
    Outcome send(const std::string& url, const std::filesystem::path& document) {
        FileSender sender(target(url));
        // The coroutine uses members of the sender, so run has to deliver the result before the
        // local sender is destroyed.
        return run(io_, [&] { return sender.send(document); });
    }
    Outcome ready(const std::string& url) {
        FileSender sender(target(url));
        return run(io_, [&] { return sender.check_ready(); });
    }
    DeliveryTarget target(const std::string& url) {
        DeliveryTarget target = testing::target_for(url);
        target.settings.file_directories = {allowed_};
        return target;
    }

    TempDir dir_{"jaskar-file"};
    // Initialised from dir_, so it must stay declared after it.
    std::filesystem::path allowed_ = dir_ / "out";
    boost::asio::io_context io_;
};

// Writes once over an existing file and once to a new name, because the mode 0600 given to open
// applies only to a file it creates.
TEST_F(FileSenderTest, WritesTheDocumentWholeAndReplacesAnOldFile) {
    std::filesystem::create_directories(allowed_ / "sub dir");
    // 3 * 8192 + 17 = 24593 bytes: three full blocks and a short fourth one, the same count the
    // log line below expects.
    const std::string bytes = write_random_file(dir_ / "job.prn", 3 * 8192 + 17);
    const auto destination = allowed_ / "sub dir" / "out.prn";
    {
        std::ofstream old(destination);
        // Longer than the new document, so without truncation a tail of "o" bytes would remain and
        // the comparison would fail.
        old << std::string(100000, 'o');
    }
    ::chmod(destination.c_str(), 0640);
    // Starts after the setup, so the exact list of lines below holds only what this one send logs.
    commons::testing::LogCapture log;
    ASSERT_TRUE(send("file://" + (allowed_ / "sub%20dir/out.prn").string(), dir_ / "job.prn"));
    EXPECT_EQ(read_file(destination), bytes) << "truncated, never appended to";
    struct stat st {};
    ASSERT_EQ(::stat(destination.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "a replaced file keeps its mode";
    EXPECT_EQ(log.lines_of("jaskar"),
              (std::vector<std::string>{"debug|Printing to a file: " + destination.string(),
                                        "debug|Wrote 24593 bytes to " + destination.string()}));

    const auto fresh = allowed_ / "new.prn";
    ASSERT_TRUE(send("file://" + fresh.string(), dir_ / "job.prn"));
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "a new file is the service's own";
}

// The first four rows fail on the path alone, before a directory is opened; the others are inside
// the allowed directory and fail in a system call, hence the system's texts.
TEST_F(FileSenderTest, RefusesDestinationsOutsideTheAllowedDirectories) {
    std::filesystem::create_directories(allowed_ / "sub");
    std::filesystem::create_directories(dir_ / "elsewhere");
    std::filesystem::create_symlink(dir_ / "elsewhere", allowed_ / "link");
    // The link's target does not exist. An open that followed the link would create it, which the
    // check after the loop would notice.
    std::filesystem::create_symlink(dir_ / "elsewhere" / "target", allowed_ / "file-link");
    ::mkfifo((allowed_ / "fifo").c_str(), 0600);
    write_random_file(dir_ / "job.prn", 100);
    const std::string outside = "The file destination {} is not inside a directory allowed for file output";
    const struct {
        std::string path;
        std::string text;
    } cases[] = {
        {(dir_ / "elsewhere/x").string(), fmt::format(fmt::runtime(outside), (dir_ / "elsewhere/x").string())},
        {allowed_.string(), fmt::format(fmt::runtime(outside), allowed_.string())},
        {(allowed_ / "sub/../../x").string(), fmt::format(fmt::runtime(outside), (allowed_ / "sub/../../x").string())},
        {(allowed_.string() + "-sibling/x"), fmt::format(fmt::runtime(outside), allowed_.string() + "-sibling/x")},
        {(allowed_ / "link/x").string(), "Not a directory"},
        {(allowed_ / "file-link").string(), "Too many levels of symbolic links"},
        {(allowed_ / "missing/x").string(), "No such file or directory"},
        {(allowed_ / "fifo").string(), "No such device or address"},
        {(allowed_ / "sub").string(), "Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto sent = send("file://" + c.path, dir_ / "job.prn");
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.error().message(), c.text);
    }
    // An error alone does not prove that nothing was written, so the places behind the two links
    // are looked at as well.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "elsewhere" / "x"));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "elsewhere" / "target"));

    // This sender bypasses the fixture's target(), so its list of allowed directories is the
    // default one.
    FileSender unconfigured(testing::target_for("file://" + (allowed_ / "x").string()));
    auto refused = run(io_, [&] { return unconfigured.send(dir_ / "job.prn"); });
    ASSERT_FALSE(refused) << "no directory is allowed by default";
    EXPECT_EQ(refused.error().io()->kind(), IoErrorKind::PermissionDenied);
}

// The destination is valid here, so the error can only come from the document, and the absent file
// shows that the document is opened first.
TEST_F(FileSenderTest, MissingDocumentIsAnIoErrorAndCreatesNothing) {
    std::filesystem::create_directories(allowed_);
    auto sent = send("file://" + (allowed_ / "x").string(), dir_ / "missing.prn");
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().debug(), "Io(Os(2): No such file or directory)");
    EXPECT_FALSE(std::filesystem::exists(allowed_ / "x"));
}

// Separates the three refusals: NotReady for a directory that is missing or a URL without a file
// name, InvalidUrl for a foreign host, and the PermissionDenied text for a place that is not
// allowed. The "ok" row names a file that does not exist, as only its directory counts.
TEST_F(FileSenderTest, ReadinessIsThatTheDirectoryExists) {
    std::filesystem::create_directories(allowed_ / "sub");
    const struct {
        std::string url;
        std::string outcome;  // "ok" or the error's text
    } cases[] = {
        {"file://" + (allowed_ / "sub/x.prn").string(), "ok"},
        {"file://" + (allowed_ / "missing/x.prn").string(), "Receiver not ready"},
        {"file:///", "Receiver not ready"},
        {"file://server" + (allowed_ / "x").string(), "Invalid URL"},
        {"file:///etc/x", "The file destination /etc/x is not inside a directory allowed for file output"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto probed = ready(c.url);
        EXPECT_EQ(probed ? "ok" : probed.error().message(), c.outcome);
    }
}

}  // namespace
}  // namespace jaskar
