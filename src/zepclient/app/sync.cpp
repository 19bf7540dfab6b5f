/*
 * Sends the signed session record, the driver kind and the print settings to the service over its
 * socket. sync_driver_and_printers awaits sync_session first and stops when that fails, so the
 * later requests follow a session step that succeeded. The coroutines take their inputs and peer
 * by value and so keep their own copies while suspended. The key cache inside signing_key is the
 * state that outlives a call.
 */
#include "zepclient/app/sync.h"

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include <fmt/format.h>

#include "commons/log.h"
#include "zepclient/app/service.h"

namespace zepclient::sync {

namespace asio = boost::asio;
using zepipc::model::DriverType;

std::string SyncError::debug_text() const {
    switch (kind_) {
        case Kind::IpcError: return fmt::format("IpcError({})", ipc_ ? ipc_->debug() : std::string());
        case Kind::SessionSyncError: return "SessionSyncError";
        case Kind::DriverSyncError: return "DriverSyncError";
        case Kind::PrintersSyncError: return "PrintersSyncError";
    }
    // The switch returns for each enumerator; this covers a value cast from outside the
    // enumeration.
    return "?";
}

commons::Result<zepipc::model::SigningKey, std::string> signing_key(const std::string& path) {
    static std::mutex mutex;
    static std::map<std::string, zepipc::model::SigningKey> keys;
    // Held through the file read as well, so two first calls for one path cannot both load it.
    std::lock_guard lock(mutex);
    if (const auto found = keys.find(path); found != keys.end()) return found->second;
    std::ifstream file(path);
    if (!file) return commons::Err{fmt::format("cannot read the session signing key {}", path)};
    std::stringstream text;
    text << file.rdbuf();
    std::string hex = text.str();
    // from_hex gets the text as it stands, so an editor's line end has to go first: "ab12 \r\n"
    // becomes "ab12". Leading blanks and tabs stay.
    while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r' || hex.back() == ' '))
        hex.pop_back();
    auto key = zepipc::model::SigningKey::from_hex(hex);
    if (!key) return commons::Err{fmt::format("the session signing key {}: {}", path, key.error().message)};
    // Stores a copy, so it must come before the move below. From here on a changed file goes
    // unnoticed until the process ends.
    keys.emplace(path, *key);
    return std::move(key).value();
}

std::optional<zepipc::model::SessionInfo> session_info(const app::SyncSnapshot& inputs,
                                                       const platform::PlatformUser& user) {
    if (!inputs.session || !user.console_uid) return std::nullopt;
    zepipc::model::SessionInfo info;
    info.session_user = user.name;
    info.user_name = inputs.session->user_name;
    info.provider_id = inputs.session->provider_id;
    info.session_id = *user.console_uid;
    info.storage_type = inputs.config.storage_type;
    info.gateway = inputs.config.server_address;
    info.account_domain = inputs.config.account_domain;
    return info;
}

asio::awaitable<SyncResult> sync_session(app::SyncSnapshot inputs, SyncPeer peer) {
    if (!inputs.session) co_return SyncResult{};
    LOG_DEBUG("Synchronizing session");
    auto info = session_info(inputs, peer.current_user());
    if (!info) co_return SyncResult{};
    auto key = signing_key(peer.signing_key_file);
    if (!key) {
        LOG_WARN("No session signature: {}", key.error());
        co_return commons::Err{SyncError::session()};
    }
    // The result is used for its error alone: the record is signed in place and the same object is
    // then sent.
    if (auto signed_ = zepipc::model::sign_session(*info, *key); !signed_) {
        LOG_WARN("No session signature: {}", signed_.error().message);
        co_return commons::Err{SyncError::session()};
    }
    auto sending = app::service::sync_session(peer.service_socket, std::move(*info));
    auto sent = co_await std::move(sending);
    // The service's error travels along, which lets session_refused() and session_unanswered()
    // tell the cases apart; the key failures above carry none.
    if (!sent) co_return commons::Err{SyncError::session(sent.error())};
    co_return SyncResult{};
}

zepipc::model::SyncPrintersRequest printers_request(const model::ClientConfig& config, std::uint32_t session_id,
                                                    bool offline) {
    zepipc::model::SyncPrintersRequest request;
    request.session_id = session_id;
    // The two tests run opposite ways: a stored 0 gives color true but duplex false. An unset
    // option leaves the request's field untouched.
    if (config.color) request.color = *config.color == 0;
    if (config.duplex) request.duplex = *config.duplex != 0;
    request.paper_size = config.paper_size;
    request.offline = offline;
    return request;
}

asio::awaitable<SyncResult> sync_driver_and_printers(app::SyncSnapshot inputs, bool offline, SyncPeer peer) {
    // Passes copies, as inputs and peer are needed again after the session step.
    auto session = sync_session(inputs, peer);
    if (auto synced = co_await std::move(session); !synced) co_return synced;
    LOG_DEBUG("Synchronizing driver");
    const auto driver = inputs.config.ps_to_pdf ? DriverType::Postscript : DriverType::Pdf;
    auto sending_driver = app::service::sync_driver(peer.service_socket, zepipc::model::SyncDriverRequest{driver});
    if (auto sent = co_await std::move(sending_driver); !sent) co_return commons::Err{SyncError::ipc(sent.error())};
    LOG_DEBUG("Synchronizing printers");
    const auto user = peer.current_user();
    // The driver request needs no user, so it has gone out by now; without a console user the
    // printers are skipped and the result is success.
    if (!user.console_uid) co_return SyncResult{};
    auto sending_printers =
        app::service::sync_printers(peer.service_socket, printers_request(inputs.config, *user.console_uid, offline));
    if (auto sent = co_await std::move(sending_printers); !sent) co_return commons::Err{SyncError::ipc(sent.error())};
    co_return SyncResult{};
}

}  // namespace zepclient::sync
