// GCC 12 takes the aligned allocation of a large Asio coroutine frame and its matching member
// operator delete for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "morvik/serviceutil/ipc/handler_test_support.h"

#include <algorithm>
#include <fstream>
#include <utility>

#include "runtime/testing/support.h"

namespace morvik::serviceutil::ipc::testing {

namespace asio = boost::asio;
namespace fs = std::filesystem;

HandlerSettings FakeServices::settings() { return config; }

asio::awaitable<bool> FakeServices::is_online() { co_return online; }

asio::awaitable<std::optional<std::uint32_t>> FakeServices::console_uid() { co_return console; }

asio::awaitable<std::optional<std::string>> FakeServices::account_name(std::uint32_t uid) {
    // A uid the test has not put in `accounts` yields an empty optional, not an error, so unknown
    // users need no setup.
    if (auto it = accounts.find(uid); it != accounts.end()) co_return it->second;
    co_return std::nullopt;
}

std::optional<std::string> FakeServices::domain_name() {
    return domain;
}

asio::awaitable<std::optional<SignInIdentity>> FakeServices::signed_in_as(std::uint32_t uid) {
    if (auto it = sign_ins.find(uid); it != sign_ins.end()) co_return it->second;
    co_return std::nullopt;
}

asio::awaitable<void> FakeServices::record_sign_in(std::uint32_t uid, SignInIdentity identity) {
    // Replaces an earlier identity of the same uid, so a repeated sign-in leaves one entry holding
    // the latest.
    sign_ins.insert_or_assign(uid, std::move(identity));
    co_return;
}

asio::awaitable<void> FakeServices::forget_sign_in(std::uint32_t uid) {
    sign_ins.erase(uid);
    co_return;
}

asio::awaitable<void> FakeServices::update_session(model::SessionInfo session) {
    // The move is only a cast until the assignment runs, and by then the key has been read from
    // session_id, so the entry lands under the right id.
    sessions[session.session_id] = std::move(session);
    co_return;
}

asio::awaitable<void> FakeServices::delete_session(std::uint32_t id) {
    // The id is recorded even when no such session exists; erasing an absent key does nothing, so
    // `deleted` shows each request and `sessions` the state left behind.
    deleted.push_back(id);
    sessions.erase(id);
    co_return;
}

asio::awaitable<std::optional<model::SessionInfo>> FakeServices::find_session(std::uint32_t id) {
    if (auto it = sessions.find(id); it != sessions.end()) co_return it->second;
    co_return std::nullopt;
}

asio::awaitable<commons::Result<zepapi::UserInfo, zepapi::ConnectorError>> FakeServices::rest_login(
    zepapi::Connector connector, zepapi::Credentials credentials) {
    // Counts together with rest_account. Only this method sets last_credentials, so after an
    // account query they are still those of the last login.
    ++rest_calls;
    last_connector = std::move(connector);
    last_credentials = std::move(credentials);
    co_return login_answer;
}

asio::awaitable<commons::Result<zepapi::AccountInfo, zepapi::ConnectorError>> FakeServices::rest_account(
    zepapi::Connector connector, std::string) {
    ++rest_calls;
    last_connector = std::move(connector);
    co_return account_answer;
}

asio::awaitable<commons::Result<std::optional<domain::Account>, ChannelError>> FakeServices::account_by_domain(
    std::string) {
    // Fails regardless of the domain, and authenticate does the same, so a test over these
    // services cannot sign in by way of the channel.
    co_return commons::Err{ChannelError{"Channel is offline"}};
}

asio::awaitable<commons::Result<ChannelAuthResult, ChannelError>> FakeServices::authenticate(
    domain::Account, domain::LoginCredentials) {
    co_return commons::Err{ChannelError{"Channel is offline"}};
}

asio::awaitable<commons::Result<std::vector<domain::Service>, ChannelError>> FakeServices::client_services(
    commons::Uuid) {
    co_return services_answer;
}

asio::awaitable<commons::Result<void, std::string>> FakeServices::register_client(std::optional<std::string> token) {
    // An absent token is recorded as an empty optional, which lets a test tell a registration
    // without a token from no registration at all.
    registered_with.push_back(std::move(token));
    co_return registration;
}

asio::awaitable<oidc::LookupOutcome> FakeServices::find_provider_config(std::string, std::string,
                                                                       std::string user_domain) {
    // Of the three arguments only the user's domain is kept; the answer is `provider` whatever was
    // asked.
    provider_domains.push_back(std::move(user_domain));
    co_return provider;
}

asio::awaitable<commons::Result<oauth2::Token, oidc::OidcError>> FakeServices::refresh_token(oauth2::ProviderConfig,
                                                                                            std::string) {
    co_return refresh_answer;
}

// Logs the call at its start and, when held, parks it on a channel of its own whose sender goes
// into `held`. "done ..." is appended only after the wait ends, so the order of entries shows
// which calls overlapped. Calls that are not held leave no "done" entry.
asio::awaitable<void> FakeServices::printer_call(std::string call) {
    printer_calls.push_back(call);
    if (!hold_printer_calls) co_return;
    auto [release, released] = runtime::channel<int>(1);
    held.push_back(std::move(release));
    // The received value is discarded, so it does not matter which int the test sends.
    auto waiting = released.receive();
    (void)co_await std::move(waiting);
    printer_calls.push_back("done " + call);
}

asio::awaitable<model::IpcReply<std::vector<model::PrinterInfo>>> FakeServices::sync_printers(
    model::SyncPrintersRequest request) {
    // Session 7 logs "sync_printers 7" and, if held, "done sync_printers 7" later.
    auto calling = printer_call("sync_printers " + std::to_string(request.session_id));
    co_await std::move(calling);
    co_return model::IpcReply<std::vector<model::PrinterInfo>>::success({});
}

// Not a coroutine, so it bypasses printer_call: hold_printer_calls has no effect on it and it
// leaves a single entry.
model::IpcReply<model::Unit> FakeServices::sync_driver(const model::SyncDriverRequest&) {
    printer_calls.push_back("sync_driver");
    return model::IpcReply<model::Unit>::failure(500);
}

asio::awaitable<model::IpcReply<model::Unit>> FakeServices::delete_printers() {
    auto calling = printer_call("delete_printers");
    co_await std::move(calling);
    co_return model::IpcReply<model::Unit>::success({});
}

// The handler shares services_ with the fixture, so services_ must stay declared before handler_.
// settings() copies `config` at each call, which is why filling it in after the handler is built
// still works.
HandlerTest::HandlerTest() : services_(std::make_shared<FakeServices>()), handler_(services_) {
    services_->config.primary_address = "print.acme.example";
    services_->config.data_location = dir_.path();
    services_->config.api_mode = true;
    services_->accounts = {{kUser, "jdoe"}, {kStranger, "eve"}};
}

Bytes HandlerTest::ask(IpcMessage message, std::uint32_t uid) {
    return runtime::testing::run_until_done(io_, handler_.handle(Peer{uid}, std::move(message)));
}

std::uint16_t HandlerTest::code_of(IpcMessage message, std::uint32_t uid) {
    return code_in(ask(std::move(message), uid));
}

std::uint16_t code_in(const Bytes& reply) {
    // The expected start of any success: kSuccessNil without its last byte, nine bytes ending in
    // the word "Success". The reply must be longer than that, so a value has to follow, but its
    // type does not matter and need not be decoded.
    const Bytes success_key(kSuccessNil.begin(), kSuccessNil.end() - 1);
    if (reply.size() > success_key.size() && std::equal(success_key.begin(), success_key.end(), reply.begin()))
        return 0;
    auto failure = model::decode_reply<model::Unit>(reply);
    // A non-fatal check: a reply that cannot be decoded fails the test here, yet the function goes
    // on and returns 0.
    EXPECT_TRUE(failure && !failure->is_success());
    return failure ? failure->failure_code() : 0;
}

void HandlerTest::write(const fs::path& relative, std::string_view text) {
    // Creates the missing parents first, since opening the stream would not. An existing file is
    // overwritten.
    fs::create_directories((dir_.path() / relative).parent_path());
    std::ofstream(dir_.path() / relative, std::ios::binary) << text;
}

model::SessionInfo session_of(std::uint32_t id) {
    // The fields are set by position, several with the same type, so a reordering of SessionInfo
    // could compile and still mix them up.
    return model::SessionInfo{"jdoe", "jdoe@acme.example", 7, id, 1, "print.acme.example", "acme.example", {}};
}

model::AuthRequest auth_request(std::string gateway) {
    // The login name is the one the fixture gives kUser, and the default gateway equals its
    // primary_address.
    return {std::move(gateway), "acme.example", model::CredentialsType::Password, "jdoe", "secret"};
}

}  // namespace morvik::serviceutil::ipc::testing
