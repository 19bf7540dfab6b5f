// The request handler's test fixture: recorded services in place of the service's and a handler over them,
// run on one thread. The services' coroutines and the fixture's members are compiled once, in
// handler_test_support.cpp, rather than in each test file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "commons/testing/support.h"
#include "morvik/serviceutil/ipc/handler.h"
#include "runtime/channel.h"

namespace morvik::serviceutil::ipc::testing {

namespace model = zepipc::model;
using model::IpcMessage;
using Kind = IpcMessage::Kind;

inline const Bytes kSuccessNil = {0x81, 0xa7, 'S', 'u', 'c', 'c', 'e', 's', 's', 0xc0};
inline const Bytes kFailure400 = {0x81, 0xa7, 'F', 'a', 'i', 'l', 'u', 'r', 'e', 0xcd, 0x01, 0x90};

inline constexpr std::uint32_t kUser = 501;      // "jdoe" in the fixture's user database
inline constexpr std::uint32_t kStranger = 502;  // "eve"

// Answers as a test sets them, and records what the handler asked.
class FakeServices final : public HandlerServices {
public:
    HandlerSettings config;
    bool online = true;
    std::optional<std::uint32_t> console;
    std::map<std::uint32_t, std::string> accounts;  // the user database: login names by uid
    std::optional<std::string> domain;              // the machine's domain name
    SignIns sign_ins;                               // the sign-in register
    std::map<std::uint32_t, model::SessionInfo> sessions;
    std::vector<std::uint32_t> deleted;
    commons::Result<zepapi::UserInfo, zepapi::ConnectorError> login_answer = zepapi::UserInfo{};
    commons::Result<zepapi::AccountInfo, zepapi::ConnectorError> account_answer = zepapi::AccountInfo{};
    std::optional<zepapi::Connector> last_connector;
    std::optional<zepapi::Credentials> last_credentials;
    int rest_calls = 0;
    commons::Result<std::vector<domain::Service>, ChannelError> services_answer = commons::Err{ChannelError{"down"}};
    commons::Result<void, std::string> registration;
    std::vector<std::optional<std::string>> registered_with;
    oidc::LookupOutcome provider = oidc::NotFound{};
    std::vector<std::string> provider_domains;
    commons::Result<oauth2::Token, oidc::OidcError> refresh_answer = oauth2::Token{};
    std::vector<std::string> printer_calls;  // and "done <call>" once a held call answers
    // While set, sync_printers and delete_printers wait to answer until the test sends on their sender in
    // `held` (one per call, in the order the calls began).
    bool hold_printer_calls = false;
    std::vector<runtime::ChannelSender<int>> held;

    HandlerSettings settings() override;
    boost::asio::awaitable<bool> is_online() override;
    boost::asio::awaitable<std::optional<std::uint32_t>> console_uid() override;
    boost::asio::awaitable<std::optional<std::string>> account_name(std::uint32_t uid) override;
    std::optional<std::string> domain_name() override;
    boost::asio::awaitable<std::optional<SignInIdentity>> signed_in_as(std::uint32_t uid) override;
    boost::asio::awaitable<void> record_sign_in(std::uint32_t uid, SignInIdentity identity) override;
    boost::asio::awaitable<void> forget_sign_in(std::uint32_t uid) override;
    boost::asio::awaitable<void> update_session(model::SessionInfo session) override;
    boost::asio::awaitable<void> delete_session(std::uint32_t id) override;
    boost::asio::awaitable<std::optional<model::SessionInfo>> find_session(std::uint32_t id) override;
    boost::asio::awaitable<commons::Result<zepapi::UserInfo, zepapi::ConnectorError>> rest_login(
        zepapi::Connector connector, zepapi::Credentials credentials) override;
    boost::asio::awaitable<commons::Result<zepapi::AccountInfo, zepapi::ConnectorError>> rest_account(
        zepapi::Connector connector, std::string) override;
    boost::asio::awaitable<commons::Result<std::optional<domain::Account>, ChannelError>> account_by_domain(
        std::string) override;
    boost::asio::awaitable<commons::Result<ChannelAuthResult, ChannelError>> authenticate(
        domain::Account, domain::LoginCredentials) override;
    boost::asio::awaitable<commons::Result<std::vector<domain::Service>, ChannelError>> client_services(
        commons::Uuid) override;
    boost::asio::awaitable<commons::Result<void, std::string>> register_client(
        std::optional<std::string> token) override;
    boost::asio::awaitable<oidc::LookupOutcome> find_provider_config(std::string, std::string,
                                                                    std::string user_domain) override;
    boost::asio::awaitable<commons::Result<oauth2::Token, oidc::OidcError>> refresh_token(oauth2::ProviderConfig,
                                                                                         std::string) override;
    boost::asio::awaitable<model::IpcReply<std::vector<model::PrinterInfo>>> sync_printers(
        model::SyncPrintersRequest request) override;
    model::IpcReply<model::Unit> sync_driver(const model::SyncDriverRequest&) override;
    boost::asio::awaitable<model::IpcReply<model::Unit>> delete_printers() override;

private:
    boost::asio::awaitable<void> printer_call(std::string call);
};

class HandlerTest : public ::testing::Test {
protected:
    HandlerTest();

    FakeServices& services() { return *services_; }

    // The encoded reply to `message` from a peer of user `uid`.
    Bytes ask(IpcMessage message, std::uint32_t uid = 0);

    template <class T>
    model::IpcReply<T> ask_for(IpcMessage message, std::uint32_t uid = 0) {
        auto reply = model::decode_reply<T>(ask(std::move(message), uid));
        EXPECT_TRUE(reply) << (reply ? "" : reply.error().message());
        return reply ? std::move(reply).value() : model::IpcReply<T>::failure(0);
    }

    // The Failure code, or 0 for any Success.
    std::uint16_t code_of(IpcMessage message, std::uint32_t uid = 0);

    // Writes `text` to a file of the data location.
    void write(const std::filesystem::path& relative, std::string_view text);

    commons::testing::TempDir dir_;
    boost::asio::io_context io_;
    std::shared_ptr<FakeServices> services_;
    IpcRequestHandler handler_;
};

// The Failure code of an encoded reply, or 0 for any Success.
std::uint16_t code_in(const Bytes& reply);

// jdoe's session, signed in as jdoe@acme.example of provider 7 (the fixture's sign_ins hold none).
model::SessionInfo session_of(std::uint32_t id);
model::AuthRequest auth_request(std::string gateway = "print.acme.example");

}  // namespace morvik::serviceutil::ipc::testing
