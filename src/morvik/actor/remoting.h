// The remoting actor: the owner of the service's one connection to the primary print server, a system
// service found through the registry (runtime::from_registry<RemotingActor>()).
//
// Messages, one at a time in mailbox order, each answered with nothing unless noted:
//
//     Connect                 a connect step, as an independent task (nothing in API mode)
//     Subscribe{recipient, kind}   Deliveries: the server's requests; Status: Online/Offline; All: both
//     IsOnline -> bool        true in API mode; else while a channel is up after an accepted hello
//     Connected{incoming, writer}  the connect step hands a channel over: the connection task starts, the
//                             client hello goes out and the hello timer (20 s) runs
//     domain::Envelope        one incoming envelope, from the connection task (replies to the pending
//                             requests, requests to the subscribers, the server hello, parse-error notices)
//     HelloOk                 the server accepted the hello: online, the attempt counter back to 0, Online
//     ChannelClosed           the incoming queue ended: offline, pending requests ended
//     Reconnect{delay}        the next attempt after the delay; the first after start-up or after being
//                             online broadcasts Offline; retries never stop (unless primary-address is
//                             empty); after 10 attempts they go on without log records
//     Disconnect              drops the channel writer: the channel closes cleanly and is retried 5 s
//                             after it has ended (the power monitor sends it before the system sleeps)
//     Ask{timeout, delivery} -> Result<RemoteDelivery, ChannelError>   a two-way request to a server actor:
//                             OfflineError unless online with a channel; else the delivery goes out under
//                             a fresh sender path and a task waits for the reply delivery on the system's
//                             clock (120 s by default): ReceiveError when the wait ends, SendError when the
//                             channel ends or drops first
//     Tell{content} -> Result<void, ChannelError>   a one-way message, answered once it is written into the
//                             connection (SendError when the connection ended first); before the hello
//                             succeeded only the ClientHello may go
//     RequestTimeout          from the waiting task of an Ask whose wait ended without a reply: the entry
//                             goes, and with `reconnect` the connection is dropped to be rebuilt
//
// The connect step (registration when <data-location>/uuid is missing, then zepchannel::connect) and the
// connection task are independent tasks that reach the actor only through messages. All waits come from
// the settings' timings (zepchannel/timings.h); tests shrink them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commons/result.h"
#include "commons/uuid.h"
#include "domain/model/remoting.h"
#include "runtime/actor.h"
#include "runtime/actor_start.h"
#include "runtime/channel.h"
#include "runtime/system.h"
#include "zepchannel/error.h"
#include "zepchannel/queues.h"
#include "zepchannel/timings.h"
#include "zepchannel/tls.h"

namespace zepmorvik::config {
struct CoreConfiguration;
}

namespace morvik::actor::remoting {

inline constexpr std::string_view kLogTarget = "morvik::actor::remoting";
// Connection log records are written only while the attempt counter is below this.
inline constexpr std::uint32_t kLoggedAttempts = 10;

// The state of the server connection, as the remoting actor broadcasts it.
enum class RemotingStatus : std::uint8_t { Offline = 0, Online = 1 };

enum class SubscriptionKind : std::uint8_t { Deliveries = 0, Status = 1, All = 2 };

// What subscribers receive: a delivery the server sent as a request or one-way message, or a status.
struct RemotingEvent {
    std::variant<domain::RemoteDelivery, RemotingStatus> event;

    static RemotingEvent delivery(domain::RemoteDelivery d) { return RemotingEvent{std::move(d)}; }
    static RemotingEvent status(RemotingStatus s) { return RemotingEvent{s}; }
    bool is_status() const noexcept { return std::holds_alternative<RemotingStatus>(event); }
};

struct Connect {};

struct Subscribe {
    runtime::Recipient<RemotingEvent> recipient;
    SubscriptionKind kind = SubscriptionKind::All;
};

struct IsOnline {
    using Reply = bool;
};

struct Connected {
    runtime::ChannelReceiver<zepchannel::IncomingEnvelope> incoming;
    zepchannel::ChannelWriter writer;
};

struct HelloOk {};
struct ChannelClosed {};

struct Reconnect {
    std::uint64_t seconds = 0;
    std::uint32_t nanoseconds = 0;

    static Reconnect after(runtime::Duration delay);
    runtime::Duration delay() const;
};

// Closes the channel (before the system sleeps, or when the hello fails); the usual reconnection opens a new
// one.
struct Disconnect {};

// How long an Ask waits for its reply, and whether a wait that ends without one drops the connection.
struct AskTimeout {
    std::uint64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
    bool reconnect = false;

    static AskTimeout after(runtime::Duration wait, bool reconnect = false);
    runtime::Duration duration() const;
};

// A two-way request: the delivery's sender fields are the actor's to fill; the reply is the server's reply
// delivery, whatever its message. Without a timeout the wait is 120 s and does not touch the connection.
struct Ask {
    using Reply = commons::Result<domain::RemoteDelivery, zepchannel::ChannelError>;
    std::optional<AskTimeout> timeout;
    domain::RemoteDelivery delivery;
};

// A one-way message, answered once its envelope is in the outgoing queue.
struct Tell {
    using Reply = commons::Result<void, zepchannel::ChannelError>;
    std::variant<domain::RemoteDelivery, domain::ClientHello, domain::HeartBeat> content;
};

// Sent by the waiting task of an Ask to the actor when the wait elapsed without a reply.
struct RequestTimeout {
    std::string sender_path;
    AskTimeout wait;
};

// How long an Ask without a timeout waits; such a wait leaves the connection alone.
inline constexpr std::chrono::seconds kDefaultAskWait{120};

// The client UUID of this process: the configured uuid, else the machine identifier, else one random
// value drawn once per process. The hello, every sender host and the registration carry it.
commons::Uuid client_uuid();

// Fills the sender fields of a request envelope and returns its sender actor path: a fresh
// "akka://ZEP/<random uuid>", under which the reply comes back. For a delivery it also becomes the
// sender actor path, the sender host is the client, and an empty target actor path becomes the
// server's dummy actor; other contents are left as they are.
std::string build_delivery(domain::Envelope& envelope, const commons::Uuid& client);

using Configuration = std::shared_ptr<const zepmorvik::config::CoreConfiguration>;

struct Settings {
    zepchannel::Timings timings;
    // The configuration as each connect step reads it.
    std::function<Configuration()> configuration;
    // The registration with the server, run when <data-location>/uuid is not a regular file; the error's
    // text on failure.
    std::function<boost::asio::awaitable<commons::Result<void, std::string>>()> register_client;
    // The client UUID the hello carries.
    std::function<commons::Uuid(const zepmorvik::config::CoreConfiguration&)> client_uuid;
    // Trusted beside the system's roots whenever a key store is configured.
    std::vector<zepchannel::Certificate> anchors;
    // The longest any Ask waits, whatever it asked for: test builds only (the "ask" entry of
    // VORTA_TEST_CHANNEL_TIMINGS), so that system tests see time-outs of 120 or 300 s.
    std::optional<runtime::Duration> longest_ask;

    // The service's own: the current configuration, the REST registration, the built-in anchors, the channel's
    // standard timings (in test builds, shortened through VORTA_TEST_CHANNEL_TIMINGS).
    static Settings service();
};

// Test builds read shortened timings from VORTA_TEST_CHANNEL_TIMINGS, "name=milliseconds" pairs separated
// by commas (commons/test_timings.h: connect, handshake, close, write_stall, user_timeout, hello,
// retry_registration, retry_connect, retry_closed; keepalive_idle and keepalive_interval, rounded up to whole
// seconds; and ask, the longest wait of an Ask).
zepchannel::Timings timings_from_text(std::string_view text, zepchannel::Timings base = {});

class RemotingActor {
public:
    RemotingActor();
    explicit RemotingActor(Settings settings);

    void started(runtime::Context<RemotingActor>& ctx);

    void handle(Connect, runtime::Context<RemotingActor>& ctx);
    void handle(Subscribe msg, runtime::Context<RemotingActor>& ctx);
    bool handle(IsOnline, runtime::Context<RemotingActor>& ctx);
    void handle(Connected msg, runtime::Context<RemotingActor>& ctx);
    void handle(domain::Envelope envelope, runtime::Context<RemotingActor>& ctx);
    void handle(HelloOk, runtime::Context<RemotingActor>& ctx);
    void handle(ChannelClosed, runtime::Context<RemotingActor>& ctx);
    void handle(Reconnect msg, runtime::Context<RemotingActor>& ctx);
    void handle(Disconnect, runtime::Context<RemotingActor>& ctx);
    void handle(Ask msg, runtime::Context<RemotingActor>& ctx, runtime::ReplySlot<Ask::Reply> reply);
    void handle(Tell msg, runtime::Context<RemotingActor>& ctx, runtime::ReplySlot<Tell::Reply> reply);
    void handle(RequestTimeout msg, runtime::Context<RemotingActor>& ctx);

    // True in API mode; otherwise exactly while a channel writer is held and the hello was accepted.
    bool is_online() const;

    // The registry restarts the actor after a fault. The new instance keeps the subscribers (they subscribe
    // once, when they start) and the attempt counter. The failed one's channel writer goes with it, so a live
    // channel ends and the connection task's ChannelClosed and Reconnect reach the new one; a retry that was
    // waiting on the failed one's timer is scheduled again.
    void restarted(RemotingActor& failed, runtime::Context<RemotingActor>& ctx);

private:
    void hello_timeout(runtime::Context<RemotingActor>& ctx);
    void broadcast_status(const RemotingEvent& event, runtime::Context<RemotingActor>& ctx);
    void end_pending();
    void cancel_hello_timer(runtime::Context<RemotingActor>& ctx);
    commons::Uuid own_uuid() const;

    std::shared_ptr<const Settings> settings_;
    // Two-way requests waiting for their reply, by the actor path their delivery named as sender.
    std::map<std::string, runtime::ReplySlot<domain::RemoteDelivery>> pending_;
    std::optional<runtime::TimerHandle> hello_timer_;
    std::vector<std::pair<runtime::Recipient<RemotingEvent>, SubscriptionKind>> subscribers_;
    std::optional<zepchannel::ChannelWriter> writer_;
    std::uint32_t attempts_ = 0;
    bool online_ = false;
    bool retry_pending_ = false;  // a Reconnect's timer runs
};

// The given recipient of M, else the registry's remoting actor as one (none when no system runs): the
// senders of Ask and Tell that a test can point elsewhere.
template <class M>
std::optional<runtime::Recipient<M>> recipient_or_registry(const std::optional<runtime::Recipient<M>>& given) {
    if (given) return given;
    auto remote = runtime::from_registry<RemotingActor>();
    if (!remote) return std::nullopt;
    return runtime::Recipient<M>(*remote);
}

// The connect step, for the actor and its tests: its outcome reaches the actor as Connected or Reconnect.
boost::asio::awaitable<void> connect(runtime::Addr<RemotingActor> actor, std::uint32_t attempt,
                                     std::shared_ptr<const Settings> settings);

}  // namespace morvik::actor::remoting

VORTA_EXTERN_SERVICE(morvik::actor::remoting::RemotingActor);
