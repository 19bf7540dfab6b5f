/*
 * Puts a scripted actor in the remoting proxy's place while one test body runs. run_with_proxy
 * fixes the client id, starts the actor and passes its address to with_route, which holds the
 * route until the body has ended. Test and actor share the script, so the test can read what was
 * asked after the system has stopped.
 */
#include "morvik/midlevel/test_support.h"

#include "clientapp/core/init.h"
#include "runtime/system.h"
#include "runtime/testing/support.h"

namespace morvik::midlevel::testing {

// The static's initializer runs on the first call alone, so the process context is set once.
const commons::Uuid& test_client() {
    static const commons::Uuid client = [] {
        const auto uuid = *commons::Uuid::parse("3f2504e0-4f89-11d3-9a0c-0305e82c3301");
        zepmorvik::init::process_context().set_event_client_uuid(uuid);
        return uuid;
    }();
    return client;
}

void FakeProxy::handle(actor::remoting::Ask msg, runtime::Context<FakeProxy>&, runtime::ReplySlot<AskReply> reply) {
    script_->asked.push_back(msg);
    Answer answer = AskReply(commons::Err{zepchannel::ChannelError::offline()});
    // A matching row replaces the offline default even when it returns an empty answer.
    if (auto row = script_->rows.find(ProxyScript::key_of(msg.delivery.message)); row != script_->rows.end())
        answer = row->second(msg.delivery);
    if (answer) reply.send(std::move(*answer));
    // else the slot is dropped unanswered
}

TellReply FakeProxy::handle(actor::remoting::Tell msg, runtime::Context<FakeProxy>&) {
    if (auto* delivery = std::get_if<domain::RemoteDelivery>(&msg.content)) script_->told.push_back(*delivery);
    return script_->tell_reply;
}

void FakeProxy::handle(StopProxy, runtime::Context<FakeProxy>& ctx) {
    ctx.stop();
}

namespace {

// The body is taken by value: the coroutine frame then keeps its captures alive while it is
// suspended.
boost::asio::awaitable<void> with_route(runtime::Addr<FakeProxy> proxy, Body body) {
    ScopedProxyRoute scoped(ProxyRoute{proxy, proxy});
    co_await body(proxy);
}

}  // namespace

int run_with_proxy(std::shared_ptr<ProxyScript> script, Body body) {
    test_client();
    return runtime::testing::run_system([&](runtime::System& system) {
        return with_route(system.arbiter().start(FakeProxy(script)), std::move(body));
    });
}

}  // namespace morvik::midlevel::testing
