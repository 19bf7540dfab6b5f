#include "runtime/parked_handler.h"

namespace runtime::detail {

boost::asio::execution_context::id ParkingService::id;

bool ParkedBase::enlist(boost::asio::execution_context& context, std::shared_ptr<void> keep_alive) {
    auto& service = boost::asio::use_service<ParkingService>(context);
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
