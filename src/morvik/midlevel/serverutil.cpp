/*
 * Asks the primary server about services and tells it which ones a client runs. The two look-ups
 * go through channelutil and unwrap the reply layer by layer, while the registration is sent
 * straight to the remoting actor. Every failure comes back as a MidLevelError in the result.
 */
#include "morvik/midlevel/serverutil.h"

#include <utility>

#include "morvik/midlevel/response.h"
#include "runtime/system.h"

namespace morvik::midlevel::serverutil {
namespace asio = boost::asio;
namespace mr = domain::midlevel_request;
namespace rs = domain::midlevel_response;
namespace rm = domain::remote_message;

asio::awaitable<MidLevelResult<std::optional<commons::Uuid>>> find_server_uuid_for_service(domain::ServiceId service) {
    auto delivery = domain::RemoteDelivery::to_primary(domain::RemoteMessage(rm::FindServerUuidForService{service}));
    auto asked = channelutil::ask(std::nullopt, std::move(delivery));
    auto reply = co_await std::move(asked);
    if (!reply) co_return commons::Err{reply.error()};
    const auto* optional = std::get_if<rm::Optional>(&reply->message);
    // Neither wrong-kind exit of this look-up writes a log line; the caller sees just the error.
    if (!optional) co_return commons::Err{MidLevelError::invalid_response()};
    // An empty Optional is a valid answer, meaning no server, and so differs from the error for a
    // wrong kind.
    if (!optional->message) co_return std::optional<commons::Uuid>{};
    if (const auto* uuid = std::get_if<rm::Uuid>(&*optional->message)) co_return std::optional<commons::Uuid>(uuid->uuid);
    co_return commons::Err{MidLevelError::invalid_response()};
}

asio::awaitable<MidLevelResult<std::vector<domain::Service>>> get_services(commons::Uuid server,
                                                                           std::string_view log_target) {
    domain::MidLevelRequest request{domain::MidLevelRequestType(mr::GetServices{server}), std::nullopt};
    // The second argument asks for the reconnect when the wait runs out.
    const auto wait = actor::remoting::AskTimeout::after(kGetServicesWait, true);
    auto asking = channelutil::request_with_timeout(new_event_context(), std::move(request), wait);
    auto answer = co_await std::move(asking);
    // A reply that is no mid-level response at all is as wrong as a response of another kind.
    if (!answer && answer.error().kind() == MidLevelError::Kind::InvalidResponse)
        commons::log::write(commons::log::Level::Error, log_target, "Invalid response!");
    // An error passes through here unlogged, so the InvalidResponse logged just above is not
    // written twice; a response of another kind is logged here.
    auto services = expect<rs::Services>(std::move(answer), log_target);
    if (!services) co_return commons::Err{services.error()};
    co_return std::move(services->services);
}

asio::awaitable<MidLevelResult<void>> register_services(commons::Uuid sender, std::vector<domain::ServiceId> services) {
    auto remoting = runtime::from_registry<actor::remoting::RemotingActor>();
    if (!remoting) co_return commons::Err{MidLevelError::mailbox(remoting.error())};
    auto delivery = domain::RemoteDelivery::to_primary(
        domain::RemoteMessage(domain::RegisterServices{std::move(services), sender}));
    actor::remoting::Tell tell{std::move(delivery)};
    auto sent = remoting->send(std::move(tell));
    auto reply = co_await std::move(sent);
    // Two layers can fail: the outer result says whether the actor handled the message, the inner
    // one whether the actor could send it. The inner one must not be read before the outer one is
    // known to hold a value.
    if (!reply) co_return commons::Err{MidLevelError::mailbox(reply.error())};
    if (!*reply) co_return commons::Err{MidLevelError::channel(reply->error())};
    co_return MidLevelResult<void>{};
}

}  // namespace morvik::midlevel::serverutil
