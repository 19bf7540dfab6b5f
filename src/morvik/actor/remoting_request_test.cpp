// The remoting actor's requests on a channel of the test's own: the test holds the far ends of the queues
// (it reads what the actor writes and hands it envelopes as the connection task would) and drives the
// system's clock by hand, so waits of 120 or 300 seconds pass at once.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clientapp/core/config.h"
#include "commons/testing/support.h"
#include "morvik/actor/remoting.h"
#include "runtime/system.h"
#include "runtime/testing/support.h"
#include "zepchannel/frame.h"

namespace morvik::actor::remoting {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using commons::testing::LogCapture;
using zepchannel::ChannelError;
using zepmorvik::config::CoreConfiguration;

// The settings below hand out this one id, so sender_host in deliveries and the uuid in the client
// hello can be compared with a constant.
const commons::Uuid kClient = commons::Uuid::parse("3f2504e0-4f89-11d3-9a0c-0305e82c3301").value();

// One run: the settings, the manual clock and the test's end of the channel.
struct Env {
    // Shared with the closure in settings.configuration: a change made here after the constructor
    // ran, such as another operation_mode, still reaches the actor.
    std::shared_ptr<CoreConfiguration> config = std::make_shared<CoreConfiguration>();
    std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
    Settings settings = Settings::service();
    LogCapture log;
    // Both ends stay empty until connect() fills them; a second connect() would replace the ends
    // of the first channel.
    std::optional<runtime::ChannelReceiver<zepchannel::OutgoingFrame>> outgoing;
    // Held but not sent on: the replies in these tests go straight to the actor's address as
    // envelopes.
    std::optional<runtime::ChannelSender<zepchannel::IncomingEnvelope>> incoming;

    // The closure holds its own reference to the configuration, so it does not depend on this
    // struct staying where it is. The hello limit of ten hours lies far beyond the 300 seconds the
    // longest test advances the clock, so it cannot end a connection in the middle of a test.
    Env() {
        config->primary_address = "127.0.0.1";
        settings.configuration = [c = config] { return c; };
        settings.client_uuid = [](const CoreConfiguration&) { return kClient; };
        settings.timings.hello = 10h;
    }

    // Counts whole lines, not parts of them. The lines have the form "level|message", since
    // lines_of has already picked out the actor's log target.
    std::size_t count(const std::string& line) const {
        const auto lines = log.lines_of(kLogTarget);
        return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
    }
};

// run() takes a plain function pointer, so a test body cannot capture its Env and reaches it
// through here. A test must set this before it calls run(), which reads the clock from it.
Env* env;

// Polls on the steady clock: the actor runs on a thread of its own.
asio::awaitable<void> until(std::function<bool()> condition) {
    for (int i = 0; i < 6000 && !condition(); ++i) {
        // The nap must not use env->clock: that clock moves when a test calls advance(), so a
        // sleep on it would hold up the very coroutine that has to advance it.
        auto nap = runtime::sleep_for(5ms, runtime::steady_clock());
        co_await std::move(nap);
    }
    // Asks once more, since the loop also ends when its rounds are used up. A failure is recorded
    // but does not stop the caller, which goes on to its own checks.
    EXPECT_TRUE(condition()) << "condition not reached in a minute";
}

// Hands the actor a channel and, when `hello`, lets the server accept the hello; returns the client hello
// the actor wrote first.
asio::awaitable<domain::Envelope> connect(runtime::Addr<RemotingActor> remoting, bool hello = true) {
    // Each queue is split here: the test keeps the receiver of outgoing frames and the sender of
    // incoming envelopes, and the actor gets the opposite ends inside Connected.
    auto queues = zepchannel::make_queues();
    env->outgoing.emplace(std::move(queues.outgoing));
    env->incoming.emplace(std::move(queues.incoming_sender));
    Connected connected{std::move(queues.incoming), std::move(queues.writer)};
    auto handing = remoting.send(std::move(connected));
    EXPECT_TRUE(co_await std::move(handing));
    if (hello) {
        // The acceptance is handed over before the client hello has been read. That hello stays in
        // the outgoing queue until the receive() below takes it.
        auto accepting = remoting.send(HelloOk{});
        EXPECT_TRUE(co_await std::move(accepting));
    }
    auto frame = co_await env->outgoing->receive();
    EXPECT_TRUE(frame.has_value());
    // Marking is what tells the sender that its frame went out. A frame destroyed without it
    // counts as lost, which the offline test uses to provoke a send error.
    if (frame) frame->mark_written();
    // The frame starts with a prefix of kPrefixLength bytes that is not part of the encoded
    // envelope, so it is cut off before decoding.
    co_return zepchannel::decode_envelope(std::span(frame->bytes).subspan(zepchannel::kPrefixLength)).value();
}

// The next delivery the actor wrote.
asio::awaitable<domain::RemoteDelivery> written() {
    auto frame = co_await env->outgoing->receive();
    EXPECT_TRUE(frame.has_value());
    // The missing frame is already recorded as a failure; returning an empty delivery here keeps
    // the lines below from reading a frame that does not exist.
    if (!frame) co_return domain::RemoteDelivery{};
    frame->mark_written();
    auto envelope = zepchannel::decode_envelope(std::span(frame->bytes).subspan(zepchannel::kPrefixLength)).value();
    // std::get throws when the envelope holds something other than a delivery, so the client hello
    // must have been taken from the queue by connect() before this is called.
    co_return std::get<domain::RemoteDelivery>(envelope.content_type);
}

// The server's reply to a written request.
domain::Envelope reply_to(const domain::RemoteDelivery& request, std::string text) {
    // The reply is built from the request as the actor wrote it, because its target is the
    // request's sender path. That path is what the actor matches, so a request that was never
    // written cannot be answered this way. The unsupported-message type serves merely as a carrier
    // for a text.
    auto reply = domain::RemoteDelivery::reply(request, domain::RemoteMessage(domain::remote_message::UnsupportedRemoteMessage{std::move(text)}));
    return domain::Envelope::with_delivery(std::move(reply));
}

// With no timeout given, the actor applies its own limit, which the first case of the time-out
// test shows to be 120 seconds.
Ask ask_of(std::string text, std::optional<AskTimeout> timeout = std::nullopt, std::string target = "") {
    auto delivery = domain::RemoteDelivery::to_primary(domain::RemoteMessage(domain::remote_message::UnsupportedRemoteMessage{std::move(text)}));
    delivery.target_actor_path = std::move(target);
    return Ask{timeout, std::move(delivery)};
}

// Any other kind of message gives "?", so a comparison fails with a readable value instead of
// throwing.
std::string text_of(const domain::RemoteDelivery& d) {
    const auto* text = std::get_if<domain::remote_message::UnsupportedRemoteMessage>(&d.message);
    return text ? text->violating_message : "?";
}

// Runs the body on the manual clock of the current Env and returns the system's exit code. The
// parameter is a function pointer, so a lambda passed here must not capture.
int run(asio::awaitable<void> (*body)(runtime::System&)) {
    return runtime::testing::run_system(body, env->clock);
}

// Each case goes to 1 ms before the limit, checks that nothing has happened, then crosses it.
// Afterwards a late reply shows that the entry is gone, and IsOnline shows whether the channel
// survived.
TEST(RemotingRequests, WaitTheirTimeOnTheClockAndDropTheConnectionOnlyWhenAsked) {
    struct Case {
        std::optional<AskTimeout> timeout;
        runtime::Duration wait;
        std::string logged;
        bool drops;
    };
    // The record shows whole seconds cut off, not rounded: 1900 ms is logged as "1", while the
    // wait itself keeps its full 1900 ms. The second case alone passes true, the flag that asks
    // for the connection to be dropped.
    static const std::vector<Case> cases = {
        {std::nullopt, 120s, "120", false},
        {AskTimeout::after(300s, true), 300s, "300", true},
        {AskTimeout::after(1900ms), 1900ms, "1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logged);
        static const Case* current;
        // A static is initialized once, so the pointer has to be set anew on each pass; the body
        // below cannot capture c.
        current = &c;
        Env e;
        env = &e;
        const int code = run([](runtime::System& system) -> asio::awaitable<void> {
            auto remoting = system.new_arbiter("remoting").start(RemotingActor(env->settings));
            auto hello = co_await connect(remoting);
            // The request is under way from this call on; the awaitable stands for the answer.
            // That lets the test read the written frame first and await the answer after moving
            // the clock.
            auto asking = remoting.send(ask_of("question", current->timeout));
            const auto request = co_await written();
            // The clock may move only after the wait is registered. Advancing earlier would let
            // the wait start from the later time, and the last millisecond below would not reach
            // its end.
            auto armed = until([] { return env->clock->waiting() == 1; });
            co_await std::move(armed);
            // For the 120 second case this is 119,999 ms, so the 1 ms added further down lands
            // exactly on the limit.
            env->clock->advance(current->wait - 1ms);
            // That something does not happen cannot be polled for, so the actor's thread gets 50
            // ms of real time in which a premature time-out would show.
            auto nap = runtime::sleep_for(50ms, runtime::steady_clock());
            co_await std::move(nap);
            EXPECT_EQ(env->count("error|Request for " + *request.sender_actor_path + " timed out!"), 0u);
            env->clock->advance(1ms);
            auto answer = co_await std::move(asking);
            // There are two layers: value() is the actor's answer to the message, and error() is
            // the channel error inside that answer.
            EXPECT_EQ(answer.value().error(), ChannelError::receive_error());
            // The answer reaching this coroutine does not prove that the record is already in the
            // log, so the record is polled for.
            auto handled = until([request] {
                return env->count("error|Request for " + *request.sender_actor_path + " timed out!") == 1;
            });
            co_await std::move(handled);
            // A reply after the time-out reaches nobody.
            auto late = remoting.send(reply_to(request, "late"));
            // True here means just that the message was handled. That it matched nothing is
            // checked by the warning counted after the run.
            EXPECT_TRUE(co_await std::move(late));
            if (current->drops) {
                // With the queue drained, receive() gives no value once the actor has released its
                // writer, so this also waits for the drop to take place.
                auto end = co_await env->outgoing->receive();
                EXPECT_FALSE(end.has_value()) << "the actor let go of the channel";
            }
            auto online = remoting.send(IsOnline{});
            EXPECT_EQ((co_await std::move(online)).value(), !current->drops);
        });
        EXPECT_EQ(code, 0);
        // Env is created inside the loop, so these counts start from zero for each case.
        EXPECT_EQ(e.count("trace|Waiting for response for max " + c.logged + " sec"), 1u);
        EXPECT_EQ(e.count("debug|Not receiving timely response from remote server, reconnecting"), c.drops ? 1u : 0u);
        EXPECT_EQ(e.count("warn|Unexpected response for something we didn't ask!"), 1u);
    }
}

TEST(RemotingRequests, AddressEachRequestAndMatchRepliesInAnyOrder) {
    Env e;
    env = &e;
    const int code = run([](runtime::System& system) -> asio::awaitable<void> {
        auto remoting = system.new_arbiter("remoting").start(RemotingActor(env->settings));
        auto hello = co_await connect(remoting);
        EXPECT_EQ(std::get<domain::ClientHello>(hello.content_type).uuid, kClient);
        auto first = remoting.send(ask_of("first"));
        auto second = remoting.send(ask_of("second", std::nullopt, "akka://ZEP/user/storage"));
        // Both requests come from the same coroutine, and the frames are expected in the order of
        // sending: a belongs to first, b to second.
        const auto a = co_await written();
        const auto b = co_await written();
        EXPECT_EQ(text_of(a), "first");
        EXPECT_EQ(a.target_actor_path, "akka://ZEP/dummy") << "an empty target gets the default";
        EXPECT_EQ(b.target_actor_path, "akka://ZEP/user/storage") << "a given target is kept";
        for (const auto& d : {a, b}) {
            EXPECT_EQ(d.sender_host, kClient);
            // The path is dereferenced below, so the body must stop here if it is absent. The
            // ASSERT macros of GoogleTest use a plain return, which a coroutine may not contain.
            CO_ASSERT_TRUE(d.sender_actor_path.has_value());
            EXPECT_EQ(d.sender_actor_path->rfind("akka://ZEP/", 0), 0u);
            EXPECT_TRUE(commons::Uuid::parse(d.sender_actor_path->substr(11)).has_value()) << *d.sender_actor_path;
        }
        // The sender path is the key by which a reply finds its request; two open requests with
        // the same path could not be told apart.
        EXPECT_NE(a.sender_actor_path, b.sender_actor_path);
        // The second is answered first.
        auto replying = remoting.send(reply_to(b, "to second"));
        EXPECT_TRUE(co_await std::move(replying));
        auto answered_b = co_await std::move(second);
        EXPECT_EQ(text_of(answered_b.value().value()), "to second");
        auto replying_a = remoting.send(reply_to(a, "to first"));
        EXPECT_TRUE(co_await std::move(replying_a));
        auto answered_a = co_await std::move(first);
        const auto& reply = answered_a.value().value();
        EXPECT_EQ(text_of(reply), "to first");
        EXPECT_TRUE(reply.is_response) << "the reply delivery comes back unchanged";
        EXPECT_EQ(reply.target_actor_path, *a.sender_actor_path);
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(e.count("warn|Unexpected response for something we didn't ask!"), 0u);
}

// Three requests are open when the connection ends, once by ChannelClosed and once by Disconnect.
// The clock is never advanced, so the answers cannot come from a time-out.
TEST(RemotingRequests, EndAtOnceWhenTheConnectionIsDroppedOrCloses) {
    for (const bool closes : {false, true}) {
        SCOPED_TRACE(closes ? "ChannelClosed" : "Disconnect");
        static bool by_close;
        by_close = closes;
        Env e;
        env = &e;
        const int code = run([](runtime::System& system) -> asio::awaitable<void> {
            auto remoting = system.new_arbiter("remoting").start(RemotingActor(env->settings));
            auto hello = co_await connect(remoting);
            std::vector<asio::awaitable<runtime::RequestResult<Ask>>> asks;
            for (const char* text : {"a", "b", "c"}) asks.push_back(remoting.send(ask_of(text)));
            // Taking and marking all three frames makes sure that the requests are past writing
            // and are waiting for a reply when the connection ends.
            for (int i = 0; i < 3; ++i) (void)co_await written();
            auto armed = until([] { return env->clock->waiting() == 3; });
            co_await std::move(armed);
            if (by_close) {
                auto closing = remoting.send(ChannelClosed{});
                EXPECT_TRUE(co_await std::move(closing));
            } else {
                auto dropping = remoting.send(Disconnect{});
                EXPECT_TRUE(co_await std::move(dropping));
            }
            for (auto& asking : asks) {
                auto answer = co_await std::move(asking);
                // A send error, not the receive error that a request gets when its own time runs
                // out.
                EXPECT_EQ(answer.value().error(), ChannelError::send_error());
            }
            EXPECT_EQ(env->clock->waiting(), 0u) << "no wait is left behind";
        });
        EXPECT_EQ(code, 0);
    }
}

TEST(RemotingRequests, AreRefusedAsOfflineUntilTheHelloSucceededExceptTheClientHello) {
    Env e;
    env = &e;
    const int code = run([](runtime::System& system) -> asio::awaitable<void> {
        auto remoting = system.new_arbiter("remoting").start(RemotingActor(env->settings));
        const auto offline = commons::Err{ChannelError::offline()};
        const auto heartbeat = domain::HeartBeat{kClient, {}};
        const auto delivery = domain::RemoteDelivery::to_primary(domain::RemoteMessage(domain::remote_message::UnsupportedRemoteMessage{"x"}));
        // No channel at all.
        auto asking = remoting.send(ask_of("x"));
        EXPECT_EQ((co_await std::move(asking)).value(), Ask::Reply(offline));
        // The elements of an initializer list are const, so each is copied into a local that can
        // be moved into send().
        for (Tell tell : {Tell{delivery}, Tell{heartbeat}, Tell{domain::ClientHello{kClient, std::nullopt}}}) {
            auto telling = remoting.send(std::move(tell));
            EXPECT_EQ((co_await std::move(telling)).value(), Tell::Reply(offline));
        }
        // A channel, but no server hello yet: only a ClientHello goes.
        auto hello = co_await connect(remoting, false);
        EXPECT_TRUE(std::holds_alternative<domain::ClientHello>(hello.content_type));
        auto asking_early = remoting.send(ask_of("x"));
        EXPECT_EQ((co_await std::move(asking_early)).value(), Ask::Reply(offline));
        for (Tell tell : {Tell{delivery}, Tell{heartbeat}}) {
            auto telling = remoting.send(std::move(tell));
            EXPECT_EQ((co_await std::move(telling)).value(), Tell::Reply(offline));
        }
        Tell again{domain::ClientHello{kClient, std::nullopt}};
        auto telling = remoting.send(std::move(again));
        // The frame has to be taken and marked before the answer is awaited. The answer depends on
        // that mark, so awaiting it first would leave both sides waiting.
        auto frame = co_await env->outgoing->receive();
        CO_ASSERT_TRUE(frame.has_value());
        frame->mark_written();
        EXPECT_TRUE((co_await std::move(telling)).value().has_value()) << "answered once written";
        auto envelope = zepchannel::decode_envelope(std::span(frame->bytes).subspan(zepchannel::kPrefixLength)).value();
        EXPECT_TRUE(std::holds_alternative<domain::ClientHello>(envelope.content_type));
        // Online: a delivery told goes out addressed like a request, with no entry to wait on.
        auto accepting = remoting.send(HelloOk{});
        EXPECT_TRUE(co_await std::move(accepting));
        auto told = remoting.send(Tell{delivery});
        const auto sent = co_await written();
        EXPECT_TRUE((co_await std::move(told)).value().has_value());
        // A frame the connection drops before writing it (it ended with the frame still queued) is not
        // answered as sent: the offline cache deletes its queued rows on that answer.
        auto lost = remoting.send(Tell{delivery});
        auto dropped = co_await env->outgoing->receive();
        CO_ASSERT_TRUE(dropped.has_value());
        // Destroys the frame unmarked, as happens to frames left in the queue of a connection that
        // ends.
        dropped.reset();
        EXPECT_EQ((co_await std::move(lost)).value(), Tell::Reply(commons::Err{ChannelError::send_error()}));
        EXPECT_EQ(sent.sender_host, kClient);
        EXPECT_EQ(sent.target_actor_path, "akka://ZEP/dummy");
        EXPECT_TRUE(sent.sender_actor_path.has_value());
        // Neither of the two deliveries told has left a time-out behind; a request sent with Ask
        // would have registered one.
        EXPECT_EQ(env->clock->waiting(), 0u);
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(e.count("debug|Tell request: ClientHello"), 2u) << "the connect's hello and the one told";
    EXPECT_EQ(e.count("debug|Tell request: RemoteDelivery"), 2u) << "the two told online; refusals log nothing";
    EXPECT_EQ(e.count("debug|Tell request: HeartBeat"), 0u);
}

TEST(RemotingRequests, InApiModeAreRefusedAsOffline) {
    Env e;
    // Set after Env was built, yet seen by the actor, because the settings closure shares this
    // object.
    e.config->operation_mode = zepmorvik::config::OperationMode::Api;
    env = &e;
    const int code = run([](runtime::System& system) -> asio::awaitable<void> {
        auto remoting = system.new_arbiter("remoting").start(RemotingActor(env->settings));
        auto online = remoting.send(IsOnline{});
        // In this mode "online" does not mean that a request can be sent: IsOnline says true while
        // the Ask below is refused as offline.
        EXPECT_TRUE((co_await std::move(online)).value());
        auto asking = remoting.send(ask_of("x"));
        EXPECT_EQ((co_await std::move(asking)).value(), Ask::Reply(commons::Err{ChannelError::offline()}));
    });
    EXPECT_EQ(code, 0);
}

TEST(RemotingRequests, TheClientHelloGoesQuietAfterTenConnectionAttempts) {
    Env e;
    e.settings.timings.retry_connect = 10h;
    env = &e;
    const int code = run([](runtime::System& system) -> asio::awaitable<void> {
        auto remoting = system.new_arbiter("remoting").start(RemotingActor(env->settings));
        // Each Reconnect counts as an attempt when it is handled, not when its delay ends, so ten
        // messages reach the limit although no retry ever runs.
        for (int i = 0; i < 10; ++i) {
            auto again = remoting.send(Reconnect::after(10h));  // never due: the clock stands still
            EXPECT_TRUE(co_await std::move(again));
        }
        auto hello = co_await connect(remoting, false);
        EXPECT_TRUE(std::holds_alternative<domain::ClientHello>(hello.content_type)) << "still sent";
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(e.count("debug|Logging disabled after 10 connection retries, now pending silently"), 1u);
    // The frame was read above, so the hello did go out; the count of zero shows that just its
    // record is muted.
    EXPECT_EQ(e.count("debug|Tell request: ClientHello"), 0u);
}

TEST(BuildDelivery, FillsTheSenderOfDeliveriesOnly) {
    auto envelope = domain::Envelope::with_delivery(domain::RemoteDelivery::to_primary({}));
    std::get<domain::RemoteDelivery>(envelope.content_type).sender_actor_path = "akka://ZEP/old";
    const auto path = build_delivery(envelope, kClient);
    const auto& d = std::get<domain::RemoteDelivery>(envelope.content_type);
    EXPECT_EQ(d.sender_actor_path, path) << "an earlier sender path is replaced";
    EXPECT_EQ(path.size(), 11u + 36u);
    EXPECT_EQ(d.target_actor_path, "akka://ZEP/dummy");

    domain::Envelope beat;
    beat.content_type = domain::HeartBeat{kClient, {}};
    const auto before = beat;
    // A path is returned for a heartbeat too, though the envelope has no place for it and must
    // stay as it was.
    EXPECT_EQ(build_delivery(beat, kClient).rfind("akka://ZEP/", 0), 0u);
    EXPECT_EQ(beat, before);
}

}  // namespace
}  // namespace morvik::actor::remoting
