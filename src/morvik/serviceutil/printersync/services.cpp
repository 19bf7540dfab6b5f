/*
 * Turns the configuration into Settings and assembles the Services that a printer request runs
 * with in the service itself. Each adapter awaits a call into another module and reshapes the
 * outcome: errors become strings, locations shrink to their ids and cache entries are narrowed to
 * input ports. The adapters hold no state, and the cache actor is looked up anew for each read.
 * Settings come first, because default_services takes the web port and the tools' time limit from
 * them.
 */
#include "morvik/serviceutil/printersync/requests.h"

#include <utility>

#include <fmt/format.h>

#include "clientapp/core/config.h"
#include "clientapp/core/init.h"
#include "morvik/actor/offlinecache.h"
#include "morvik/actor/remoting.h"
#include "morvik/actor/sessioncache.h"
#include "morvik/midlevel/accountutil.h"
#include "morvik/midlevel/authutil.h"
#include "morvik/midlevel/locationutil.h"
#include "morvik/midlevel/portutil.h"
#include "platform/linux/location.h"

// The service's own services of the printer requests: the server channel's queries through the remoting proxy,
// the offline cache, the session cache and this computer's network location; apart from the requests, whose
// tests give services of their own.
namespace morvik::serviceutil::printersync {
namespace {

namespace asio = boost::asio;
namespace cups = platform::unix::cups;
using commons::Err;

// The look-up's limit counts on each channel request's own wait.
static_assert(actor::remoting::kDefaultAskWait <= zepipc::kServerQueryLimit);

// The server channel's queries (through the remoting proxy), their errors as display texts.
class MidLevelChannel final : public ChannelQueries {
public:
    Answer<std::optional<domain::Account>> find_account(EventContextPtr, std::string domain) override {
        auto finding = midlevel::accountutil::find_account_by_domain(std::move(domain));
        auto account = co_await std::move(finding);
        // An error and an empty result are kept apart: only a failed query becomes Err, while an
        // account that was not found travels on as an empty optional. The request gives the two
        // different codes.
        if (!account) co_return Err{account.error().text()};
        co_return std::move(*account);
    }
    Answer<std::vector<domain::LocationId>> find_locations(
        EventContextPtr, domain::AccountId account, std::vector<domain::LocationIdentifierSearch> criteria) override {
        auto finding = midlevel::locationutil::find_locations(account, std::move(criteria));
        auto locations = co_await std::move(finding);
        if (!locations) co_return Err{locations.error().text()};
        std::vector<domain::LocationId> ids;
        // Only the ids are passed on, in the order of the answer. No match gives an empty list,
        // not an error.
        for (const auto& location : *locations)
            ids.push_back(location.id);
        co_return ids;
    }
    Answer<std::optional<domain::User>> authenticate(EventContextPtr context, domain::Account account,
                                                     std::optional<domain::ProviderId> provider,
                                                     domain::LoginCredentials credentials) override {
        // The callee takes the credentials before the provider, the reverse of this method's own
        // order. This is also the one query here that uses the event context.
        auto signing_in =
            midlevel::authutil::authenticate(std::move(context), std::move(account), std::move(credentials), provider);
        auto user = co_await std::move(signing_in);
        if (!user) co_return Err{user.error().text()};
        co_return std::move(*user);
    }
    Answer<std::vector<domain::InputPort>> find_user_selected_input_ports(
        EventContextPtr, domain::AccountId account, domain::User user,
        std::vector<domain::LocationId> locations) override {
        auto listing =
            midlevel::portutil::find_user_selected_input_ports(account, std::move(user), std::move(locations));
        auto ports = co_await std::move(listing);
        if (!ports) co_return Err{ports.error().text()};
        co_return std::move(*ports);
    }
};

class OfflineCachePorts final : public PortCache {
public:
    Answer<std::vector<domain::InputPort>> cached_ports() override {
        namespace cache = actor::offlinecache;
        // Looked up on each call and not kept, so the adapter can be made before the actor is
        // registered. A missing address and a request that gets no answer end in the same text.
        auto address = cache::from_registry();
        if (!address) co_return Err{std::string("Mailbox has closed")};
        auto asking =
            address->send(cache::GetAllCacheEntries{cache::CacheIndex(cache::EntryType::InputPort, std::string())});
        auto answer = co_await std::move(asking);
        // There are two layers of failure. The outer one means that no answer came back; the inner
        // one is the cache's own error, whose text is passed on.
        if (!answer) co_return Err{std::string("Mailbox has closed")};
        if (!*answer) co_return Err{fmt::format("{}", answer->error())};
        std::vector<domain::InputPort> ports;
        for (auto& object : **answer)
            if (auto* port = std::get_if<domain::InputPort>(&object)) ports.push_back(std::move(*port));
        co_return ports;
    }
    void cache_object(std::string key, CachedObject object) override {
        // CachedObject and the cache's CacheObject are separate types, so the held value is
        // unwrapped and wrapped again. The lambda is compiled for each alternative, so a type
        // added to CachedObject must also be one that CacheObject can be built from. Nothing is
        // returned, so the caller can't tell from here whether the filing worked.
        std::visit(
            [&](auto& o) {
                actor::offlinecache::file_object(std::move(key), actor::offlinecache::CacheObject(std::move(o)));
            },
            object);
    }
};

// Not a coroutine itself; it hands on the session cache's awaitable unchanged.
asio::awaitable<std::optional<SessionInfo>> cached_session(std::uint32_t id) {
    return actor::sessioncache::find_session(actor::sessioncache::SessionId{id});
}

// Reads the interfaces first and the wifi names after them, then merges both into one set of
// facts.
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
    // Only the first name is used; with no wifi the field stays unset.
    if (!ssids.empty()) facts.wifi_ssid = ssids.front();
    co_return facts;
}

}  // namespace

// Takes a snapshot, so a later change to the configuration needs a new call.
Settings settings_from(const zepmorvik::config::CoreConfiguration& config) {
    namespace cfg = zepmorvik::config;
    Settings settings;
    // An empty path means that none was configured, and the default location takes its place.
    settings.data_location = config.data_location.empty() ? cfg::default_data_location() : config.data_location;
    settings.api_mode = config.operation_mode == cfg::OperationMode::Api;
    settings.injector = config.injector;
    settings.primary_address = config.primary_address;
    settings.api_key = config.api_key;
    settings.accept_invalid_certs = config.accept_invalid_certs;
    // This comes from the process context and not from the configuration passed in.
    settings.client_uuid = zepmorvik::init::process_context().event_client_uuid();
    // An unset web port falls back to the CUPS default, and the job time limit is worked out from
    // the two render limits together.
    settings.queues = {.port_type = config.port_type,
                       .web_port = config.web_port.value_or(cups::kDefaultWebPort),
                       .job_time_limit = queue_job_time_limit(config.render_time_limit, config.render_time_per_mib)};
    return settings;
}

// Each call makes new adapters. Of the settings only the web port and the tools' limit are used,
// and settings_from leaves that limit at its initial value.
std::shared_ptr<const Services> default_services(const Settings& settings) {
    return std::make_shared<const Services>(Services{
        .find_session = cached_session,
        .network_location = computer_location,
        .channel = std::make_shared<MidLevelChannel>(),
        .cache = std::make_shared<OfflineCachePorts>(),
        .cups = std::make_shared<SystemCupsTools>(settings.queues.web_port, settings.tools_limit),
    });
}

}  // namespace morvik::serviceutil::printersync
