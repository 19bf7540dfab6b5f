// Helpers of the print spooler's and document output's tests: one log of events that the printers and the
// renderer double write in the order things happen, raw-socket printers on loopback, and a renderer double.
// Header-only, for tests alone.
//
//     EventLog events;
//     TcpSink printer(events, "A");                      // logs "A got <bytes>" once a job is in whole
//     settings.render = copying_renderer(events);         // logs "render <file name>", copies with a mark
//     ...
//     EXPECT_EQ(events.all(), (std::vector<std::string>{"render one", "A got one!", ...}));
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "commons/result.h"
#include "morvik/actor/printspooler/printspooler.h"

namespace morvik::actor::printspooler::testing {

// A guard against a test that would otherwise hang: a wait that should end at once, bounded.
inline constexpr std::chrono::seconds kGuard{30};

class EventLog {
public:
    void add(std::string event) {
        // Notified under the lock, so that whoever sees the event has seen the whole call.
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
        changed_.notify_all();
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }
    std::vector<std::string> all() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // The events that begin with `prefix`, in order.
    std::vector<std::string> starting_with(std::string_view prefix) const {
        std::vector<std::string> out;
        for (auto& event : all())
            if (event.starts_with(prefix)) out.push_back(event);
        return out;
    }
    // Blocks until an event equal to `event` is in, or the guard has passed: whether it came.
    bool wait_for(std::string_view event) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kGuard, [&] {
            for (const auto& e : events_)
                if (e == event) return true;
            return false;
        });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> events_;
};

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A raw-socket printer on a loopback port: takes one connection at a time, reads it to its end, logs
// "<name> got <bytes>" when it got any (a readiness query brings none), and closes it; when a hold is set,
// it closes a job's connection only once that event is in the log (or the guard has passed), and logs
// "<name> released" then.
class TcpSink {
public:
    TcpSink(EventLog& events, std::string name, std::string hold_until = {})
        : events_(events), name_(std::move(name)), hold_until_(std::move(hold_until)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 64) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            std::abort();
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~TcpSink() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    TcpSink(const TcpSink&) = delete;
    TcpSink& operator=(const TcpSink&) = delete;

    std::uint16_t port() const { return port_; }
    std::string url() const { return "socket://127.0.0.1:" + std::to_string(port_); }

private:
    void serve() {
        for (;;) {
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) return;
            std::string bytes;
            char buffer[8192];
            for (ssize_t n; (n = ::read(connection, buffer, sizeof buffer)) > 0;)
                bytes.append(buffer, static_cast<std::size_t>(n));
            if (!bytes.empty()) {
                events_.add(name_ + " got " + bytes);
                if (!hold_until_.empty()) {
                    events_.wait_for(hold_until_);
                    events_.add(name_ + " released");
                }
            }
            ::close(connection);
        }
    }

    EventLog& events_;
    std::string name_;
    std::string hold_until_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// A loopback port where nothing listens: a printer that is gone.
inline std::uint16_t closed_port() {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(s, reinterpret_cast<sockaddr*>(&address), length);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(s);
    return ntohs(address.sin_port);
}

// The renderer double: logs "render <source's file name>", then, for a file name that `waits` lists, waits
// for its event (a render that cannot finish before it), and writes the source's bytes and "!" to the output.
inline RenderFunction copying_renderer(EventLog& events, std::map<std::string, std::string> waits = {}) {
    return [&events, waits](const std::filesystem::path& source, const std::filesystem::path& output,
                            const voskel::RenderOptions&) -> commons::Result<void, voskel::RenderError> {
        const auto name = source.filename().string();
        events.add("render " + name);
        if (auto wait = waits.find(name); wait != waits.end() && !events.wait_for(wait->second))
            return commons::Err{voskel::RenderError::message("gave up waiting for " + wait->second)};
        write_file(output, read_file(source) + "!");
        return {};
    };
}

}  // namespace morvik::actor::printspooler::testing
