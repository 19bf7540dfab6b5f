// The heartbeat: before the print intake takes a job in, it tells the print server that this client is
// alive, through the REST API of the session's gateway (API operation mode) or over the server channel.
//
//     const heartbeat::ServerHeartbeat beat({.api_mode = false, .primary_address = server, .api_key = key,
//                                            .accept_invalid_certs = false, .client_uuid = uuid});
//     auto sending = beat.send(session);
//     if (auto sent = co_await std::move(sending); !sent) LOG_WARN("{}", sent.error());
//
// The API mode asks the gateway for zepapi::get_version. The channel's one-way send is a parameter: the
// service's is a Tell through the remoting proxy, which fails while the channel is down (the intake sends no
// heartbeat while the service is offline); without one, every send answers "Channel is offline".
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "commons/result.h"
#include "commons/uuid.h"
#include "domain/model/remoting.h"
#include "zepapi/connector.h"
#include "zepipc/model/records.h"

namespace morvik::heartbeat {

inline constexpr std::string_view kLogTarget = "morvik::heartbeat";

using Sent = commons::Result<void, std::string>;  // the failure's display text

// The REST connector of a session's gateway: "https://" + gateway + ":7300/api/v1", the session's account
// domain, the API key, errors logged, certificates checked unless accept_invalid_certs. The session comes
// from the user's app and its signature does not cover the gateway, so a gateway that is not the configured
// print server `primary_address` is refused with the reason (commons::gateway_refusal): the API key and the
// user's documents go nowhere else.
commons::Result<zepapi::Connector, std::string> gateway_connector(const zepipc::model::SessionInfo& session,
                                                                  std::string_view primary_address,
                                                                  std::string_view api_key, bool accept_invalid_certs);

class Heartbeat {
public:
    virtual ~Heartbeat() = default;
    virtual boost::asio::awaitable<Sent> send(const zepipc::model::SessionInfo& session) const = 0;
};

// One envelope through the server channel, without waiting for an answer of the server.
using ChannelTell = std::function<boost::asio::awaitable<Sent>(domain::HeartBeat)>;
boost::asio::awaitable<Sent> channel_offline(domain::HeartBeat);

class ServerHeartbeat final : public Heartbeat {
public:
    struct Settings {
        bool api_mode = false;
        std::string primary_address;  // the configured print server, the only gateway asked
        std::string api_key;
        bool accept_invalid_certs = false;
        commons::Uuid client_uuid;
    };

    explicit ServerHeartbeat(Settings settings, ChannelTell tell = channel_offline)
        : settings_(std::move(settings)), tell_(std::move(tell)) {}

    // API mode: logs "Sending heartbeat via public API" and asks the gateway for its version (any answer is
    // success). Channel mode: logs "Sending heartbeat via channel" and sends HeartBeat {client uuid, now}.
    boost::asio::awaitable<Sent> send(const zepipc::model::SessionInfo& session) const override;

private:
    Settings settings_;
    ChannelTell tell_;
};

}  // namespace morvik::heartbeat
