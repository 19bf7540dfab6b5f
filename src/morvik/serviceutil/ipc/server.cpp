/*
 * Answers the service's local IPC requests: start_server binds the socket and hands each message
 * to one shared IpcRequestHandler, which puts its questions to a HandlerServices object.
 * ServiceServices implements that interface over the live configuration, the sign-in register, the
 * session cache, REST calls, the server channel and printer sync. Its methods mostly await another
 * module's coroutine and turn the outcome into the type the interface asks for. service_services
 * builds it, and its result is what start_server takes. ChannelAccountQueries is a second,
 * stateless adapter, which find_provider_config gives to the provider lookup.
 */
#include "morvik/serviceutil/ipc/server.h"

// GCC 12 takes the aligned allocation of a large Asio coroutine frame and its matching member
// operator delete for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "clientapp/core/config.h"
#include "clientapp/core/init.h"
#include "clientapp/core/registration.h"
#include "commons/accounts.h"
#include "commons/log.h"
#include "morvik/actor/sessioncache.h"
#include "morvik/midlevel/accountutil.h"
#include "morvik/midlevel/authutil.h"
#include "morvik/midlevel/serverutil.h"
#include "morvik/oidc/settings.h"
#include "morvik/serviceutil/printersync/requests.h"
#include "morvik/websupport/responses.h"
#include "oauth2/connector.h"
#include "platform/host_name.h"
#include "platform/service_socket.h"
#include "runtime/system.h"
#include "runtime/task.h"

namespace morvik::serviceutil::ipc {
namespace {

namespace asio = boost::asio;
namespace model = zepipc::model;
namespace sessioncache = actor::sessioncache;
namespace config = zepmorvik::config;

constexpr std::string_view kDispatcherLogTarget = "morvik::actor::dispatcher";

// The sign-in pages' account questions over the server channel; any failure of the channel way is its
// channel error.
class ChannelAccountQueries final : public oidc::AccountQueries {
public:
    asio::awaitable<commons::Result<std::optional<domain::Account>, oidc::AccountLookupError>> account_for_domain(
        std::string domain) override {
        auto finding = midlevel::accountutil::find_account_by_domain(std::move(domain));
        auto account = co_await std::move(finding);
        // Only a failed query becomes an error. An empty optional from a query that worked passes
        // through as a success, so callers have to check both layers.
        if (!account) co_return commons::Err{oidc::AccountLookupError::channel_error()};
        co_return std::move(*account);
    }
    asio::awaitable<commons::Result<std::vector<domain::AuthProvider>, oidc::AccountLookupError>> auth_providers(
        std::int32_t account_id) override {
        auto context = midlevel::new_event_context();
        auto listing = midlevel::authutil::get_auth_providers(std::move(context), domain::AccountId(account_id));
        auto providers = co_await std::move(listing);
        // The cause is dropped here, as the lookup error carries just its kind; an empty list of
        // providers is still a success.
        if (!providers) co_return commons::Err{oidc::AccountLookupError::channel_error()};
        co_return std::move(*providers);
    }
};

// Holds only the hooks and the register. The configuration is read anew in each method that needs
// it, so a change applies from the next call. Either hook may be empty and is tested before use.
class ServiceServices final : public HandlerServices {
public:
    ServiceServices(ServiceHooks hooks, SignInRegister sign_ins)
        : hooks_(std::move(hooks)), sign_ins_(std::move(sign_ins)) {}

    HandlerSettings settings() override {
        // One snapshot serves the whole function, so the fields below belong to the same
        // configuration even if it is replaced meanwhile.
        const auto c = config::current();
        std::optional<model::VerifyingKey> key;
        // A key that is not set and one that from_hex refuses both leave session_key empty;
        // service_services logs a warning that tells the two apart.
        if (c->session_verifying_key) key = model::VerifyingKey::from_hex(*c->session_verifying_key);
        // For web_port the hook wins, then the configured port, then 7311: with no hook and no
        // port configured the handler sees 7311, with a hook returning 8000 it sees 8000 whatever
        // the configuration says.
        return HandlerSettings{
            .api_mode = c->operation_mode == config::OperationMode::Api,
            .injector = c->injector,
            .primary_address = c->primary_address,
            .account_domain = c->account_domain,
            .api_key = c->api_key,
            .accept_invalid_certs = c->accept_invalid_certs,
            .data_location = c->data_location,
            .client_uuid = zepmorvik::remoting::client_uuid(*c),
            .install_id = c->install_id,
            .web_port = hooks_.web_port ? hooks_.web_port() : c->web_port.value_or(7311),
            .session_key = std::move(key),
        };
    }

    asio::awaitable<bool> is_online() override { return websupport::is_online(); }

    asio::awaitable<std::optional<std::uint32_t>> console_uid() override {
        if (!hooks_.console_uid) co_return std::nullopt;
        // The hook is run as a blocking task and awaited, so a slow answer does not hold up the
        // coroutines sharing this thread.
        auto asking = runtime::spawn_blocking(hooks_.console_uid);
        auto uid = co_await std::move(asking).join();
        // The join has a result of its own around the hook's answer. If it is empty there is no
        // uid to pass on, and the handler sees the same as with no hook.
        if (!uid) co_return std::nullopt;
        co_return *uid;
    }

    asio::awaitable<std::optional<std::string>> account_name(std::uint32_t uid) override {
        // The user database may be a network's (NSS): not on the dispatcher's thread.
        auto asking = runtime::spawn_blocking([uid] { return commons::login_name(uid); });
        auto name = co_await std::move(asking).join();
        // A lookup task that gave no result is reported as an absent name, so the handler gets an
        // answer rather than an error.
        if (!name) co_return std::nullopt;
        co_return std::move(*name);
    }

    std::optional<std::string> domain_name() override { return ::platform::domain_name(); }

    asio::awaitable<std::optional<SignInIdentity>> signed_in_as(std::uint32_t uid) override {
        auto finding = sign_ins_.find(uid);
        co_return co_await std::move(finding);
    }

    asio::awaitable<void> record_sign_in(std::uint32_t uid, SignInIdentity identity) override {
        auto recording = sign_ins_.record(uid, std::move(identity));
        co_await std::move(recording);
    }

    asio::awaitable<void> forget_sign_in(std::uint32_t uid) override {
        auto forgetting = sign_ins_.forget(uid);
        co_await std::move(forgetting);
    }

    asio::awaitable<void> update_session(model::SessionInfo session) override {
        auto cache = runtime::from_registry<sessioncache::SessionCache>();
        // Without a registered cache the session is dropped, and since the method returns nothing
        // the caller is not told.
        if (!cache) co_return;
        sessioncache::UpdateSession message{std::move(session)};
        auto storing = cache->send(std::move(message));
        (void)co_await std::move(storing);  // a cache that cannot take it holds nothing
    }

    asio::awaitable<void> delete_session(std::uint32_t session_id) override {
        auto cache = runtime::from_registry<sessioncache::SessionCache>();
        if (!cache) co_return;
        // Awaited although the result is discarded, so the caller continues only once the send has
        // finished. Like update_session, it reports no failure.
        auto deleting = cache->send(sessioncache::DeleteSession{session_id});
        (void)co_await std::move(deleting);
    }

    asio::awaitable<std::optional<model::SessionInfo>> find_session(std::uint32_t session_id) override {
        auto finding = sessioncache::find_session(sessioncache::SessionId{session_id});
        co_return co_await std::move(finding);
    }

    asio::awaitable<commons::Result<zepapi::UserInfo, zepapi::ConnectorError>> rest_login(
        zepapi::Connector connector, zepapi::Credentials credentials) override {
        auto calling = zepapi::login(std::move(connector), std::move(credentials), std::nullopt);
        co_return co_await std::move(calling);
    }

    asio::awaitable<commons::Result<zepapi::AccountInfo, zepapi::ConnectorError>> rest_account(
        zepapi::Connector connector, std::string domain) override {
        auto calling = zepapi::get_account_info(std::move(connector), std::move(domain));
        co_return co_await std::move(calling);
    }

    // The server channel's queries (through the remoting proxy); their errors as display texts.
    asio::awaitable<commons::Result<std::optional<domain::Account>, ChannelError>> account_by_domain(
        std::string domain) override {
        auto finding = midlevel::accountutil::find_account_by_domain(std::move(domain));
        auto account = co_await std::move(finding);
        // Keeps the error's text, unlike ChannelAccountQueries, which reduces the same query's
        // failure to a bare channel error.
        if (!account) co_return commons::Err{ChannelError{account.error().text()}};
        co_return std::move(*account);
    }
    asio::awaitable<commons::Result<ChannelAuthResult, ChannelError>> authenticate(
        domain::Account account, domain::LoginCredentials credentials) override {
        auto context = midlevel::new_event_context();
        auto signing_in =
            midlevel::authutil::authenticate(std::move(context), std::move(account), std::move(credentials), std::nullopt);
        auto user = co_await std::move(signing_in);
        if (!user) co_return commons::Err{ChannelError{user.error().text()}};
        // There are three endings: a channel failure is the Err above, refused credentials are a
        // success holding Rejected and an empty user, and a match is Accepted with the user. A
        // caller that tests only the Result would therefore take a refusal for a sign-in; the
        // outcome must be checked too.
        if (!*user) co_return ChannelAuthResult{ChannelAuthOutcome::Rejected, {}};
        co_return ChannelAuthResult{ChannelAuthOutcome::Accepted, std::move(**user)};
    }
    asio::awaitable<commons::Result<std::vector<domain::Service>, ChannelError>> client_services(
        commons::Uuid client_uuid) override {
        auto listing = midlevel::serverutil::get_services(client_uuid);
        auto services = co_await std::move(listing);
        if (!services) co_return commons::Err{ChannelError{services.error().text()}};
        co_return std::move(*services);
    }

    asio::awaitable<commons::Result<void, std::string>> register_client(
        std::optional<std::string> access_token) override {
        // The host name is read at each call, so a renamed machine registers under its current
        // name. The token may be absent and is passed on as such.
        auto registering = zepmorvik::init::register_client(::platform::host_name(), std::move(access_token));
        auto registered = co_await std::move(registering);
        if (!registered) co_return commons::Err{std::move(registered).error().text};
        co_return commons::Result<void, std::string>{};
    }

    asio::awaitable<oidc::LookupOutcome> find_provider_config(std::string gateway, std::string /*account_domain*/,
                                                              std::string user_domain) override {
        // Both these settings and the provider settings below are loaded per lookup, so edits in
        // the data location apply without a restart. The account domain argument is not used.
        const HandlerSettings s = settings();
        const oidc::ProviderLookup lookup(oidc::ServiceSettings{s.api_mode, s.primary_address, s.api_key,
                                                                s.accept_invalid_certs},
                                          oidc::load_provider_settings(s.data_location),
                                          channel_account_queries());
        // The lookup takes the user's domain first and the gateway second, the reverse of this
        // method's order. Both are strings, so swapping them would still compile.
        auto finding = lookup.find_provider_config(std::move(user_domain), std::move(gateway), false);
        // Awaited here rather than handed on, because `lookup` is a local of this coroutine and
        // has to live until the search ends.
        co_return co_await std::move(finding);
    }

    asio::awaitable<commons::Result<oauth2::Token, oidc::OidcError>> refresh_token(
        oauth2::ProviderConfig provider, std::string refresh_token) override {
        const auto providers = oidc::load_provider_settings(settings().data_location);
        // Refreshing takes two steps: find the client for the provider's token endpoint, using the
        // configured issuers, then trade the refresh token through it. An error of the first step
        // is already an OidcError and passes unchanged; one of the second is an oauth2 error and
        // gets wrapped.
        auto discovering = oidc::token_client_for(std::move(provider), std::nullopt, providers.issuers);
        auto client = co_await std::move(discovering);
        if (!client) co_return commons::Err{std::move(client).error()};
        auto refreshing = oauth2::refresh_token(std::move(*client), std::move(refresh_token));
        auto token = co_await std::move(refreshing);
        if (!token) co_return commons::Err{oidc::OidcError::oauth2(std::move(token).error())};
        co_return std::move(*token);
    }

    asio::awaitable<model::IpcReply<std::vector<model::PrinterInfo>>> sync_printers(
        model::SyncPrintersRequest request) override {
        // Taken once and given to both the sync and its services, so the two work with the same
        // web port and queue settings.
        const auto settings = printer_settings();
        auto syncing = printersync::sync_printers(std::move(request), settings, printersync::default_services(settings));
        co_return co_await std::move(syncing);
    }

    model::IpcReply<model::Unit> sync_driver(const model::SyncDriverRequest& request) override {
        // Not a coroutine: it runs to its end on the calling thread before the handler can go on.
        return printersync::sync_driver(request, printer_settings());
    }

    asio::awaitable<model::IpcReply<model::Unit>> delete_printers() override {
        auto deleting = printersync::delete_printers(printersync::default_services(printer_settings()));
        co_return co_await std::move(deleting);
    }

private:
    // The configuration's, with the port the web server really listens on: our queues' device URIs name it.
    printersync::Settings printer_settings() const {
        auto settings = printersync::settings_from(*config::current());
        // Changes only this copy. Without the hook the port stays as settings_from set it; the
        // 7311 fallback of settings() is not applied here.
        if (hooks_.web_port) settings.queues.web_port = hooks_.web_port();
        return settings;
    }

    ServiceHooks hooks_;
    SignInRegister sign_ins_;
};

}  // namespace

std::string socket_path(const std::optional<std::string>& ipc_path) {
    // Tests whether a path was given, not what it holds: an empty string is returned as it is and
    // does not select the platform's path.
    if (ipc_path) return *ipc_path;
    return ::platform::service_socket_path();
}

// Binds before anything is started, so a failure to bind returns its error with no coroutine left
// behind. On success the serving runs on `executor`, which the caller must keep running, and the
// returned handle is the caller's end of the shutdown signal.
commons::Result<zepipc::ipc::IpcServerHandle, zepipc::IoError> start_server(const runtime::Executor& executor,
                                                                           const std::string& path,
                                                                           std::shared_ptr<HandlerServices> services,
                                                                           zepipc::ipc::ServerLimits limits) {
    constexpr std::string_view kLogTarget = kDispatcherLogTarget;
    LOG_TRACE("Using server IPC on {}", path);
    VORTA_TRY_ASSIGN(auto listener, zepipc::ipc::ServerListener::bind(executor, path));
    auto [handle, shutdown] = zepipc::ipc::shutdown_signal(executor, path);
    // One handler for all requests, const and shared, so it must not keep state per request in its
    // members.
    auto handler = std::make_shared<const IpcRequestHandler>(std::move(services));
    // The lambda is itself a coroutine, and its capture lives in the closure, not in the
    // coroutine's frame. The closure must therefore outlive each call made through it, which is
    // why it is moved into serve and not left as a local here.
    zepipc::ipc::RequestHandler serve_one = [handler](Peer peer, model::IpcMessage message)
        -> asio::awaitable<std::optional<Bytes>> {
        auto handling = handler->handle(peer, std::move(message));
        co_return co_await std::move(handling);
    };
    // The listener, the closure and the shutdown receiver move into the serving coroutine, which
    // then depends on nothing local to this function. Being detached, it reports no result; the
    // handle is what remains to the caller.
    asio::co_spawn(executor,
                   zepipc::ipc::serve(std::move(listener), std::move(serve_one), std::move(shutdown), std::move(limits)),
                   asio::detached);
    LOG_DEBUG("Started IPC service");
    // A name from a structured binding is not moved implicitly on return, so the explicit move is
    // needed to avoid a copy.
    return std::move(handle);
}

// A missing or unusable key is only logged: the services are built either way. With the injector
// on, neither warning applies.
std::shared_ptr<HandlerServices> service_services(ServiceHooks hooks) {
    const auto c = config::current();
    // The order of the tests matters: the second branch dereferences the key, which is certain to
    // be set only because this one has dealt with its absence.
    if (!c->injector && !c->session_verifying_key) {
        LOG_WARN("No session-verifying-key is configured: the apps' sessions are refused");
    } else if (!c->injector && !model::VerifyingKey::from_hex(*c->session_verifying_key)) {
        LOG_WARN("The session-verifying-key is not an Ed25519 public key: the apps' sessions are refused");
    }
    // The register's path is fixed now, whereas settings() reads the data location afresh. If the
    // configured location changes later, sign-ins stay in the old file until the services are
    // built again.
    return std::make_shared<ServiceServices>(std::move(hooks),
                                             SignInRegister(std::filesystem::path(c->data_location) / kSignInFile));
}

// A new object for each call costs little, since the class holds no state.
std::shared_ptr<oidc::AccountQueries> channel_account_queries() { return std::make_shared<ChannelAccountQueries>(); }

}  // namespace morvik::serviceutil::ipc
