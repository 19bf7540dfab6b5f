#include "morvik/serviceutil/printersync/requests.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "clientapp/core/config.h"
#include "clientapp/core/init.h"
#include "commons/log.h"
#include "domain/model/debug_text.h"
#include "domain/model/helpers.h"
#include "domain/model/lists.h"
#include "domain/model/midlevel_request.h"
#include "morvik/actor/offlinecache.h"
#include "morvik/actor/sessioncache.h"
#include "morvik/heartbeat/heartbeat.h"
#include "morvik/midlevel/accountutil.h"
#include "morvik/midlevel/authutil.h"
#include "morvik/midlevel/locationutil.h"
#include "morvik/midlevel/portutil.h"
#include "morvik/serviceutil/printersync/ppd.h"
#include "platform/linux/location.h"
#include "runtime/task.h"
#include "zepapi/api.h"
#include "zepipc/model/log_text.h"

namespace morvik::serviceutil::printersync {
namespace {

namespace asio = boost::asio;
namespace cups = platform::unix::cups;
using commons::Err;

// Why no port list came: each maps to one reply code.
enum class PortsFailure : std::uint8_t { AccountUnknown, UserUnknown, CacheFailed, Other };

std::uint16_t failure_code(PortsFailure failure) {
    switch (failure) {
        case PortsFailure::AccountUnknown: return 403;
        case PortsFailure::UserUnknown: return 401;
        case PortsFailure::CacheFailed: return 400;
        case PortsFailure::Other: break;
    }
    return 500;
}

using Ports = commons::Result<std::vector<domain::InputPort>, PortsFailure>;

EventContextPtr event_context(const Settings& settings, domain::RequestContext request = {}) {
    return std::make_shared<const domain::EventContext>(
        domain::EventContext::for_request(settings.client_uuid, std::move(request)));
}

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

std::optional<domain::ProviderId> provider_of(const SessionInfo& session) {
    if (session.provider_id) return domain::ProviderId(*session.provider_id);
    return std::nullopt;
}

asio::awaitable<Ports> ports_by_api(const SessionInfo& session, const Settings& settings, const Services& services) {
    auto reading = services.network_location();
    const domain::NetworkLocation location = co_await std::move(reading);
    const auto criteria = domain::location_criteria(location);
    LOG_DEBUG("Acquired {} location entries", criteria.size());

    auto connector = heartbeat::gateway_connector(session, settings.api_key, settings.accept_invalid_certs);
    if (!connector) {
        LOG_WARN("{}", connector.error());
        co_return Err{PortsFailure::Other};
    }
    auto asking =
        zepapi::get_locations(*connector, domain::map_list(criteria, &domain::LocationIdentifierSearch::from_wire));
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
    if (ids.empty()) ids.emplace_back(0);

    std::vector<std::int32_t> numbers;
    for (auto id : ids)
        numbers.push_back(id.value);
    auto listing = zepapi::get_input_ports(*connector, session.user_name, session.provider_id, std::move(numbers));
    auto found = co_await std::move(listing);
    if (!found) {
        using Kind = zepapi::ConnectorError::Kind;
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
        port.port_type = info.port_type == 1 ? domain::InputPortType::Push : domain::InputPortType::Pull;
        ports.push_back(std::move(port));
    }
    co_return ports;
}

asio::awaitable<Ports> ports_from_cache(const Services& services) {
    LOG_DEBUG("Looking up for output ports in offline cache");
    auto asking = services.cache->cached_ports();
    auto cached = co_await std::move(asking);
    if (!cached) {
        LOG_WARN("Offline cache error: {}", cached.error());
        co_return Err{PortsFailure::CacheFailed};
    }
    for (const auto& port : *cached)
        services.cache->cache_object(std::to_string(port.id.value), port);
    LOG_DEBUG("input_ports: {}", list_text(*cached));
    co_return std::move(*cached);
}

asio::awaitable<Ports> ports_by_channel(const SessionInfo& session, const Settings& settings,
                                        const Services& services) {
    ChannelQueries& channel = *services.channel;
    std::vector<domain::LocationId> ids;
    {
        auto finding = channel.find_account(event_context(settings), session.account_domain);
        auto account = co_await std::move(finding);
        auto reading = services.network_location();
        const domain::NetworkLocation location = co_await std::move(reading);
        auto criteria = domain::location_criteria(location);
        LOG_DEBUG("Acquired {} location entries", criteria.size());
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

    auto finding = channel.find_account(event_context(settings), session.account_domain);
    auto account = co_await std::move(finding);
    if (!account) co_return Err{PortsFailure::Other};
    if (!*account) {
        LOG_ERROR("Account not found: {}", session.account_domain);
        co_return Err{PortsFailure::AccountUnknown};
    }
    services.cache->cache_object(session.account_domain, **account);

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
    services.cache->cache_object(fmt::format("{}/{}", account_id.value, session.user_name), **user);

    domain::RequestContext signed_in;
    signed_in.user = **user;
    signed_in.account_id = account_id;
    auto listing =
        channel.find_user_selected_input_ports(event_context(settings, std::move(signed_in)), account_id, **user, ids);
    auto ports = co_await std::move(listing);
    if (!ports) co_return Err{PortsFailure::Other};
    LOG_DEBUG("Acquired {} ports", ports->size());
    for (const auto& port : *ports)
        services.cache->cache_object(std::to_string(port.id.value), port);
    co_return std::move(*ports);
}

// The server channel's queries (through the remoting proxy), their errors as display texts.
class MidLevelChannel final : public ChannelQueries {
public:
    Answer<std::optional<domain::Account>> find_account(EventContextPtr, std::string domain) override {
        auto finding = midlevel::accountutil::find_account_by_domain(std::move(domain));
        auto account = co_await std::move(finding);
        if (!account) co_return Err{account.error().text()};
        co_return std::move(*account);
    }
    Answer<std::vector<domain::LocationId>> find_locations(
        EventContextPtr, domain::AccountId account, std::vector<domain::pb::RLocationIdentifierSearch> wire) override {
        std::vector<domain::LocationIdentifierSearch> criteria;
        for (const auto& c : wire) criteria.push_back(domain::LocationIdentifierSearch::from_wire(c));
        auto finding = midlevel::locationutil::find_locations(account, std::move(criteria));
        auto locations = co_await std::move(finding);
        if (!locations) co_return Err{locations.error().text()};
        std::vector<domain::LocationId> ids;
        for (const auto& location : *locations) ids.push_back(location.id);
        co_return ids;
    }
    Answer<std::optional<domain::User>> authenticate(EventContextPtr context, domain::Account account,
                                                     std::optional<domain::ProviderId> provider,
                                                     domain::LoginCredentials credentials) override {
        auto signing_in =
            midlevel::authutil::authenticate(std::move(context), std::move(account), std::move(credentials), provider);
        auto user = co_await std::move(signing_in);
        if (!user) co_return Err{user.error().text()};
        co_return std::move(*user);
    }
    Answer<std::vector<domain::InputPort>> find_user_selected_input_ports(
        EventContextPtr, domain::AccountId account, domain::User user,
        std::vector<domain::LocationId> locations) override {
        auto listing = midlevel::portutil::find_user_selected_input_ports(account, std::move(user), std::move(locations));
        auto ports = co_await std::move(listing);
        if (!ports) co_return Err{ports.error().text()};
        co_return std::move(*ports);
    }
};

class OfflineCachePorts final : public PortCache {
public:
    Answer<std::vector<domain::InputPort>> cached_ports() override {
        namespace cache = actor::offlinecache;
        auto address = cache::from_registry();
        if (!address) co_return Err{std::string("Mailbox has closed")};
        auto asking =
            address->send(cache::GetAllCacheEntries{cache::CacheIndex(cache::EntryType::InputPort, std::string())});
        auto answer = co_await std::move(asking);
        if (!answer) co_return Err{std::string("Mailbox has closed")};
        if (!*answer) co_return Err{fmt::format("{}", answer->error())};
        std::vector<domain::InputPort> ports;
        for (auto& object : **answer)
            if (auto* port = std::get_if<domain::InputPort>(&object)) ports.push_back(std::move(*port));
        co_return ports;
    }
    void cache_object(std::string key, CachedObject object) override {
        std::visit(
            [&](auto& o) {
                actor::offlinecache::file_object(std::move(key), actor::offlinecache::CacheObject(std::move(o)));
            },
            object);
    }
};

asio::awaitable<std::optional<SessionInfo>> cached_session(std::uint32_t id) {
    return actor::sessioncache::find_session(actor::sessioncache::SessionId{id});
}

asio::awaitable<domain::NetworkLocation> computer_location() {
    namespace location = platform::linux::location;
    auto reading_info = location::ipv4_network_info();
    const auto infos = co_await std::move(reading_info);
    auto reading_ssid = location::wifi_ssid();
    const auto ssids = co_await std::move(reading_ssid);
    domain::NetworkLocation facts;
    for (const auto& info : infos) {
        if (!facts.gateway && info.gateway) facts.gateway = info.gateway->octets;
        for (const auto& network : info.addresses)
            facts.networks.push_back({network.address.octets, network.prefix_len});
    }
    if (!ssids.empty()) facts.wifi_ssid = ssids.front();
    co_return facts;
}

}  // namespace

Settings settings_from(const zepmorvik::config::CoreConfiguration& config) {
    namespace cfg = zepmorvik::config;
    Settings settings;
    settings.data_location = config.data_location.empty() ? cfg::default_data_location() : config.data_location;
    settings.api_mode = config.operation_mode == cfg::OperationMode::Api;
    settings.injector = config.injector;
    settings.api_key = config.api_key;
    settings.accept_invalid_certs = config.accept_invalid_certs;
    settings.client_uuid = zepmorvik::init::process_context().event_client_uuid();
    settings.queues = {.port_type = config.port_type, .web_port = config.web_port.value_or(cups::kDefaultWebPort)};
    return settings;
}

std::shared_ptr<const Services> default_services(const Settings& settings) {
    return std::make_shared<const Services>(Services{
        .find_session = cached_session,
        .network_location = computer_location,
        .channel = std::make_shared<MidLevelChannel>(),
        .cache = std::make_shared<OfflineCachePorts>(),
        .cups = std::make_shared<SystemCupsTools>(settings.queues.web_port),
    });
}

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

    Ports ports = Err{PortsFailure::Other};
    if (settings.api_mode) {
        LOG_DEBUG("Getting printers via API");
        auto getting = ports_by_api(*session, settings, *services);
        ports = co_await std::move(getting);
    } else if (request.offline == true) {
        LOG_DEBUG("Getting printers from cache in the offline mode");
        auto getting = ports_from_cache(*services);
        ports = co_await std::move(getting);
    } else {
        LOG_DEBUG("Getting printers via proto channel");
        auto getting = ports_by_channel(*session, settings, *services);
        ports = co_await std::move(getting);
    }
    if (!ports) co_return Reply::failure(failure_code(ports.error()));

    if (settings.injector) {
        LOG_DEBUG("Skipping print queue creation in injector mode");
        co_return Reply::success({});
    }

    auto syncing = runtime::spawn_blocking(
        [request, directory = settings.data_location, found = std::move(*ports), queues = settings.queues,
         cups = services->cups]() { return sync_cups_queues(request, directory, found, queues, *cups); });
    auto synced = co_await std::move(syncing).join();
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
    auto deleting = runtime::spawn_blocking([cups = services->cups]() -> std::optional<std::vector<std::string>> {
        auto listed = cups->list_queues();
        if (!listed) {
            // A scheduler without any queue has none of ours either.
            if (cups::is_no_destinations(listed.error())) return std::vector<std::string>{};
            return std::nullopt;
        }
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
    if (!*deleted) {
        LOG_WARN("Cannot delete printers: the printers cannot be listed");
        co_return IpcReply<Unit>::failure(500);
    }
    if (!(*deleted)->empty()) {
        LOG_WARN("Cannot delete printers: {}", fmt::join(**deleted, ", "));
        co_return IpcReply<Unit>::failure(500);
    }
    co_return IpcReply<Unit>::success({});
}

}  // namespace morvik::serviceutil::printersync
