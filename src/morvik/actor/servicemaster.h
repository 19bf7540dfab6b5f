// The service master: holds which local service plays which role and routes the server's work items to
// the code that does them. A system service (runtime::from_registry<ServiceMaster>()).
//
//     RegisterLocalServices            going online: asks the server for this client's services, registers
//                                      their ids (RegisterServices) and provisions each; answered at once
//     ProvisionService{service}        a Storage service's id becomes the id storage work items carry (a
//                                      positive one also goes to the offline cache); DocumentOutput is
//                                      accepted; other types are not supported
//     WorkItemToService{id, item} -> optional WorkDone   storage items to the storage route with the
//                                      provisioned id, print-output items to the print route; anything else
//                                      is refused ("Unsupported work item!") and gets no answer. The done
//                                      item goes to the sender; a failure that may pass (a full disk) also
//                                      says why, for senders in this process
//     RegistrationEnded                a registration run is over, whether it provisioned or failed
//     StopServiceMaster                answered, then the actor stops
//
// Until the server's service list is answered after going online, no storage service of the server is
// provisioned (the id is 0 at start, -10 after an outage), and the storage route would find no storage on
// the server for it. So a storage item that comes while a registration run waits for the list, with no
// server storage service provisioned, is held: it goes with the server's id as soon as that is provisioned,
// with the id then current once every run has ended, or after kStorageItemWait (the list's own bound) at
// the latest.
//
// The routes are the program's: without the server calls a registration run registers nothing, without the
// storage and print routes their items are refused as unsupported; the service's are
// clientapp/program/service_routes.h (the server calls of morvik/midlevel/serverutil.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commons/result.h"
#include "commons/uuid.h"
#include "domain/model/ids.h"
#include "domain/model/intents.h"
#include "domain/model/services.h"
#include "domain/model/work.h"
#include "morvik/serviceutil/work_done.h"
#include "runtime/actor.h"
#include "runtime/actor_start.h"

namespace morvik::actor::servicemaster {

inline constexpr std::string_view kLogTarget = "morvik::actor::servicemaster";

struct RegisterLocalServices {};

struct ProvisionService {
    domain::Service service;
};

using serviceutil::WorkDone;

struct WorkItemToService {
    using Reply = std::optional<WorkDone>;
    domain::ServiceId service_id;
    domain::WorkItem work_item;
};

// Sent by a registration run to its service master when it ends, however it ends.
struct RegistrationEnded {};

// The service shuts down.
struct StopServiceMaster {};

// How long the service list query waits, and so how long a storage item waits for it at most.
inline constexpr std::chrono::seconds kStorageItemWait{300};

struct Routes {
    template <class T>
    using Outcome = boost::asio::awaitable<commons::Result<T, std::string>>;

    // The services the server lists for this client (waiting up to kStorageItemWait, dropping the connection
    // if no answer comes), and the registration of their ids; the error's text on failure.
    std::function<Outcome<std::vector<domain::Service>>(commons::Uuid client)> get_services;
    std::function<Outcome<void>(std::vector<domain::ServiceId> ids, commons::Uuid client)> register_services;
    // The storage service's done item for one intent, under the provisioned storage service id.
    std::function<boost::asio::awaitable<WorkDone>(domain::ServiceId, domain::Intent)> storage;
    // Document output's done item for one print-output intent.
    std::function<boost::asio::awaitable<WorkDone>(domain::PrintOutputIntent)> print;
    // Tells the offline cache its storage service id; run as a task of its own, its outcome ignored.
    std::function<boost::asio::awaitable<void>(domain::ServiceId)> set_storage_service;
    std::function<commons::Uuid()> client_uuid;

    // What the actor layer has of its own: the offline cache from the registry, the process's client UUID;
    // no server calls, no storage and print routes.
    static Routes service();
};

class ServiceMaster {
public:
    ServiceMaster() : ServiceMaster(Routes::service()) {}
    explicit ServiceMaster(Routes routes);

    void handle(RegisterLocalServices, runtime::Context<ServiceMaster>& ctx);
    void handle(ProvisionService msg, runtime::Context<ServiceMaster>& ctx);
    void handle(WorkItemToService msg, runtime::Context<ServiceMaster>& ctx,
                runtime::ReplySlot<std::optional<WorkDone>> reply);
    void handle(RegistrationEnded, runtime::Context<ServiceMaster>& ctx);
    void handle(StopServiceMaster, runtime::Context<ServiceMaster>& ctx);

    void started(runtime::Context<ServiceMaster>& ctx);
    void stopped(runtime::Context<ServiceMaster>& ctx);
    // After a fault the new instance keeps the provisioned storage service, which the server named once, and
    // sends on the storage items the failed one held.
    void restarted(ServiceMaster& failed, runtime::Context<ServiceMaster>& ctx);

private:
    struct HeldItem {
        std::uint64_t number;
        domain::Intent intent;
        runtime::ReplySlot<std::optional<WorkDone>> reply;
        runtime::TimerHandle deadline;
    };

    // True while a registration run waits for the server's list and no server storage service is known.
    bool storage_pending() const noexcept { return registrations_ > 0 && storage_service_id_.value <= 0; }
    void route_storage(runtime::Context<ServiceMaster>& ctx, domain::Intent intent,
                       runtime::ReplySlot<std::optional<WorkDone>> reply);
    // Every held item (number none) or the one numbered, to the storage route with the id now current.
    void release_held(runtime::Context<ServiceMaster>& ctx, std::optional<std::uint64_t> number);

    std::shared_ptr<const Routes> routes_;
    domain::ServiceId storage_service_id_{0};
    int registrations_ = 0;
    std::vector<HeldItem> held_;
    std::uint64_t next_held_ = 0;
};

}  // namespace morvik::actor::servicemaster

VORTA_EXTERN_SERVICE(morvik::actor::servicemaster::ServiceMaster);
