// The sign-in register on a real file: kept across a new register on the same file (as across a restart of
// the service), written whole with mode 0600, in the order of its changes, and a file that is not a register
// set aside rather than lost.

// GCC 12 takes the aligned allocation of a large Asio coroutine frame and its matching member
// operator delete for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "morvik/serviceutil/ipc/signins.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "commons/testing/support.h"
#include "runtime/testing/support.h"

namespace morvik::serviceutil::ipc {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using commons::testing::LogCapture;
using commons::testing::TempDir;

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write(const fs::path& path, std::string_view text) {
    // The temporary stream is destroyed at the end of the statement, so the text is flushed and
    // the file closed before a register opens it. Earlier content is truncated.
    std::ofstream(path, std::ios::binary) << text;
}

unsigned mode_of(const fs::path& path) {
    struct stat status {};
    // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky. A
    // failed stat gives 0, which cannot pass for 0600.
    return ::stat(path.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0;
}

std::vector<std::string> errors(const LogCapture& log) {
    std::vector<std::string> out;
    // Captured lines start with their level and a bar; rfind from position 0 is a prefix test.
    for (const auto& line : log.lines_of("morvik::serviceutil::ipc"))
        if (line.rfind("error|", 0) == 0) out.push_back(line);
    return out;
}

// Turns the register's coroutines into blocking calls by driving io_ until each one finishes, so
// the steps of a test run strictly in order.
class SignInRegisterTest : public ::testing::Test {
protected:
    std::optional<SignInIdentity> find(const SignInRegister& sign_ins, std::uint32_t uid) {
        return runtime::testing::run_until_done(io_, sign_ins.find(uid));
    }
    void record(const SignInRegister& sign_ins, std::uint32_t uid, SignInIdentity identity) {
        runtime::testing::run_until_done(io_, sign_ins.record(uid, std::move(identity)));
    }
    void forget(const SignInRegister& sign_ins, std::uint32_t uid) {
        runtime::testing::run_until_done(io_, sign_ins.forget(uid));
    }

    TempDir dir_;
    // Initialised from dir_, so it must stay declared after it.
    const fs::path file_ = dir_.path() / kSignInFile;
    asio::io_context io_;
};

TEST_F(SignInRegisterTest, OutlivesTheRegisterInAPrivateFileWrittenWhole) {
    {
        const SignInRegister sign_ins(file_);
        // The first use loads the register; a missing file counts as an empty one and is neither
        // logged nor set aside.
        EXPECT_EQ(find(sign_ins, 501), std::nullopt);
        EXPECT_FALSE(fs::exists(file_)) << "nothing written for a look-up";
        record(sign_ins, 501, {3, "ann"});
        // The quote and the newline have to be escaped in the JSON, while the two-byte character
        // is written as it is.
        record(sign_ins, 502, {4, "b\"o\nb \xc3\xa9"});
        record(sign_ins, 503, {3, "carl"});
        forget(sign_ins, 503);
        // Nothing is erased, so forget returns before it takes a change number or writes.
        forget(sign_ins, 504);  // never recorded
        EXPECT_EQ(find(sign_ins, 502), (SignInIdentity{4, "b\"o\nb \xc3\xa9"}));
    }
    EXPECT_EQ(mode_of(file_), 0600u);
    EXPECT_EQ(read(file_),
              "{\"sign_ins\":[{\"uid\":501,\"provider_id\":3,\"user_name\":\"ann\"},"
              "{\"uid\":502,\"provider_id\":4,\"user_name\":\"b\\\"o\\nb \xc3\xa9\"}]}\n");
    std::vector<fs::path> beside;
    // Lists the whole folder, so a leftover temporary file or a copy set aside would show up too.
    for (const auto& entry : fs::directory_iterator(dir_.path()))
        beside.push_back(entry.path().filename());
    EXPECT_EQ(beside, std::vector<fs::path>{kSignInFile}) << "no temporary file left";

    // A new register on the file, as the service's after a restart.
    const SignInRegister again(file_);
    // This register has a state of its own, unlike a copy of the first, so its answers come from
    // the disk.
    EXPECT_EQ(find(again, 501), (SignInIdentity{3, "ann"}));
    EXPECT_EQ(find(again, 502), (SignInIdentity{4, "b\"o\nb \xc3\xa9"}));
    EXPECT_EQ(find(again, 503), std::nullopt);
}

TEST_F(SignInRegisterTest, ChangesMadeSideBySideAllReachTheFile) {
    const SignInRegister sign_ins(file_);
    constexpr std::uint32_t kCount = 40;
    auto done = std::make_shared<std::uint32_t>(0);
    // The register and the counter are taken by value, so each coroutine's frame holds its own
    // copies across suspensions; the register copies still share one state.
    auto change = [](SignInRegister sign_ins, std::uint32_t uid,
                     std::shared_ptr<std::uint32_t> done) -> asio::awaitable<void> {
        auto recording = sign_ins.record(uid, {1, "user-" + std::to_string(uid)});
        co_await std::move(recording);
        // Even ids are recorded and then forgotten: 40 records and 20 forgets make 60 numbered
        // changes. Writes may reach the blocking pool out of order, and one whose number is not
        // above the number on disk is skipped, so the file must end with the 20 odd ids.
        if (uid % 2 == 0) {
            auto forgetting = sign_ins.forget(uid);
            co_await std::move(forgetting);
        }
        ++*done;
    };
    for (std::uint32_t uid = 1; uid <= kCount; ++uid)
        asio::co_spawn(io_, change(sign_ins, uid, done), asio::detached);
    // A coroutine counts itself only after its last change has returned, so at 40 no write is
    // still outstanding.
    while (*done < kCount)
        io_.run_one();

    const SignInRegister again(file_);
    for (std::uint32_t uid = 1; uid <= kCount; ++uid) {
        SCOPED_TRACE(uid);
        // Uid 7 must read back as "user-7", uid 8 as nothing.
        EXPECT_EQ(find(again, uid),
                  uid % 2 == 0 ? std::nullopt : std::optional(SignInIdentity{1, "user-" + std::to_string(uid)}));
    }
}

TEST_F(SignInRegisterTest, AFileThatIsNoRegisterIsReportedSetAsideAndCountsAsEmpty) {
    // Most of these fail while the JSON is read into the record. The repeated id is well formed
    // and is refused only when read_sign_ins inserts it a second time; the bare array is refused
    // because array_form is off.
    const std::string cases[] = {
        "",
        "not json",
        "{\"sign_ins\":[{\"uid\":501,\"provider_id\":3}]}",                          // a field missing
        "{\"sign_ins\":[{\"uid\":-1,\"provider_id\":3,\"user_name\":\"ann\"}]}",     // no user id
        "{\"sign_ins\":[{\"uid\":501,\"provider_id\":3,\"user_name\":\"a\xff\"}]}",  // not UTF-8
        "{\"sign_ins\":[{\"uid\":501,\"provider_id\":3,\"user_name\":\"ann\"},"
        "{\"uid\":501,\"provider_id\":4,\"user_name\":\"bob\"}]}",  // an id twice
        "[[501,3,\"ann\"]]",                                        // not the record
    };
    // Counts across the cases, because the earlier copies stay in the folder: the first takes
    // ".unreadable", the second ".unreadable.2", the seventh ".unreadable.7".
    int set_aside = 0;
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        write(file_, text);
        LogCapture log;
        // A register reads its file only once, so each case needs a new one.
        const SignInRegister sign_ins(file_);
        // This look-up triggers the load, and with it the setting aside and the log line checked
        // below.
        EXPECT_EQ(find(sign_ins, 501), std::nullopt);
        ++set_aside;
        const fs::path aside =
            file_.string() + (set_aside == 1 ? ".unreadable" : ".unreadable." + std::to_string(set_aside));
        EXPECT_EQ(read(aside), text) << "kept beside, no earlier one replaced";
        EXPECT_FALSE(fs::exists(file_));
        const auto lines = errors(log);
        ASSERT_EQ(lines.size(), 1u);
        // The reason in the brackets differs from case to case, so only the text before and after
        // it is compared.
        EXPECT_EQ(lines[0].rfind("error|The sign-in register " + file_.string() + " cannot be read (", 0), 0u)
            << lines[0];
        EXPECT_NE(lines[0].find("starting empty, the file kept as " + aside.string()), std::string::npos) << lines[0];

        // The register goes on, and writes a good file.
        record(sign_ins, 502, {3, "bob"});
        // A second register reads the file afresh, which shows the record reached the disk and not
        // just the memory of the first.
        EXPECT_EQ(find(SignInRegister(file_), 502), (SignInIdentity{3, "bob"}));
        fs::remove(file_);
    }
}

TEST_F(SignInRegisterTest, AChangeThatCannotBeWrittenIsReportedAndHoldsInMemory) {
    // The folder "gone" is never created. Loading takes that for a missing file and logs nothing,
    // so the one error expected below comes from the write.
    const fs::path missing = dir_.path() / "gone" / kSignInFile;
    const SignInRegister sign_ins(missing);
    LogCapture log;
    record(sign_ins, 501, {3, "ann"});
    // The change enters the map before the write is tried, and a failed write does not take it
    // back.
    EXPECT_EQ(find(sign_ins, 501), (SignInIdentity{3, "ann"}));
    const auto lines = errors(log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("error|The sign-in register " + missing.string() + " cannot be written: ", 0), 0u)
        << lines[0];
}

TEST(SignInText, ReadsWhatItWrites) {
    // The ends of the ranges: the lowest and highest user id and the smallest 32-bit provider id.
    // That one is a subtraction because 2147483648 does not fit an int. The second name mixes
    // control characters with a multi-byte one.
    const SignIns sign_ins{{0, {0, ""}}, {4294967295u, {-2147483647 - 1, "\x01\t\xe2\x82\xac"}}};
    auto read = read_sign_ins(sign_ins_text(sign_ins));
    // Stops the test here on an error, since the next line dereferences the result.
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, sign_ins);
    EXPECT_EQ(read_sign_ins("{\"sign_ins\":[]}"), (commons::Result<SignIns, std::string>(SignIns{})));
}

}  // namespace
}  // namespace morvik::serviceutil::ipc
