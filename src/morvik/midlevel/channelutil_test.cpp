/*
 * Exercises the channel operations by scripting what a fake proxy answers and then reading back
 * what it recorded. A test fills a ProxyScript, runs its operations in a coroutine under
 * run_with_proxy, and compares the script's asked and told lists once the run has ended. Results
 * cross from the coroutine through variables captured by reference. The error texts are checked
 * without any proxy, and the last test goes through the registry's proxy instead of the fake one.
 */
#include "morvik/midlevel/channelutil.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "morvik/midlevel/test_support.h"

namespace morvik::midlevel {
namespace {
namespace asio = boost::asio;
namespace mr = domain::midlevel_request;
namespace rs = domain::midlevel_response;
using testing::Answer;
using testing::AskReply;
using testing::FakeProxy;
using testing::ProxyScript;
using Proxy = runtime::Addr<FakeProxy>;

// The braces at the end leave the event context empty, so a context found in the recorded request
// was put there by the operation. The id has no effect on which scripted answer is chosen in these
// tests; it just tells the calls apart.
domain::MidLevelRequest find_trigger(std::int32_t id) {
    return domain::MidLevelRequest{domain::MidLevelRequestType(mr::FindTriggerById{domain::TriggerId{id}}), {}};
}

// A row that answers whatever was asked with this message.
std::function<Answer(const domain::RemoteDelivery&)> reply_with(domain::RemoteMessage message) {
    // Captures the message by copy, since the returned function runs long after the argument is
    // gone. The delivery asked is passed on so that the reply is built as an answer to it.
    return [message](const domain::RemoteDelivery& asked) -> Answer {
        return AskReply(domain::RemoteDelivery::reply(asked, message));
    };
}

// The display text shows the cause alone, while the debug text also names the kind of error around
// it. RequestFailed shows the difference best: its display text is the bare message, its debug
// text wraps the same message in quotes and parentheses.
TEST(MidLevelError, DisplayAndDebugTexts) {
    struct Case {
        MidLevelError error;
        std::string text;
        std::string debug;
    };
    const std::vector<Case> cases{
        {MidLevelError::mailbox(runtime::MailboxError::Closed), "Mailbox has closed", "MailboxError(Closed)"},
        {MidLevelError::mailbox(runtime::MailboxError::Timeout), "Message delivery timed out", "MailboxError(Timeout)"},
        {MidLevelError::channel(zepchannel::ChannelError::offline()), "Channel is offline",
         "ChannelError(OfflineError)"},
        {MidLevelError::channel(zepchannel::ChannelError::receive_error()), "Channel receive error",
         "ChannelError(ReceiveError)"},
        {MidLevelError::invalid_response(), "Invalid response", "InvalidResponse"},
        {MidLevelError::request_failed("Service work failed"), "Service work failed",
         "RequestFailed(\"Service work failed\")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.text(), c.text);
        // The fmt formatter has to give the same words as text(), because callers log the error
        // directly.
        EXPECT_EQ(fmt::format("{}", c.error), c.text);
        EXPECT_EQ(c.error.debug_text(), c.debug);
    }
    EXPECT_TRUE(MidLevelError::channel(zepchannel::ChannelError::offline()).is_offline());
    // A send error is a channel error too, so this shows that is_offline looks at which channel
    // error it holds and not just at the kind.
    EXPECT_FALSE(MidLevelError::channel(zepchannel::ChannelError::send_error()).is_offline());
}

// Each operation that asks, against each kind of answer: the expected message, another message, a channel
// error and a request the proxy drops unanswered.
TEST(ChannelUtil, EachAskingOperationChecksTheKindOfItsAnswer) {
    // Three operations against four replies give twelve cases, each run with a script of its own
    // so that the count of recorded Asks starts at zero.
    enum class Op { Request, FindObjects, SubmitWork };
    enum class Reply { Expected, WrongKind, ChannelError, Dropped };
    struct Case {
        Op op;
        Reply reply;
        std::optional<MidLevelError> error;  // none: success
    };
    const auto invalid = MidLevelError::invalid_response();
    const auto receive = MidLevelError::channel(zepchannel::ChannelError::receive_error());
    // A request dropped without an answer reaches the caller as a closed mailbox, the same error
    // that a stopped proxy gives.
    const auto closed = MidLevelError::mailbox(runtime::MailboxError::Closed);
    std::vector<Case> cases;
    for (Op op : {Op::Request, Op::FindObjects, Op::SubmitWork}) {
        cases.push_back({op, Reply::Expected, std::nullopt});
        cases.push_back({op, Reply::WrongKind, invalid});
        cases.push_back({op, Reply::ChannelError, receive});
        cases.push_back({op, Reply::Dropped, closed});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "op " << int(c.op) << " reply " << int(c.reply));
        auto script = std::make_shared<ProxyScript>();
        // Filled with the message type that the operation unwraps; the row for Expected replies
        // with it, and the Request branch also compares the content.
        domain::RemoteMessage expected;
        if (c.op == Op::Request) expected = domain::MidLevelResponse(rs::Triggers{});
        if (c.op == Op::FindObjects) expected = domain::ObjectTreeFinderResponse{};
        if (c.op == Op::SubmitWork) expected = domain::WorkerDoneWork{};
        std::function<Answer(const domain::RemoteDelivery&)> row;
        switch (c.reply) {
            case Reply::Expected: row = reply_with(expected); break;
            // A done work item is the wrong kind for the two queries, a mid-level response for the work.
            case Reply::WrongKind:
                row = reply_with(c.op == Op::SubmitWork ? domain::RemoteMessage(domain::MidLevelResponse())
                                                        : domain::RemoteMessage(domain::WorkerDoneWork{}));
                break;
            case Reply::ChannelError:
                // The proxy does reply here, but with an error inside, so the failure must surface
                // as a channel error and not as a mailbox one.
                row = [](const domain::RemoteDelivery&) -> Answer {
                    return AskReply(commons::Err{zepchannel::ChannelError::receive_error()});
                };
                break;
            // An empty Answer stands for no reply at all, unlike an AskReply that carries an
            // error.
            case Reply::Dropped: row = [](const domain::RemoteDelivery&) -> Answer { return std::nullopt; }; break;
        }
        // The same row goes under every message type the three operations can send, so the script
        // need not know which one runs. The trigger request is also entered under the key worked
        // out from a sample message.
        script->answer_message<domain::MidLevelRequest>(row);
        script->rows[ProxyScript::key_of(domain::RemoteMessage(find_trigger(1)))] = row;
        script->answer_message<domain::ObjectTreeFinderRequest>(row);
        script->answer_message<domain::WorkItemToService>(row);
        // Stays empty on success, which is what the case's empty error is compared with.
        std::optional<MidLevelError> got;
        // The fatal gtest assertions leave by a plain return, which a coroutine does not allow, so
        // the checks that need them wait until the run is over.
        const int code = testing::run_with_proxy(script, [&](Proxy) -> asio::awaitable<void> {
            auto context = new_event_context();
            switch (c.op) {
                case Op::Request: {
                    auto answer = co_await channelutil::request(context, find_trigger(1));
                    if (!answer) got = answer.error();
                    else EXPECT_EQ(domain::RemoteMessage(*answer), expected);
                    break;
                }
                case Op::FindObjects: {
                    domain::ObjectTreeFinderRequest finder;
                    finder.method = "findInputPort";
                    auto answer = co_await channelutil::find_objects(context, std::move(finder));
                    if (!answer) got = answer.error();
                    break;
                }
                case Op::SubmitWork: {
                    auto item = domain::WorkItem::storage(domain::Intent());
                    auto answer = co_await channelutil::submit_work(context, domain::ServiceId{12}, std::move(item));
                    if (!answer) got = answer.error();
                    break;
                }
            }
        });
        EXPECT_EQ(code, 0);
        EXPECT_EQ(got, c.error);
        // Exactly one Ask per operation, also in the failing cases: an error is handed to the
        // caller and not retried. The ASSERT protects the index on the next line.
        ASSERT_EQ(script->asked.size(), 1u);
        const auto& delivery = script->asked[0].delivery;
        // Addressed to the primary server's default actor; the remoting actor fills the sender in.
        EXPECT_EQ(delivery.target_host, domain::kPrimaryHost);
        EXPECT_EQ(delivery.target_actor_path, "");
        EXPECT_FALSE(delivery.sender_host || delivery.sender_actor_path || delivery.is_response ||
                     delivery.delivery_status);
        // None of the three operations sets a wait of its own; the absent value leaves the choice
        // to the receiver of the Ask.
        EXPECT_FALSE(script->asked[0].timeout);
        if (c.op == Op::SubmitWork) {
            // The service id and the work item are wrapped together in one message, so both are
            // checked to arrive as given: service 12, kind Storage.
            const auto* work = std::get_if<domain::WorkItemToService>(&delivery.message);
            ASSERT_TRUE(work);
            EXPECT_EQ(work->service_id, domain::ServiceId{12});
            EXPECT_EQ(work->work_item.kind(), domain::WorkItem::Kind::Storage);
        }
    }
}

TEST(ChannelUtil, TheRequestCarriesTheCallersContextAndTheCallersWait) {
    auto script = std::make_shared<ProxyScript>();
    // One answer for this request type serves all three calls below, whatever their trigger ids.
    script->answer_midlevel<mr::FindTriggerById>(domain::MidLevelResponse(rs::Other{}));
    // Both contexts are copied out of the coroutine, so that the recorded requests can be compared
    // with them after it has ended.
    domain::EventContext callers;
    domain::EventContext stale;
    const int code = testing::run_with_proxy(script, [&](Proxy) -> asio::awaitable<void> {
        auto context = new_event_context();
        callers = *context;
        auto request = find_trigger(3);
        // Puts a second, different context into the request beforehand; the operation must replace
        // it with the caller's and not keep it.
        request.event_context = stale = *new_event_context();
        // An Other response is the query's to judge: it comes back as success.
        auto answer = co_await channelutil::request(context, std::move(request));
        // The coroutine form of the assertion, needed because the next line dereferences the
        // answer.
        CO_ASSERT_TRUE(answer);
        EXPECT_TRUE(std::holds_alternative<rs::Other>(*answer));
        // The second argument asks for a reconnect; it is read back below from the recorded
        // timeout together with the 300 seconds.
        const auto wait = actor::remoting::AskTimeout::after(std::chrono::seconds(300), true);
        auto waited = co_await channelutil::request_with_timeout(context, find_trigger(4), wait);
        EXPECT_TRUE(waited);
        // Without a context of its own the request gets a new one of this client.
        auto fresh = co_await channelutil::request(nullptr, find_trigger(5));
        EXPECT_TRUE(fresh);
    });
    EXPECT_EQ(code, 0);
    const auto requests = script->midlevel_requests();
    // Requests are recorded in the order sent: index 0 is trigger 3 with the replaced context, 1
    // is trigger 4 with the wait, 2 is trigger 5 with the null context.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].event_context, callers);
    EXPECT_NE(requests[0].event_context, stale);
    // The first two calls share one context pointer and so must carry equal contexts, trace id
    // included.
    EXPECT_EQ(requests[1].event_context, callers);
    ASSERT_TRUE(script->asked[1].timeout);
    EXPECT_EQ(script->asked[1].timeout->duration(), std::chrono::seconds(300));
    EXPECT_TRUE(script->asked[1].timeout->reconnect);
    ASSERT_TRUE(requests[2].event_context);
    // A new context means a new trace id, so the third request cannot be mistaken for part of the
    // caller's work.
    EXPECT_NE(requests[2].event_context->trace_id, callers.trace_id);
    for (const auto& request : requests) {
        ASSERT_TRUE(request.event_context);
        // The client's identifier travels as text in the server_id field, in the caller's context
        // as well as in the one made for the null pointer.
        EXPECT_EQ(request.event_context->server_id, testing::test_client().to_string());
        EXPECT_EQ(request.event_context->source, "pcclient");
    }
}

TEST(ChannelUtil, AuditBatchesAreToldAndTheirChannelErrorsDropped) {
    auto script = std::make_shared<ProxyScript>();
    // Both Tells below are answered with the offline error, yet both must report success.
    script->tell_reply = commons::Err{zepchannel::ChannelError::offline()};
    const int code = testing::run_with_proxy(script, [&](Proxy) -> asio::awaitable<void> {
        auto context = new_event_context();
        std::vector<domain::AuditLogEvent> no_events;
        auto none = co_await channelutil::send_audit_events(context, std::move(no_events));
        EXPECT_TRUE(none);
        // The event takes its context at creation, because the context handed to send_audit_event
        // is not read on the way.
        auto event = domain::AuditLogIntentActionEvent::create(*context, std::monostate{});
        auto one = co_await channelutil::send_audit_event(context, std::move(event));
        EXPECT_TRUE(one);
    });
    EXPECT_EQ(code, 0);
    // Two messages recorded: the empty list is sent like any other and not skipped.
    ASSERT_EQ(script->told.size(), 2u);
    const auto* empty = std::get_if<domain::remote_message::BatchAuditEvents>(&script->told[0].message);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->events.empty());
    const auto* batch = std::get_if<domain::remote_message::BatchAuditEvents>(&script->told[1].message);
    ASSERT_TRUE(batch);
    // The single event arrives wrapped in a batch of one, at the same primary host that the Asks
    // go to.
    ASSERT_EQ(batch->events.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<domain::AuditLogIntentActionEvent>(batch->events[0]));
    EXPECT_EQ(script->told[1].target_host, domain::kPrimaryHost);
}

TEST(ChannelUtil, AStoppedProxyFailsEveryOperationWithAClosedMailbox) {
    auto script = std::make_shared<ProxyScript>();
    const auto closed = MidLevelError::mailbox(runtime::MailboxError::Closed);
    // Just the failures are collected, so an operation that wrongly succeeded would leave the list
    // shorter than four.
    std::vector<MidLevelError> errors;
    // The proxy is stopped before the first operation, and its stop message is awaited so that the
    // operations meet a closed mailbox.
    const int code = testing::run_with_proxy(script, [&](Proxy proxy) -> asio::awaitable<void> {
        (void)co_await proxy.send(testing::StopProxy{});
        auto context = new_event_context();
        auto request = co_await channelutil::request(context, find_trigger(1));
        if (!request) errors.push_back(request.error());
        domain::ObjectTreeFinderRequest finder_request;
        auto finder = co_await channelutil::find_objects(context, std::move(finder_request));
        if (!finder) errors.push_back(finder.error());
        domain::WorkItem item;
        auto work = co_await channelutil::submit_work(context, domain::ServiceId{1}, std::move(item));
        if (!work) errors.push_back(work.error());
        std::vector<domain::AuditLogEvent> no_events;
        // Audit events hide channel errors but not this one: with no proxy to take the message,
        // nothing could queue the events.
        auto audit = co_await channelutil::send_audit_events(context, std::move(no_events));
        if (!audit) errors.push_back(audit.error());
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(errors, std::vector<MidLevelError>(4, closed));
    // The errors arise at the mailbox, so the script must have seen no Ask.
    EXPECT_TRUE(script->asked.empty());
}

}  // namespace
}  // namespace morvik::midlevel

namespace morvik::midlevel {
namespace {

// Through the registry's own proxy: a question it cannot answer while the service is offline comes back
// as the channel's offline error.
TEST(ChannelUtil, TheRegisteredProxyRefusesWhatItCannotAnswerOffline) {
    // Called for its effect alone, before new_event_context reads the client identifier of the
    // process.
    testing::test_client();
    std::optional<MidLevelError> got;
    // No fake proxy is put in place, so proxy_route gets its proxy from the registry.
    const int code = runtime::testing::run_system([&](runtime::System&) -> asio::awaitable<void> {
        auto answer = co_await channelutil::request(new_event_context(), find_trigger(9));
        if (!answer) got = answer.error();
    });
    EXPECT_EQ(code, 0);
    // A channel error and not a mailbox one: the proxy was running and answered, with a refusal.
    EXPECT_EQ(got, MidLevelError::channel(zepchannel::ChannelError::offline()));
}

}  // namespace
}  // namespace morvik::midlevel
