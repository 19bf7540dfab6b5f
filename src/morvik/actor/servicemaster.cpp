/*
 * Registers a client's services with the server and passes work items on to the routes that do
 * them. A registration run is a task of its own that lists the services, registers their ids and
 * sends each back to the actor as a ProvisionService, then a RegistrationEnded, so the run never
 * touches the actor's state. Storage items that come while storage_pending() holds wait in held_
 * until the id is known, the runs are over or their deadline fires. The work itself also runs in
 * spawned tasks, which carry the reply slot, so the actor stays free for other messages.
 */
#include "morvik/actor/servicemaster.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "commons/fields.h"
#include "commons/log.h"
#include "morvik/actor/offlinecache.h"
#include "morvik/actor/remoting.h"
#include "runtime/system.h"
#include "runtime/task.h"

namespace morvik::actor::servicemaster {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// enumerator_name can give null for a value, and fmt does not accept a null string.
const char* type_name(domain::ServiceType type) {
    const char* name = commons::fields::enumerator_name(type);
    return name ? name : "Unknown";
}

// The arguments are taken by value because the coroutine outlives the handler that spawned it. A
// failed listing or registration ends the run before anything is provisioned; an empty list is
// still registered.
asio::awaitable<void> register_services_of(runtime::Addr<ServiceMaster> self, std::shared_ptr<const Routes> routes,
                                           commons::Uuid client) {
    if (!routes->get_services || !routes->register_services) co_return;  // no server to register with
    auto asking = routes->get_services(client);
    auto listed = co_await std::move(asking);
    if (!listed) co_return;  // the query said why
    std::vector<domain::ServiceId> ids;
    for (const auto& service : *listed) ids.push_back(service.id);
    std::vector<std::int32_t> numbers;
    for (const auto id : ids) numbers.push_back(id.value);
    LOG_DEBUG("Registering services: [{}]", fmt::join(numbers, ", "));
    auto registering = routes->register_services(ids, client);
    if (!co_await std::move(registering)) co_return;
    for (auto& service : *listed) {
        ProvisionService provision{std::move(service)};
        // Each answer is awaited, so a provisioning has been handled before RegistrationEnded is
        // sent, and held items leave with the new id.
        auto provisioning = self.send(std::move(provision));
        if (!co_await std::move(provisioning)) co_return;  // the service master has stopped
    }
}

asio::awaitable<void> register_run(runtime::Addr<ServiceMaster> self, std::shared_ptr<const Routes> routes,
                                   commons::Uuid client) {
    auto registering = register_services_of(self, std::move(routes), client);
    co_await std::move(registering);
    // The early returns of register_services_of lead here too, so they also count the run down;
    // otherwise storage items would keep waiting for their deadlines.
    self.do_send(RegistrationEnded{});
}

// The callable is a parameter by value, so its captures, among them the shared routes, stay alive
// in this frame while the work runs.
template <class F>
asio::awaitable<void> run_work(F work, runtime::ReplySlot<std::optional<WorkDone>> reply) {
    auto doing = work();
    auto done = co_await std::move(doing);
    reply.send(std::optional<WorkDone>(std::move(done)));
}

asio::awaitable<void> tell_cache(domain::ServiceId id) {
    auto cache = offlinecache::from_registry();
    if (!cache) co_return;
    auto telling = cache->send(offlinecache::SetStorageService{id});
    (void)co_await std::move(telling);  // a cache gone is ignored
}

}  // namespace

// The routes left empty are tested before each use. client_uuid is called without a test, so
// Routes that are to serve a RegisterLocalServices must set it.
Routes Routes::service() {
    Routes r;
    r.set_storage_service = tell_cache;
    r.client_uuid = [] { return remoting::client_uuid(); };
    return r;
}

ServiceMaster::ServiceMaster(Routes routes) : routes_(std::make_shared<const Routes>(std::move(routes))) {}

void ServiceMaster::started(runtime::Context<ServiceMaster>&) {
    LOG_DEBUG("Started service master");
}

void ServiceMaster::stopped(runtime::Context<ServiceMaster>&) {
    LOG_DEBUG("Stopped service master");
}

void ServiceMaster::restarted(ServiceMaster& failed, runtime::Context<ServiceMaster>& ctx) {
    // Set before the loop below, since route_storage copies the id when it is called.
    storage_service_id_ = failed.storage_service_id_;
    // The registration runs ended with the failed instance's tasks, so nothing is awaited any more: the items
    // it held go on at once with the id now known instead of failing with it.
    std::vector<HeldItem> held = std::move(failed.held_);
    failed.held_.clear();
    for (HeldItem& item : held)
        route_storage(ctx, std::move(item.intent), std::move(item.reply));
}

void ServiceMaster::handle(RegisterLocalServices, runtime::Context<ServiceMaster>& ctx) {
    // Counted before the task is spawned, so a storage item handled right after this message
    // already finds a run under way.
    ++registrations_;
    runtime::spawn_on(ctx.executor(), register_run(ctx.address(), routes_, routes_->client_uuid()));
}

void ServiceMaster::handle(RegistrationEnded, runtime::Context<ServiceMaster>& ctx) {
    // The count never drops below zero. With two runs under way the first end leaves 1, and held
    // items go on waiting unless a server storage is known.
    if (registrations_ > 0) --registrations_;
    if (!storage_pending()) release_held(ctx, std::nullopt);
}

void ServiceMaster::handle(ProvisionService msg, runtime::Context<ServiceMaster>& ctx) {
    const auto& service = msg.service;
    LOG_DEBUG("Provisioning service {}: {}", service.id.value, type_name(service.service_type));
    switch (service.service_type) {
        case domain::ServiceType::DocumentOutput:
            return;
        case domain::ServiceType::Storage:
            // Must come before the release below. With 12 the waiting is over and the held items
            // go out with 12; with -10 during a run they stay held.
            storage_service_id_ = service.id;
            // The offline substitute (a negative id) leaves the cache with the server's storage.
            if (service.id.value > 0 && routes_->set_storage_service)
                runtime::spawn_on(ctx.executor(), routes_->set_storage_service(service.id));
            if (!storage_pending()) release_held(ctx, std::nullopt);
            return;
        default:
            LOG_WARN("Provisioning of service type {} is not supported yet", type_name(service.service_type));
    }
}

// The reply slot takes one of three ways: into held_, into the task that does the work, or
// answered here with an empty value.
void ServiceMaster::handle(WorkItemToService msg, runtime::Context<ServiceMaster>& ctx,
                           runtime::ReplySlot<std::optional<WorkDone>> reply) {
    const auto kind = msg.work_item.kind();
    const domain::Intent* intent = msg.work_item.intent();
    if (kind == domain::WorkItem::Kind::Storage && intent && routes_->storage) {
        if (storage_pending()) {
            LOG_DEBUG("Storage item waits for the server's service list");
            // The timer finds its item by number because places in held_ shift when other items
            // leave.
            const std::uint64_t number = next_held_++;
            auto deadline =
                ctx.run_later(kStorageItemWait, [number](ServiceMaster& self, runtime::Context<ServiceMaster>& c) {
                    LOG_WARN("No service list from the server after {} s; the storage item goes on with service {}",
                             kStorageItemWait.count(), self.storage_service_id_.value);
                    self.release_held(c, number);
                });
            held_.push_back(HeldItem{number, *intent, std::move(reply), deadline});
            return;
        }
        route_storage(ctx, *intent, std::move(reply));
        return;
    }
    if (kind == domain::WorkItem::Kind::DocumentOutput && intent && routes_->print) {
        // Any other document output intent falls through to the refusal below.
        if (const auto* print = std::get_if<domain::PrintOutputIntent>(intent)) {
            LOG_DEBUG("Forwarding document output item");
            auto work = [routes = routes_, p = *print] { return routes->print(p); };
            runtime::spawn_on(ctx.executor(), run_work(std::move(work), std::move(reply)));
            return;
        }
    }
    LOG_ERROR("Unsupported work item!");
    reply.send(std::optional<WorkDone>());
}

void ServiceMaster::route_storage(runtime::Context<ServiceMaster>& ctx, domain::Intent intent,
                                  runtime::ReplySlot<std::optional<WorkDone>> reply) {
    LOG_DEBUG("Forwarding storage item");
    // The id is copied now, so a later provisioning does not change work already routed.
    auto work = [routes = routes_, id = storage_service_id_, i = std::move(intent)] { return routes->storage(id, i); };
    runtime::spawn_on(ctx.executor(), run_work(std::move(work), std::move(reply)));
}

// Items are taken out of held_ first and routed afterwards, in the order they came. With 0, 1 and
// 2 held, number 1 takes only the middle one.
void ServiceMaster::release_held(runtime::Context<ServiceMaster>& ctx, std::optional<std::uint64_t> number) {
    std::vector<HeldItem> going;
    for (auto it = held_.begin(); it != held_.end();) {
        if (number && it->number != *number) {
            ++it;
            continue;
        }
        going.push_back(std::move(*it));
        it = held_.erase(it);
    }
    for (HeldItem& item : going) {
        // A release by number comes from the item's own timer, which has already fired, so only a
        // release of all has timers to cancel.
        if (!number) ctx.cancel(item.deadline);
        route_storage(ctx, std::move(item.intent), std::move(item.reply));
    }
}

void ServiceMaster::handle(StopServiceMaster, runtime::Context<ServiceMaster>& ctx) {
    ctx.stop();
}

}  // namespace morvik::actor::servicemaster

VORTA_DEFINE_SERVICE(morvik::actor::servicemaster::ServiceMaster);
