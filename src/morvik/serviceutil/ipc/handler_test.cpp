// The request handler against recorded services: the dispatch, the peer rules, the sessions, the service's
// configuration, logs and services, and the printer synchronisation's requests. Signing in, tokens and
// accounts are in handler_signin_test.cpp; the socket, the real actors and the REST API are tried by
// tests/serviceipc/.

#include "morvik/serviceutil/ipc/handler_test_support.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace morvik::serviceutil::ipc {
namespace {

namespace fs = std::filesystem;
using namespace testing;

TEST_F(HandlerTest, UnservedRequestsAreAnsweredFailure400) {
    const IpcMessage unserved[] = {
        IpcMessage(Kind::Login),
        IpcMessage(Kind::ServerOnline),
        IpcMessage(Kind::PrintFinished),
        IpcMessage::get_documents({kUser}),
        IpcMessage::output_document({kUser, commons::Uuid::nil(), 3, false}),
        IpcMessage::delete_document({kUser, commons::Uuid::nil()}),
        IpcMessage::get_output_ports({kUser}),
        IpcMessage::token_acquired({}),
    };
    for (const auto& message : unserved) {
        EXPECT_EQ(ask(message), kFailure400) << message.name();
        EXPECT_EQ(ask(message, kStranger), kFailure400) << message.name();
    }
}

TEST_F(HandlerTest, PrinterRequestsReachThePrinterSynchronisationOnlyForTheirPeersWithItsReplyAsItCame) {
    services().console = kUser;
    struct Case {
        IpcMessage message;
        std::uint32_t uid;
        std::uint16_t code;  // 0: Success
        const char* call;    // what reached the printer synchronisation, "" for nothing
    };
    const Case cases[] = {
        {IpcMessage::sync_printers({kUser, {}, {}, {}, {}}), kUser, 0, "sync_printers 501"},
        {IpcMessage::sync_printers({kUser, {}, {}, {}, {}}), 0, 0, "sync_printers 501"},
        {IpcMessage::sync_printers({kUser, {}, {}, {}, {}}), kStranger, 403, ""},
        {IpcMessage::sync_driver({}), kUser, 500, "sync_driver"},
        {IpcMessage::sync_driver({}), kStranger, 403, ""},
        {IpcMessage(Kind::DeletePrinters), 0, 0, "delete_printers"},
        {IpcMessage(Kind::DeletePrinters), kStranger, 403, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.message.name()) + " from " + std::to_string(c.uid));
        services().printer_calls.clear();
        EXPECT_EQ(code_of(c.message, c.uid), c.code);
        EXPECT_EQ(services().printer_calls,
                  std::string(c.call).empty() ? std::vector<std::string>{} : std::vector<std::string>{c.call});
    }
}

TEST_F(HandlerTest, DeleteSessionAnswersSuccessNilForItsOwnUserAndRootOnly) {
    services().sessions[kUser] = session_of(kUser);
    EXPECT_EQ(code_of(IpcMessage::delete_session({kUser}), kStranger), 403);
    EXPECT_TRUE(services().deleted.empty());
    EXPECT_EQ(ask(IpcMessage::delete_session({kUser}), kUser), kSuccessNil);
    EXPECT_EQ(ask(IpcMessage::delete_session({77}), 0), kSuccessNil);  // never stored: Success all the same
    EXPECT_THAT(services().deleted, ::testing::ElementsAre(kUser, 77u));
}

TEST_F(HandlerTest, SyncSessionStoresOnlySessionsSignedWithTheConfiguredKey) {
    auto key = model::SigningKey::generate();
    ASSERT_TRUE(key);
    services().config.session_key = key->verifying_key();
    auto signed_session = session_of(kUser);
    ASSERT_TRUE(model::sign_session(signed_session, *key));

    auto altered = signed_session;
    altered.user_name = "boss@acme.example";
    auto no_provider = signed_session;
    no_provider.provider_id.reset();
    auto short_signature = signed_session;
    short_signature.signature.pop_back();
    auto long_signature = signed_session;
    long_signature.signature.push_back(0);
    for (const auto& refused : {altered, no_provider, short_signature, long_signature}) {
        EXPECT_EQ(code_of(IpcMessage::sync_session(refused), kUser), 403);
    }
    EXPECT_TRUE(services().sessions.empty());

    // Another user's session, however well signed, is not this peer's to register.
    EXPECT_EQ(code_of(IpcMessage::sync_session(signed_session), kStranger), 403);
    EXPECT_TRUE(services().sessions.empty());

    EXPECT_EQ(ask(IpcMessage::sync_session(signed_session), kUser), kSuccessNil);
    EXPECT_EQ(ask(IpcMessage::sync_session(signed_session), 0), kSuccessNil);
    ASSERT_EQ(services().sessions.size(), 1u);
    EXPECT_EQ(services().sessions.at(kUser), signed_session);
}

TEST_F(HandlerTest, WithoutAVerifyingKeySessionsAreRefusedExceptInInjectorMode) {
    auto key = model::SigningKey::generate();
    ASSERT_TRUE(key);
    auto session = session_of(kUser);
    ASSERT_TRUE(model::sign_session(session, *key));
    EXPECT_EQ(code_of(IpcMessage::sync_session(session), kUser), 403);

    services().config.injector = true;
    auto unsigned_session = session_of(kUser);
    EXPECT_EQ(code_of(IpcMessage::sync_session(unsigned_session), kUser), 0);
    EXPECT_EQ(services().sessions.count(kUser), 1u);
}

TEST_F(HandlerTest, GetLogsIsForRootAndTheConsoleUserAndAnswersTheFileBytes) {
    EXPECT_EQ((ask_for<Bytes>(IpcMessage(Kind::GetLogs)).value()), Bytes{});  // no log file yet
    write("logs/vortad.log", "a\nb");
    EXPECT_EQ(code_of(IpcMessage(Kind::GetLogs), kUser), 403);
    services().console = kUser;
    EXPECT_EQ(code_of(IpcMessage(Kind::GetLogs), kStranger), 403);
    EXPECT_EQ((ask_for<Bytes>(IpcMessage(Kind::GetLogs), kUser).value()), (Bytes{'a', '\n', 'b'}));
    EXPECT_EQ((ask_for<Bytes>(IpcMessage(Kind::GetLogs), 0).value()), (Bytes{'a', '\n', 'b'}));
}

TEST_F(HandlerTest, GetServiceConfigDescribesTheService) {
    auto& c = services().config;
    c.client_uuid = *commons::Uuid::parse("10111213-1415-1617-1819-1a1b1c1d1e1f");
    c.install_id = *commons::Uuid::parse("20111213-1415-1617-1819-1a1b1c1d1e1f");
    c.account_domain = "acme.example";
    c.web_port = 8123;
    services().online = false;
    write("client_config.json", "[1, 2]");
    write("uuid/inside", "a directory is no registration");

    const auto config = ask_for<model::ServiceConfig>(IpcMessage(Kind::GetServiceConfig), kStranger).value();
    EXPECT_EQ(config, (model::ServiceConfig{c.client_uuid, "print.acme.example", "acme.example",
                                            model::OperationMode::Api, c.install_id, false, nlohmann::json{1, 2},
                                            "http://127.0.0.1:8123/oidc/authorize",
                                            "http://127.0.0.1:8123/oidc/callback", false}));

    fs::remove_all(dir_.path() / "uuid");
    write("uuid", c.client_uuid.to_string());
    write("client_config.json", "{\"a\": ");
    c.api_mode = false;
    const auto again = ask_for<model::ServiceConfig>(IpcMessage(Kind::GetServiceConfig)).value();
    EXPECT_EQ(again.client_config, std::nullopt);
    EXPECT_EQ(again.operation_mode, model::OperationMode::Channel);
    EXPECT_TRUE(again.registered);
}

TEST_F(HandlerTest, AReplyThatCannotBeEncodedIsAnsweredFailure400NeverAnEmptyFrame) {
    // Valid JSON, nested deeper than a MessagePack reply may be.
    write("client_config.json", std::string(1100, '[') + std::string(1100, ']'));
    EXPECT_EQ(ask(IpcMessage(Kind::GetServiceConfig)), kFailure400);
}

TEST_F(HandlerTest, GetServicesListsTheServerAnswerOrNothing) {
    EXPECT_TRUE((ask_for<std::vector<model::ServiceRecord>>(IpcMessage(Kind::GetServices)).value().empty()));
    domain::Service service;
    service.name = "Output";
    service.service_type = static_cast<domain::ServiceType>(3);
    service.node_id = domain::NodeId(9);
    service.id = domain::ServiceId(4);
    services().services_answer = std::vector<domain::Service>{service};
    EXPECT_EQ((ask_for<std::vector<model::ServiceRecord>>(IpcMessage(Kind::GetServices)).value()),
              (std::vector<model::ServiceRecord>{{"Output", 3, 9, 4}}));
}

}  // namespace
}  // namespace morvik::serviceutil::ipc
