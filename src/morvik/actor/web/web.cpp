#include "morvik/actor/web/web.h"

#include <sys/resource.h>

#include <cstdint>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "commons/console.h"
#include "commons/log.h"
#include "morvik/websupport/server.h"
#include "runtime/system.h"
#include "runtime/task.h"

namespace morvik::actor::web {
namespace {
namespace asio = boost::asio;
namespace ws = morvik::websupport;

asio::awaitable<void> route_and_reply(ws::Request request, DocumentInputAddr document_input,
                                      std::shared_ptr<const Routes> routes, runtime::ReplySlot<ws::Response> reply) {
    auto routing = route_request(std::move(request), std::move(document_input), std::move(routes));
    reply.send(co_await std::move(routing));
}

asio::awaitable<void> stop_task(std::optional<runtime::ReplySlot<void>> shutdown, DocumentInputAddr document_input,
                                runtime::ReplySlot<void> reply) {
    if (shutdown) shutdown->send();
    auto stopping = document_input.send(Stop{});
    (void)co_await std::move(stopping);  // an actor already gone has nothing left to stop
    reply.send();
}

// The connection's side of a request: the request in the actor's mailbox, whose reply the connection awaits (a
// reply slot dropped because the actor has gone fails the request).
ws::Handler handler_for(runtime::Addr<WebActor> web) {
    return [web](ws::Request request) -> ws::Answer {
        WebRequest message{std::move(request)};
        return web.request(std::move(message));
    };
}

// The server's limits, its connections capped below this process's descriptor limit.
ws::ServerLimits server_limits() {
    rlimit limit{};
    std::uint64_t descriptors = std::numeric_limits<std::uint64_t>::max();
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) descriptors = limit.rlim_cur;
    return ws::fit_to_descriptors({}, descriptors);
}

}  // namespace

void WebActor::started(runtime::Context<WebActor>& ctx) {
    const std::uint16_t port = port_.value_or(kDefaultPort);
    LOG_DEBUG("Starting web server on port {}", port);
    auto listener = ws::Listener::bind_loopback(ctx.executor(), port);
    if (!listener) {
        LOG_ERROR("Web server error: {}", listener.error());
        commons::print_error(fmt::format("the web server cannot listen on 127.0.0.1:{}: {}", port, listener.error()));
        runtime::System::current().stop(kListenerFailedExitCode);
        return;
    }
    // The pages know the port before the record says it: whoever waits for the record may use them.
    routes_->sign_in->listening_on(listener->port());
    if (listening_) listening_(listener->port());
    LOG_DEBUG("Web server listening on 127.0.0.1:{}", listener->port());
    const ws::ServerLimits limits = server_limits();
    LOG_DEBUG("Web server takes at most {} connections, {} from one address", limits.max_connections,
              limits.max_connections_per_peer);
    auto [signal, stopped] = runtime::reply_channel<void>();
    // The server, the requests it routes and the stop touch nothing of the actor and must outlive its stop
    // (a graceful stop lets them finish): independent tasks on its arbiter.
    runtime::spawn_on(ctx.executor(),
                      ws::serve(std::move(*listener), handler_for(ctx.address()), std::move(stopped), limits));
    shutdown_ = std::move(signal);
}

// The routing task begins within this turn and the turn ends at its first wait: a static file is answered
// before, a page or a print job waits (for its body, a provider, the document input) while other requests go on.
void WebActor::handle(WebRequest request, runtime::Context<WebActor>& ctx, runtime::ReplySlot<ws::Response> reply) {
    runtime::start_now_on(ctx.executor(),
                          route_and_reply(std::move(request.request), document_input_, routes_, std::move(reply)));
}

void WebActor::handle(Stop, runtime::Context<WebActor>& ctx, runtime::ReplySlot<void> reply) {
    auto shutdown = std::exchange(shutdown_, std::nullopt);
    ctx.stop();
    runtime::spawn_on(ctx.executor(), stop_task(std::move(shutdown), document_input_, std::move(reply)));
}

dispatcher::WebStarter starter(std::optional<std::uint16_t> port, std::shared_ptr<const Routes> routes,
                               Listening listening) {
    return [port, routes = std::move(routes),
            listening = std::move(listening)](DocumentInputAddr document_input) -> runtime::Recipient<Stop> {
        return runtime::System::current().new_arbiter("web").start(
            WebActor(std::move(document_input), port, routes, listening));
    };
}

}  // namespace morvik::actor::web
