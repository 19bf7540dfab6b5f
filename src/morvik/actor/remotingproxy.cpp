/*
 * Passes remoting requests on and, when the remoting actor refuses one as offline, gets the answer
 * from the offline cache instead. Each handler spawns a coroutine that owns the message and its
 * reply slot and replies once, whichever branch it takes. On an OfflineError the coroutine sends
 * an OfflineRequest to the proxy's own address, so the same actor handles it as a further message.
 * The handlers copy the recipient out of targets_, so the tasks share no member of the proxy.
 */
#include "morvik/actor/remotingproxy.h"

#include <utility>

#include <boost/asio/awaitable.hpp>

#include "commons/log.h"
#include "morvik/actor/offline_answers.h"
#include "runtime/system.h"

namespace morvik::actor::remotingproxy {
namespace {
namespace asio = boost::asio;
using remoting::Ask;
using remoting::Tell;
using zepchannel::ChannelError;

// Any other kind, such as a ReceiveError or a ProtocolError, goes back to the requester as it came
// and does not reach the cache.
bool is_offline(const ChannelError& error) {
    return error.kind() == ChannelError::Kind::OfflineError;
}

// The offline answer, through the proxy's own mailbox: under load it waits behind the requests that came
// before it.
asio::awaitable<OfflineRequest::Reply> ask_offline(runtime::Addr<RemotingProxy> self, domain::RemoteDelivery delivery) {
    auto sent = self.send(OfflineRequest{std::move(delivery)});
    auto answer = co_await std::move(sent);
    // Two results are nested here. The outer one is empty when the proxy's mailbox gave no reply,
    // which becomes a SendError; the inner one, a delivery or a ChannelError, is returned as it
    // stands.
    if (!answer) co_return commons::Err{ChannelError::send_error()};
    co_return std::move(*answer);
}

// The parameters are taken by value because the coroutine runs on after handle has returned;
// references to the handler's locals would dangle.
asio::awaitable<void> forward_ask(runtime::Addr<RemotingProxy> self, std::optional<runtime::Recipient<Ask>> given,
                                  Ask request, runtime::ReplySlot<Ask::Reply> reply) {
    auto remote = remoting::recipient_or_registry(given);
    if (!remote) {
        reply.send(commons::Err{ChannelError::send_error()});
        co_return;
    }
    // The copy goes to the remoting actor, which fills its sender fields; the request's own delivery stays
    // for the offline answer.
    Ask forwarded{request.timeout, request.delivery};
    auto sent = remote->send(std::move(forwarded));
    auto answer = co_await std::move(sent);
    if (!answer) {
        reply.send(commons::Err{ChannelError::send_error()});
        co_return;
    }
    // The inner result may be read only now that a failed send has returned above.
    if (!*answer && is_offline(answer->error())) {
        auto offline = ask_offline(self, std::move(request.delivery));
        reply.send(co_await std::move(offline));
        co_return;
    }
    reply.send(std::move(*answer));
}

asio::awaitable<void> forward_tell(runtime::Addr<RemotingProxy> self, std::optional<runtime::Recipient<Tell>> given,
                                   Tell request, runtime::ReplySlot<Tell::Reply> reply) {
    auto remote = remoting::recipient_or_registry(given);
    if (!remote) {
        reply.send(commons::Err{ChannelError::send_error()});
        co_return;
    }
    Tell forwarded{request.content};
    auto sent = remote->send(std::move(forwarded));
    auto answer = co_await std::move(sent);
    if (!answer) {
        reply.send(commons::Err{ChannelError::send_error()});
        co_return;
    }
    // Points into the request's own content, still whole because only a copy was forwarded. It is
    // null for content that carries no delivery, and the OfflineError then goes out unchanged at
    // the end.
    auto* delivery = std::get_if<domain::RemoteDelivery>(&request.content);
    if (!*answer && is_offline(answer->error()) && delivery != nullptr) {
        auto offline = ask_offline(self, std::move(*delivery));
        auto outcome = co_await std::move(offline);
        // A one-way message has no answer to pass on: the offline delivery only tells that it was taken.
        if (outcome)
            reply.send(Tell::Reply{});
        else
            reply.send(commons::Err{std::move(outcome).error()});
        co_return;
    }
    reply.send(std::move(*answer));
}

asio::awaitable<void> answer(OfflineRequest request, runtime::ReplySlot<OfflineRequest::Reply> reply) {
    auto answering = answer_offline(std::move(request.delivery));
    reply.send(co_await std::move(answering));
}

}  // namespace

RemotingProxy::RemotingProxy(ForwardTargets targets) : targets_(std::move(targets)) {}

void RemotingProxy::started(runtime::Context<RemotingProxy>&) {
    LOG_DEBUG("Started remoting proxy service");
}

void RemotingProxy::stopped(runtime::Context<RemotingProxy>&) {
    LOG_DEBUG("Stopped remoting proxy service");
}

void RemotingProxy::handle(remoting::Ask msg, runtime::Context<RemotingProxy>& ctx,
                           runtime::ReplySlot<remoting::Ask::Reply> reply) {
    // Stays empty for a default-constructed proxy, which leaves the choice to the registry.
    // Otherwise the recipient is copied, so targets_ still serves the next message.
    std::optional<runtime::Recipient<remoting::Ask>> given;
    if (targets_) given = targets_->ask;
    ctx.spawn(forward_ask(ctx.address(), std::move(given), std::move(msg), std::move(reply)));
}

void RemotingProxy::handle(remoting::Tell msg, runtime::Context<RemotingProxy>& ctx,
                           runtime::ReplySlot<remoting::Tell::Reply> reply) {
    std::optional<runtime::Recipient<remoting::Tell>> given;
    if (targets_) given = targets_->tell;
    ctx.spawn(forward_tell(ctx.address(), std::move(given), std::move(msg), std::move(reply)));
}

void RemotingProxy::handle(OfflineRequest msg, runtime::Context<RemotingProxy>& ctx,
                           runtime::ReplySlot<OfflineRequest::Reply> reply) {
    ctx.spawn(answer(std::move(msg), std::move(reply)));
}

}  // namespace morvik::actor::remotingproxy

VORTA_DEFINE_SERVICE(morvik::actor::remotingproxy::RemotingProxy);
