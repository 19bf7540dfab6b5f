/*
 * Tests the steps that come before the actor system starts, each called directly instead of
 * through RunCommand. The configuration tests follow one path: the file is loaded or created, a
 * plain key-store password is replaced, and the command-line values are laid over the result. The
 * others cover the data location, its lock, the recorded identifier and the descriptor limit.
 * Files live in a temporary directory per test or case, and log lines are read back through
 * LogCapture; the descriptor limit belongs to the whole process and is restored at the end.
 */
#include "clientapp/program/run.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "clientapp/core/enc_value.h"
#include "clientapp/core/test_support.h"
#include "commons/testing/support.h"

namespace zepmorvik::executor {
namespace {
namespace fs = std::filesystem;
using commons::Uuid;
using commons::testing::LogCapture;
using zepmorvik::test::read_file;
using zepmorvik::test::TempDir;
using zepmorvik::test::write_file;

// Both are dereferenced unchecked while the program starts, so the texts must stay valid UUIDs.
const Uuid kRecorded = *Uuid::parse("3f2504e0-4f89-11d3-9a0c-0305e82c3301");
const Uuid kOther = *Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");

cli::RunCmd with_file(const fs::path& config_file, const fs::path& data) {
    cli::RunCmd cmd;
    cmd.config_file = config_file;
    cmd.data_location = data;
    return cmd;
}

TEST(RunConfiguration, WithoutAFileTakesTheDefaultsAndTheCommandLineAndWritesNothing) {
    const TempDir dir;
    cli::RunCmd cmd;
    cmd.data_location = dir / "data";
    cmd.address = "print.example.com";
    // Zero is a given value like another: the option counts by being present, not by being
    // non-zero.
    cmd.port = 0;
    cmd.uuid = kOther;
    cmd.operation_mode = config::OperationMode::Api;
    cmd.keystore = dir / "identity.p12";
    cmd.alias = "vortad";
    cmd.web_port = 7400;
    cmd.ipc_path = "/run/vortad.sock";
    cmd.injector = true;

    auto c = run_configuration(cmd);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->data_location, dir / "data");
    EXPECT_EQ(c->primary_address, "print.example.com");
    EXPECT_EQ(c->primary_port, 0);
    EXPECT_EQ(c->uuid, kOther);
    EXPECT_EQ(c->operation_mode, config::OperationMode::Api);
    EXPECT_EQ(c->keystore, dir / "identity.p12");
    EXPECT_EQ(c->keystore_password, "plumwick") << "-k without -w";
    EXPECT_EQ(c->identity_alias, "vortad");
    EXPECT_EQ(c->web_port, 7400);
    EXPECT_EQ(c->ipc_path, "/run/vortad.sock");
    EXPECT_TRUE(c->injector);
    // Building the configuration does not make the data directory either; that is left to
    // prepare_data_location and lock_data_location.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(RunConfiguration, TheKeystorePasswordOptionCountsOnlyWithAKeystore) {
    struct Case {
        std::optional<fs::path> keystore;
        std::optional<std::string> password;
        std::string_view expected;
    };
    // In the first case the password is dropped because no key store was named, and the default's
    // own stays. In the last, a key store without a password gets the default one.
    const Case cases[] = {
        {std::nullopt, "other", "plumwick"},
        {"/etc/vortad/identity.p12", "other", "other"},
        {"/etc/vortad/identity.p12", std::nullopt, "plumwick"},
    };
    const TempDir dir;
    for (const auto& c : cases) {
        cli::RunCmd cmd;
        cmd.data_location = dir / "data";
        cmd.keystore = c.keystore;
        cmd.password = c.password;
        auto configuration = run_configuration(cmd);
        ASSERT_TRUE(configuration);
        EXPECT_EQ(configuration->keystore_password, c.expected);
    }
}

// Creating the file takes two saves: the defaults are written first, then the plain default
// password is encoded and the file is saved again. The command-line values are applied after both.
TEST(RunConfiguration, AMissingFileIsWrittenWithTheDefaultsAndAProtectedPassword) {
    const TempDir dir;
    LogCapture log;
    auto cmd = with_file(dir / "vortad.toml", dir / "data");
    cmd.address = "print.example.com";
    cmd.port = 2600;
    auto c = run_configuration(cmd);
    ASSERT_TRUE(c);
    // Comparing with a fresh encoding works only while encoding the same text gives the same
    // result.
    EXPECT_EQ(c->keystore_password, model::encode_enc_value("plumwick"));
    EXPECT_EQ(log.lines_of(kLogTarget), std::vector<std::string>{"debug|Creating default configuration"});

    auto file = config::ZepConfig::load(dir / "vortad.toml");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->core.keystore_password, model::encode_enc_value("plumwick"));
    EXPECT_EQ(file->core.install_id, c->install_id);
    // Command-line values stay out of the file.
    EXPECT_EQ(file->core.primary_address, "");
    // The command line asked for 2600, so finding 2560 here shows that the default was saved.
    EXPECT_EQ(file->core.primary_port, 2560);
    EXPECT_EQ(file->core.data_location, config::default_data_location());
    // The mask keeps the set-id and sticky bits as well as the group's and others', so the mode
    // must be exactly 0600.
    EXPECT_EQ(fs::status(dir / "vortad.toml").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST(RunConfiguration, DefaultsThatCannotBeWrittenFailTheCommand) {
    const TempDir dir;
    // The parent directory does not exist and saving does not make it, so the error of the save,
    // code 2, becomes the command's.
    auto c = run_configuration(with_file(dir / "missing" / "vortad.toml", dir / "data"));
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().debug_text(), "IoError(Os { code: 2, message: \"No such file or directory\" })");
}

TEST(RunConfiguration, OnlyAPlainPasswordIsWrittenBack) {
    struct Case {
        std::string_view password_line;
        bool rewritten;
    };
    const std::string protected_line = "keystore-password = \"" + model::encode_enc_value("secret") + "\"\n";
    const Case cases[] = {
        {"keystore-password = \"secret\"\n", true},
        {protected_line, false},
        {"keystore-password = \"\"\n", false},
    };
    for (const auto& c : cases) {
        const TempDir dir;
        // Saving does not carry comments over, so the first line shows whether the file was
        // written: text that is still identical was never saved again.
        const std::string text = "# a rewrite drops this comment\n[core]\n" + std::string(c.password_line);
        write_file(dir / "vortad.toml", text);
        auto configuration = run_configuration(with_file(dir / "vortad.toml", dir / "data"));
        ASSERT_TRUE(configuration) << c.password_line;
        if (c.rewritten) {
            EXPECT_EQ(configuration->keystore_password, model::encode_enc_value("secret"));
            EXPECT_NE(read_file(dir / "vortad.toml").find(protected_line), std::string::npos);
            // The closing quote is part of the search, so that the plain value is looked for as it
            // stood at the end of its line.
            EXPECT_EQ(read_file(dir / "vortad.toml").find("secret\""), std::string::npos);
        } else {
            EXPECT_EQ(read_file(dir / "vortad.toml"), text) << c.password_line;
        }
    }
}

TEST(RunConfiguration, AFileThatDoesNotLoadStopsTheCommandAndIsKept) {
    const TempDir dir;
    // The port is above 65535, the largest there is, so the load fails for a reason other than a
    // missing file, and defaults must not replace the text.
    const std::string text = "[core]\nprimary-address = \"print.example.com\"\nprimary-port = 70000\n";
    write_file(dir / "vortad.toml", text);
    auto c = run_configuration(with_file(dir / "vortad.toml", dir / "data"));
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().debug_text(), "IoError(Os { code: 22, message: \"Invalid argument\" })");
    EXPECT_EQ(read_file(dir / "vortad.toml"), text);

    // A directory in the file's place exists but does not load; it must not be taken for a missing
    // file and filled with defaults.
    fs::create_directory(dir / "directory.toml");
    EXPECT_FALSE(run_configuration(with_file(dir / "directory.toml", dir / "data")));
    EXPECT_TRUE(fs::is_empty(dir / "directory.toml"));
}

TEST(RunConfiguration, AnEmptyDataLocationStandsForTheDefault) {
    const TempDir dir;
    // The empty password is neither plain nor encoded, so nothing is written back and the case is
    // about the data location alone.
    write_file(dir / "vortad.toml", "[core]\ndata-location = \"\"\nkeystore-password = \"\"\n");
    cli::RunCmd cmd;
    cmd.config_file = dir / "vortad.toml";
    auto c = run_configuration(cmd);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->data_location, config::default_data_location());
}

TEST(PrepareDataLocation, MadeWhenMissingAndAClearErrorWhenItCannotBe) {
    const TempDir dir;
    auto c = config::CoreConfiguration::defaults();
    // Two levels are missing, so the parent has to be made as well.
    c.data_location = dir / "a" / "data";
    ASSERT_TRUE(prepare_data_location(c));
    EXPECT_TRUE(fs::is_directory(c.data_location));

    write_file(dir / "file", "");
    // A regular file stands where the parent directory should be, which gives "Not a directory"
    // whoever runs the test, root included.
    c.data_location = dir / "file" / "data";
    ::testing::internal::CaptureStderr();
    auto refused = prepare_data_location(c);
    const std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), CommandError::io_error(std::make_error_code(std::errc::not_a_directory)));
    EXPECT_EQ(said, "ERROR: cannot use the data location " + c.data_location.string() + ": Not a directory\n");

    if (::geteuid() == 0) return;  // root writes anywhere
    fs::create_directory(dir / "read-only");
    // The owner may list and enter the directory but not write to it: that it exists is not
    // enough, the service must be able to create files there.
    fs::permissions(dir / "read-only", fs::perms::owner_read | fs::perms::owner_exec);
    c.data_location = dir / "read-only";
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(prepare_data_location(c));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(": Permission denied\n"), std::string::npos);
}

TEST(LockDataLocation, HeldByOneRunAndOnlyWarnedOfWhereNoFileCanBe) {
    const TempDir dir;
    auto c = config::CoreConfiguration::defaults();
    c.data_location = dir / "data";
    // prepare_data_location is not called first: taking the lock makes the directory itself.
    // `first` has to stay in scope, since it owns the lock that the second call runs into.
    auto first = lock_data_location(c);
    ASSERT_TRUE(first && *first) << "the data location is made for it";
    EXPECT_EQ(read_file(dir / "data" / "vortad.lock"), fmt::format("process {}\n", ::getpid()));
    // The refusal comes although both calls are made by one process, so the lock belongs to its
    // holder object and not to the process.
    EXPECT_FALSE(lock_data_location(c)) << "a second run is refused";

    write_file(dir / "file", "");
    c.data_location = dir / "file";
    // Capturing starts after the refused attempt, so the single line counted below belongs to the
    // unguarded one.
    LogCapture log;
    auto unguarded = lock_data_location(c);
    ASSERT_TRUE(unguarded);
    // Two layers are told apart: the result is a success, and the optional in it is empty because
    // no lock is held.
    EXPECT_FALSE(*unguarded);
    ASSERT_EQ(log.lines_of(kLogTarget).size(), 1u);
    EXPECT_TRUE(log.lines_of(kLogTarget)[0].starts_with("warn|Cannot lock the data location with "));
}

TEST(RunConfiguration, ARecordOfAnotherIdentifierIsDeletedInChannelMode) {
    struct Case {
        const char* what;
        std::string record;
        config::OperationMode mode;
        bool deleted;
    };
    // The braced upper-case record parses to the same value, so identifiers are compared as UUIDs
    // and not as text. With a line end the record has 37 characters, within the 64 that are read,
    // but it does not parse; a record that is no UUID is left alone without a warning.
    const Case cases[] = {
        {"another identifier", kRecorded.to_string(), config::OperationMode::Channel, true},
        {"the same identifier", kOther.to_string(), config::OperationMode::Channel, false},
        {"the same one written otherwise", "{0F8FAD5B-D9CB-469F-A165-70867728950E}", config::OperationMode::Channel,
         false},
        {"api mode leaves it", kRecorded.to_string(), config::OperationMode::Api, false},
        {"a line end makes it no UUID", kRecorded.to_string() + "\n", config::OperationMode::Channel, false},
        {"no UUID at all", "registered", config::OperationMode::Channel, false},
    };
    for (const auto& c : cases) {
        const TempDir dir;
        fs::create_directory(dir / "data");
        write_file(dir / "data" / "uuid", c.record);
        cli::RunCmd cmd;
        cmd.data_location = dir / "data";
        cmd.uuid = kOther;
        cmd.operation_mode = c.mode;
        LogCapture log;
        auto configuration = run_configuration(cmd);
        ASSERT_TRUE(configuration) << c.what;
        // run_configuration does not touch the record; the deletion and its warning come from this
        // call.
        check_client_uuid(*configuration);
        EXPECT_EQ(fs::exists(dir / "data" / "uuid"), !c.deleted) << c.what;
        const std::vector<std::string> warning = {
            "warn|UUID has been changed, registered: 3f2504e0-4f89-11d3-9a0c-0305e82c3301, new: "
            "0f8fad5b-d9cb-469f-a165-70867728950e, forcing client re-registration"};
        EXPECT_EQ(log.lines_of(kLogTarget), c.deleted ? warning : std::vector<std::string>{}) << c.what;
    }
}

TEST(DescriptorLimit, TheSoftLimitIsRaisedToTheHardOne) {
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit lowered = saved;
    // A hard limit below 64 must not be exceeded: with 1024 the soft limit becomes 64 and is
    // raised again, with 32 it is 32 already and there is nothing to raise.
    lowered.rlim_cur = std::min<rlim_t>(saved.rlim_max, 64);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    LogCapture log;
    const std::uint64_t limit = raise_descriptor_limit();
    // The limit is read back from the system, so the returned number is not the only evidence.
    rlimit now{};
    ::getrlimit(RLIMIT_NOFILE, &now);
    EXPECT_EQ(now.rlim_cur, saved.rlim_max);
    // An unlimited hard limit is reported as the largest 64-bit number, whatever value the
    // platform uses for RLIM_INFINITY.
    EXPECT_EQ(limit, saved.rlim_max == RLIM_INFINITY ? std::numeric_limits<std::uint64_t>::max() : saved.rlim_max);
    // Nothing is logged when the lowered limit equals the hard one, so the line is expected only
    // after a real change.
    if (saved.rlim_max != lowered.rlim_cur) {
        EXPECT_EQ(log.lines_of(kLogTarget),
                  std::vector<std::string>{fmt::format("debug|Open descriptor limit raised from {} to {}",
                                                       lowered.rlim_cur, saved.rlim_max)});
    }
    EXPECT_EQ(raise_descriptor_limit(), limit) << "at the hard limit already: nothing changes";
    ::setrlimit(RLIMIT_NOFILE, &saved);
}

}  // namespace
}  // namespace zepmorvik::executor
