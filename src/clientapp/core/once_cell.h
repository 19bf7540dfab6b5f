// A value set at most once per process and then only read.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

namespace zepmorvik {

// The first of set() and get_or_init() stores the value; later attempts leave it unchanged. Threads
// racing for the first store see exactly one value; once stored it is read without locking.
template <class T>
class OnceCell {
public:
    // True when this call stored the value.
    bool set(T value) {
        std::lock_guard lock(mutex_);
        if (ready_.load(std::memory_order_relaxed)) return false;
        value_.emplace(std::move(value));
        ready_.store(true, std::memory_order_release);
        return true;
    }

    template <class F>
    const T& get_or_init(F&& make) {
        if (ready_.load(std::memory_order_acquire)) return *value_;
        std::lock_guard lock(mutex_);
        if (!ready_.load(std::memory_order_relaxed)) {
            value_.emplace(std::forward<F>(make)());
            ready_.store(true, std::memory_order_release);
        }
        return *value_;
    }

    // The stored value, or nullptr while nothing is stored.
    const T* get() const noexcept { return ready_.load(std::memory_order_acquire) ? &*value_ : nullptr; }

private:
    std::mutex mutex_;
    std::atomic<bool> ready_{false};
    std::optional<T> value_;
};

}  // namespace zepmorvik
