/*
 * Checks the option scan with tables of argument lists and the result each must give. The cases
 * cover a first match winning over later ones, near misses in case, dashes or a trailing "=", and
 * lists without a match. The log table runs log_option and parse_level one after the other, as the
 * second takes what the first returns.
 */
#include "zepclient/cli/cli.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zepclient::cli {
namespace {

using Kind = zepipc::model::IpcMessage::Kind;
using Level = commons::log::Level;

// Puts a program path in front of the given options, so that even line({}) has one element and
// args.back() in the failure messages is valid.
std::vector<std::string> line(std::initializer_list<const char*> rest) {
    std::vector<std::string> args{"/usr/bin/vortaclient"};
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
}

TEST(LogLevel, TheFirstLogOptionAloneNamesTheLevel) {
    struct Case {
        std::vector<std::string> args;
        std::optional<Level> level;
    };
    const Case cases[] = {
        {line({"--log=DEBUG"}), Level::Debug},
        {line({"--log=debug"}), Level::Debug},
        {line({"--log=Debug"}), Level::Debug},
        {line({"--log=off"}), Level::Off},
        {line({"--log=TRACE", "--kill"}), Level::Trace},
        {line({"--log="}), std::nullopt},
        {line({"--log=verbose"}), std::nullopt},
        {line({"--log=bogus", "--log=debug"}), std::nullopt},  // only the first is read
        {line({"--LOG=debug"}), std::nullopt},                 // the prefix is case-sensitive
        {line({"-log=debug", "log=info"}), std::nullopt},
        {{"--log=warn"}, Level::Warn},  // the program path is scanned too
        {line({}), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto value = log_option(c.args);
        // A missing option and a value that names no level both end as nullopt here; the two
        // checks after the loop tell them apart for log_option.
        const auto level = value ? parse_level(*value) : std::nullopt;
        EXPECT_EQ(level, c.level) << c.args.back();
    }
    EXPECT_EQ(log_option(line({"--log="})), std::optional<std::string>(""));
    EXPECT_EQ(log_option(line({"--kill"})), std::nullopt);
}

TEST(RemoteCommand, TheFirstCommandInArgumentOrder) {
    struct Case {
        std::vector<std::string> args;
        std::optional<Kind> command;
    };
    const Case cases[] = {
        {line({"--login"}), Kind::Login},
        {line({"--logout"}), Kind::Logout},
        {line({"--kill"}), Kind::Kill},
        {line({"--delete-printers"}), Kind::DeletePrinters},
        {line({"--kill", "--login"}), Kind::Kill},
        {line({"--service", "--logout"}), Kind::Logout},
        {line({"--log=debug", "--locale=de", "--delete-printers"}), Kind::DeletePrinters},
        {line({"--Login", "-login", "login", "--login=1", "---login", "--delete_printers"}), std::nullopt},
        {line({"--service"}), std::nullopt},
        {line({}), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto message = command_message(c.args);
        // The assertion ends the test on a mismatch, so the kind check below never dereferences an
        // empty expected command.
        ASSERT_EQ(message.has_value(), c.command.has_value()) << c.args.back();
        if (message) {
            EXPECT_EQ(message->kind(), *c.command) << c.args.back();
        }
    }
}

TEST(OtherOptions, LocaleAndServiceAreReadFromTheWholeLine) {
    EXPECT_EQ(locale_option(line({"--log=info", "--locale=de-DE", "--locale=fr"})),
              std::optional<std::string>("de-DE"));
    // Without the "=" the argument is shorter than the prefix and cannot match.
    EXPECT_EQ(locale_option(line({"--locale"})), std::nullopt);
    EXPECT_TRUE(service_option(line({"--log=info", "--service"})));
    EXPECT_FALSE(service_option(line({"--service=1", "--SERVICE"})));
}

}  // namespace
}  // namespace zepclient::cli
