#include "morvik/serviceutil/ipc/handler.h"

// GCC 12 takes the aligned allocation of a large Asio coroutine frame and its matching member
// operator delete for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <sys/stat.h>

#include <chrono>
#include <mutex>
#include <set>
#include <utility>

#include "commons/log.h"
#include "commons/server_address.h"
#include "morvik/actor/sessioncache.h"
#include "runtime/turns.h"

namespace morvik::serviceutil::ipc {

// Side by side, two synchronisations' lpadmin runs interleave and leave the queues of neither, and the app
// that gave up on a slow one while it went on would start another beside it: the requests that change the
// queues or the driver take turns, in the order they came. A turn that does not come within the wait is
// refused before anything changes, so that the app's own wait, which counts on it, never ends while its
// request is still at work (zepipc/limits.h).
class QueueChanges : public std::enable_shared_from_this<QueueChanges> {
public:
    explicit QueueChanges(runtime::Duration wait) : wait_(wait) {}

    // A peer's place in line while it lives: an account other than root has one at a time.
    class Place {
    public:
        Place(std::shared_ptr<QueueChanges> line, std::uint32_t uid) : line_(std::move(line)), uid_(uid) {}
        Place(Place&& other) noexcept : line_(std::move(other.line_)), uid_(other.uid_) {}
        Place& operator=(Place&&) = delete;
        ~Place() {
            if (line_) line_->leave(uid_);
        }

    private:
        std::shared_ptr<QueueChanges> line_;
        std::uint32_t uid_;
    };

    // The turn, and the place it was waited for in; the turn ends first.
    struct Held {
        Place place;
        runtime::Turn turn;
    };

    // The peer's turn; none when the peer has a queue change in line already or the wait ran out first.
    boost::asio::awaitable<std::optional<Held>> take(Peer peer) {
        auto place = enter(peer.uid);
        if (!place) {
            LOG_WARN("Queue change refused from uid {}: one of its own waits or runs", peer.uid);
            co_return std::nullopt;
        }
        auto taking = turns_.take(wait_);
        auto turn = co_await std::move(taking);
        if (!turn) {
            LOG_WARN("Queue change refused from uid {}: no turn within {} s", peer.uid,
                     std::chrono::duration_cast<std::chrono::seconds>(wait_).count());
            co_return std::nullopt;
        }
        co_return Held{std::move(*place), std::move(*turn)};
    }

private:
    static constexpr std::uint32_t kRoot = 0;

    std::optional<Place> enter(std::uint32_t uid) {
        if (uid == kRoot) return Place(nullptr, uid);
        std::lock_guard lock(mutex_);
        if (!in_line_.insert(uid).second) return std::nullopt;
        return Place(shared_from_this(), uid);
    }

    void leave(std::uint32_t uid) {
        std::lock_guard lock(mutex_);
        in_line_.erase(uid);
    }

    runtime::Duration wait_;
    runtime::Turns turns_;
    std::mutex mutex_;
    std::set<std::uint32_t> in_line_;
};

namespace {

namespace asio = boost::asio;
namespace model = zepipc::model;
using Kind = model::IpcMessage::Kind;

constexpr std::uint32_t kRoot = 0;
constexpr std::uint16_t kForbidden = 403;
constexpr std::uint16_t kNoTurn = 503;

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

// Whether a user name without an identity provider names only the account itself, as the app's login kinds
// that sign in nobody derive it: the login name, or it with "@" and the machine's domain name.
bool names_only_the_account(std::string_view user_name, std::string_view login,
                            const std::optional<std::string>& domain) {
    return user_name == login || (domain && user_name == std::string(login) + "@" + *domain);
}

// A session belongs to the local account whose app sent it, and names the cloud user that account signed in
// as: otherwise one local user could have another's print jobs filed under a cloud user of their choice, or
// push another's session out of the cache. Root may register any session.
asio::awaitable<bool> may_register_session(HandlerServices& services, Peer peer, const model::SessionInfo& session) {
    if (peer.uid == kRoot) co_return true;
    if (session.session_id != peer.uid) co_return false;
    auto naming = services.account_name(peer.uid);
    const auto login = co_await std::move(naming);
    if (!login || !actor::sessioncache::same_user_name(session.session_user, *login)) co_return false;
    if (!session.provider_id) co_return names_only_the_account(session.user_name, *login, services.domain_name());
    auto finding = services.signed_in_as(peer.uid);
    const auto identity = co_await std::move(finding);
    co_return identity && identity->provider_id == *session.provider_id && identity->user_name == session.user_name;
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

// The branch of a request, with the peer's rule first. A peer the rule refuses gets 403; a queue change
// then waits for its turn, and one that gets none 503.
asio::awaitable<Outcome> dispatch(HandlerServices& services, std::shared_ptr<QueueChanges> queue_changes, Peer peer,
                                  model::IpcMessage message) {
    switch (message.kind()) {
        case Kind::SyncSession: {
            model::SessionInfo session = *message.get_if<model::SessionInfo>();
            auto allowed = may_register_session(services, peer, session);
            if (!co_await std::move(allowed)) {
                // The peer's uid only: what the session says is the peer's word, and any local user may send one.
                LOG_WARN("Session refused from uid {}: not that account's own session and sign-in", peer.uid);
                co_return failure(kForbidden);
            }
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
            auto branch = authenticate(services, peer, std::move(request));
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
            auto taking = queue_changes->take(peer);
            const auto turn = co_await std::move(taking);
            if (!turn) co_return failure(kNoTurn);
            auto syncing = services.sync_printers(std::move(request));
            co_return encoded(co_await std::move(syncing));
        }
        case Kind::SyncDriver: {
            auto allowed = is_root_or_console_user(services, peer);
            if (!co_await std::move(allowed)) co_return failure(kForbidden);
            auto taking = queue_changes->take(peer);
            const auto turn = co_await std::move(taking);
            if (!turn) co_return failure(kNoTurn);
            co_return encoded(services.sync_driver(*message.get_if<model::SyncDriverRequest>()));
        }
        case Kind::DeletePrinters: {
            auto allowed = is_root_or_console_user(services, peer);
            if (!co_await std::move(allowed)) co_return failure(kForbidden);
            auto taking = queue_changes->take(peer);
            const auto turn = co_await std::move(taking);
            if (!turn) co_return failure(kNoTurn);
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

IpcRequestHandler::IpcRequestHandler(std::shared_ptr<HandlerServices> services, runtime::Duration turn_wait)
    : services_(std::move(services)), queue_changes_(std::make_shared<QueueChanges>(turn_wait)) {}

asio::awaitable<Bytes> IpcRequestHandler::handle(Peer peer, model::IpcMessage message) const {
    auto running = dispatch(*services_, queue_changes_, peer, std::move(message));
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
