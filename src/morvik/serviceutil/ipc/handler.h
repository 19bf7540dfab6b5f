// The service's answers to the apps' IPC requests (log target morvik::serviceutil::ipc).
//
//     IpcRequestHandler handler(services);                  // services: the service's, or a test's
//     auto handling = handler.handle(peer, std::move(message));
//     Bytes reply = co_await std::move(handling);           // one encoded IpcReply, always
//
// Served: SyncSession, DeleteSession (sessions.cpp), Authenticate, RefreshToken, GetAccount
// (authentication.cpp), GetServiceConfig, GetServices, GetLogs (service_info.cpp), SyncPrinters, SyncDriver
// and DeletePrinters (the printer synchronisation, serviceutil/printersync). The app's own messages and
// GetDocuments, OutputDocument, DeleteDocument and GetOutputPorts are not served: the outcome
// NotImplemented, logged at warn level, answered {"Failure": 400}. A branch that ends in any
// IpcError is answered the same way; a reply that cannot be encoded too, never with an empty frame.
//
// Who may ask (the peer's user id from the kernel, zepipc/ipc/server.h), before a branch runs:
// - a session's requests (SyncSession, DeleteSession, SyncPrinters) only the user whose
//   session it is (the session id is the user id of the app) or root;
// - SyncSession from a peer other than root only for a session of the peer's own account and sign-in:
//   session_id the peer's uid, session_user its login name (sessioncache::same_user_name), and the cloud
//   identity (provider_id, user_name) the one the peer's last successful Authenticate answered (the sign-in
//   register, signins.h); without a provider_id, the account's own name alone, or that name, "@" and the
//   machine's domain name, as the app's login kinds that sign in nobody derive it. A refusal is one warn
//   line naming the peer's uid, and nothing is stored. Root may register any session;
// - Authenticate anyone; its success from a peer other than root records the answer's identity for the
//   peer's uid, and DeleteSession of an id (its own user's, or root's) forgets that uid's;
// - RefreshToken only root, or a user whose own session is held for the same user name;
// - the machine's (GetLogs, DeletePrinters, SyncDriver) only root and the console
//   user;
// - the rest anyone. Every other peer gets {"Failure": 403} and the branch does not run.
// A gateway address sent in a request is used only when it names the configured print server, so the
// API key and the user's credentials go nowhere else.
//
// The requests that change the print queues or the driver (SyncPrinters, SyncDriver, DeletePrinters) run one
// at a time, in the order their peers passed the rules above; the others go on beside them. Each waits for
// its turn at most the handler's turn wait (zepipc::kQueueTurnWait) and is then answered {"Failure": 503},
// having changed nothing; so is one from a peer other than root that has such a request waiting or running
// already, so that no account can keep the others' out with a crowd of its own.
//
// Otherwise requests are independent: the turn is the handler's only state (the sign-in register is one of
// the services), and any number of requests may run at once on one thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commons/result.h"
#include "commons/uuid.h"
#include "domain/model/accounts.h"
#include "domain/model/credentials.h"
#include "domain/model/entities.h"
#include "domain/model/services.h"
#include "morvik/oidc/lookup.h"
#include "morvik/serviceutil/ipc/signins.h"
#include "oauth2/provider.h"
#include "runtime/clock.h"
#include "zepapi/api.h"
#include "zepipc/bytes.h"
#include "zepipc/error.h"
#include "zepipc/ipc/server.h"
#include "zepipc/limits.h"
#include "zepipc/model/message.h"
#include "zepipc/model/replies.h"
#include "zepipc/model/session_signature.h"

namespace morvik::serviceutil::ipc {

inline constexpr std::string_view kLogTarget = "morvik::serviceutil::ipc";
inline constexpr std::string_view kAuthLogTarget = "morvik::serviceutil::authentication";
inline constexpr std::string_view kOidcLogTarget = "morvik::oidc";

using zepipc::Bytes;
using zepipc::IpcError;
using zepipc::ipc::Peer;

// What the handler reads of the configuration, afresh for every request.
struct HandlerSettings {
    bool api_mode = false;
    bool injector = false;
    std::string primary_address;  // the configured print server
    std::string account_domain;
    std::string api_key;
    bool accept_invalid_certs = false;
    std::filesystem::path data_location;
    commons::Uuid client_uuid;
    commons::Uuid install_id;
    std::uint16_t web_port = 7311;
    // Absent: no key configured (or none that reads), and every session is refused outside injector mode.
    std::optional<zepipc::model::VerifyingKey> session_key;
};

// The server's answers over the channel, and why one could not be had.
struct ChannelError {
    std::string text;
};
enum class ChannelAuthOutcome : std::uint8_t { Accepted, Rejected };
struct ChannelAuthResult {
    ChannelAuthOutcome outcome = ChannelAuthOutcome::Rejected;
    domain::User user;  // when Accepted
};

// Everything a branch asks of the rest of the service; the service's own is service_services().
class HandlerServices {
public:
    virtual ~HandlerServices() = default;

    virtual HandlerSettings settings() = 0;
    // The remoting actor's answer; false when it cannot be asked.
    virtual boost::asio::awaitable<bool> is_online() = 0;
    // The user whose desktop is in front, when there is one.
    virtual boost::asio::awaitable<std::optional<std::uint32_t>> console_uid() = 0;
    // The login name of a local user id in the user database (commons::account_by_uid); none for an id it
    // does not know.
    virtual boost::asio::awaitable<std::optional<std::string>> account_name(std::uint32_t uid) = 0;
    // The machine's domain name, as the app reads it (platform::domain_name); none when unset.
    virtual std::optional<std::string> domain_name() = 0;

    // The sign-in register (signins.h): who each local account signed in as.
    virtual boost::asio::awaitable<std::optional<SignInIdentity>> signed_in_as(std::uint32_t uid) = 0;
    virtual boost::asio::awaitable<void> record_sign_in(std::uint32_t uid, SignInIdentity identity) = 0;
    virtual boost::asio::awaitable<void> forget_sign_in(std::uint32_t uid) = 0;

    // The session cache; an unreachable cache does nothing and holds nothing.
    virtual boost::asio::awaitable<void> update_session(zepipc::model::SessionInfo session) = 0;
    virtual boost::asio::awaitable<void> delete_session(std::uint32_t session_id) = 0;
    virtual boost::asio::awaitable<std::optional<zepipc::model::SessionInfo>> find_session(std::uint32_t session_id) = 0;

    // The REST API.
    virtual boost::asio::awaitable<commons::Result<zepapi::UserInfo, zepapi::ConnectorError>> rest_login(
        zepapi::Connector connector, zepapi::Credentials credentials) = 0;
    virtual boost::asio::awaitable<commons::Result<zepapi::AccountInfo, zepapi::ConnectorError>> rest_account(
        zepapi::Connector connector, std::string domain) = 0;

    // The server channel's queries.
    virtual boost::asio::awaitable<commons::Result<std::optional<domain::Account>, ChannelError>> account_by_domain(
        std::string domain) = 0;
    virtual boost::asio::awaitable<commons::Result<ChannelAuthResult, ChannelError>> authenticate(
        domain::Account account, domain::LoginCredentials credentials) = 0;
    virtual boost::asio::awaitable<commons::Result<std::vector<domain::Service>, ChannelError>> client_services(
        commons::Uuid client_uuid) = 0;

    // Registers this client with the server with the user's access token; the error's text is logged.
    virtual boost::asio::awaitable<commons::Result<void, std::string>> register_client(
        std::optional<std::string> access_token) = 0;

    // The identity provider of a user domain, and its token refresh.
    virtual boost::asio::awaitable<oidc::LookupOutcome> find_provider_config(std::string gateway,
                                                                             std::string account_domain,
                                                                             std::string user_domain) = 0;
    virtual boost::asio::awaitable<commons::Result<oauth2::Token, oidc::OidcError>> refresh_token(
        oauth2::ProviderConfig provider, std::string refresh_token) = 0;
    // The printer synchronisation's answers (serviceutil/printersync): the session's queues, the driver's
    // printer description, every queue of the service removed.
    virtual boost::asio::awaitable<zepipc::model::IpcReply<std::vector<zepipc::model::PrinterInfo>>> sync_printers(
        zepipc::model::SyncPrintersRequest request) = 0;
    virtual zepipc::model::IpcReply<zepipc::model::Unit> sync_driver(const zepipc::model::SyncDriverRequest& request) = 0;
    virtual boost::asio::awaitable<zepipc::model::IpcReply<zepipc::model::Unit>> delete_printers() = 0;
};

// The turn of the queue changes and who waits for it (handler.cpp).
class QueueChanges;

class IpcRequestHandler {
public:
    // `turn_wait`: the longest a queue change waits for its turn, on the clock of the thread it runs on.
    explicit IpcRequestHandler(std::shared_ptr<HandlerServices> services,
                               runtime::Duration turn_wait = zepipc::kQueueTurnWait);

    // The encoded reply to one request of `peer`; never empty.
    boost::asio::awaitable<Bytes> handle(Peer peer, zepipc::model::IpcMessage message) const;

private:
    std::shared_ptr<HandlerServices> services_;
    std::shared_ptr<QueueChanges> queue_changes_;
};

// A branch's end: the encoded reply, or the error answered {"Failure": 400}.
using Outcome = commons::Result<Bytes, IpcError>;

// The encoded {"Success": value} (Encode when it cannot be written) and {"Failure": code}.
template <class T>
Outcome success(const T& value) {
    auto encoded = zepipc::model::encode_reply(zepipc::model::IpcReply<T>::success(value));
    if (!encoded) return commons::Err{std::move(encoded).error()};
    return std::move(encoded).value();
}
Outcome success();
Outcome failure(std::uint16_t code);
// A reply as it came, encoded.
template <class T>
Outcome encoded(const zepipc::model::IpcReply<T>& reply) {
    auto bytes = zepipc::model::encode_reply(reply);
    if (!bytes) return commons::Err{std::move(bytes).error()};
    return std::move(bytes).value();
}

// The branches (peer rules already applied).
boost::asio::awaitable<Outcome> sync_session(HandlerServices& services, zepipc::model::SessionInfo session);
// Forgets the session id's sign-in as well: a logout.
boost::asio::awaitable<Outcome> delete_session(HandlerServices& services, std::uint32_t session_id);
// Records the answer's identity for the peer's uid unless the peer is root.
boost::asio::awaitable<Outcome> authenticate(HandlerServices& services, Peer peer, zepipc::model::AuthRequest request);
boost::asio::awaitable<Outcome> refresh_token(HandlerServices& services, zepipc::model::RefreshTokenRequest request);
boost::asio::awaitable<Outcome> get_account(HandlerServices& services, zepipc::model::GetAccountRequest request);
boost::asio::awaitable<Outcome> get_service_config(HandlerServices& services);
boost::asio::awaitable<Outcome> get_services(HandlerServices& services);
boost::asio::awaitable<Outcome> get_logs(HandlerServices& services);

// The session of a session id, or none (also when the session cache cannot be asked).
boost::asio::awaitable<std::optional<zepipc::model::SessionInfo>> session_by_id(HandlerServices& services,
                                                                                std::uint32_t session_id);

// Whether the service is registered: "uuid" in the data location is a regular file.
bool is_registered(const std::filesystem::path& data_location);

// The part of a user name after its first "@"; empty without one.
std::string user_domain(std::string_view user_name);

// Why a gateway address may not receive the API key and the user's credentials: not a bare host naming
// the configured print server. Nothing when it may.
std::optional<std::string> gateway_refusal(const HandlerSettings& settings, std::string_view gateway);

}  // namespace morvik::serviceutil::ipc
