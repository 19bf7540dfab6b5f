/*
 * Carries out the app's requests to the service, each over a connection of its own. An operation
 * wraps its arguments in an IpcMessage and hands it to reply_payload, which sends it, notes the
 * peer's process and reads one frame. decode_success then turns the payload into the wanted type
 * or an error. Operations without a result go through request_unit, which drops the empty value.
 * Failures at any step come back as an IpcError in the Result, and no state is kept between calls.
 */
#include "zepipc/connector.h"

// GCC 12 takes the aligned allocation of a large Asio coroutine frame and its matching member
// operator delete for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <utility>

#include "zepipc/ipc/client.h"
#include "zepipc/transport/unix.h"

namespace zepipc::connector {
namespace {

namespace asio = boost::asio;
using commons::Err;
using model::IpcMessage;

// The payload of the one frame that answers `message`, and the process that sent it.
asio::awaitable<commons::Result<Answered<Bytes>, IpcError>> reply_payload(std::string path, IpcMessage message,
                                                                          ipc::TrustedPeers service) {
    // Each awaited call has a statement of its own: GCC 12 mishandles temporaries that live across a
    // co_await, such as the arguments of the call in `co_await f(x)`.
    auto sending = ipc::send(std::move(path), std::move(message), std::move(service));
    // An Asio awaitable can only be moved and does nothing until awaited, so the named local has
    // to be moved into co_await.
    auto socket = co_await std::move(sending);
    if (!socket) co_return Err{std::move(socket).error()};
    // The process is read before receiving because the next step moves the socket away.
    auto process = transport::unix::peer_pid(*socket);
    if (!process) co_return Err{IpcError(std::move(process).error())};
    auto receiving = ipc::receive(std::move(socket).value());
    auto frame = co_await std::move(receiving);
    if (!frame) co_return Err{IpcError(std::move(frame).error())};
    // A frame has three outcomes: a read error, handled above, an empty optional when the stream
    // ended first, and the bytes themselves. The empty case becomes an error here, so callers hold
    // a payload whenever they hold a success.
    if (!frame->has_value()) co_return Err{IpcError(IoError(IoErrorKind::BrokenPipe, "No IPC data received"))};
    co_return Answered<Bytes>{std::move(**frame), *process};
}

// The Success value of a reply payload as T.
template <class T>
commons::Result<T, IpcError> decode_success(const Bytes& payload) {
    // Two different failures meet here: a payload that doesn't decode as a reply at all, and a
    // well-formed Failure reply, which into_result() turns into an error.
    auto reply = model::decode_reply<T>(payload);
    if (!reply) return Err{std::move(reply).error()};
    return std::move(reply).value().into_result();
}

// A request whose Success carries nothing.
asio::awaitable<commons::Result<void, IpcError>> request_unit(std::string path, IpcMessage message,
                                                              ipc::TrustedPeers service) {
    // Starts out as success and is overwritten only when the request failed; the decoded Unit
    // itself is discarded.
    commons::Result<void, IpcError> result;
    auto requesting = request<model::Unit>(std::move(path), std::move(message), std::move(service));
    auto reply = co_await std::move(requesting);
    if (!reply) result = Err{std::move(reply).error()};
    co_return result;
}

}  // namespace

// The body runs only when the awaitable is awaited, possibly after the caller's own variables are
// gone, so the parameters are taken by value and live in the coroutine frame.
template <class T>
Reply<T> request(std::string path, IpcMessage message, ipc::TrustedPeers service) {
    auto requesting = reply_payload(std::move(path), std::move(message), std::move(service));
    auto payload = co_await std::move(requesting);
    if (!payload) co_return Err{std::move(payload).error()};
    // Only the value goes on; the process id is dropped, and callers that need it use the answered
    // form below.
    co_return decode_success<T>(payload->value);
}

// Not a coroutine itself: it builds the message and returns the awaitable of request, which by
// then owns all the arguments. The other plain operations work the same way.
Reply<model::ServiceConfig> get_service_config(std::string path, ipc::TrustedPeers service) {
    return request<model::ServiceConfig>(std::move(path), IpcMessage(IpcMessage::Kind::GetServiceConfig),
                                         std::move(service));
}

// Calls reply_payload directly, since request would lose the process id. The id belongs to the
// very connection that carried this reply, so value and process always match.
Reply<Answered<model::ServiceConfig>> get_service_config_answered(std::string path, ipc::TrustedPeers service) {
    auto requesting =
        reply_payload(std::move(path), IpcMessage(IpcMessage::Kind::GetServiceConfig), std::move(service));
    auto payload = co_await std::move(requesting);
    if (!payload) co_return Err{std::move(payload).error()};
    auto config = decode_success<model::ServiceConfig>(payload->value);
    if (!config) co_return Err{std::move(config).error()};
    co_return Answered<model::ServiceConfig>{std::move(config).value(), payload->process};
}

// The parameter named request hides the function template of that name, so the call has to be
// qualified with connector::.
Reply<model::AccountInfo> get_account(std::string path, model::GetAccountRequest request, ipc::TrustedPeers service) {
    return connector::request<model::AccountInfo>(std::move(path), IpcMessage::get_account(std::move(request)),
                                                  std::move(service));
}

Reply<model::UserInfo> authenticate(std::string path, model::AuthRequest request, ipc::TrustedPeers service) {
    return connector::request<model::UserInfo>(std::move(path), IpcMessage::authenticate(std::move(request)),
                                               std::move(service));
}

Reply<model::Token> refresh_token(std::string path, model::RefreshTokenRequest request, ipc::TrustedPeers service) {
    return connector::request<model::Token>(std::move(path), IpcMessage::refresh_token(std::move(request)),
                                            std::move(service));
}

// Success here means that the service answered with a Success reply that decoded as Unit, not
// merely that the message was written.
Reply<void> sync_session(std::string path, model::SessionInfo session, ipc::TrustedPeers service) {
    return request_unit(std::move(path), IpcMessage::sync_session(std::move(session)), std::move(service));
}

Reply<void> delete_session(std::string path, model::SessionIdRequest request, ipc::TrustedPeers service) {
    return request_unit(std::move(path), IpcMessage::delete_session(request), std::move(service));
}

Reply<void> sync_driver(std::string path, model::SyncDriverRequest request, ipc::TrustedPeers service) {
    return request_unit(std::move(path), IpcMessage::sync_driver(request), std::move(service));
}

Reply<std::vector<model::PrinterInfo>> sync_printers(std::string path, model::SyncPrintersRequest request,
                                                     ipc::TrustedPeers service) {
    return connector::request<std::vector<model::PrinterInfo>>(
        std::move(path), IpcMessage::sync_printers(std::move(request)), std::move(service));
}

// This message has no body, so its Kind alone is enough to build it.
Reply<void> delete_printers(std::string path, ipc::TrustedPeers service) {
    return request_unit(std::move(path), IpcMessage(IpcMessage::Kind::DeletePrinters), std::move(service));
}

Reply<Bytes> get_logs(std::string path, ipc::TrustedPeers service) {
    return request<Bytes>(std::move(path), IpcMessage(IpcMessage::Kind::GetLogs), std::move(service));
}

// The reply types as the list names them.
using namespace model;
// The template is defined in this source file, so other files can link only against instantiations
// made here. The using directive above lets the list's unqualified type names resolve.
#define ZEPIPC_DEFINE_REQUEST(T) template Reply<T> request<T>(std::string, IpcMessage, ipc::TrustedPeers);
// Has to follow the definition of request, as an explicit instantiation needs the body. A new
// reply type used from other files belongs in the list.
ZEPIPC_FOR_EACH_REPLY_TYPE(ZEPIPC_DEFINE_REQUEST)
#undef ZEPIPC_DEFINE_REQUEST

}  // namespace zepipc::connector
