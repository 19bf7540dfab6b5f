/*
 * Delivers events to the users' apps over one local socket per session. The notify and send_event
 * calls end in a spawned send_event_task, so the caller does not wait and learns nothing of the
 * outcome. The task picks its recipients, either one session or those of the session cache, and
 * delivers to them one after another, each under its own deadline. The debug text of
 * InputDocumentMsg is built here as well.
 */
#include <utility>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "morvik/actor/sessioncache.h"
#include "morvik/ipcsupport/input_document.h"
#include "morvik/ipcsupport/notify.h"
#include "runtime/clock.h"
#include "runtime/task.h"
#include "zepipc/ipc/client.h"
#include "zepipc/model/log_text.h"

namespace morvik::ipcsupport {
namespace {
namespace asio = boost::asio;
using zepipc::model::IpcMessage;

// The app of session N runs as user N: the socket file and the listening process must be that user's, so a
// process that took the path in the shared folder gets nothing (the tokens of TokenAcquired least of all).
asio::awaitable<void> deliver(std::string path, IpcMessage message, std::uint32_t session_id) {
    using namespace asio::experimental::awaitable_operators;
    // The || below ends with whichever finishes first and cancels the other, so an app that
    // accepts but does not read holds up the next recipient for kDeliveryTimeout at most.
    runtime::Timer deadline(co_await asio::this_coro::executor);
    deadline.expires_after(kDeliveryTimeout);
    auto sending = zepipc::ipc::notify(std::move(path), std::move(message), zepipc::ipc::TrustedPeers::users({session_id}));
    (void)co_await (std::move(sending) || deadline.wait());
}

}  // namespace

asio::awaitable<void> send_event_task(IpcMessage message, std::optional<std::uint32_t> session_id,
                                      std::string directory) {
    std::vector<std::uint32_t> targets;
    // The server's status concerns all sessions, so for these two kinds a given session_id is
    // ignored.
    const bool status =
        message.kind() == IpcMessage::Kind::ServerOnline || message.kind() == IpcMessage::Kind::ServerOffline;
    if (session_id && !status) {
        targets.push_back(*session_id);
    } else {
        auto listing = actor::sessioncache::session_ids();
        auto ids = co_await std::move(listing);
        // If the cache does not answer, targets stays empty and the event reaches nobody.
        if (ids) targets = std::move(*ids);
    }
    for (std::uint32_t target : targets) {
        auto delivering = deliver(socket_path(target, directory), message, target);  // a copy per recipient
        co_await std::move(delivering);
    }
}

std::string debug_text(const InputDocumentMsg& message) {
    using zepipc::model::quoted_text;
    // In a fmt format string {{ and }} print a single brace.
    return fmt::format(
        "InputDocumentMsg {{ file_path: {}, port_id: {}, document_name: {}, session: {}, retry_count: {} }}",
        message.file_path ? fmt::format("Some({})", quoted_text(*message.file_path)) : std::string("None"),
        message.port_id.value, quoted_text(message.document_name), zepipc::model::log_text_of(message.session),
        message.retry_count);
}

std::string socket_path(std::uint32_t session_id, std::string_view directory) {
    return fmt::format("{}/zepclient-{}.local", directory, session_id);
}

void AppNotifier::notify(IpcMessage::Kind message, std::uint32_t session_id) const {
    send_event(IpcMessage(message), session_id);
}

// The task runs on after this call, so message and directory_ go into it by value; that is why the
// free send_event below can use a temporary AppNotifier.
void AppNotifier::send_event(IpcMessage message, std::optional<std::uint32_t> session_id) const {
    (void)runtime::spawn_local(send_event_task(std::move(message), session_id, directory_));
}

void send_event(IpcMessage message, std::optional<std::uint32_t> session_id) {
    AppNotifier().send_event(std::move(message), session_id);
}

}  // namespace morvik::ipcsupport
