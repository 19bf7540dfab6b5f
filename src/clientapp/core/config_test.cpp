/*
 * Checks how a configuration record turns into TOML text and back, and how the file holding it is
 * replaced on disk. Two builder functions supply records, one near the defaults and one with its
 * file settings changed, and two constant texts give the exact bytes the writer must produce for
 * them. The tests compare records and bytes after a write, a save or a load, so a new file key
 * usually means changing the full record and its text together. Tests that touch the disk work in
 * a TempDir of their own and share no files.
 */
#include "clientapp/core/config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "clientapp/core/test_support.h"

namespace zepmorvik::config {
namespace {
namespace fs = std::filesystem;
using commons::Uuid;
using commons::log::Level;
using zepmorvik::test::read_file;
using zepmorvik::test::TempDir;
using zepmorvik::test::write_file;

// Fixed because defaults() draws a random install-id, which no constant text could match. The same
// digits appear in both expected texts below.
const Uuid kInstallId = *Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
const Uuid kClientId = *Uuid::parse("3f2504e0-4f89-11d3-9a0c-0305e82c3301");

// Replaces the one random member of the defaults, so that the written text and record comparisons
// are repeatable.
CoreConfiguration defaults_with_fixed_install_id() {
    auto c = CoreConfiguration::defaults();
    c.install_id = kInstallId;
    return c;
}

// Gives each member the file can hold a value that differs from its default. A key the writer
// drops or the reader ignores then makes a comparison fail instead of passing by luck. The
// run-time settings stay empty, since a load could not bring them back.
CoreConfiguration full_configuration() {
    auto c = defaults_with_fixed_install_id();
    c.primary_address = "print.example.com";
    c.primary_port = 443;
    c.account_domain = "example.com";
    c.uuid = kClientId;
    c.data_location = "/var/lib/vortad";
    c.operation_mode = OperationMode::Api;
    c.log_level = Level::Trace;
    c.api_key = "custom-key";
    c.keystore = "/var/lib/vortad/keystore";
    c.keystore_password = "ENC:lGEtMR8efG4Q";
    c.identity_alias = "CN=printer";
    c.port_type = PrinterPortType::Ipp;
    c.accept_invalid_certs = true;
    // A space and double quotes inside array elements: the writer has to escape the quotes there
    // just as in a plain string.
    c.file_output_directories = {"/srv/print out", "/var/spool/\"vortad\""};
    c.session_verifying_key = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
    c.max_job_size = 104857600;
    // Zero is a set value here, not an absent one, so the writer must still produce a
    // "min-free-space = 0" line.
    c.min_free_space = 0;
    c.render_user = "_vortaprint";
    c.render_time_limit = 900;
    c.render_time_per_mib = 12;
    c.render_memory_limit = 8192;
    // Above 4294967295, so the value would be damaged if any step on the way to the file and back
    // held it in 32 bits.
    c.download_size_limit = 10'000'000'000;
    return c;
}

// Shows which defaults are written and which are left out. Port, mode, log level and port type
// appear even at their defaults; unset optionals, the false certificate switch, the empty
// directory list, the render settings and the download limit do not.
constexpr std::string_view kDefaultsText =
    "[core]\n"
    "primary-address = \"\"\n"
    "primary-port = 2560\n"
    "account-domain = \"\"\n"
    "data-location = \"/Library/vortad\"\n"
    "operation-mode = \"Channel\"\n"
    "log-level = \"DEBUG\"\n"
    "api-key = \"7c3e9a51-2b8d-4f06-a9e4-1d5b7f20c6e3\"\n"
    "keystore-password = \"plumwick\"\n"
    "port-type = \"Zep\"\n"
    "install-id = \"0f8fad5b-d9cb-469f-a165-70867728950e\"\n";

// The key order is part of the expectation: the two job-space keys come last here, although the
// record declares them before the render settings.
constexpr std::string_view kFullText =
    "[core]\n"
    "primary-address = \"print.example.com\"\n"
    "primary-port = 443\n"
    "account-domain = \"example.com\"\n"
    "uuid = \"3f2504e0-4f89-11d3-9a0c-0305e82c3301\"\n"
    "data-location = \"/var/lib/vortad\"\n"
    "operation-mode = \"Api\"\n"
    "log-level = \"TRACE\"\n"
    "api-key = \"custom-key\"\n"
    "keystore = \"/var/lib/vortad/keystore\"\n"
    "keystore-password = \"ENC:lGEtMR8efG4Q\"\n"
    "identity-alias = \"CN=printer\"\n"
    "port-type = \"Ipp\"\n"
    "install-id = \"0f8fad5b-d9cb-469f-a165-70867728950e\"\n"
    "accept-invalid-certs = true\n"
    "file-output-directories = [\"/srv/print out\", \"/var/spool/\\\"vortad\\\"\"]\n"
    "session-verifying-key = \"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a\"\n"
    "render-user = \"_vortaprint\"\n"
    "render-time-limit = 900\n"
    "render-time-per-mib = 12\n"
    "render-memory-limit = 8192\n"
    "download-size-limit = 10000000000\n"
    "max-job-size = 104857600\n"
    "min-free-space = 0\n";

// Each call overwrites the same vortad.toml, so one directory serves a whole table of cases, and
// callers can look for that path in error messages.
commons::Result<ZepConfig, ConfigError> load_text(const TempDir& dir, const std::string& text) {
    const auto path = dir / "vortad.toml";
    write_file(path, text);
    return ZepConfig::load(path);
}

TEST(Config, WriterOutputIsExact) {
    EXPECT_EQ(ZepConfig{defaults_with_fixed_install_id()}.to_toml(), kDefaultsText);
    EXPECT_EQ(ZepConfig{full_configuration()}.to_toml(), kFullText);

    auto defaults = CoreConfiguration::defaults();
    EXPECT_NE(defaults.install_id, CoreConfiguration::defaults().install_id) << "a new install-id at each call";
    EXPECT_FALSE(defaults.web_port || defaults.ipc_path || defaults.injector);
}

TEST(Config, SaveAndLoadRoundTripByteForByte) {
    TempDir dir;
    // The second record is saved over the file of the first, so this also covers replacing a file
    // with different content.
    for (const auto& record : {defaults_with_fixed_install_id(), full_configuration()}) {
        const auto path = dir / "vortad.toml";
        ASSERT_TRUE(ZepConfig{record}.save(path));
        auto loaded = ZepConfig::load(path);
        ASSERT_TRUE(loaded) << loaded.error().message;
        // The defaulted equality compares every member, the run-time ones included, so a member
        // lost on the way to the file or back shows here.
        EXPECT_EQ(loaded->core, record);
        const std::string first = read_file(path);
        // Saving what was just loaded must give the same bytes; otherwise a mere load and save
        // would alter the file.
        ASSERT_TRUE(loaded->save(path));
        EXPECT_EQ(read_file(path), first);
    }
}

TEST(Config, RunTimeSettingsAreNeverWritten) {
    auto record = defaults_with_fixed_install_id();
    record.web_port = 8080;
    record.ipc_path = "/tmp/ipc";
    record.injector = true;
    // The text equals that of the plain defaults, so setting the three members adds no key and
    // changes no line.
    EXPECT_EQ(ZepConfig{record}.to_toml(), kDefaultsText);
}

TEST(Config, UnusualTextsRoundTrip) {
    TempDir dir;
    auto record = defaults_with_fixed_install_id();
    record.primary_address = "quote\" backslash\\ tab\t newline\n cr\r bell\x07 del\x7F";
    // The hexadecimal escape \xA9 ends before the x because x is not a hexadecimal digit; a
    // following letter from a to f would be taken into the escape.
    record.account_domain = "\xC3\xA9xample.\xE4\xBE\x8B";  // non-ASCII stays as it is
    // Quote runs that would end a literal or a multi-line TOML string early if the writer chose
    // such a form without checking the value.
    record.identity_alias = "'single' and \"\"\"triple\"\"\"";
    ZepConfig config{record};
    EXPECT_NE(config.to_toml().find(
                  "primary-address = \"quote\\\" backslash\\\\ tab\\t newline\\n cr\\r bell\\u0007 del\\u007F\"\n"),
              std::string::npos);
    EXPECT_NE(config.to_toml().find("account-domain = \"\xC3\xA9xample.\xE4\xBE\x8B\"\n"), std::string::npos);
    const auto path = dir / "vortad.toml";
    ASSERT_TRUE(config.save(path));
    auto loaded = ZepConfig::load(path);
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(loaded->core, record);
}

// Each case pairs a file text with a check of the loaded record, mostly at the limits of what is
// accepted.
TEST(Config, ReaderAcceptsWhatTomlAllows) {
    TempDir dir;
    struct Case {
        std::string text;
        std::function<void(const CoreConfiguration&)> check;
    };
    // Some cases separate states that are easy to confuse: keystore = "" loads as a present but
    // empty path, not as an absent option. UUIDs may be upper case in braces or carry the
    // urn:uuid: prefix, and both forms yield the same value as the plain one.
    const Case cases[] = {
        {"[core]\n",
         [](const auto& c) {
             EXPECT_EQ(c.primary_port, 2560);
             // An absent data-location loads as the default directory itself, not as the empty
             // path of the member initialiser.
             EXPECT_EQ(c.data_location, "/Library/vortad");
         }},
        {"[core]\nprimary-port = 0\n", [](const auto& c) { EXPECT_EQ(c.primary_port, 0); }},
        {"[core]\nprimary-port = 65535\n", [](const auto& c) { EXPECT_EQ(c.primary_port, 65535); }},
        {"[core]\nlog-level = \"info\"\n", [](const auto& c) { EXPECT_EQ(c.log_level, Level::Info); }},
        {"[core]\nlog-level = \"DeBuG\"\n", [](const auto& c) { EXPECT_EQ(c.log_level, Level::Debug); }},
        {"[core]\nlog-level = \"off\"\n", [](const auto& c) { EXPECT_EQ(c.log_level, Level::Off); }},
        {"[core]\noperation-mode = \"Api\"\nport-type = \"Ipp\"\n",
         [](const auto& c) {
             // Mode and port type must be spelled in the file exactly as the writer does, "Api"
             // and "Ipp", whereas log levels are read in any letter case.
             EXPECT_EQ(c.operation_mode, OperationMode::Api);
             EXPECT_EQ(c.port_type, PrinterPortType::Ipp);
         }},
        {"[core]\nkeystore = \"\"\n", [](const auto& c) { EXPECT_EQ(c.keystore, fs::path()); }},
        {"[core]\nuuid = \"{3F2504E0-4F89-11D3-9A0C-0305E82C3301}\"\n",
         [](const auto& c) { EXPECT_EQ(c.uuid, kClientId); }},
        {"[core]\ninstall-id = \"urn:uuid:3f2504e0-4f89-11d3-9a0c-0305e82c3301\"\n",
         [](const auto& c) { EXPECT_EQ(c.install_id, kClientId); }},
        {"[core]\naccept-invalid-certs = true\n", [](const auto& c) { EXPECT_TRUE(c.accept_invalid_certs); }},
        {"[core]\nmax-job-size = 1\nmin-free-space = 9223372036854775807\n",
         [](const auto& c) {
             EXPECT_EQ(c.max_job_size, 1u);
             // This is 2^63 - 1, the largest 64-bit signed integer and so the top of the TOML
             // integer range, although the member itself is unsigned.
             EXPECT_EQ(c.min_free_space, 9223372036854775807u);
         }},
        {"[core]\n", [](const auto& c) { EXPECT_EQ(c.download_size_limit, std::uint64_t{2147483648}); }},
        {"[core]\ndownload-size-limit = 1\n", [](const auto& c) { EXPECT_EQ(c.download_size_limit, 1u); }},
        {"[core]\nfile-output-directories = []\n",
         [](const auto& c) { EXPECT_TRUE(c.file_output_directories.empty()); }},
        {"[core]\nfile-output-directories = ['/srv/a', \"/srv/b\"]\n",
         [](const auto& c) {
             EXPECT_EQ(c.file_output_directories, (std::vector<fs::path>{"/srv/a", "/srv/b"}));
         }},
        {"[core]\nrender-time-limit = 1\nrender-memory-limit = 2147483647\n",
         [](const auto& c) {
             EXPECT_EQ(c.render_time_limit, 1u);
             // 2^31 - 1 is the highest value accepted; one more is refused in the rejection table,
             // although the unsigned 32-bit member could hold it.
             EXPECT_EQ(c.render_memory_limit, 2147483647u);
             // The two render keys missing from the text keep their defaults, so setting some
             // limits does not reset or require the others.
             EXPECT_EQ(c.render_time_per_mib, kDefaultRenderTimePerMib);
             EXPECT_EQ(c.render_user, "_vortarender");
         }},
        // Comments, literal strings, dotted keys and inline tables are TOML.
        {"# settings\n[core] # the table\napi-key = 'lit\\eral' # comment\n",
         [](const auto& c) { EXPECT_EQ(c.api_key, "lit\\eral"); }},
        {"core.primary-address = \"a\"\ncore.primary-port = 7\n",
         [](const auto& c) {
             // Dotted keys build the core table without a [core] header, and the reader must treat
             // both forms alike.
             EXPECT_EQ(c.primary_address, "a");
             EXPECT_EQ(c.primary_port, 7);
         }},
        {"core = { account-domain = \"d\" }\n", [](const auto& c) { EXPECT_EQ(c.account_domain, "d"); }},
        // Keys and tables that are not ours are ignored; key names are case-sensitive.
        {"[core]\nPrimary-Port = \"x\"\nextra = 1\n[other]\nprimary-port = 1\n",
         [](const auto& c) { EXPECT_EQ(c.primary_port, 2560); }},
    };
    for (const auto& c : cases) {
        auto loaded = load_text(dir, c.text);
        ASSERT_TRUE(loaded) << c.text << ": " << loaded.error().message;
        c.check(loaded->core);
    }

    auto first = load_text(dir, "[core]\n");
    auto second = load_text(dir, "[core]\n");
    EXPECT_NE(first->core.install_id, second->core.install_id) << "an absent install-id is drawn at each load";
}

TEST(Config, ReaderRejectsWhatTheRecordDoesNot) {
    TempDir dir;
    // Many cases sit one step past an accepted one: port 65535 loads and 65536 does not, a job
    // size of 1 loads and 0 does not. Values are not converted between types, so 2560.0 and "2560"
    // are refused as ports. An empty uuid text is an error rather than an absent uuid, and a file
    // without a core table is refused even when it is empty.
    const std::string cases[] = {
        "",
        "[other]\n",
        "core = 5\n",
        "[core]\nprimary-port = 65536\n",
        "[core]\nprimary-port = -1\n",
        "[core]\nprimary-port = \"2560\"\n",
        "[core]\nprimary-port = 2560.0\n",
        "[core]\noperation-mode = \"channel\"\n",
        "[core]\noperation-mode = \"API\"\n",
        "[core]\nport-type = \"zep\"\n",
        "[core]\nlog-level = \"verbose\"\n",
        "[core]\nuuid = \"\"\n",
        "[core]\nuuid = \"abc\"\n",
        "[core]\nuuid = 1\n",
        "[core]\ninstall-id = \"{3f2504e04f8911d39a0c0305e82c3301}\"\n",
        "[core]\naccept-invalid-certs = \"true\"\n",
        "[core]\nmax-job-size = 0\n",
        "[core]\nmax-job-size = \"2G\"\n",
        "[core]\nmin-free-space = -1\n",
        "[core]\nmin-free-space = 1.5\n",
        "[core]\nfile-output-directories = \"/srv/out\"\n",
        "[core]\nfile-output-directories = [\"out\"]\n",  // relative
        "[core]\nfile-output-directories = [\"/srv/out\", 1]\n",
        "[core]\ndownload-size-limit = 0\n",
        "[core]\ndownload-size-limit = -1\n",
        "[core]\ndownload-size-limit = \"2GiB\"\n",
        "[core]\nprimary-address = 1\n",
        "[core]\nrender-time-limit = 0\n",
        "[core]\nrender-time-per-mib = -5\n",
        "[core]\nrender-memory-limit = 2147483648\n",
        "[core]\nrender-time-limit = \"600\"\n",
        "[core]\nrender-user = 65534\n",
        "[core]\ndata-location = [\"/a\"]\n",
        "[core]\nidentity-alias = false\n",
        "[core]\napi-key = \"a\"\napi-key = \"b\"\n",  // a key twice
        "[core]\n[core]\n",
        "[core]\nprimary-address = \"unterminated\n",
        "[core]\nprimary-address = \"\xFF\"\n",  // not UTF-8
        "[core]\n# \xC3\n",
    };
    for (const auto& text : cases) {
        auto loaded = load_text(dir, text);
        ASSERT_FALSE(loaded) << ::testing::PrintToString(text);
        // Broken syntax and well-formed values that do not fit the record share one kind, so
        // callers can tell them apart by the message alone.
        EXPECT_EQ(loaded.error().kind, ConfigError::Kind::Parse) << text;
        EXPECT_NE(loaded.error().message.find((dir / "vortad.toml").string()), std::string::npos);
    }

    auto port = load_text(dir, "[core]\nprimary-port = 70000\n");
    EXPECT_NE(port.error().message.find("primary-port"), std::string::npos) << port.error().message;
    auto syntax = load_text(dir, "[core]\nprimary-address = \n");
    EXPECT_NE(syntax.error().message.find("line 2"), std::string::npos) << syntax.error().message;
}

TEST(Config, MissingAndUnreadableFilesAreTold) {
    TempDir dir;
    auto missing = ZepConfig::load(dir / "absent.toml");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ConfigError::Kind::NotFound);
    EXPECT_EQ(missing.error().code, std::errc::no_such_file_or_directory);

    // A directory exists but cannot be read as a file, so the result must be Io and not NotFound.
    auto directory = ZepConfig::load(dir.path());
    ASSERT_FALSE(directory);
    EXPECT_EQ(directory.error().kind, ConfigError::Kind::Io);
}

TEST(Config, SaveCreatesAnOwnerOnlyFileAndReplacesWhole) {
    TempDir dir;
    const auto path = dir / "vortad.toml";
    // Starts from a file readable by group and others, with content the record cannot hold, to
    // show that saving neither merges with the old text nor keeps the wider mode.
    write_file(path, "[core]\nprimary-address = \"old\"\nunknown = 1\n# comment\n");
    ::chmod(path.c_str(), 0644);

    ASSERT_TRUE(ZepConfig{defaults_with_fixed_install_id()}.save(path));
    EXPECT_EQ(read_file(path), kDefaultsText);  // comments and unknown keys are gone
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries, leaving the permission and
    // set-id bits.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << "no temporary left";
}

TEST(Config, ARewriteKeepsTheOwnerGroupAndAStricterMode) {
    TempDir dir;
    const auto path = dir / "vortad.toml";
    // Looks the path up again at each call, because a save puts a new file there and an earlier
    // result would describe the old one.
    const auto status = [&] {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0);
        return st;
    };
    // The old mode survives when its bits all lie within 0600, as 0400 and 0000 do. Any bit beyond
    // that gives 0600: group read in 0640, other read in 0604, owner execute in 0700.
    const struct Case {
        mode_t before;
        mode_t after;
    } modes[] = {{0400, 0400}, {0600, 0600}, {0000, 0000}, {0640, 0600}, {0604, 0600}, {0700, 0600}};
    for (const auto& c : modes) {
        write_file(path, "[core]\n");
        ::chmod(path.c_str(), c.before);
        ASSERT_TRUE(ZepConfig{full_configuration()}.save(path));
        EXPECT_EQ(status().st_mode & 07777, c.after) << std::oct << c.before;
    }

    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    write_file(path, "[core]\n");
    // The numbers need no matching accounts. They differ from each other, so an owner and group
    // passed in the wrong order would be noticed.
    ASSERT_EQ(::chown(path.c_str(), 4242, 4343), 0);
    ASSERT_TRUE(ZepConfig{full_configuration()}.save(path));
    EXPECT_EQ(status().st_uid, 4242u);
    EXPECT_EQ(status().st_gid, 4343u);
    EXPECT_EQ(read_file(path), kFullText);
}

TEST(Config, FailedSaveKeepsTheOldFile) {
    TempDir dir;
    const auto path = dir / "vortad.toml";
    // The old content is complete and known, so any truncation or partial write by the failing
    // save would show in the comparison below.
    write_file(path, std::string(kFullText));

    auto record = full_configuration();
    record.keystore = "/tmp/\xFF";  // a path that is not UTF-8 cannot be written as TOML
    auto invalid = ZepConfig{record}.save(path);
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().kind, ConfigError::Kind::InvalidData);
    // The message names the key, since the value itself may not be printable text.
    EXPECT_NE(invalid.error().message.find("keystore"), std::string::npos);
    EXPECT_EQ(read_file(path), kFullText);

    auto no_dir = ZepConfig{full_configuration()}.save(dir / "missing" / "vortad.toml");
    ASSERT_FALSE(no_dir);
    // A missing parent directory is not created. Saving reports it as Io with the system code,
    // whereas loading a missing file gives NotFound.
    EXPECT_EQ(no_dir.error().kind, ConfigError::Kind::Io);
    EXPECT_EQ(no_dir.error().code, std::errc::no_such_file_or_directory);
    // The one entry is the old file: neither failed save may leave a temporary behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(Config, SaveThroughASymbolicLinkUpdatesItsTarget) {
    TempDir dir;
    // The target lives in another directory than the link, so the save has to follow the link to
    // find where the new file belongs.
    fs::create_directory(dir / "real");
    const auto target = dir / "real" / "vortad.toml";
    write_file(target, "[core]\n");
    fs::create_symlink(target, dir / "link.toml");

    ASSERT_TRUE(ZepConfig{full_configuration()}.save(dir / "link.toml"));
    // A rename over the link's own path would turn it into a regular file and leave the target at
    // its old text; the two checks together rule that out.
    EXPECT_TRUE(fs::is_symlink(dir / "link.toml"));
    EXPECT_EQ(read_file(target), kFullText);
}

TEST(Config, RegisteredUuidFile) {
    TempDir dir;
    EXPECT_EQ(registered_uuid_path("/Library/vortad"), fs::path("/Library/vortad/uuid"));

    auto record = full_configuration();
    record.data_location = dir.path();
    ASSERT_TRUE(write_registered_uuid(record));
    EXPECT_EQ(read_file(dir / "uuid"), "3f2504e0-4f89-11d3-9a0c-0305e82c3301");  // no line end

    // Parsed from 32 upper-case digits without hyphens, yet the file must hold the lower-case
    // hyphenated form, whatever spelling the identifier came from.
    record.uuid = *Uuid::parse("0F8FAD5BD9CB469FA16570867728950E");
    ASSERT_TRUE(write_registered_uuid(record));
    EXPECT_EQ(read_file(dir / "uuid"), "0f8fad5b-d9cb-469f-a165-70867728950e");

    // The data directory has to exist beforehand; writing the identifier does not create it.
    record.data_location = dir / "missing";
    EXPECT_FALSE(write_registered_uuid(record));
}

TEST(Config, ModeAndPortTypeTexts) {
    struct Case {
        std::string_view text;
        // Empty means that the text must be refused.
        std::optional<OperationMode> mode;
    };
    // Letter case is ignored but nothing else is: a longer word such as "apis", a leading space
    // and the empty text are all refused.
    for (const auto& c : {Case{"channel", OperationMode::Channel}, Case{"Channel", OperationMode::Channel},
                          Case{"API", OperationMode::Api}, Case{"api", OperationMode::Api}, Case{"apis", {}},
                          Case{"", {}}, Case{" api", {}}}) {
        auto parsed = parse_operation_mode(c.text);
        if (c.mode) {
            EXPECT_EQ(parsed.value(), *c.mode) << c.text;
        } else {
            ASSERT_FALSE(parsed) << c.text;
            EXPECT_EQ(parsed.error(), "Invalid operation mode");
        }
    }
    EXPECT_EQ(parse_port_type("IPP").value(), PrinterPortType::Ipp);
    EXPECT_EQ(parse_port_type("Zep").value(), PrinterPortType::Zep);
    EXPECT_EQ(parse_port_type("lpr").error(), "Unsupported port type");
    // These are the lower-case command-line forms; the file uses "Channel" and "Api" instead, so
    // the two spellings are not interchangeable.
    EXPECT_EQ(to_string(OperationMode::Channel), "channel");
    EXPECT_EQ(to_string(OperationMode::Api), "api");
    EXPECT_EQ(to_string(PrinterPortType::Ipp), "ipp");
}

}  // namespace
}  // namespace zepmorvik::config
