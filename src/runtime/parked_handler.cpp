#include "runtime/parked_handler.h"

#include <atomic>
#include <cstdint>

namespace runtime::detail {
namespace {

// Counts the services destroyed: a context destroyed and another made at its address never meets the
// first one's service in a thread's cache.
std::atomic<std::uint64_t> g_services_gone{0};

struct CachedService {
    boost::asio::execution_context* context = nullptr;
    ParkingService* service = nullptr;
    std::uint64_t generation = 0;
};
thread_local CachedService t_cached;

}  // namespace

boost::asio::execution_context::id ParkingService::id;

ParkingService& ParkingService::of(boost::asio::execution_context& context) {
    const std::uint64_t generation = g_services_gone.load(std::memory_order_acquire);
    if (t_cached.context == &context && t_cached.generation == generation) return *t_cached.service;
    // Asio's look-up takes the context's registry lock and walks its services.
    auto& service = boost::asio::use_service<ParkingService>(context);
    t_cached = CachedService{&context, &service, generation};
    return service;
}

ParkingService::~ParkingService() {
    g_services_gone.fetch_add(1, std::memory_order_acq_rel);
}

bool ParkedBase::enlist(boost::asio::execution_context& context, std::shared_ptr<void> keep_alive) {
    auto& service = ParkingService::of(context);
    if (!service.add(*this, std::move(keep_alive))) return false;
    service_ = &service;
    return true;
}

std::shared_ptr<void> ParkedBase::delist() {
    auto* service = std::exchange(service_, nullptr);
    return service ? service->remove(*this) : nullptr;
}

ParkingService::ParkingService(boost::asio::execution_context& context) : service(context) {}

bool ParkingService::add(ParkedBase& parked, std::shared_ptr<void> keep_alive) {
    std::lock_guard lock(mutex_);
    if (shut_) return false;
    parked.keep_alive_ = std::move(keep_alive);
    parked.prev_ = nullptr;
    parked.next_ = head_;
    if (head_ != nullptr) head_->prev_ = &parked;
    head_ = &parked;
    return true;
}

std::shared_ptr<void> ParkingService::remove(ParkedBase& parked) {
    std::lock_guard lock(mutex_);
    if (parked.prev_ != nullptr) {
        parked.prev_->next_ = parked.next_;
    } else if (head_ == &parked) {
        head_ = parked.next_;
    } else {
        return nullptr;  // taken by the shutdown, which abandons it
    }
    if (parked.next_ != nullptr) parked.next_->prev_ = parked.prev_;
    parked.prev_ = parked.next_ = nullptr;
    return std::move(parked.keep_alive_);
}

void ParkingService::shutdown() {
    std::vector<std::pair<ParkedBase*, std::shared_ptr<void>>> parked;
    {
        std::lock_guard lock(mutex_);
        shut_ = true;
        for (ParkedBase* p = head_; p != nullptr;) {
            ParkedBase* next = p->next_;
            p->prev_ = p->next_ = nullptr;
            parked.emplace_back(p, std::move(p->keep_alive_));
            p = next;
        }
        head_ = nullptr;
    }
    // Each stays alive through its keep-alive until it has let its handler go.
    for (auto& [p, keep_alive] : parked)
        p->abandon();
}

}  // namespace runtime::detail
