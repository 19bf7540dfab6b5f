/*
 * Turns the apps' printer requests into port look-ups, CUPS work and HTTP-style reply codes. For a
 * sync, the session is found first, then look_up_ports runs as a separate task and sends its
 * result through a reply channel, on which sync_printers waits for a limited time. The three
 * sources of ports share the result type Ports, so the steps after the look-up do not depend on
 * where the ports came from. CUPS is touched only after a successful look-up, and that work runs
 * on a blocking worker to keep the coroutine's thread free. Settings and Services are handed on by
 * copy or shared pointer, because the look-up may outlast the request that started it.
 */
#include "morvik/serviceutil/printersync/requests.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/this_coro.hpp>

#include "commons/log.h"
#include "domain/model/debug_text.h"
#include "domain/model/helpers.h"
#include "domain/model/lists.h"
#include "domain/model/midlevel_request.h"
#include "morvik/heartbeat/heartbeat.h"
#include "morvik/midlevel/locationutil.h"
#include "morvik/serviceutil/printersync/ppd.h"
#include "runtime/reply.h"
#include "runtime/task.h"
#include "zepapi/api.h"
#include "zepapi/http.h"
#include "zepipc/model/log_text.h"

namespace morvik::serviceutil::printersync {
namespace {

namespace asio = boost::asio;
namespace cups = platform::unix::cups;
using commons::Err;

// The look-up's limit counts on each REST request's own.
static_assert(std::chrono::seconds(zepapi::kRequestTimeoutSeconds) <= zepipc::kServerQueryLimit);

// Why no port list came: each maps to one reply code.
enum class PortsFailure : std::uint8_t { AccountUnknown, GatewayRefused, UserUnknown, CacheFailed, Other };

// The switch names each enumerator and has no default, so a compiler can warn when a new failure
// is added without a code. Other leaves the switch and gets the 500 below.
std::uint16_t failure_code(PortsFailure failure) {
    switch (failure) {
        case PortsFailure::AccountUnknown:
        case PortsFailure::GatewayRefused: return 403;
        case PortsFailure::UserUnknown: return 401;
        case PortsFailure::CacheFailed: return 400;
        case PortsFailure::Other: break;
    }
    return 500;
}

using Ports = commons::Result<std::vector<domain::InputPort>, PortsFailure>;

// Each query gets a fresh, immutable context. With no request argument it carries just the
// client's id, which is what the queries made before the user is known use.
EventContextPtr event_context(const Settings& settings, domain::RequestContext request = {}) {
    return std::make_shared<const domain::EventContext>(
        domain::EventContext::for_request(settings.client_uuid, std::move(request)));
}

// Writes the items for the log with a separator before all but the first: 7 and 9 give "[7, 9]",
// and an empty list gives "[]".
template <class T>
std::string list_text(const std::vector<T>& items) {
    std::string text = "[";
    for (std::size_t i = 0; i < items.size(); ++i)
        text += fmt::format("{}{}", i ? ", " : "", items[i]);
    return text + "]";
}

std::string ids_text(const std::vector<domain::LocationId>& ids) {
    std::vector<std::int32_t> values;
    for (auto id : ids)
        values.push_back(id.value);
    return list_text(values);
}

std::vector<domain::LocationIdentifierSearch> location_criteria(const domain::NetworkLocation& location) {
    return midlevel::locationutil::search_criteria(midlevel::locationutil::network_identifiers(location));
}

std::optional<domain::ProviderId> provider_of(const SessionInfo& session) {
    if (session.provider_id) return domain::ProviderId(*session.provider_id);
    return std::nullopt;
}

// The parameters are references held across suspensions. That works because look_up_ports owns the
// objects in its own frame and awaits this coroutine to its end; started as a detached task, it
// would need copies.
asio::awaitable<Ports> ports_by_api(const SessionInfo& session, const Settings& settings, const Services& services) {
    auto connector = heartbeat::gateway_connector(session, settings.primary_address, settings.api_key,
                                                  settings.accept_invalid_certs);
    // This check comes before any request is sent, so a refused gateway never receives the API
    // key.
    if (!connector) {
        LOG_WARN("Sync printers refused: {}", connector.error());
        co_return Err{PortsFailure::GatewayRefused};
    }
    auto reading = services.network_location();
    const domain::NetworkLocation location = co_await std::move(reading);
    auto criteria = location_criteria(location);
    LOG_DEBUG("Acquired {} location entries", criteria.size());

    auto asking = zepapi::get_locations(*connector, std::move(criteria));
    auto locations = co_await std::move(asking);
    if (!locations) {
        // Asking for the ports of "no location" instead could replace every queue of the user.
        LOG_WARN("Cannot get the locations: {}", locations.error().display_text());
        co_return Err{PortsFailure::Other};
    }
    std::vector<domain::LocationId> ids;
    for (const auto& l : *locations)
        ids.emplace_back(static_cast<std::int32_t>(l.id));
    LOG_DEBUG("Location ids: {}", ids_text(ids));
    // A successful answer without locations is asked for as id 0, "no location". A failed query
    // has already returned above and must not reach this line. The log line before it therefore
    // shows "[]" while the request sends 0.
    if (ids.empty()) ids.emplace_back(0);

    std::vector<std::int32_t> numbers;
    for (auto id : ids)
        numbers.push_back(id.value);
    auto listing = zepapi::get_input_ports(*connector, session.user_name, session.provider_id, std::move(numbers));
    auto found = co_await std::move(listing);
    if (!found) {
        using Kind = zepapi::ConnectorError::Kind;
        // The connector's error kinds decide the reply: AuthError ends as 401, NotAllowed as 403,
        // and anything else, such as a failed connection, as 500.
        switch (found.error().kind()) {
            case Kind::AuthError: co_return Err{PortsFailure::UserUnknown};
            case Kind::NotAllowed: co_return Err{PortsFailure::AccountUnknown};
            default: co_return Err{PortsFailure::Other};
        }
    }
    LOG_DEBUG("Acquired {} ports", found->size());
    std::vector<domain::InputPort> ports;
    for (const auto& info : *found) {
        domain::InputPort port;
        port.port_name = info.name;
        port.id = domain::InputPortId(static_cast<std::int32_t>(info.id));
        // Only type 1 is Push; any other number counts as Pull. This affects more than the record,
        // since the sync prefers the first Pull port as the default printer.
        port.port_type = info.port_type == 1 ? domain::InputPortType::Push : domain::InputPortType::Pull;
        ports.push_back(std::move(port));
    }
    co_return ports;
}

// An empty cache is not a failure: it yields an empty list and the sync goes on with no ports.
// Only an error from the cache ends as 400.
asio::awaitable<Ports> ports_from_cache(const Services& services) {
    LOG_DEBUG("Looking up for output ports in offline cache");
    auto asking = services.cache->cached_ports();
    auto cached = co_await std::move(asking);
    if (!cached) {
        LOG_WARN("Offline cache error: {}", cached.error());
        co_return Err{PortsFailure::CacheFailed};
    }
    // Stores each port again under its id in decimal, the same key that ports_by_channel uses, so
    // an entry is replaced and not doubled.
    for (const auto& port : *cached)
        services.cache->cache_object(std::to_string(port.id.value), port);
    LOG_DEBUG("input_ports: {}", list_text(*cached));
    co_return std::move(*cached);
}

// Runs the queries one after another, since each needs the one before: account, locations, account
// again, user, ports. Along the way the account, the user and the ports go into the offline cache,
// each as soon as it is known, so a later failure does not undo the earlier entries.
asio::awaitable<Ports> ports_by_channel(const SessionInfo& session, const Settings& settings,
                                        const Services& services) {
    ChannelQueries& channel = *services.channel;
    std::vector<domain::LocationId> ids;
    {
        auto finding = channel.find_account(event_context(settings), session.account_domain);
        auto account = co_await std::move(finding);
        auto reading = services.network_location();
        const domain::NetworkLocation location = co_await std::move(reading);
        auto criteria = location_criteria(location);
        LOG_DEBUG("Acquired {} location entries", criteria.size());
        // Two layers are checked in turn: the Result says whether the query worked, the optional
        // inside it whether the server knows the account.
        if (!account) {
            LOG_WARN("Cannot get the locations: {}", account.error());
            co_return Err{PortsFailure::Other};
        }
        // Without an account there are no locations to ask for; the account step below answers.
        if (*account) {
            auto asking = channel.find_locations(event_context(settings), (*account)->id, std::move(criteria));
            auto locations = co_await std::move(asking);
            if (!locations) {
                LOG_WARN("Cannot get the locations: {}", locations.error());
                co_return Err{PortsFailure::Other};
            }
            ids = std::move(*locations);
        }
    }
    LOG_DEBUG("Location ids: {}", ids_text(ids));

    // The first answer ended with the block above. This one is the account that is cached and used
    // from here on, and the place where an unknown account becomes 403.
    auto finding = channel.find_account(event_context(settings), session.account_domain);
    auto account = co_await std::move(finding);
    if (!account) co_return Err{PortsFailure::Other};
    if (!*account) {
        LOG_ERROR("Account not found: {}", session.account_domain);
        co_return Err{PortsFailure::AccountUnknown};
    }
    services.cache->cache_object(session.account_domain, **account);

    // The user is not known yet, so this context names them by the session's user name and domain
    // only. The signed-in context further down carries the full user and the account id instead.
    domain::RequestContext anonymous;
    anonymous.user_id = session.user_name;
    anonymous.domain = session.account_domain;
    auto authenticating =
        channel.authenticate(event_context(settings, std::move(anonymous)), **account, provider_of(session),
                             domain::LoginCredentials::UserName{session.user_name});
    auto user = co_await std::move(authenticating);
    if (!user) co_return Err{PortsFailure::Other};
    if (!*user) {
        LOG_ERROR("User not found: {}", session.user_name);
        co_return Err{PortsFailure::UserUnknown};
    }
    const domain::AccountId account_id = (*account)->id;
    // The account id is part of the key, since the same user name may exist in several accounts:
    // user ann of account 12 is stored under "12/ann".
    services.cache->cache_object(fmt::format("{}/{}", account_id.value, session.user_name), **user);

    domain::RequestContext signed_in;
    signed_in.user = **user;
    signed_in.account_id = account_id;
    // Unlike the REST way, an empty list of locations is passed on as it is, without the id 0.
    auto listing =
        channel.find_user_selected_input_ports(event_context(settings, std::move(signed_in)), account_id, **user, ids);
    auto ports = co_await std::move(listing);
    if (!ports) co_return Err{PortsFailure::Other};
    LOG_DEBUG("Acquired {} ports", ports->size());
    for (const auto& port : *ports)
        services.cache->cache_object(std::to_string(port.id.value), port);
    co_return std::move(*ports);
}

// The session's ports, the way the settings and the request choose, into `answer`. A task of its own, which
// holds everything it uses, so that the request may stop waiting for it.
asio::awaitable<void> look_up_ports(SessionInfo session, bool offline, Settings settings,
                                    std::shared_ptr<const Services> services, runtime::ReplySlot<Ports> answer) {
    Ports ports = Err{PortsFailure::Other};
    // The API mode is tested first and wins over the request's offline flag: in that mode an
    // offline request still goes to the REST API and the cache is not read.
    if (settings.api_mode) {
        LOG_DEBUG("Getting printers via API");
        auto getting = ports_by_api(session, settings, *services);
        ports = co_await std::move(getting);
    } else if (offline) {
        LOG_DEBUG("Getting printers from cache in the offline mode");
        auto getting = ports_from_cache(*services);
        ports = co_await std::move(getting);
    } else {
        LOG_DEBUG("Getting printers via proto channel");
        auto getting = ports_by_channel(session, settings, *services);
        ports = co_await std::move(getting);
    }
    // Sent even when the request has stopped waiting. The cache entries were stored before this
    // point, so a late look-up still leaves them for the next offline request.
    answer.send(std::move(ports));
}

}  // namespace

// The URI is computed from the record's ipp flag, its id and the web port, not read back from
// CUPS. The settings passed must therefore be the ones the queues were synchronised with, as
// sync_printers does.
PrinterInfo printer_info(const SyncedQueue& queue, const QueueSettings& settings) {
    return PrinterInfo{
        .id = queue.id,
        .name = queue.name,
        .uri = domain::input_port_device_url(queue.ipp, domain::InputPortId(queue.id), settings.web_port),
        .set_default = queue.is_default,
        .set_color = queue.color,
        .set_duplex = queue.duplex,
        .set_paper_size = queue.paper_size};
}

// The parameters are taken by value because the coroutine suspends several times, and references
// to the caller's objects could dangle by then.
asio::awaitable<IpcReply<std::vector<PrinterInfo>>> sync_printers(SyncPrintersRequest request, Settings settings,
                                                                  std::shared_ptr<const Services> services) {
    using Reply = IpcReply<std::vector<PrinterInfo>>;
    LOG_DEBUG("Sync printers request: {}", zepipc::model::log_text_of(request));
    auto finding = services->find_session(request.session_id);
    const std::optional<SessionInfo> session = co_await std::move(finding);
    if (!session) {
        LOG_WARN("No session {}", request.session_id);
        co_return Reply::failure(500);
    }

    auto [answer, waiting] = runtime::reply_channel<Ports>();
    const auto executor = co_await asio::this_coro::executor;
    // The task gets its own copies of the session and settings and a share of the services, so it
    // can run on after this coroutine has replied. An offline flag that is not set compares
    // unequal to true and counts as online.
    runtime::start_now_on(executor,
                          look_up_ports(*session, request.offline == true, settings, services, std::move(answer)));
    auto receiving = std::move(waiting).receive(settings.lookup_limit);
    auto looked_up = co_await std::move(receiving);
    // This outer result says only whether the task answered in time. A timeout is an expected case
    // and logged as a warning; any other error means that the task ended without sending an
    // answer.
    if (!looked_up) {
        if (looked_up.error() == runtime::MailboxError::Timeout) {
            LOG_WARN("No ports within {} s: no printer is changed",
                     std::chrono::duration_cast<std::chrono::seconds>(settings.lookup_limit).count());
        } else {
            LOG_ERROR("The ports look-up ended abnormally");
        }
        co_return Reply::failure(500);
    }
    Ports ports = std::move(*looked_up);
    // Only a failure stops here. An empty list goes on to the sync, which then removes the
    // service's stale queues unless the request is offline, so a failed look-up must never be
    // passed on as an empty list.
    if (!ports) co_return Reply::failure(failure_code(ports.error()));

    // Placed after the look-up, so that injector mode still reports look-up failures and, over the
    // channel, still fills the cache.
    if (settings.injector) {
        LOG_DEBUG("Skipping print queue creation in injector mode");
        co_return Reply::success({});
    }

    // The worker runs on another thread, so the lambda owns all it uses: copies of the request and
    // settings, the ports moved in, and a share of the tools. The ports variable must not be read
    // after this.
    auto syncing = runtime::spawn_blocking(
        [request, directory = settings.data_location, found = std::move(*ports), queues = settings.queues,
         cups = services->cups]() { return sync_cups_queues(request, directory, found, queues, *cups); });
    auto synced = co_await std::move(syncing).join();
    // Covers only a worker that ended abnormally. A single port that failed does not come through
    // here; it has its own record and the reply is still a success.
    if (!synced) {
        LOG_ERROR("Printer synchronisation ended abnormally");
        co_return Reply::failure(500);
    }
    std::vector<PrinterInfo> printers;
    printers.reserve(synced->size());
    for (const auto& queue : *synced)
        printers.push_back(printer_info(queue, settings.queues));
    co_return Reply::success(std::move(printers));
}

// Not a coroutine: the file is written on the calling thread before the function returns. It goes
// to the data location, the same directory that sync_printers hands to the queue sync.
IpcReply<Unit> sync_driver(const SyncDriverRequest& request, const Settings& settings) {
    LOG_DEBUG("Sync driver request: {}", zepipc::model::variant_name(request.driver_type));
    if (auto written = write_driver(settings.data_location, request.driver_type); !written) {
        LOG_ERROR("Cannot write the printer driver {}: {}", cups::driver_ppd_path(settings.data_location).string(),
                  written.error().message());
        return IpcReply<Unit>::failure(500);
    }
    return IpcReply<Unit>::success({});
}

asio::awaitable<IpcReply<Unit>> delete_printers(std::shared_ptr<const Services> services) {
    LOG_DEBUG("Delete printers request");
    // The worker's result has three meanings: no value when the queues could not be listed, an
    // empty list when none is left, and otherwise the names of those that could not be deleted.
    auto deleting = runtime::spawn_blocking([cups = services->cups]() -> std::optional<std::vector<std::string>> {
        auto listed = cups->list_queues();
        if (!listed) {
            // A scheduler without any queue has none of ours either.
            if (cups::is_no_destinations(listed.error())) return std::vector<std::string>{};
            return std::nullopt;
        }
        // One failed deletion does not stop the loop. If B fails among A, B and C, then A and C
        // are gone, kept holds B, and the request answers 500 naming it.
        std::vector<std::string> kept;
        for (const auto& queue : *listed)
            if (!cups->delete_queue(queue)) kept.push_back(queue);
        return kept;
    });
    auto deleted = co_await std::move(deleting).join();
    if (!deleted) {
        LOG_ERROR("Printer deletion ended abnormally");
        co_return IpcReply<Unit>::failure(500);
    }
    // The first dereference takes the value out of the join's result, so this tests the optional
    // inside it: empty means the listing failed and nothing was deleted.
    if (!*deleted) {
        LOG_WARN("Cannot delete printers: the printers cannot be listed");
        co_return IpcReply<Unit>::failure(500);
    }
    if (!(*deleted)->empty()) {
        LOG_WARN("Cannot delete printers: {}", fmt::join(**deleted, ", "));
        co_return IpcReply<Unit>::failure(500);
    }
    // Also reached when there was no queue to delete, so repeating the request succeeds.
    co_return IpcReply<Unit>::success({});
}

}  // namespace morvik::serviceutil::printersync
