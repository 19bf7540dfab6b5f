#include "zepclient/register/error.h"

#include <gtest/gtest.h>

namespace zepclient::register_ {
namespace {

using zepapi::ConnectorError;

TEST(RegisterError, WhatTheUserSeesAndWhatTheLogGets) {
    struct Case {
        RegisterError error;
        std::string shown;  // the last element of the chain of causes
        std::string debug;
    };
    const Case cases[] = {
        {RegisterError::connector(ConnectorError::not_found()), "No account with this domain name!",
         "ConnectorError(NotFound)"},
        {RegisterError::connector(ConnectorError::not_allowed()),
         "Request is not allowed: incorrect API key or account domain!", "ConnectorError(NotAllowed)"},
        {RegisterError::connector(ConnectorError::auth_error()), "Cannot connect to server!",
         "ConnectorError(AuthError)"},
        {RegisterError::connector(ConnectorError::client_error("connection refused")), "Cannot connect to server!",
         "ConnectorError(ClientError(\"connection refused\"))"},
        {RegisterError::io({"Address resolution error", std::nullopt}), "Address resolution error",
         "IoError(\"Address resolution error\")"},
        {RegisterError::io({"cannot write client_config.json", "No space left on device"}), "No space left on device",
         "IoError(\"cannot write client_config.json\")"},
        {RegisterError::timeout(), "deadline has elapsed", "TimeoutError(Elapsed)"},
        {RegisterError::json("syntax error at line 1"), "syntax error at line 1",
         "JsonError(\"syntax error at line 1\")"},
        {RegisterError::registration(), "Client registration failed!", "RegistrationError"},
        {RegisterError::service_install(), "Service installation failed!", "ServiceInstallError"},
        {RegisterError::startup_failed(), "Service startup failed!", "StartupFailed"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.deepest_text(), c.shown) << c.debug;
        EXPECT_EQ(c.error.debug_text(), c.debug);
    }
}

}  // namespace
}  // namespace zepclient::register_
