/*
 * Runs whole command lines through parse and checks what comes back: a filled-in command record,
 * or an Exit with its status, output stream and text. The record tests go through parse_as, the
 * error and help tests through exit_of, and both build on parse_line, which supplies the program
 * path that parse expects in front. The last test calls parse directly because it needs a program
 * path of its own. Expected messages are matched as substrings almost everywhere, so help wording
 * may grow without breaking the tests.
 */
#include "clientapp/core/cli.h"

#include <vector>

#include <gtest/gtest.h>

namespace zepmorvik::cli {
namespace {
using config::OperationMode;
using config::PrinterPortType;

// The vector is taken by value, so putting the program path in front doesn't touch the caller's
// words. The path has a directory in it on purpose: expected texts such as "Usage: vortad run"
// match only if usage lines drop "/usr/sbin/".
std::variant<ClientOpt, Exit> parse_line(std::vector<std::string> words) {
    words.insert(words.begin(), "/usr/sbin/vortad");
    return parse(words);
}

// Cmd must be named at the call, since it can't be deduced from the words. A wrong outcome is
// recorded with ADD_FAILURE, which doesn't stop the test: the caller gets a default-built Cmd and
// its own expectations still run.
template <class Cmd>
Cmd parse_as(std::vector<std::string> words) {
    auto parsed = parse_line(words);
    if (auto* exit = std::get_if<Exit>(&parsed)) {
        // The parser's own text goes into the failure message, so a rejected line shows which word
        // it tripped over.
        ADD_FAILURE() << "exited with " << exit->status << ": " << exit->text;
        return Cmd{};
    }
    // Not an Exit, so the outer variant must hold a ClientOpt, which is itself a variant. The
    // subcommand is checked separately, because std::get on the wrong alternative would throw
    // instead of giving a readable failure.
    auto& opt = std::get<ClientOpt>(parsed);
    if (!std::holds_alternative<Cmd>(opt)) {
        ADD_FAILURE() << "another subcommand";
        return Cmd{};
    }
    return std::get<Cmd>(std::move(opt));
}

// The mirror image of parse_as: here a built command is the failure, and the default Exit returned
// then lets the caller's checks go on.
Exit exit_of(std::vector<std::string> words) {
    auto parsed = parse_line(words);
    if (auto* exit = std::get_if<Exit>(&parsed)) return *exit;
    ADD_FAILURE() << "a command was built";
    return {};
}

// Gives a value to every field of RegisterCmd, mostly by short option. "-t" is a plain flag here,
// so the "-p" after it starts a new option and takes "IPP" as its value. "IPP" and "API" in
// capitals also show that both words are accepted regardless of that spelling.
TEST(Cli, RegisterRecord) {
    auto r = parse_as<RegisterCmd>({"register",
                                    "-u",
                                    "machine",
                                    "-a",
                                    "example.com",
                                    "-c",
                                    "/etc/vortad.toml",
                                    "-n",
                                    "host",
                                    "-t",
                                    "-p",
                                    "IPP",
                                    "-k",
                                    "/k.p12",
                                    "-w",
                                    "secret",
                                    "-l",
                                    "CN=x",
                                    "-i",
                                    "key",
                                    "-d",
                                    "/data",
                                    "-m",
                                    "API",
                                    "-o",
                                    "-r",
                                    "print.example.com",
                                    "--accept-invalid-certs",
                                    "--new-session-keys"});
    // Comparing an optional with a plain value fails when the optional is empty, so these lines
    // check presence and content at once.
    EXPECT_EQ(r.uuid, "machine");
    EXPECT_EQ(r.account_domain, "example.com");
    EXPECT_EQ(r.config_file, std::filesystem::path("/etc/vortad.toml"));
    EXPECT_EQ(r.host_name, "host");
    EXPECT_TRUE(r.identity);
    EXPECT_EQ(r.port_type, PrinterPortType::Ipp);
    EXPECT_EQ(r.keystore, std::filesystem::path("/k.p12"));
    EXPECT_EQ(r.password, "secret");
    EXPECT_EQ(r.alias, "CN=x");
    EXPECT_EQ(r.api_key, "key");
    EXPECT_EQ(r.data_location, std::filesystem::path("/data"));
    EXPECT_EQ(r.operation_mode, OperationMode::Api);
    EXPECT_TRUE(r.offline);
    EXPECT_EQ(r.address, "print.example.com");
    EXPECT_TRUE(r.accept_invalid_certs);
    EXPECT_TRUE(r.new_session_keys);

    // With no options given, operation mode is the one optional that is still set. The others
    // checked here must stay empty, so that "not given" can be told from a given value.
    auto bare = parse_as<RegisterCmd>({"register"});
    EXPECT_EQ(bare.operation_mode, OperationMode::Channel) << "the option's default";
    EXPECT_FALSE(bare.uuid || bare.port_type || bare.config_file || bare.identity || bare.accept_invalid_certs ||
                 bare.new_session_keys);
}

// The same kind of full record for run, by long option names. The two ports take the ends of the
// 16-bit range, 0 and 65535, and the last word, which belongs to no option, becomes the address.
TEST(Cli, RunRecord) {
    auto r = parse_as<RunCmd>({"run",
                               "--uuid",
                               "3F2504E0-4F89-11D3-9A0C-0305E82C3301",
                               "--service",
                               "--keystore",
                               "/k.p12",
                               "--password",
                               "pw",
                               "--alias",
                               "a",
                               "--port",
                               "0",
                               "--config",
                               "/c.toml",
                               "--data-location",
                               "/d",
                               "--operation-mode",
                               "Channel",
                               "--web-port",
                               "65535",
                               "--ipc-path",
                               "/tmp/ipc",
                               "--injector",
                               "server.example.com"});
    // The UUID was typed in capitals and is compared with its lower-case form, so the match is on
    // the parsed value and not on the text.
    EXPECT_EQ(r.uuid, commons::Uuid::parse("3f2504e0-4f89-11d3-9a0c-0305e82c3301"));
    EXPECT_TRUE(r.service);
    EXPECT_EQ(r.keystore, std::filesystem::path("/k.p12"));
    EXPECT_EQ(r.password, "pw");
    EXPECT_EQ(r.alias, "a");
    // Port 0 must arrive as a set value. An empty optional would not equal 0, so this tells
    // "--port 0" from no port at all.
    EXPECT_EQ(r.port, 0);
    EXPECT_EQ(r.config_file, std::filesystem::path("/c.toml"));
    EXPECT_EQ(r.data_location, std::filesystem::path("/d"));
    EXPECT_EQ(r.operation_mode, OperationMode::Channel);
    EXPECT_EQ(r.web_port, 65535);
    EXPECT_EQ(r.ipc_path, "/tmp/ipc");
    EXPECT_TRUE(r.injector);
    EXPECT_EQ(r.address, "server.example.com");
    // Even with --service the parser leaves this empty; the receiver is no option and has to be
    // put in after parsing.
    EXPECT_FALSE(r.stop_receiver);

    auto bare = parse_as<RunCmd>({"run"});
    EXPECT_FALSE(bare.operation_mode) << "run has no default mode";
    EXPECT_FALSE(bare.uuid || bare.port || bare.address || bare.service || bare.injector);
}

// One line mixes the accepted spellings: "-si" is -s and -i together, "-p2560" carries its value
// attached, "-u=" takes one after an equals sign, and the UUID may come without hyphens. A lone
// "-" counts as a value, not as an option, and "--" ends the options, so "::1" is the address.
TEST(Cli, OptionSpellings) {
    // Clustered flags, attached values, "=" forms and "--" before the positional.
    auto r = parse_as<RunCmd>({"run", "-si", "-p2560", "--web-port=7311", "-u=3f2504e04f8911d39a0c0305e82c3301", "-c",
                               "-", "--", "::1"});
    EXPECT_TRUE(r.service && r.injector);
    EXPECT_EQ(r.port, 2560);
    EXPECT_EQ(r.web_port, 7311);
    EXPECT_TRUE(r.uuid);
    EXPECT_EQ(r.config_file, std::filesystem::path("-"));
    EXPECT_EQ(r.address, "::1");

    // Option letters belong to their subcommand: "-u" is a user and "-p" a password here, while
    // for run they are a UUID and a port.
    auto i = parse_as<InstallCmd>({"install", "-u", "daemon", "-p", "x", "--config", "/etc/v.toml"});
    EXPECT_EQ(i.config_file, std::filesystem::path("/etc/v.toml"));
    EXPECT_EQ(i.user, "daemon");
    EXPECT_EQ(i.password, "x");
    // There is no field to compare; parse_as itself records a failure if the line is rejected or
    // gives another subcommand.
    parse_as<UninstallCmd>({"uninstall"});

    // Paths are bytes; texts must be UTF-8.
    auto bytes = parse_as<RunCmd>({"run", "-c", "/tmp/\xFF.toml"});
    // The byte 0xFF can't occur in UTF-8, yet it must reach the path unchanged. The usage-error
    // table has the opposite case, where the same byte in --ipc-path is refused.
    EXPECT_EQ(bytes.config_file, std::filesystem::path("/tmp/\xFF.toml"));
}

TEST(Cli, HelpVersionAndUsageErrors) {
    // One command line and the Exit it must give; the text only has to contain the last field.
    struct Case {
        std::vector<std::string> words;
        int status;
        bool to_stderr;
        std::string_view contains;
    };
    // Asked-for help and version end with status 0 on standard output, usage errors with 2 on
    // standard error. Some rows are pairs that differ in one detail. In "-p -1" the "-1" looks
    // like an option, so the port has no value; in "--port=-1" it is the value and fails the range
    // check. Repeating an option is an error even if the value is the same, and a short and a long
    // spelling count as one option.
    const Case cases[] = {
        {{}, 2, true, "Usage: vortad <COMMAND>"},
        {{"--version"}, 0, false, "vortad 3.36.0-release\n"},
        {{"-V"}, 0, false, "vortad 3.36.0-release\n"},
        {{"--help"}, 0, false, "Usage: vortad <COMMAND>"},
        {{"help"}, 0, false, "Usage: vortad <COMMAND>"},
        {{"help", "run"}, 0, false, "Usage: vortad run [OPTIONS] [ADDRESS]"},
        {{"help", "help"}, 0, false, "Usage: vortad help [COMMAND]"},
        {{"run", "--help"}, 0, false, "Run client service"},
        {{"install", "-h"}, 0, false, "Usage: vortad install [OPTIONS] --config <CONFIG_FILE>"},
        {{"help", "print"}, 2, true, "unrecognized subcommand 'print'"},
        {{"help", "run", "x"}, 2, true, "unexpected argument 'x'"},
        {{"print"}, 2, true, "unrecognized subcommand 'print'"},
        {{"--verbose"}, 2, true, "unexpected argument '--verbose'"},
        {{"run", "-V"}, 2, true, "unexpected argument '-V'"},
        {{"run", "--version"}, 2, true, "unexpected argument '--version'"},
        {{"run", "-u", "machine"}, 2, true, "invalid value 'machine' for '--uuid <UUID>'"},
        {{"run", "-p", "65536"}, 2, true, "invalid value '65536' for '--port <PORT>'"},
        {{"run", "-p", "-1"}, 2, true, "a value is required for '--port <PORT>'"},
        {{"run", "--port=-1"}, 2, true, "invalid value '-1' for '--port <PORT>'"},
        {{"run", "-p", "x"}, 2, true, "invalid value 'x' for '--port <PORT>'"},
        {{"run", "-p", ""}, 2, true, "invalid value '' for '--port <PORT>'"},
        {{"run", "-e", "99999"}, 2, true, "invalid value '99999' for '--web-port <WEB_PORT>'"},
        {{"run", "-m", "apis"},
         2,
         true,
         "invalid value 'apis' for '--operation-mode <OPERATION_MODE>': Invalid operation mode"},
        {{"register", "-m", ""}, 2, true, "Invalid operation mode"},
        {{"register", "-p", "lpr"},
         2,
         true,
         "invalid value 'lpr' for '--port-type <PORT_TYPE>': Unsupported port type"},
        {{"run", "one", "two"}, 2, true, "unexpected argument 'two'"},
        {{"register", "extra"}, 2, true, "unexpected argument 'extra'"},
        {{"install"}, 2, true, "--config <CONFIG_FILE>"},
        {{"install", "-c"}, 2, true, "a value is required for '--config <CONFIG_FILE>'"},
        {{"run", "-c", ""}, 2, true, "invalid value '' for '--config <CONFIG_FILE>'"},
        {{"run", "-s", "-s"}, 2, true, "the argument '--service' cannot be used multiple times"},
        {{"run", "-ss"}, 2, true, "the argument '--service' cannot be used multiple times"},
        {{"run", "-p", "1", "--port", "2"}, 2, true, "the argument '--port <PORT>' cannot be used multiple times"},
        {{"run", "a", "--", "b"}, 2, true, "unexpected argument 'b'"},
        {{"register", "-m", "api", "-m", "api"}, 2, true, "cannot be used multiple times"},
        {{"run", "--service=yes"}, 2, true, "unexpected value 'yes' for '--service'"},
        {{"uninstall", "-c", "x"}, 2, true, "unexpected argument '-c'"},
        {{"run", "--ipc-path", "/tmp/\xFF"}, 2, true, "invalid UTF-8"},
        {{"register", "-a", "\xC3"}, 2, true, "for '--account-domain <ACCOUNT_DOMAIN>': invalid UTF-8"},
        {{"run", "\xFF"}, 2, true, "invalid UTF-8"},
        {{"register", "-r", "127.88.21.74/x"},
         2,
         true,
         "invalid value '127.88.21.74/x' for '--address <ADDRESS>': not a host name or address: '/' is not allowed"},
        {{"run", "print.example.com:7300"},
         2,
         true,
         "invalid value 'print.example.com:7300' for '[ADDRESS]': not a host name or address: the port is a setting "
         "of its own"},
    };
    for (const auto& c : cases) {
        const Exit exit = exit_of(c.words);
        // Printed with each failure, since the loop alone wouldn't show which row went wrong.
        const std::string line = ::testing::PrintToString(c.words);
        EXPECT_EQ(exit.status, c.status) << line;
        EXPECT_EQ(exit.to_stderr, c.to_stderr) << line;
        EXPECT_NE(exit.text.find(c.contains), std::string::npos) << line << "\n" << exit.text;
        // Usage errors must also show a usage line, whatever their message. The empty command line
        // is left out because its own row already looks for that line.
        if (c.status == 2 && !c.words.empty()) {
            EXPECT_NE(exit.text.find("Usage: vortad "), std::string::npos) << line;
        }
    }
}

// Checks the texts of the help pages, reached in turn by "help", "help register", "run -h" and
// "--help", so that each way in is used.
TEST(Cli, HelpListsEveryOptionWithItsText) {
    const std::string top = exit_of({"help"}).text;
    for (std::string_view line :
         {"VORTA Vizid client core service", "Register client service on the primary server", "Run client service",
          "Install application as a system service", "Uninstall system service", "-V, --version"})
        EXPECT_NE(top.find(line), std::string::npos) << line;

    const std::string reg = exit_of({"help", "register"}).text;
    for (std::string_view line :
         {"-u, --uuid <UUID>", "Special value of 'machine' means use machine UUID [default: random UUID]",
          "-t, --identity ", "--accept-invalid-certs", "Operation mode, one of: channel, api [default: channel]",
          "Offline mode: don't register client, only create configuration", "-r, --address <ADDRESS>"})
        EXPECT_NE(reg.find(line), std::string::npos) << line;

    const std::string run = exit_of({"run", "-h"}).text;
    for (std::string_view line : {"Keychain identity file in PKCS12 format [default: use system identity]",
                                  "-e, --web-port <WEB_PORT>", "Web port for command interface [default: 7311]",
                                  "-t, --ipc-path <IPC_PATH>", "Arguments:\n  [ADDRESS]  Primary server address"})
        EXPECT_NE(run.find(line), std::string::npos) << line;
    // Version is offered at the top level only. This agrees with the table of usage errors, where
    // "run -V" is an unexpected argument.
    EXPECT_EQ(run.find("-V"), std::string::npos);

    EXPECT_NE(exit_of({"install", "--help"}).text.find("Password for user account (Windows only)"), std::string::npos);
    // The search text spans several lines, so it also fixes the blank lines between the sections
    // and shows that the usage line of uninstall offers no options or arguments.
    EXPECT_NE(exit_of({"uninstall", "--help"})
                  .text.find("\n\nUsage: vortad uninstall\n\nOptions:\n  -h, --help  Print help\n"),
              std::string::npos);
}

// Goes past parse_line to give another program path. The usage line must follow the file name,
// "vortad-dev".
TEST(Cli, UsageNamesTheProgramByItsFileName) {
    const std::vector<std::string> words = {"/opt/vorta/bin/vortad-dev", "run", "--bogus"};
    auto parsed = parse(words);
    // An ASSERT, because the std::get below would throw if a command had been built.
    ASSERT_TRUE(std::holds_alternative<Exit>(parsed));
    EXPECT_NE(std::get<Exit>(parsed).text.find("Usage: vortad-dev run [OPTIONS] [ADDRESS]"), std::string::npos);
    const std::vector<std::string> version = {"/opt/vorta/bin/vortad-dev", "-V"};
    // The version line, unlike the usage line, keeps the fixed name even when the program file is
    // called something else.
    EXPECT_EQ(std::get<Exit>(parse(version)).text, "vortad 3.36.0-release\n");
}

}  // namespace
}  // namespace zepmorvik::cli
