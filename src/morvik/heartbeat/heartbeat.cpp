/*
 * Sends one heartbeat in one of two ways, chosen by api_mode. The API way first builds a connector
 * for the session's gateway, which fails if the gateway is refused, and then asks for the server's
 * version. The channel way hands a HeartBeat with the client's uuid and the current time to the
 * ChannelTell given at construction. Both end in a Sent, whose error is a text for display.
 */
#include "morvik/heartbeat/heartbeat.h"

#include <utility>

#include "commons/log.h"
#include "commons/server_address.h"
#include "zepapi/api.h"

namespace morvik::heartbeat {
namespace {
namespace asio = boost::asio;
using commons::Err;

// The server's version over REST; any version counts, its content is not used.
asio::awaitable<Sent> ask_version(zepapi::Connector connector) {
    auto asking = zepapi::get_version(std::move(connector));
    auto answer = co_await std::move(asking);
    if (!answer) co_return Err{answer.error().display_text()};
    co_return Sent{};
}

}  // namespace

commons::Result<zepapi::Connector, std::string> gateway_connector(const zepipc::model::SessionInfo& session,
                                                                  std::string_view primary_address,
                                                                  std::string_view api_key, bool accept_invalid_certs) {
    // Comes before the connector exists, so for a refused gateway the API key is not put into
    // anything that could send it.
    if (auto refusal = commons::gateway_refusal(primary_address, session.gateway)) return Err{std::move(*refusal)};
    auto connector = zepapi::connector_for_host(session.gateway);
    connector = zepapi::set_account_domain(std::move(connector), session.account_domain);
    connector = zepapi::set_api_key(std::move(connector), api_key);
    connector.log_errors = true;
    connector.accept_invalid_certs = accept_invalid_certs;
    return connector;
}

asio::awaitable<Sent> channel_offline(domain::HeartBeat) {
    co_return Err{std::string("Channel is offline")};
}

// An asio awaitable starts running when it is awaited, and session is taken by reference: the
// session and this object must both live until the send has finished.
asio::awaitable<Sent> ServerHeartbeat::send(const zepipc::model::SessionInfo& session) const {
    if (settings_.api_mode) {
        LOG_DEBUG("Sending heartbeat via public API");
        auto connector =
            gateway_connector(session, settings_.primary_address, settings_.api_key, settings_.accept_invalid_certs);
        // A refused gateway ends the send here, with the refusal as its error and no request made.
        if (!connector) co_return Err{std::move(connector).error()};
        auto asking = ask_version(std::move(*connector));
        co_return co_await std::move(asking);
    }
    LOG_DEBUG("Sending heartbeat via channel");
    auto telling = tell_(domain::HeartBeat{settings_.client_uuid, domain::OffsetDateTime::now()});
    co_return co_await std::move(telling);
}

}  // namespace morvik::heartbeat
