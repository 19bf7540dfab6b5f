// The synchronisations with the service: who is signed in (SyncSession, signed), the driver kind
// (SyncDriver) and the print queues of the console user (SyncPrinters).
//
// They run on copies of the local configuration and the session (app::sync_snapshot), so the app task's
// state is not held while a request waits. Log target zepclient::sync.
//
// The session record is signed with the installation's signing seed, a setting with no built-in value:
// the file `SyncPeer::signing_key_file` holds it as 64 hexadecimal digits (the service holds the public
// half). It is read on first use and kept for the process; without a readable key no session is sent and
// the synchronisation fails (the service would refuse an unsigned session).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "commons/result.h"
#include "zepclient/app/events.h"
#include "zepclient/platform/user.h"
#include "zepipc/error.h"
#include "zepipc/model/session_signature.h"

namespace zepclient::sync {

inline constexpr std::string_view kLogTarget = "zepclient::sync";

class SyncError {
public:
    enum class Kind : std::uint8_t { IpcError, SessionSyncError, DriverSyncError, PrintersSyncError };

    static SyncError ipc(zepipc::IpcError error) { return SyncError(Kind::IpcError, std::move(error)); }
    static SyncError session() { return SyncError(Kind::SessionSyncError, std::nullopt); }
    // The service's answer to SyncSession was this error.
    static SyncError session(zepipc::IpcError error) { return SyncError(Kind::SessionSyncError, std::move(error)); }

    Kind kind() const noexcept { return kind_; }
    const std::optional<zepipc::IpcError>& ipc_error() const noexcept { return ipc_; }
    // The service refused the session ({"Failure": 403}, NotAllowed): it is not this account's session.
    bool session_refused() const noexcept {
        return kind_ == Kind::SessionSyncError && ipc_ && ipc_->kind() == zepipc::IpcErrorKind::NotAllowed;
    }
    // The session step reached no service, or no answer came (an I/O error: no socket, the service gone or
    // too slow): the session is worth sending again, unlike after an answer.
    bool session_unanswered() const noexcept {
        return kind_ == Kind::SessionSyncError && ipc_ && ipc_->kind() == zepipc::IpcErrorKind::Io;
    }
    // "SessionSyncError", "IpcError(<the IPC error's debug form>)".
    std::string debug_text() const;

private:
    SyncError(Kind kind, std::optional<zepipc::IpcError> ipc) : kind_(kind), ipc_(std::move(ipc)) {}
    Kind kind_;
    std::optional<zepipc::IpcError> ipc_;
};

using SyncResult = commons::Result<void, SyncError>;

// Where the synchronisations go and what they read.
struct SyncPeer {
    std::string service_socket;
    std::function<platform::PlatformUser()> current_user;
    std::string signing_key_file;
};

// The signing key of the file, read once per file and process (a failure is not kept, so a key provided
// later is found).
commons::Result<zepipc::model::SigningKey, std::string> signing_key(const std::string& path);

// The SessionInfo of the inputs for the current user, signed; nothing without a session or a console user.
std::optional<zepipc::model::SessionInfo> session_info(const app::SyncSnapshot& inputs,
                                                       const platform::PlatformUser& user);

// SyncSession: success at once without a session or without a console user; SessionSyncError for any
// failure (the key, the request; with the service's answer, so a refusal shows as session_refused()).
boost::asio::awaitable<SyncResult> sync_session(app::SyncSnapshot inputs, SyncPeer peer);

// The session, then SyncDriver (Postscript when ps_to_pdf, else Pdf), then SyncPrinters for the console
// user with colour, duplex, paper size and the offline mark; each waits for the one before. A failed
// session step ends it (SessionSyncError, as sync_session's); a failed driver or printer request is IpcError.
boost::asio::awaitable<SyncResult> sync_driver_and_printers(app::SyncSnapshot inputs, bool offline, SyncPeer peer);

// The printer request of the inputs for the console user.
zepipc::model::SyncPrintersRequest printers_request(const model::ClientConfig& config, std::uint32_t session_id,
                                                    bool offline);

}  // namespace zepclient::sync
