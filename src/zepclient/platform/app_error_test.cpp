/*
 * Checks the texts of AppError from a table that pairs an error with its expected message() and
 * debug(). Formatting the error through fmt must give the same text as message(), which holds the
 * formatter in the header to it.
 */
#include "zepclient/platform/app_error.h"

#include <gtest/gtest.h>

namespace zepclient::platform {
namespace {

TEST(AppError, DisplayAndDebugTexts) {
    struct Case {
        AppError error;
        std::string message;
        std::string debug;
    };
    // The two authorization rows differ in their text: a given text is repeated by message(), an
    // empty one gives way to the status. debug() shows the status both times, and the negative
    // numbers must survive being stored unsigned.
    const Case cases[] = {
        {AppError::no_session(), "No session", "NoSession"},
        {AppError::no_config(), "Cannot get project configuration directory", "NoConfig"},
        {AppError::io(std::make_error_code(std::errc::no_such_file_or_directory)), "No such file or directory",
         "IoError(\"No such file or directory\")"},
        {AppError::io("launchctl: Could not find specified service"), "launchctl: Could not find specified service",
         "IoError(\"launchctl: Could not find specified service\")"},
        {AppError::operation_failed(7), "Operation failed: 7", "OperationFailed(7)"},
        {AppError::authorization(-60006, "The authorization was canceled by the user."),
         "The authorization was canceled by the user.", "AuthorizationError(-60006)"},
        {AppError::authorization(-1234, ""), "error code -1234", "AuthorizationError(-1234)"},
        {AppError::string_error(4), "nul byte found in provided data at position: 4",
         "StringError(\"nul byte found in provided data at position: 4\")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.message(), c.message);
        EXPECT_EQ(c.error.debug(), c.debug);
        EXPECT_EQ(fmt::format("{}", c.error), c.message);
    }
}

}  // namespace
}  // namespace zepclient::platform
