/*
 * Keeps one channel to the server open and matches replies to the requests sent over it. Connect
 * spawns connect(), which registers if needed, opens the connection, starts the I/O task and hands
 * the queue ends back as Connected; an accepted hello then turns the actor online. When the
 * incoming queue ends, connection_task sends ChannelClosed and then Reconnect, whose timer starts
 * the next Connect. Actor state changes in handlers and timer callbacks, while the spawned
 * coroutines report back by message, so the mailbox stays free for the replies that waiting Asks
 * need.
 */
#include "morvik/actor/remoting.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "clientapp/core/config.h"
#include "clientapp/core/enc_value.h"
#include "clientapp/core/init.h"
#include "clientapp/core/registration.h"
#include "commons/log.h"
#include "commons/test_timings.h"
#include "domain/model/debug_text.h"
#include "platform/host_name.h"
#include "runtime/task.h"
#include "zepchannel/connect.h"
#include "zepchannel/io_task.h"

#include <boost/asio/this_coro.hpp>

namespace morvik::actor::remoting {
namespace {

namespace asio = boost::asio;
using zepmorvik::config::CoreConfiguration;
using zepmorvik::config::OperationMode;

std::filesystem::path data_location(const CoreConfiguration& c) {
    return c.data_location.empty() ? zepmorvik::config::default_data_dir() : c.data_location;
}

// The content's debug text for the trace of envelopes nobody acts on.
struct ContentText {
    // The plain overload wins over the template for monostate, so an envelope without content
    // needs no formatter.
    std::string operator()(std::monostate) const { return "Unknown"; }
    template <class T>
    std::string operator()(const T& content) const {
        return fmt::format("{}", content);
    }
};

// Reduces the registration error to its text, the form Settings::register_client promises, so
// connect() can log it without knowing the error type.
asio::awaitable<commons::Result<void, std::string>> register_with_server() {
    auto registering = zepmorvik::init::register_client(platform::host_name(), std::nullopt);
    auto registered = co_await std::move(registering);
    if (!registered) co_return commons::Err{std::move(registered).error().text};
    co_return commons::Result<void, std::string>{};
}

// Reads each of the envelopes the I/O task delivers into the actor and waits until it is handled, so that
// they are handled in arrival order and the actor's mailbox pushes back on the connection. At the end of
// the queue: ChannelClosed, then the retry after the channel's delay.
asio::awaitable<void> connection_task(runtime::ChannelReceiver<zepchannel::IncomingEnvelope> incoming,
                                      runtime::Addr<RemotingActor> actor, runtime::Duration retry) {
    while (auto envelope = co_await incoming.receive()) {
        auto handing = actor.send(std::move(**envelope));
        (void)co_await std::move(handing);  // a failed send: the next envelope is taken
    }
    // ChannelClosed has to come first: it takes the actor offline and ends the pending requests
    // before Reconnect counts the attempt and broadcasts Offline.
    auto closing = actor.send(ChannelClosed{});
    (void)co_await std::move(closing);
    auto again = actor.send(Reconnect::after(retry));
    (void)co_await std::move(again);
}

// For a connect step that failed before a channel was handed over: no ChannelClosed is due, just
// the Reconnect. The delay travels in the message and is waited out by the actor's timer, not
// here.
asio::awaitable<void> retry_after(runtime::Addr<RemotingActor> actor, runtime::Duration delay) {
    auto again = actor.send(Reconnect::after(delay));
    (void)co_await std::move(again);
}

}  // namespace

// Splits the delay into whole seconds and the rest: 1500 ms becomes 1 s and 500000000 ns. Both
// fields are unsigned, so the delay must not be negative.
Reconnect Reconnect::after(runtime::Duration delay) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(delay);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(delay - seconds);
    return Reconnect{static_cast<std::uint64_t>(seconds.count()), static_cast<std::uint32_t>(nanos.count())};
}

// Uses the same split as Reconnect: 2.5 s with reconnect set becomes {2, 500000000, true}.
AskTimeout AskTimeout::after(runtime::Duration wait, bool reconnect) {
    const auto r = Reconnect::after(wait);
    return AskTimeout{r.seconds, r.nanoseconds, reconnect};
}

runtime::Duration AskTimeout::duration() const {
    return Reconnect{seconds, nanoseconds}.delay();
}

// Needs a loaded configuration, since the current one is dereferenced here without a test.
commons::Uuid client_uuid() {
    return zepmorvik::remoting::client_uuid(*zepmorvik::config::current());
}

std::string build_delivery(domain::Envelope& envelope, const commons::Uuid& client) {
    const auto prefixed = [](std::string text) {
        // A search that may start only at position 0 is a starts-with test, so a path that already
        // has the prefix is not given a second one.
        if (text.rfind(domain::kActorPathPrefix, 0) == 0) return text;
        return std::string(domain::kActorPathPrefix) + text;
    };
    // A new UUID for each call keeps concurrent requests apart: the Ask handler uses this path as
    // its key in pending_.
    std::string sender = prefixed(commons::Uuid::new_v4().to_string());
    if (auto* delivery = std::get_if<domain::RemoteDelivery>(&envelope.content_type)) {
        if (delivery->target_actor_path.empty()) delivery->target_actor_path = prefixed("dummy");
        delivery->sender_host = client;
        delivery->sender_actor_path = sender;
    }
    return sender;
}

namespace {

// The indexes follow the order of the alternatives in Tell::content, with HeartBeat falling to the
// default. Reordering or adding an alternative there means changing this switch too.
const char* log_name(const decltype(Tell::content)& content) {
    switch (content.index()) {
        case 0: return "RemoteDelivery";
        case 1: return "ClientHello";
        default: return "HeartBeat";
    }
}

// The waiting task of one Ask: queues the envelope, then waits for the reply slot no longer than the wait.
// A wait that ends without a reply tells the actor, which drops the entry (and, when asked, the connection).
asio::awaitable<void> send_and_wait(domain::Envelope envelope, zepchannel::ChannelWriter writer,
                                    runtime::ReplyReceiver<domain::RemoteDelivery> receiver, std::string sender_path,
                                    AskTimeout wait, runtime::Addr<RemotingActor> actor,
                                    std::shared_ptr<runtime::Clock> clock, runtime::ReplySlot<Ask::Reply> reply) {
    auto pushing = writer.send(std::move(envelope));
    auto pushed = co_await std::move(pushing);
    writer.release();  // a Disconnect must be able to end the queue while this request waits
    if (!pushed) {
        // The entry stays until the table is next emptied: no time-out can come for it.
        reply.send(commons::Err{zepchannel::ChannelError::send_error()});
        co_return;
    }
    const auto duration = wait.duration();
    LOG_TRACE("Waiting for response for max {} sec",
              std::chrono::duration_cast<std::chrono::seconds>(duration).count());
    // Ends in one of three ways: the reply delivery, a Timeout after the wait, or another error
    // once the actor has destroyed the reply slot.
    auto waiting = std::move(receiver).receive(duration, std::move(clock));
    auto answer = co_await std::move(waiting);
    if (answer) {
        reply.send(std::move(answer).value());
        co_return;
    }
    // Only a time-out leaves an entry behind for the actor to remove. The sender path identifies
    // it, and the wait goes along so that the actor can see the reconnect flag. If the actor is no
    // longer connected nothing is posted, but the requester still gets its error.
    if (answer.error() == runtime::MailboxError::Timeout) {
        if (actor.connected()) actor.do_send(RequestTimeout{std::move(sender_path), wait});
        reply.send(commons::Err{zepchannel::ChannelError::receive_error()});
        co_return;
    }
    reply.send(commons::Err{zepchannel::ChannelError::send_error()});  // the entry was replaced or emptied
}

asio::awaitable<void> push_told(domain::Envelope envelope, zepchannel::ChannelWriter writer,
                                runtime::ReplySlot<Tell::Reply> reply) {
    // Answered once written, not once queued: a sender deletes what it told (the offline cache's queued
    // events) on this answer, and frames still queued when the connection ends are discarded.
    auto pushing = writer.send_tracked(std::move(envelope));
    auto pushed = co_await std::move(pushing);
    writer.release();  // a Disconnect must be able to end the queue while this message waits for its write
    if (!pushed) {
        reply.send(commons::Err{zepchannel::ChannelError::send_error()});
        co_return;
    }
    // Queueing succeeded and yielded a second receiver, which reports the write itself. A failure
    // at either stage gives the sender the same send error.
    auto writing = std::move(pushed).value().receive();
    if (co_await std::move(writing))
        reply.send(Tell::Reply{});
    else
        reply.send(commons::Err{zepchannel::ChannelError::send_error()});
}

}  // namespace

// Reads the configuration at each call, so the hello and the sender host of every later envelope
// follow the configuration in force at that moment.
commons::Uuid RemotingActor::own_uuid() const {
    return settings_->client_uuid(*settings_->configuration());
}

void RemotingActor::handle(Ask msg, runtime::Context<RemotingActor>& ctx, runtime::ReplySlot<Ask::Reply> reply) {
    // The writer is tested separately because is_online() is true in API mode even when there is
    // no channel to write to.
    if (!writer_ || !is_online()) {
        reply.send(commons::Err{zepchannel::ChannelError::offline()});
        return;
    }
    AskTimeout wait = msg.timeout.value_or(AskTimeout::after(kDefaultAskWait, false));
    // The cap shortens a wait but does not lengthen one, and it keeps the reconnect flag: with a
    // cap of 2 s, a 120 s wait becomes 2 s and a 1 s wait stays as it is.
    if (settings_->longest_ask && wait.duration() > *settings_->longest_ask)
        wait = AskTimeout::after(*settings_->longest_ask, wait.reconnect);
    auto envelope = domain::Envelope::with_delivery(std::move(msg.delivery));
    std::string sender = build_delivery(envelope, own_uuid());
    LOG_DEBUG("Ask request sender: {}", sender);
    auto [slot, receiver] = runtime::reply_channel<domain::RemoteDelivery>();
    // The entry is stored before the task that sends the envelope is spawned, so a fast reply
    // finds it. The key is a copy, because the path itself is moved into the task below.
    pending_.insert_or_assign(sender, std::move(slot));  // a replaced slot ends its waiter
    LOG_TRACE("Sending two-way message to the channel: {}", envelope);
    // The wait runs outside the handler. The reply arrives as another message to this actor, so
    // waiting here would hold up the very message being waited for.
    runtime::spawn_on(ctx.executor(),
                      send_and_wait(std::move(envelope), *writer_, std::move(receiver), std::move(sender), wait,
                                    ctx.address(), ctx.clock(), std::move(reply)));
}

void RemotingActor::handle(Tell msg, runtime::Context<RemotingActor>& ctx, runtime::ReplySlot<Tell::Reply> reply) {
    const bool hello = std::holds_alternative<domain::ClientHello>(msg.content);
    // Tests online_ directly, not is_online(), and lets the hello through: online_ turns true only
    // after the server has answered that hello, so refusing it here would keep the actor offline
    // for good.
    if (!writer_ || (!online_ && !hello)) {
        reply.send(commons::Err{zepchannel::ChannelError::offline()});
        return;
    }
    if (!hello || attempts_ < kLoggedAttempts) LOG_DEBUG("Tell request: {}", log_name(msg.content));
    domain::Envelope envelope;
    // Moves whichever alternative is held into the envelope, after its name has been logged. The
    // sender path returned by build_delivery is dropped, since a one-way message gets no entry in
    // pending_.
    std::visit([&](auto& content) { envelope.content_type = std::move(content); }, msg.content);
    (void)build_delivery(envelope, own_uuid());
    LOG_TRACE("Sending one-way message to the channel: {}", envelope);
    runtime::spawn_on(ctx.executor(), push_told(std::move(envelope), *writer_, std::move(reply)));
}

void RemotingActor::handle(RequestTimeout msg, runtime::Context<RemotingActor>& ctx) {
    LOG_ERROR("Request for {} timed out!", msg.sender_path);
    // Erasing a path that is already gone does nothing. A reply that comes in after this is logged
    // as unexpected and dropped.
    pending_.erase(msg.sender_path);
    if (msg.wait.reconnect) {
        LOG_DEBUG("Not receiving timely response from remote server, reconnecting");
        // The Disconnect ends the other pending requests as well, not just the one that timed out.
        ctx.notify(Disconnect{});
    }
}

// The reverse of after(): 1 s and 500000000 ns give 1.5 s again. AskTimeout::duration() relies on
// it too.
runtime::Duration Reconnect::delay() const {
    return std::chrono::duration_cast<runtime::Duration>(std::chrono::seconds(seconds) +
                                                         std::chrono::nanoseconds(nanoseconds));
}

// Looks up each known name in the text and overwrites that member of base; names the text lacks
// keep their base value. With "hello=500,keepalive_idle=1200" the hello wait becomes 500 ms,
// keepalive_idle 2 s, and the rest is unchanged.
zepchannel::Timings timings_from_text(std::string_view text, zepchannel::Timings base) {
    const std::pair<std::string_view, runtime::Duration zepchannel::Timings::*> names[] = {
        {"connect", &zepchannel::Timings::connect},
        {"handshake", &zepchannel::Timings::handshake},
        {"close", &zepchannel::Timings::close},
        {"write_stall", &zepchannel::Timings::write_stall},
        {"hello", &zepchannel::Timings::hello},
        {"retry_registration", &zepchannel::Timings::retry_registration},
        {"retry_connect", &zepchannel::Timings::retry_connect},
        {"retry_closed", &zepchannel::Timings::retry_closed},
        {"user_timeout", &zepchannel::Timings::user_timeout},
    };
    for (const auto& [name, member] : names)
        if (auto value = commons::timing_in_text(text, name)) base.*member = *value;
    // The socket takes whole seconds: rounded up, never 0.
    const std::pair<std::string_view, std::chrono::seconds zepchannel::Timings::*> in_seconds[] = {
        {"keepalive_idle", &zepchannel::Timings::keepalive_idle},
        {"keepalive_interval", &zepchannel::Timings::keepalive_interval},
    };
    // 1200 ms is rounded up to 2 s, and 0 ms is raised to 1 s.
    for (const auto& [name, member] : in_seconds)
        if (auto value = commons::timing_in_text(text, name))
            base.*member = std::max(std::chrono::ceil<std::chrono::seconds>(*value), std::chrono::seconds(1));
    return base;
}

Settings Settings::service() {
    Settings s;
#ifdef VORTA_TEST_HOOKS
    if (const char* text = std::getenv("VORTA_TEST_CHANNEL_TIMINGS")) {
        s.timings = timings_from_text(text);
        // Read separately because the cap on Asks is a member of Settings, not of the channel's
        // Timings.
        s.longest_ask = commons::timing_in_text(text, "ask");
    }
#endif
    // A function rather than a stored value, so each use sees the configuration current at that
    // time.
    s.configuration = [] { return zepmorvik::config::current(); };
    s.register_client = register_with_server;
    s.client_uuid = [](const CoreConfiguration& c) { return zepmorvik::remoting::client_uuid(c); };
    s.anchors = zepchannel::built_in_anchors();
    return s;
}

RemotingActor::RemotingActor() : RemotingActor(Settings::service()) {}

// The settings are shared and constant because a spawned connect() holds them too and may still be
// running when this actor is gone.
RemotingActor::RemotingActor(Settings settings) : settings_(std::make_shared<const Settings>(std::move(settings))) {}

void RemotingActor::started(runtime::Context<RemotingActor>&) {
    LOG_DEBUG("Started remoting service");
}

// Both conditions are needed outside API mode. Disconnect drops the writer but leaves online_ set
// until ChannelClosed arrives, while ChannelClosed clears online_ but leaves the writer in place
// until the next Connected.
bool RemotingActor::is_online() const {
    if (settings_->configuration()->operation_mode == OperationMode::Api) return true;
    return writer_.has_value() && online_;
}

void RemotingActor::handle(Connect, runtime::Context<RemotingActor>& ctx) {
    const auto config = settings_->configuration();
    if (config->operation_mode == OperationMode::Api) {
        LOG_WARN("Connection request ignored for non-channel mode!");
        return;
    }
    if (attempts_ < kLoggedAttempts) LOG_DEBUG("Connecting to ZEP primary server: {}", config->primary_address);
    // The attempt counter is passed as a copy taken now; connect() uses it just to decide whether
    // its failures are logged.
    runtime::spawn_on(ctx.executor(), connect(ctx.address(), attempts_, settings_));
}

// Nothing is replayed to a new subscriber, so one that needs the present state must ask with
// IsOnline. Subscribing twice lists the recipient twice.
void RemotingActor::handle(Subscribe msg, runtime::Context<RemotingActor>&) {
    subscribers_.emplace_back(std::move(msg.recipient), msg.kind);
}

bool RemotingActor::handle(IsOnline, runtime::Context<RemotingActor>&) {
    return is_online();
}

// Takes over a new channel but does not yet count it as success: online_ and attempts_ stay as
// they are until HelloOk, so a server that accepts connections and refuses the hello still counts
// as failing.
void RemotingActor::handle(Connected msg, runtime::Context<RemotingActor>& ctx) {
    // Drops the writer kept from an earlier channel that ended by itself; ChannelClosed does not
    // clear it.
    writer_.reset();
    writer_.emplace(std::move(msg.writer));
    runtime::spawn_on(ctx.executor(),
                      connection_task(std::move(msg.incoming), ctx.address(), settings_->timings.retry_closed));
    // A timer left from an earlier channel must not fire against this one, so at most one hello
    // timer is tracked at a time.
    cancel_hello_timer(ctx);
    hello_timer_ = ctx.run_later(settings_->timings.hello, [](RemotingActor& self, runtime::Context<RemotingActor>& c) {
        self.hello_timeout(c);
    });
    // The client hello goes as a Tell through the actor's own queue, ahead of the mailbox, so it is the
    // first envelope of the new queue and is written although the actor is not yet online.
    ctx.notify(Tell{domain::ClientHello{own_uuid(), domain::ServerInfo::this_client()}});
}

void RemotingActor::handle(domain::Envelope envelope, runtime::Context<RemotingActor>& ctx) {
    auto& content = envelope.content_type;
    if (auto* delivery = std::get_if<domain::RemoteDelivery>(&content)) {
        LOG_TRACE("Received message: {}", delivery->message);
        if (delivery->is_response) {
            // The server addresses a reply to the path the request named as its sender, so the
            // reply's target path is the key under which the Ask was stored.
            auto found = pending_.find(delivery->target_actor_path);
            if (found == pending_.end()) {
                LOG_WARN("Unexpected response for something we didn't ask!");
                return;
            }
            LOG_DEBUG("Notifying sender: {}", found->first);
            // The slot is moved out before the erase destroys the entry. With the entry gone, a
            // second reply to the same path is treated as unexpected.
            auto slot = std::move(found->second);
            pending_.erase(found);
            slot.send(std::move(*delivery));  // dropped when the requester stopped waiting
            return;
        }
        LOG_DEBUG("Forwarding request to message subscribers");
        broadcast_status(RemotingEvent::delivery(std::move(*delivery)), ctx);
        return;
    }
    // An accepted hello leads to HelloOk. A refused one drops the channel, and the retry then
    // follows in the usual way from connection_task once the incoming queue ends.
    if (auto* hello = std::get_if<domain::ServerHello>(&content)) {
        LOG_DEBUG("Received server hello: {}", *hello);
        if (hello->connection_accepted)
            ctx.notify(HelloOk{});
        else
            ctx.notify(Disconnect{});
        return;
    }
    // The notice is only logged and is not matched to a request: an Ask whose envelope the server
    // could not parse keeps waiting until its own wait or the channel ends.
    if (auto* error = std::get_if<domain::MessageParseError>(&content)) {
        LOG_WARN("Server replied with message error: {}", error->explaining_message);
        return;
    }
    LOG_TRACE("Received other message: {}", std::visit(ContentText{}, content));
}

void RemotingActor::handle(HelloOk, runtime::Context<RemotingActor>& ctx) {
    LOG_INFO("Hello exchange with ZEP server succeeded");
    online_ = true;
    // Back to 0 so that the next Reconnect counts as the first of a new outage, broadcasts Offline
    // and is logged again.
    attempts_ = 0;
    cancel_hello_timer(ctx);
    broadcast_status(RemotingEvent::status(RemotingStatus::Online), ctx);
}

void RemotingActor::hello_timeout(runtime::Context<RemotingActor>& ctx) {
    // The timer has just fired, so its handle is forgotten and cancel_hello_timer() will not try
    // to cancel it later.
    hello_timer_.reset();
    if (attempts_ < kLoggedAttempts) LOG_WARN("No server hello reply received, disconnecting");
    ctx.notify(Disconnect{});
}

// Neither tells the subscribers nor plans a retry: the Reconnect that connection_task sends right
// after this does both.
void RemotingActor::handle(ChannelClosed, runtime::Context<RemotingActor>& ctx) {
    if (attempts_ < kLoggedAttempts) LOG_WARN("Disconnected from {}", settings_->configuration()->primary_address);
    online_ = false;
    end_pending();
    cancel_hello_timer(ctx);
}

void RemotingActor::handle(Reconnect msg, runtime::Context<RemotingActor>& ctx) {
    const auto config = settings_->configuration();
    // Without an address no timer is set, so the chain of retries ends here until another Connect
    // or Reconnect is sent.
    if (config->primary_address.empty()) {
        LOG_ERROR("No config to reconnect to!");
        return;
    }
    // Captures by reference, so the record shows the counter after it was raised. Only whole
    // seconds are shown: a delay of 1.5 s is logged as 1.
    const auto record = [&] {
        LOG_DEBUG("Reconnect #{} to ZEP primary server {} in {} seconds", attempts_, config->primary_address,
                  msg.seconds);
    };
    // A counter of 0 marks the start of an outage, so Offline is broadcast once and not at every
    // retry. Retries 1 to 9 are recorded, the 10th writes the note that logging stops, and from
    // the 11th on nothing is logged here.
    if (attempts_ == 0) {
        broadcast_status(RemotingEvent::status(RemotingStatus::Offline), ctx);
        attempts_ = 1;
        record();
    } else {
        ++attempts_;
        if (attempts_ < kLoggedAttempts) {
            record();
        } else if (attempts_ == kLoggedAttempts) {
            LOG_DEBUG("Logging disabled after {} connection retries, now pending silently", kLoggedAttempts);
        }
    }
    // Tells restarted() that a retry depends on this instance's timer.
    retry_pending_ = true;
    (void)ctx.run_later(msg.delay(), [](RemotingActor& self, runtime::Context<RemotingActor>& c) {
        self.retry_pending_ = false;
        self.handle(Connect{}, c);
    });
}

void RemotingActor::restarted(RemotingActor& failed, runtime::Context<RemotingActor>& ctx) {
    subscribers_ = std::move(failed.subscribers_);
    attempts_ = failed.attempts_;
    // The rescheduled retry waits the full retry_connect delay, whatever was left of the old one,
    // and passes through the Reconnect handler, so it counts as a further attempt: 3 becomes 4.
    if (failed.retry_pending_) ctx.notify(Reconnect::after(settings_->timings.retry_connect));
}

// Plans no retry itself. Once the I/O task has ended the incoming queue, connection_task sends
// ChannelClosed and Reconnect. online_ stays set until then, but is_online() is already false
// outside API mode because the writer is gone.
void RemotingActor::handle(Disconnect, runtime::Context<RemotingActor>&) {
    if (is_online()) LOG_DEBUG("Disconnecting channel");
    end_pending();
    writer_.reset();  // the outgoing queue ends: the I/O task flushes, closes the session and ends
}

// Destroying the slots wakes the waiting tasks with an error other than Timeout, so they answer
// with a send error and post no RequestTimeout for entries that no longer exist.
void RemotingActor::end_pending() {
    pending_.clear();  // each waiting request sees its reply channel closed
}

void RemotingActor::cancel_hello_timer(runtime::Context<RemotingActor>& ctx) {
    if (hello_timer_) ctx.cancel(*hello_timer_);
    hello_timer_.reset();
}

// Picks the recipients by kind of event: an Online status goes to Status and All subscribers, a
// delivery to Deliveries and All. The order of subscription is kept in the list.
void RemotingActor::broadcast_status(const RemotingEvent& event, runtime::Context<RemotingActor>& ctx) {
    std::vector<runtime::Recipient<RemotingEvent>> chosen;
    for (const auto& [recipient, kind] : subscribers_) {
        const bool wanted = kind == SubscriptionKind::All || (event.is_status() ? kind == SubscriptionKind::Status
                                                                                : kind == SubscriptionKind::Deliveries);
        if (wanted) chosen.push_back(recipient);
    }
    runtime::broadcast(ctx.executor(), chosen, event);
}

asio::awaitable<void> connect(runtime::Addr<RemotingActor> actor, std::uint32_t attempt,
                              std::shared_ptr<const Settings> settings) {
    // Holding this one configuration for the whole step keeps host, port and key store consistent
    // even if the current configuration is replaced while registration is under way. The settings
    // are held by value, which keeps the reference to the timings valid across the waits.
    const auto config = settings->configuration();
    const auto& timings = settings->timings;

    std::error_code ignored;
    // The overload with an error code does not throw. A path that cannot be examined counts as not
    // registered, just like a missing file, and leads to registration.
    if (!std::filesystem::is_regular_file(zepmorvik::config::registered_uuid_path(data_location(*config)), ignored)) {
        auto registering = settings->register_client();
        auto registered = co_await std::move(registering);
        if (!registered) {
            if (attempt < kLoggedAttempts) LOG_WARN("Registration failed: {}", registered.error());
            auto retrying = retry_after(actor, timings.retry_registration);
            co_await std::move(retrying);
            co_return;
        }
    }

    zepchannel::ConnectSettings target;
    target.host = config->primary_address;
    target.port = config->primary_port;
    // The password is kept encoded in the configuration and decoded just for this connection.
    // Without a key store, the key store fields and the anchors keep their defaults.
    if (config->keystore) {
        target.keystore = *config->keystore;
        target.keystore_password = zepmorvik::model::decode_enc_value(config->keystore_password);
        target.anchors = settings->anchors;
    }
    target.timings = timings;
    auto connecting = zepchannel::connect(std::move(target));
    auto connection = co_await std::move(connecting);
    if (!connection) {
        if (attempt < kLoggedAttempts) LOG_ERROR("Connection failed: {}", connection.error().display());
        // A failed connection waits retry_connect, a failed registration retry_registration; both
        // go through the same Reconnect counter.
        auto retrying = retry_after(actor, timings.retry_connect);
        co_await std::move(retrying);
        co_return;
    }

    // Two queues, split crosswise: the I/O task gets the reading end of the outgoing queue and the
    // sending end of the incoming one, and the actor gets the opposite ends through Connected.
    auto queues = zepchannel::make_queues();
    zepchannel::IoSettings io;
    io.close_timeout = timings.close;
    io.write_stall = timings.write_stall;
    const auto executor = co_await asio::this_coro::executor;
    // The I/O task is started before the hand-over and owns the connection from here on; this step
    // keeps nothing of it and ends once the actor has taken the queues.
    runtime::spawn_on(executor, zepchannel::io_task(*std::move(connection), std::move(queues.outgoing),
                                                    std::move(queues.incoming_sender), io));
    Connected handed{std::move(queues.incoming), std::move(queues.writer)};
    auto handing = actor.send(std::move(handed));
    (void)co_await std::move(handing);  // an actor gone drops the channel with the message
}

}  // namespace morvik::actor::remoting

VORTA_DEFINE_SERVICE(morvik::actor::remoting::RemotingActor);
