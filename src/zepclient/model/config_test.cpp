/*
 * Checks the configuration through its public functions: the defaults, the exact XML text, which
 * entries are read or refused and with what message, what loading logs, and what saving leaves on
 * disk. plist wraps entries into a full document, and expect_defaults_but_id compares a record
 * with the defaults. Messages and key order are compared literally, so changing either in
 * config.cpp fails here.
 */
#include "zepclient/model/config.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "commons/testing/support.h"

namespace zepclient::model {
namespace {

namespace fs = std::filesystem;

// Must match the frame of config_file_text byte for byte, including the absent line break after
// the last tag, because the writing test compares whole texts. Entries bring their own line
// breaks.
std::string plist(std::string_view entries) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n" +
           std::string(entries) + "</dict>\n</plist>";
}

// Every field but install_id, which each default draws anew.
void expect_defaults_but_id(const ClientConfig& config) {
    // A plain record holds the member initializers; with the id copied over, the defaulted
    // operator== compares the remaining 16 fields at once.
    ClientConfig expected;
    expected.install_id = config.install_id;
    EXPECT_EQ(config, expected);
}

TEST(ClientConfig, DefaultsDrawANewInstallationId) {
    const auto first = ClientConfig::make_default();
    const auto second = ClientConfig::make_default();
    EXPECT_NE(first.install_id, second.install_id);
    // In the hyphenated text the version digit is at index 14, after 8 digits, a hyphen, 4 digits
    // and a hyphen; 4 means random.
    EXPECT_EQ(first.install_id.to_string()[14], '4');
    expect_defaults_but_id(first);
    EXPECT_EQ(first.sync_interval, 60);
    EXPECT_EQ(first.storage_type, 1);
    EXPECT_TRUE(first.allow_configuration && first.allow_remember_login);
}

TEST(ClientConfig, WritesTheFieldsInOrderAndLeavesAbsentOnesOut) {
    ClientConfig config;
    config.server_address = "print&<co>";
    config.account_domain = "acme";
    config.auth_type = AuthType::ManualLogin;
    config.duplex = 1;
    // Given in braces and upper case, but expected below in lower case without braces: the text
    // form is normalized on writing.
    config.install_id = *commons::Uuid::parse("{3F2504E0-4F89-11D3-9A0C-0305E82C3301}");
    EXPECT_EQ(config_file_text(config),
              plist("\t<key>server_address</key>\n\t<string>print&amp;&lt;co&gt;</string>\n"
                    "\t<key>account_domain</key>\n\t<string>acme</string>\n"
                    "\t<key>auth_type</key>\n\t<integer>2</integer>\n"
                    "\t<key>prompt_type</key>\n\t<integer>0</integer>\n"
                    "\t<key>sync_interval</key>\n\t<integer>60</integer>\n"
                    "\t<key>direct_offline_print</key>\n\t<false/>\n"
                    "\t<key>ps_to_pdf</key>\n\t<false/>\n"
                    "\t<key>remember_login</key>\n\t<false/>\n"
                    "\t<key>storage_type</key>\n\t<integer>1</integer>\n"
                    "\t<key>allow_configuration</key>\n\t<true/>\n"
                    "\t<key>allow_remember_login</key>\n\t<true/>\n"
                    "\t<key>delete_printers_on_logout</key>\n\t<false/>\n"
                    "\t<key>duplex</key>\n\t<integer>1</integer>\n"
                    "\t<key>install_id</key>\n\t<string>3f2504e0-4f89-11d3-9a0c-0305e82c3301</string>\n"));
    // color, paper_size and locale were left out of the text and must come back absent for the
    // records to be equal.
    auto back = read_config_file(config_file_text(config));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, config);
}

TEST(ClientConfig, ReadsWhatItKnowsStrictlyAndSkipsTheRest) {
    struct Case {
        std::string entries;
        const char* error;  // nullptr: reads
    };
    // "Locale" differs from locale in case, so its boolean is not checked. 300 exceeds
    // std::uint8_t and fails on range before the codes are looked at. 4294967296 is 2^32, which a
    // bare cast to 32 bits would turn into 0. 60 as a real is refused although it is whole.
    const Case cases[] = {
        {"\t<key>auth_type</key>\n\t<integer>5</integer>\n", nullptr},
        {"\t<key>extra</key>\n\t<array><integer>1</integer></array>\n\t<key>Locale</key>\n\t<true/>\n", nullptr},
        {"\t<key>when</key>\n\t<date>2024-01-02T03:04:05Z</date>\n\t<key>ratio</key>\n\t<real>0.5</real>\n"
         "\t<key>blob</key>\n\t<data>AAE=</data>\n",
         nullptr},
        {"\t<key>sync_interval</key>\n\t<real>60</real>\n", "invalid type for sync_interval: real 60, expected an integer"},
        {"\t<key>install_id</key>\n\t<string>urn:uuid:3F2504E0-4F89-11D3-9A0C-0305E82C3301</string>\n", nullptr},
        {"\t<key>storage_type</key>\n\t<integer>2</integer>\n", "invalid value: 2, expected 0 or 1"},
        {"\t<key>auth_type</key>\n\t<integer>7</integer>\n", "invalid value: 7, expected one of: 0, 1, 2, 3, 4, 5"},
        {"\t<key>duplex</key>\n\t<integer>3</integer>\n", "invalid value: 3, expected one of: 0, 1, 2"},
        {"\t<key>prompt_type</key>\n\t<integer>300</integer>\n", "integer 300 is out of range for prompt_type"},
        {"\t<key>sync_interval</key>\n\t<integer>4294967296</integer>\n",
         "integer 4294967296 is out of range for sync_interval"},
        {"\t<key>server_address</key>\n\t<string>a</string>\n\t<key>server_address</key>\n\t<string>b</string>\n",
         "duplicate field `server_address`"},
        {"\t<key>remember_login</key>\n\t<integer>1</integer>\n",
         "invalid type for remember_login: integer 1, expected a boolean"},
        {"\t<key>locale</key>\n\t<false/>\n", "invalid type for locale: a boolean, expected a string"},
        {"\t<key>install_id</key>\n\t<string>not-a-uuid</string>\n", "invalid UUID for install_id: \"not-a-uuid\""},
    };
    for (const auto& c : cases) {
        const auto read = read_config_file(plist(c.entries));
        if (!c.error) {
            // The streamed part runs only when the check fails, so error() is not called on a
            // result that holds a value.
            EXPECT_TRUE(read) << c.entries << read.error();
            continue;
        }
        ASSERT_FALSE(read) << c.entries;
        EXPECT_EQ(read.error(), c.error);
    }
    const auto only_auth = read_config_file(plist("\t<key>auth_type</key>\n\t<integer>5</integer>\n"));
    EXPECT_EQ(only_auth->auth_type, AuthType::OpenidConnect);
    EXPECT_EQ(only_auth->sync_interval, 60);

    // Well-formed, but its root is an array, not a dictionary.
    EXPECT_FALSE(read_config_file("<plist version=\"1.0\"><array/></plist>"));
    EXPECT_FALSE(read_config_file("not a property list"));
    // The magic sends these ten bytes to the binary reader, and they are too short for the trailer
    // that ends the format.
    const auto truncated = read_config_file("bplist00\xd1\x01");
    ASSERT_FALSE(truncated);
    EXPECT_EQ(truncated.error(), "the binary property list is malformed");
}

TEST(ClientConfig, LoadingFallsBackToDefaultsAndLogsOnlyAFileThatDoesNotRead) {
    commons::testing::TempDir dir("client-config");
    const fs::path path = dir / "vortaclient.plist";
    {
        // Each load has its own capture, so its lines are compared apart from those of the others.
        commons::testing::LogCapture log;
        expect_defaults_but_id(load_config(path));
        EXPECT_EQ(log.lines(),
                  std::vector<std::string>{"debug|zepclient::model|Loading configuration from " + path.string()});
        EXPECT_FALSE(fs::exists(path)) << "loading writes nothing";
    }
    std::ofstream(path) << plist("\t<key>storage_type</key>\n\t<integer>2</integer>\n");
    {
        commons::testing::LogCapture log;
        expect_defaults_but_id(load_config(path));
        EXPECT_EQ(log.lines_of("zepclient::model"),
                  (std::vector<std::string>{"debug|Loading configuration from " + path.string(),
                                            "error|invalid value: 2, expected 0 or 1"}));
    }
    commons::testing::LogCapture log;
    // Without a path, load_config returns before its debug line, so even that is absent.
    expect_defaults_but_id(load_config(commons::Err{platform::AppError::no_config()}));
    EXPECT_TRUE(log.lines().empty());
}

TEST(ClientConfig, SavingMakesTheDirectoryAndReplacesTheFileWhole) {
    commons::testing::TempDir dir("client-config");
    // Three directory levels are missing here, so the first save has to create them all.
    const fs::path path = dir / "Library" / "Application Support" / "vortaclient" / "vortaclient.plist";
    auto config = ClientConfig::make_default();
    config.locale = "de";
    ASSERT_TRUE(save_config_to(config, path));
    struct stat status {};
    ASSERT_EQ(::stat(path.parent_path().c_str(), &status), 0);
    // The mask drops the file type bits and keeps the permissions.
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    EXPECT_EQ(load_config(path), config);

    config.server_address = "print.example";
    ASSERT_TRUE(save_config_to(config, path));
    EXPECT_EQ(load_config(path), config);
    // A temporary file that was neither renamed nor removed would make the count 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1)
        << "no temporary file left";
}

}  // namespace
}  // namespace zepclient::model
