// The app's requests to the service: one connection, one request frame, one reply frame.
//
// Each operation connects to the service socket at `path`, makes sure that the path is a socket (not
// a link) owned by one of `service` (root, the service, unless a caller says otherwise) and that the
// process listening there runs as one of them before anything is written, sends its message, reads
// the reply frame and closes. A Failure reply becomes the IpcError its code stands for; end of stream
// before a reply is Io "No IPC data received". Nothing is retried or logged, and there is no
// time-out: a caller that cannot wait cancels through Asio's cancellation slots (say with a timer in
// `||`), leaving room for a GetLogs reply of 100,000,000 bytes.
//
// Operations may run at the same time; they share nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commons/result.h"
#include "zepipc/bytes.h"
#include "zepipc/error.h"
#include "zepipc/ipc/trusted_peers.h"
#include "zepipc/model/message.h"
#include "zepipc/model/records.h"
#include "zepipc/model/replies.h"

namespace zepipc::connector {

template <class T>
using Reply = boost::asio::awaitable<commons::Result<T, IpcError>>;

// A reply and the process that gave it: the id the kernel names for the listening end of the connection
// (SO_PEERCRED). The service as started again answers from another process.
template <class T>
struct Answered {
    T value;
    std::int32_t process = 0;
};

// Sends `message` and decodes the Success value as T: one of the result types of model::IpcReply
// (model::Unit for requests without a result).
template <class T>
Reply<T> request(std::string path, model::IpcMessage message, ipc::TrustedPeers service = ipc::TrustedPeers::root());

Reply<model::ServiceConfig> get_service_config(std::string path, ipc::TrustedPeers service = ipc::TrustedPeers::root());
// GetServiceConfig, and which service process answered it.
Reply<Answered<model::ServiceConfig>> get_service_config_answered(
    std::string path, ipc::TrustedPeers service = ipc::TrustedPeers::root());
Reply<model::AccountInfo> get_account(std::string path, model::GetAccountRequest request,
                                      ipc::TrustedPeers service = ipc::TrustedPeers::root());
Reply<model::UserInfo> authenticate(std::string path, model::AuthRequest request,
                                    ipc::TrustedPeers service = ipc::TrustedPeers::root());
Reply<model::Token> refresh_token(std::string path, model::RefreshTokenRequest request,
                                  ipc::TrustedPeers service = ipc::TrustedPeers::root());
Reply<void> sync_session(std::string path, model::SessionInfo session,
                         ipc::TrustedPeers service = ipc::TrustedPeers::root());
Reply<void> delete_session(std::string path, model::SessionIdRequest request,
                           ipc::TrustedPeers service = ipc::TrustedPeers::root());
Reply<void> sync_driver(std::string path, model::SyncDriverRequest request,
                        ipc::TrustedPeers service = ipc::TrustedPeers::root());
Reply<std::vector<model::PrinterInfo>> sync_printers(std::string path, model::SyncPrintersRequest request,
                                                     ipc::TrustedPeers service = ipc::TrustedPeers::root());
Reply<void> delete_printers(std::string path, ipc::TrustedPeers service = ipc::TrustedPeers::root());
// The service's log file content.
Reply<Bytes> get_logs(std::string path, ipc::TrustedPeers service = ipc::TrustedPeers::root());

}  // namespace zepipc::connector
