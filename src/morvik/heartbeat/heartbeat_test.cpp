/*
 * Tests which gateways receive a connector and which way a heartbeat takes. The first test calls
 * gateway_connector directly with a table of server and gateway pairs. The other two run
 * ServerHeartbeat::send on an I/O context: the channel mode with a fake ChannelTell that records
 * its envelopes, the API mode with refused gateways alone, so that no server is needed. The
 * captured log serves as evidence of the way taken.
 */
#include "morvik/heartbeat/heartbeat.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commons/testing/support.h"
#include "runtime/testing/support.h"

namespace morvik::heartbeat {
namespace {
namespace asio = boost::asio;
using commons::testing::LogCapture;
using zepipc::model::SessionInfo;

SessionInfo session_at(std::string gateway) {
    SessionInfo session;
    session.gateway = std::move(gateway);
    session.account_domain = "acme.example";
    return session;
}

// The accepted rows show that the comparison ignores letter case, a final dot and the brackets of
// an IPv6 address. Among the refused ones, print.acme.example.evil.example begins with the
// configured name, so a comparison by prefix would let it through, and an empty primary address
// matches not even a well-formed gateway.
TEST(GatewayConnector, NamesTheConfiguredServerOnlyAndRefusesEveryOtherGateway) {
    struct Case {
        const char* primary;
        const char* gateway;
        const char* base_url;  // none: refused
    } cases[] = {
        {"print.acme.example", "print.acme.example", "https://print.acme.example:7300/api/v1"},
        {"Print.Acme.Example.", "print.acme.example", "https://print.acme.example:7300/api/v1"},
        {"10.1.2.3", "10.1.2.3", "https://10.1.2.3:7300/api/v1"},
        {"[::1]", "::1", "https://[::1]:7300/api/v1"},
        // A session registered again with a host of the user's choosing.
        {"print.acme.example", "evil.example", nullptr},
        {"print.acme.example", "print.acme.example.evil.example", nullptr},
        {"10.1.2.3", "10.1.2.4", nullptr},
        {"", "print.acme.example", nullptr},
        // Text that would move the key beyond the host.
        {"print.acme.example", "", nullptr},
        {"print.acme.example", "print.acme.example/x?", nullptr},
        {"print.acme.example", "user@print.acme.example", nullptr},
        {"print.acme.example", "print.acme.example:443", nullptr},
        {"print.acme.example", "a b", nullptr},
    };
    for (const auto& c : cases) {
        // The last argument is true, unlike the default of Settings, so that the check of
        // accept_invalid_certs below proves the value was passed on.
        auto connector = gateway_connector(session_at(c.gateway), c.primary, "key-1", true);
        if (c.base_url == nullptr) {
            ASSERT_FALSE(connector) << c.gateway;
            EXPECT_TRUE(connector.error().starts_with("The gateway address is not")) << connector.error();
            continue;
        }
        ASSERT_TRUE(connector) << c.gateway << ": " << connector.error();
        // The URL takes its host from the gateway, not from the configured spelling:
        // "Print.Acme.Example." as the primary address still gives print.acme.example here. A bare
        // ::1 gets its brackets, since the port follows after a colon.
        EXPECT_EQ(connector->base_url, c.base_url);
        EXPECT_EQ(connector->api_key, "key-1");
        EXPECT_EQ(connector->account_domain, "acme.example");
        EXPECT_TRUE(connector->log_errors);
        EXPECT_TRUE(connector->accept_invalid_certs);
        // The connector identifies itself by the API key; no user token is set on it.
        EXPECT_FALSE(connector->token);
    }
}

TEST(ServerHeartbeat, GoesThroughTheChannelInTheChannelModeAndReportsItsAnswer) {
    // Static, because the lambdas below capture nothing and still have to reach both variables.
    // Setting failure between the two sends switches the fake channel from success to error.
    static std::vector<domain::HeartBeat> told;
    static std::optional<std::string> failure;
    const auto client = commons::Uuid::new_v4();
    LogCapture log;
    // The uuid is passed as a parameter, which is copied into the coroutine's frame; a capture
    // would live in the lambda object instead and be valid only as long as that object.
    runtime::testing::run_on_io([](commons::Uuid client) -> asio::awaitable<void> {
        const ServerHeartbeat beat({.api_mode = false,
                                    .primary_address = "print.acme.example",
                                    .api_key = "k",
                                    .accept_invalid_certs = false,
                                    .client_uuid = client},
                                   [](domain::HeartBeat heartbeat) -> asio::awaitable<Sent> {
                                       told.push_back(heartbeat);
                                       if (failure) co_return commons::Err{*failure};
                                       co_return Sent{};
                                   });
        // This gateway would be refused in API mode, so the success of the first send also proves
        // that the channel mode does not look at it.
        const SessionInfo session = session_at("not a host, and not used");
        auto first = beat.send(session);
        EXPECT_TRUE(co_await std::move(first));
        failure = "Mailbox has closed";
        auto second = beat.send(session);
        auto sent = co_await std::move(second);
        // The ASSERT macros of GoogleTest contain a plain return, which a coroutine does not
        // allow, hence the CO_ variant.
        CO_ASSERT_TRUE(!sent);
        EXPECT_EQ(sent.error(), "Mailbox has closed");
    }(client));
    // The second send failed, but its envelope had been handed to the channel before that, so both
    // are counted.
    ASSERT_EQ(told.size(), 2U);
    EXPECT_EQ(told[0].uuid, client);
    const auto now = domain::OffsetDateTime::now().instant;
    EXPECT_LE(now - told[0].timestamp.instant, 60'000);
    EXPECT_EQ(log.lines_of(kLogTarget), (std::vector<std::string>{"debug|Sending heartbeat via channel",
                                                                  "debug|Sending heartbeat via channel"}));
}

TEST(ServerHeartbeat, SendsNothingToAGatewayThatIsNotTheConfiguredServer) {
    // One gateway is a well-formed foreign host, the other carries a path and a query as well;
    // both must end in the same refusal.
    for (const char* gateway : {"evil.example", "evil.example/steal?"}) {
        LogCapture log;
        runtime::testing::run_on_io([](std::string gateway) -> asio::awaitable<void> {
            const ServerHeartbeat beat({.api_mode = true,
                                        .primary_address = "print.acme.example",
                                        .api_key = "k",
                                        .accept_invalid_certs = false,
                                        .client_uuid = {}});
            const SessionInfo session = session_at(gateway);
            auto sending = beat.send(session);
            auto sent = co_await std::move(sending);
            CO_ASSERT_TRUE(!sent);
            EXPECT_TRUE(sent.error().starts_with("The gateway address is not")) << sent.error();
        }(gateway));
        // The line is logged before the gateway is checked, so it appears for a refused gateway
        // too and shows that the API way was taken.
        EXPECT_EQ(log.lines_of(kLogTarget), (std::vector<std::string>{"debug|Sending heartbeat via public API"}));
        // The connector logs every failed call: no record, no call.
        EXPECT_TRUE(log.lines_of(zepapi::kLogTarget).empty()) << gateway;
    }
}

}  // namespace
}  // namespace morvik::heartbeat
