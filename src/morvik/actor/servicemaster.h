// The service master: holds which local service plays which role and routes the server's work items to
// the code that does them. A system service (runtime::from_registry<ServiceMaster>()).
//
//     RegisterLocalServices            going online: asks the server for this client's services, registers
//                                      their ids (RegisterServices) and provisions each; answered at once
//     ProvisionService{service}        a Storage service's id becomes the id storage work items carry (a
//                                      positive one also goes to the offline cache); DocumentOutput is
//                                      accepted; other types are not supported
//     WorkItemToService{id, item} -> optional DoneItem   storage items to the storage route with the
//                                      provisioned id, print-output items to the print route; anything else
//                                      is refused ("Unsupported work item!") and gets no answer
//     StopServiceMaster                answered, then the actor stops
//
// The routes are the program's: the server calls default to requests through the remoting actor, the
// storage and print routes to none, in which case their items are refused as unsupported; the service's are
// clientapp/program/service_routes.h.
#pragma once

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
#include "runtime/actor.h"
#include "runtime/actor_start.h"

namespace morvik::actor::servicemaster {

inline constexpr std::string_view kLogTarget = "morvik::actor::servicemaster";

struct RegisterLocalServices {};

struct ProvisionService {
    domain::Service service;
};

struct WorkItemToService {
    using Reply = std::optional<domain::DoneItem>;
    domain::ServiceId service_id;
    domain::WorkItem work_item;
};

// The service shuts down.
struct StopServiceMaster {};

struct Routes {
    template <class T>
    using Outcome = boost::asio::awaitable<commons::Result<T, std::string>>;

    // The services the server lists for this client (waiting up to 300 s, dropping the connection if no
    // answer comes), and the registration of their ids; the error's text on failure.
    std::function<Outcome<std::vector<domain::Service>>(commons::Uuid client)> get_services;
    std::function<Outcome<void>(std::vector<domain::ServiceId> ids, commons::Uuid client)> register_services;
    // The storage service's done item for one intent, under the provisioned storage service id.
    std::function<boost::asio::awaitable<domain::DoneItem>(domain::ServiceId, domain::Intent)> storage;
    // Document output's done item for one print-output intent.
    std::function<boost::asio::awaitable<domain::DoneItem>(domain::PrintOutputIntent)> print;
    // Tells the offline cache its storage service id; run as a task of its own, its outcome ignored.
    std::function<boost::asio::awaitable<void>(domain::ServiceId)> set_storage_service;
    std::function<commons::Uuid()> client_uuid;

    // The service's own: the server calls through the remoting actor, the offline cache from the
    // registry, the process's client UUID; no storage and print routes.
    static Routes service();
};

// The two server calls as the service makes them, through the remoting actor.
boost::asio::awaitable<commons::Result<std::vector<domain::Service>, std::string>> get_services(commons::Uuid client);
boost::asio::awaitable<commons::Result<void, std::string>> register_services(std::vector<domain::ServiceId> ids,
                                                                            commons::Uuid client);

class ServiceMaster {
public:
    ServiceMaster() : ServiceMaster(Routes::service()) {}
    explicit ServiceMaster(Routes routes);

    void handle(RegisterLocalServices, runtime::Context<ServiceMaster>& ctx);
    void handle(ProvisionService msg, runtime::Context<ServiceMaster>& ctx);
    void handle(WorkItemToService msg, runtime::Context<ServiceMaster>& ctx,
                runtime::ReplySlot<std::optional<domain::DoneItem>> reply);
    void handle(StopServiceMaster, runtime::Context<ServiceMaster>& ctx);

    void started(runtime::Context<ServiceMaster>& ctx);
    void stopped(runtime::Context<ServiceMaster>& ctx);
    // After a fault the new instance keeps the provisioned storage service, which the server named once.
    void restarted(ServiceMaster& failed, runtime::Context<ServiceMaster>& ctx);

private:
    std::shared_ptr<const Routes> routes_;
    domain::ServiceId storage_service_id_{0};
};

}  // namespace morvik::actor::servicemaster

VORTA_EXTERN_SERVICE(morvik::actor::servicemaster::ServiceMaster);
