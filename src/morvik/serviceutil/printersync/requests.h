// The apps' printer requests, each one entry function that the service's IPC request handler awaits and
// whose reply it sends back as it is:
//
//     auto syncing = sync_printers(request, settings, services);  // SyncPrinters: the user's queues
//     IpcReply<std::vector<PrinterInfo>> reply = co_await std::move(syncing);
//     IpcReply<Unit> written = sync_driver(driver_request, settings);     // SyncDriver: driver.ppd
//     auto deleting = delete_printers(services);                          // DeletePrinters: all our queues
//
// SyncPrinters finds the input ports the session's user may print to at the computer's network location
// (over the REST API in the API operation mode, from the offline cache when the app says it is offline,
// over the server channel otherwise, which also fills the offline cache), then synchronises the CUPS queues
// with them on a blocking worker (queues.h) and answers one PrinterInfo per port. The look-up is given
// Settings::lookup_limit in all: past it the request answers 500 and changes no queue, whatever answers
// come later (those still fill the cache). Failures, as HTTP codes:
// 403 the account is unknown or the session's gateway is not the configured print server (the REST way
// sends the API key there; the session's signature does not cover its gateway), 401 the user is unknown,
// 400 the offline cache cannot answer, 500 anything
// else (no such session, the server or the location query failed, the CUPS work ended abnormally). A
// failed location query is a failure, never the "no location" id 0, whose ports could replace every queue.
// In injector mode no queue is touched and the answer is an empty list.
//
// SyncDriver writes the driver type's printer description (ppd.h) and answers 500 when it could not.
// DeletePrinters removes every queue of the service and answers 500, after logging which queues remain,
// when it could not remove them all.
//
// The running service's CUPS tools of one request share Settings::tools_limit (ToolBudget, queues.h). These
// requests do not exclude each other: the IPC handler runs them one at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commons/result.h"
#include "commons/uuid.h"
#include "domain/model/accounts.h"
#include "domain/model/credentials.h"
#include "domain/model/event_context.h"
#include "domain/model/ids.h"
#include "domain/model/midlevel_request.h"
#include "domain/model/network_location.h"
#include "domain/model/ports.h"
#include "morvik/serviceutil/printersync/queues.h"
#include "runtime/clock.h"
#include "zepipc/limits.h"
#include "zepipc/model/message.h"
#include "zepipc/model/replies.h"

namespace zepmorvik::config {
struct CoreConfiguration;
}

namespace morvik::serviceutil::printersync {

using zepipc::model::IpcReply;
using zepipc::model::PrinterInfo;
using zepipc::model::SessionInfo;
using zepipc::model::SyncDriverRequest;
using zepipc::model::SyncPrintersRequest;
using zepipc::model::Unit;

// What the requests read of the service's configuration.
struct Settings {
    std::filesystem::path data_location;  // driver.ppd lives here
    bool api_mode = false;
    bool injector = false;
    std::string primary_address;  // the configured print server: the only gateway the API key goes to
    std::string api_key;
    bool accept_invalid_certs = false;
    commons::Uuid client_uuid;  // the server id of each query's event context
    QueueSettings queues;
    // SyncPrinters' look-up of the ports, in all, on the clock of the thread it runs on.
    runtime::Duration lookup_limit = zepipc::kSyncPrintersLookupLimit;
    // The CUPS tools' runs of one request, in all (default_services' tools).
    runtime::Duration tools_limit = zepipc::kQueueToolsLimit;
};

// The running service's settings: the configuration's, the web port it listens on and the process's client
// identifier.
Settings settings_from(const zepmorvik::config::CoreConfiguration& config);

// A query's answer, or why it could not be had (a display text).
template <class T>
using Answer = boost::asio::awaitable<commons::Result<T, std::string>>;
using EventContextPtr = std::shared_ptr<const domain::EventContext>;

// The print server's queries over the channel (through the remoting proxy).
class ChannelQueries {
public:
    virtual ~ChannelQueries() = default;
    // The account of an account domain; none when the server knows none.
    virtual Answer<std::optional<domain::Account>> find_account(EventContextPtr context, std::string domain) = 0;
    // The account's locations that match the network location's criteria.
    virtual Answer<std::vector<domain::LocationId>> find_locations(
        EventContextPtr context, domain::AccountId account, std::vector<domain::LocationIdentifierSearch> criteria) = 0;
    // The account's user of that name and provider; none when there is none.
    virtual Answer<std::optional<domain::User>> authenticate(EventContextPtr context, domain::Account account,
                                                             std::optional<domain::ProviderId> provider,
                                                             domain::LoginCredentials credentials) = 0;
    // The input ports the user selected for those locations ("findUserSelectedInputPortsWithLocations").
    virtual Answer<std::vector<domain::InputPort>> find_user_selected_input_ports(
        EventContextPtr context, domain::AccountId account, domain::User user,
        std::vector<domain::LocationId> locations) = 0;
};

using CachedObject = std::variant<domain::Account, domain::User, domain::InputPort>;

// The offline cache as the port look-up uses it.
class PortCache {
public:
    virtual ~PortCache() = default;
    // Every cached input port, in the cache's order.
    virtual Answer<std::vector<domain::InputPort>> cached_ports() = 0;
    // Stores the object under the key; fire and forget.
    virtual void cache_object(std::string key, CachedObject object) = 0;
};

struct Services {
    std::function<boost::asio::awaitable<std::optional<SessionInfo>>(std::uint32_t)> find_session;
    std::function<boost::asio::awaitable<domain::NetworkLocation>()> network_location;
    std::shared_ptr<ChannelQueries> channel;
    std::shared_ptr<PortCache> cache;
    std::shared_ptr<CupsTools> cups;
};

// The running service's: the session cache, the computer's network location read anew each time, the
// offline cache, the real CUPS tools (with the settings' web port and tools_limit) and the server channel's queries
// (morvik/midlevel: account, locations, the user's sign-in and queues).
std::shared_ptr<const Services> default_services(const Settings& settings);

boost::asio::awaitable<IpcReply<std::vector<PrinterInfo>>> sync_printers(SyncPrintersRequest request, Settings settings,
                                                                         std::shared_ptr<const Services> services);

IpcReply<Unit> sync_driver(const SyncDriverRequest& request, const Settings& settings);

boost::asio::awaitable<IpcReply<Unit>> delete_printers(std::shared_ptr<const Services> services);

// The reply record of one queue: its id, the port's name, the device URI, the flags as the record has them.
PrinterInfo printer_info(const SyncedQueue& queue, const QueueSettings& settings);

}  // namespace morvik::serviceutil::printersync
