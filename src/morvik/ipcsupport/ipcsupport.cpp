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

asio::awaitable<void> deliver(std::string path, IpcMessage::Kind message, std::uint32_t session_id) {
    using namespace asio::experimental::awaitable_operators;
    runtime::Timer deadline(co_await asio::this_coro::executor);
    deadline.expires_after(kDeliveryTimeout);
    auto sending = zepipc::ipc::notify(std::move(path), IpcMessage(message), zepipc::ipc::TrustedPeers::users({session_id}));
    (void)co_await (std::move(sending) || deadline.wait());
}

asio::awaitable<void> notify_task(std::string directory, IpcMessage::Kind message, std::uint32_t session_id) {
    std::vector<std::uint32_t> targets{session_id};
    if (message == IpcMessage::Kind::ServerOnline || message == IpcMessage::Kind::ServerOffline) {
        auto listing = actor::sessioncache::session_ids();
        auto ids = co_await std::move(listing);
        targets = ids ? std::move(*ids) : std::vector<std::uint32_t>{};
    }
    for (std::uint32_t target : targets) {
        auto delivering = deliver(socket_path(target, directory), message, target);
        co_await std::move(delivering);
    }
}

}  // namespace

std::string debug_text(const InputDocumentMsg& message) {
    using zepipc::model::quoted_text;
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
    (void)runtime::spawn_local(notify_task(directory_, message, session_id));
}

}  // namespace morvik::ipcsupport
