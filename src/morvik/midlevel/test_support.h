// Helpers of the unit tests of the mid-level queries: a stand-in for the remoting proxy that records what it
// was asked and answers from the test's table, and a runner that puts it in the proxy's place for the time
// of a test body. Included by tests alone.
//
//     auto proxy = std::make_shared<testing::ProxyScript>();
//     proxy->answer_midlevel<domain::midlevel_request::FindTriggerById>(domain::midlevel_response::Triggers{});
//     EXPECT_EQ(testing::run_with_proxy(proxy, [&](auto) -> asio::awaitable<void> { ... }), 0);
//     proxy->asked[0]                                // the delivery the query sent
//
// Without a row a request is answered with OfflineError, as the proxy does while offline and without an
// offline answer.
//
// The stand-in's handlers and the runner, which starts it as an actor, are compiled once, in
// test_support.cpp, rather than in each test file.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <typeindex>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commons/uuid.h"
#include "domain/model/remoting.h"
#include "morvik/actor/remoting.h"
#include "morvik/midlevel/channelutil.h"
#include "runtime/actor.h"
#include "runtime/system.h"
#include "runtime/testing/support.h"

namespace morvik::midlevel::testing {

// The client identifier every test context carries: fixed in the process context once per test program.
const commons::Uuid& test_client();

using AskReply = actor::remoting::Ask::Reply;
using TellReply = actor::remoting::Tell::Reply;

// What the stand-in answers: a reply (the delivery or a channel error), or none to drop the request
// unanswered.
using Answer = std::optional<AskReply>;

// Used on the system arbiter only, where the stand-in and the test body both run.
struct ProxyScript {
    std::vector<actor::remoting::Ask> asked;
    std::vector<domain::RemoteDelivery> told;
    // Rows by the kind of the asked message and, for a mid-level request, of its request type; each row
    // answers the asked delivery.
    std::map<std::pair<std::size_t, std::size_t>, std::function<Answer(const domain::RemoteDelivery&)>> rows;
    TellReply tell_reply{};

    static std::pair<std::size_t, std::size_t> key_of(const domain::RemoteMessage& message) {
        const auto* request = std::get_if<domain::MidLevelRequest>(&message);
        return {message.index(), request ? request->request_type.index() + 1 : 0};
    }

    // Answers every request of kind Request (a mid-level request type) with the given response.
    template <class Request>
    void answer_midlevel(domain::MidLevelResponse response) {
        const domain::MidLevelRequest probe{domain::MidLevelRequestType(Request{}), {}};
        rows[key_of(domain::RemoteMessage(probe))] = [response](const domain::RemoteDelivery& asked) -> Answer {
            return AskReply(domain::RemoteDelivery::reply(asked, domain::RemoteMessage(response)));
        };
    }
    // Answers every request of kind Request with any remote message (one of the wrong kind, say).
    template <class Request>
    void answer_midlevel_with(domain::RemoteMessage message) {
        const domain::MidLevelRequest probe{domain::MidLevelRequestType(Request{}), {}};
        rows[key_of(domain::RemoteMessage(probe))] = [message](const domain::RemoteDelivery& asked) -> Answer {
            return AskReply(domain::RemoteDelivery::reply(asked, message));
        };
    }
    template <class Request>
    void fail_midlevel(zepchannel::ChannelError error) {
        const domain::MidLevelRequest probe{domain::MidLevelRequestType(Request{}), {}};
        rows[key_of(domain::RemoteMessage(probe))] = [error](const domain::RemoteDelivery&) -> Answer {
            return AskReply(commons::Err{error});
        };
    }
    // Answers every asked message of kind M (not a mid-level request).
    template <class M>
    void answer_message(std::function<Answer(const domain::RemoteDelivery&)> row) {
        rows[key_of(domain::RemoteMessage(M{}))] = std::move(row);
    }

    // The mid-level requests asked, in order.
    std::vector<domain::MidLevelRequest> midlevel_requests() const {
        std::vector<domain::MidLevelRequest> requests;
        for (const auto& ask : asked)
            if (const auto* request = std::get_if<domain::MidLevelRequest>(&ask.delivery.message))
                requests.push_back(*request);
        return requests;
    }
};

struct StopProxy {};

class FakeProxy {
public:
    explicit FakeProxy(std::shared_ptr<ProxyScript> script) : script_(std::move(script)) {}

    void handle(actor::remoting::Ask msg, runtime::Context<FakeProxy>&, runtime::ReplySlot<AskReply> reply);
    TellReply handle(actor::remoting::Tell msg, runtime::Context<FakeProxy>&);
    void handle(StopProxy, runtime::Context<FakeProxy>& ctx);

private:
    std::shared_ptr<ProxyScript> script_;
};

using Body = std::function<boost::asio::awaitable<void>(runtime::Addr<FakeProxy>)>;

// Runs body in a new system with the stand-in in the proxy's place (the body gets its address, to stop
// it); the system's exit code (0 when the body ended).
int run_with_proxy(std::shared_ptr<ProxyScript> script, Body body);

}  // namespace morvik::midlevel::testing
