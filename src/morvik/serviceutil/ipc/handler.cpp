#include "morvik/serviceutil/ipc/handler.h"

// GCC 12 takes the aligned allocation of a large Asio coroutine frame and its matching member
// operator delete for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <sys/stat.h>

#include "commons/log.h"
#include "commons/server_address.h"

namespace morvik::serviceutil::ipc {
namespace {

namespace asio = boost::asio;
namespace model = zepipc::model;
using Kind = model::IpcMessage::Kind;

constexpr std::uint32_t kRoot = 0;
constexpr std::uint16_t kForbidden = 403;

// {"Failure": 400}: what every IpcError outcome, and a reply that cannot be encoded, is answered with.
const Bytes& bad_request_bytes() {
    static const Bytes bytes = [] {
        auto encoded = model::encode_reply(model::IpcReply<model::Unit>::failure(400));
        return encoded ? std::move(encoded).value() : Bytes{};
    }();
    return bytes;
}

// The peer rule of a request that names a session: its own user's, or root's.
bool owns_session(Peer peer, std::uint32_t session_id) {
    return peer.uid == kRoot || peer.uid == session_id;
}

asio::awaitable<bool> is_root_or_console_user(HandlerServices& services, Peer peer) {
    if (peer.uid == kRoot) co_return true;
    auto asking = services.console_uid();
    const auto console = co_await std::move(asking);
    co_return console && *console == peer.uid;
}

// A token refresh belongs to the user signed in on the peer's own session.
asio::awaitable<bool> may_refresh(HandlerServices& services, Peer peer, const model::RefreshTokenRequest& request) {
    if (peer.uid == kRoot) co_return true;
    auto finding = session_by_id(services, peer.uid);
    const auto session = co_await std::move(finding);
    co_return session && session->user_name == request.user_name;
}

// The branch of a request, with the peer's rule first. A peer the rule refuses gets 403.
asio::awaitable<Outcome> dispatch(HandlerServices& services, Peer peer, model::IpcMessage message) {
    switch (message.kind()) {
        case Kind::SyncSession: {
            model::SessionInfo session = *message.get_if<model::SessionInfo>();
            if (!owns_session(peer, session.session_id)) co_return failure(kForbidden);
            auto branch = sync_session(services, std::move(session));
            co_return co_await std::move(branch);
        }
        case Kind::DeleteSession: {
            const std::uint32_t id = message.get_if<model::SessionIdRequest>()->session_id;
            if (!owns_session(peer, id)) co_return failure(kForbidden);
            auto branch = delete_session(services, id);
            co_return co_await std::move(branch);
        }
        case Kind::RefreshToken: {
            model::RefreshTokenRequest request = *message.get_if<model::RefreshTokenRequest>();
            auto allowed = may_refresh(services, peer, request);
            if (!co_await std::move(allowed)) co_return failure(kForbidden);
            auto branch = refresh_token(services, std::move(request));
            co_return co_await std::move(branch);
        }
        case Kind::Authenticate: {
            model::AuthRequest request = *message.get_if<model::AuthRequest>();
            auto branch = authenticate(services, std::move(request));
            co_return co_await std::move(branch);
        }
        case Kind::GetAccount: {
            model::GetAccountRequest request = *message.get_if<model::GetAccountRequest>();
            auto branch = get_account(services, std::move(request));
            co_return co_await std::move(branch);
        }
        case Kind::GetServiceConfig: {
            auto branch = get_service_config(services);
            co_return co_await std::move(branch);
        }
        case Kind::GetServices: {
            auto branch = get_services(services);
            co_return co_await std::move(branch);
        }
        case Kind::GetLogs: {
            auto allowed = is_root_or_console_user(services, peer);
            if (!co_await std::move(allowed)) co_return failure(kForbidden);
            auto branch = get_logs(services);
            co_return co_await std::move(branch);
        }
        case Kind::SyncPrinters: {
            model::SyncPrintersRequest request = *message.get_if<model::SyncPrintersRequest>();
            if (!owns_session(peer, request.session_id)) co_return failure(kForbidden);
            auto syncing = services.sync_printers(std::move(request));
            co_return encoded(co_await std::move(syncing));
        }
        case Kind::SyncDriver: {
            auto allowed = is_root_or_console_user(services, peer);
            if (!co_await std::move(allowed)) co_return failure(kForbidden);
            co_return encoded(services.sync_driver(*message.get_if<model::SyncDriverRequest>()));
        }
        case Kind::DeletePrinters: {
            auto allowed = is_root_or_console_user(services, peer);
            if (!co_await std::move(allowed)) co_return failure(kForbidden);
            auto deleting = services.delete_printers();
            co_return encoded(co_await std::move(deleting));
        }
        default:
            // The app's own messages and the document requests are never served here.
            co_return commons::Err{IpcError::not_implemented()};
    }
}

}  // namespace

Outcome success() {
    return success(model::Unit{});
}

Outcome failure(std::uint16_t code) {
    auto encoded = model::encode_reply(model::IpcReply<model::Unit>::failure(code));
    if (!encoded) return commons::Err{std::move(encoded).error()};
    return std::move(encoded).value();
}

asio::awaitable<Bytes> IpcRequestHandler::handle(Peer peer, model::IpcMessage message) const {
    auto running = dispatch(*services_, peer, std::move(message));
    Outcome outcome = co_await std::move(running);
    if (outcome && !outcome->empty()) co_return std::move(outcome).value();
    if (outcome) {
        LOG_WARN("{}", IpcError(zepipc::EncodeError::unknown_length()).debug());
    } else {
        LOG_WARN("{}", outcome.error().debug());
    }
    co_return bad_request_bytes();
}

bool is_registered(const std::filesystem::path& data_location) {
    struct stat status {};
    const auto file = data_location / "uuid";
    return ::stat(file.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

std::string user_domain(std::string_view user_name) {
    const auto at = user_name.find('@');
    return at == std::string_view::npos ? std::string() : std::string(user_name.substr(at + 1));
}

std::optional<std::string> gateway_refusal(const HandlerSettings& settings, std::string_view gateway) {
    return commons::gateway_refusal(settings.primary_address, gateway);
}

}  // namespace morvik::serviceutil::ipc
