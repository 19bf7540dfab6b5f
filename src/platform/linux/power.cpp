/*
 * Watches logind for an approaching sleep and holds a delay inhibitor so that the sleep event can
 * be passed on first. A MonitorThread runs run_monitor, which connects to the bus and then
 * alternates between handling messages and polling the bus together with a stop descriptor. The
 * requests are asynchronous: their answers arrive as callbacks inside sd_bus_process, on the
 * monitor's thread, so the Monitor's state needs no lock. Each sleep announcement sends an event
 * and drops the inhibitor, and each wake-up asks for a new one. Destroying the MonitorThread
 * signals the descriptor and joins.
 */
#include "platform/linux/power.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <utility>

#include "commons/log.h"

namespace platform::linux::power {
namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";

// Takes sd-bus's negative errno results. A set bus error wins over the number, which is why
// callers holding one pass 0.
std::string describe(int r, const sd_bus_error* error = nullptr) {
    if (error && sd_bus_error_is_set(error))
        return std::string(error->name) + ": " + (error->message ? error->message : "");
    return std::strerror(-r);
}

class Monitor {
public:
    Monitor(SleepEventSender sender, int stop) : sender_(std::move(sender)), stop_(stop) {}
    // The inhibitor is closed first so that logind is not kept waiting by the teardown. The slots
    // go before the bus they belong to; all these calls accept null, so a monitor that failed
    // halfway through connect is cleaned up the same way.
    ~Monitor() {
        release_inhibitor();
        sd_bus_slot_unref(inhibit_call_);
        sd_bus_slot_unref(slot_);
        sd_bus_flush_close_unref(bus_);
    }
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    // Connects, and sends the subscription and the first inhibitor's request; their answers come in run(). The
    // reason when the connection cannot be had.
    std::optional<std::string> connect(const MonitorOptions& options) {
        int r;
        if (options.bus_address.empty()) {
            r = sd_bus_open_system(&bus_);
        } else {
            // The steps chain on r, so the first failure skips the rest and is reported below.
            // Marking the connection as a bus client makes sd-bus perform the Hello exchange that
            // a message bus expects.
            r = sd_bus_new(&bus_);
            if (r >= 0) r = sd_bus_set_address(bus_, options.bus_address.c_str());
            if (r >= 0) r = sd_bus_set_bus_client(bus_, 1);
            if (r >= 0) r = sd_bus_start(bus_);
        }
        if (r < 0) return "cannot connect to the bus: " + describe(r);
        // Sent before the inhibitor's request, so that the subscription is under way by the time
        // an inhibitor can be held.
        r = sd_bus_match_signal_async(bus_, &slot_, kLogind, kManagerPath, kManager, "PrepareForSleep",
                                      &Monitor::on_signal, &Monitor::on_subscribed, this);
        if (r < 0) return "cannot subscribe to PrepareForSleep: " + describe(r);
        if (auto failed = request_inhibitor()) return failed;
        return std::nullopt;
    }

    // Handles messages until the connection fails, the registration fails (its reason) or `stop` is readable.
    // Nothing here waits for the bus but the poll, which `stop` ends: a stop never waits for logind.
    std::optional<std::string> run() {
        while (!registration_failed_) {
            // Handles at most one message per call. A positive result means more may be queued, so
            // the loop polls only after a zero; polling earlier could sleep on messages already
            // read into memory.
            int r = sd_bus_process(bus_, nullptr);
            if (r < 0) {
                LOG_DEBUG("Power management monitor stopped: {}", describe(r));
                return std::nullopt;
            }
            if (r > 0) continue;
            if (!wait()) return std::nullopt;
        }
        // Set by a callback during sd_bus_process, which is why the loop tests it before every
        // round.
        return registration_failed_;
    }

private:
    // Until the bus has something or its time-out is due (true), or the stop came or the wait failed (false).
    bool wait() {
        const int events = sd_bus_get_events(bus_);
        // An absolute CLOCK_MONOTONIC time in microseconds; UINT64_MAX means that no time-out is
        // pending, and the poll then waits without limit.
        std::uint64_t due = UINT64_MAX;
        if (events < 0 || sd_bus_get_timeout(bus_, &due) < 0) {
            LOG_DEBUG("Power management monitor stopped: {}", describe(events < 0 ? events : -EIO));
            return false;
        }
        int timeout = -1;
        if (due != UINT64_MAX) {
            timespec now{};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            const std::uint64_t now_us =
                static_cast<std::uint64_t>(now.tv_sec) * 1'000'000U + static_cast<std::uint64_t>(now.tv_nsec) / 1000U;
            // Rounds up to whole milliseconds: 1500 microseconds left give (1500 + 999) / 1000 =
            // 2. Rounding down would wake too early and spin with a zero time-out. The cap of a
            // minute keeps the value within int, and waking at the cap merely starts another
            // round.
            timeout =
                due <= now_us ? 0 : static_cast<int>(std::min<std::uint64_t>((due - now_us + 999) / 1000, 60'000));
        }
        pollfd fds[2] = {{sd_bus_get_fd(bus_), static_cast<short>(events), 0}, {stop_, POLLIN, 0}};
        // A negative stop descriptor leaves the second entry out. An interrupted poll counts as a
        // wake-up: revents is still zero, so the caller processes the bus and comes back.
        const int r = ::poll(fds, stop_ >= 0 ? 2 : 1, timeout);
        if (r < 0 && errno != EINTR) {
            LOG_DEBUG("Power management monitor stopped: {}", describe(-errno));
            return false;
        }
        if (stop_ >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            LOG_DEBUG("Power management monitor stopped");
            return false;
        }
        return true;
    }

    // Reports only a refusal; a successful answer needs no action.
    static int on_subscribed(sd_bus_message* message, void* self, sd_bus_error*) {
        if (const sd_bus_error* error = sd_bus_message_get_error(message))
            static_cast<Monitor*>(self)->registration_failed_ =
                "cannot subscribe to PrepareForSleep: " + describe(0, error);
        return 0;
    }

    // The signal's flag is true before the sleep and false after the wake-up. A message that
    // cannot be read as a boolean is ignored.
    static int on_signal(sd_bus_message* message, void* self, sd_bus_error*) {
        int start = 0;
        if (sd_bus_message_read(message, "b", &start) < 0) return 0;
        static_cast<Monitor*>(self)->prepare_for_sleep(start != 0);
        return 0;
    }

    void prepare_for_sleep(bool start) {
        if (start) {
            LOG_DEBUG("IOKit power callback received: kIOMessageSystemWillSleep");
            // Blocks this thread while the previous event waits; logind holds the sleep until we let go.
            (void)sender_.blocking_send(SleepEvent{});
            // Asks again only when no inhibitor is held and no request is pending; a second
            // request would overwrite the slot of the first.
            release_inhibitor();
        } else if (inhibitor_ < 0 && inhibit_call_ == nullptr) {
            if (auto failed = request_inhibitor()) LOG_WARN("Could not take the sleep inhibitor: {}", *failed);
        }
    }

    // Asks logind for a delay inhibitor; its answer comes to on_inhibitor.
    std::optional<std::string> request_inhibitor() {
        // The strings are what to inhibit, who asks, why, and the mode. "delay" only postpones the
        // sleep, up to logind's own limit, where "block" would forbid it.
        const int r = sd_bus_call_method_async(bus_, &inhibit_call_, kLogind, kManagerPath, kManager, "Inhibit",
                                               &Monitor::on_inhibitor, this, "ssss", "sleep", "vortad",
                                               "Closing the print server channel before sleep", "delay");
        if (r < 0) return "Inhibit: " + describe(r);
        return std::nullopt;
    }

    static int on_inhibitor(sd_bus_message* reply, void* self, sd_bus_error*) {
        auto& monitor = *static_cast<Monitor*>(self);
        // The unref returns null, which marks the request as answered and lets a later wake-up
        // send another.
        monitor.inhibit_call_ = sd_bus_slot_unref(monitor.inhibit_call_);
        auto failed = monitor.take_inhibitor(reply);
        if (!failed) {
            LOG_DEBUG("Sleep inhibitor taken");
            monitor.inhibitor_taken_once_ = true;
        } else if (!monitor.inhibitor_taken_once_) {
            // Ends run() with this reason. Once an inhibitor has been taken, a later failure is
            // only logged, and the monitor goes on reporting sleeps without the delay.
            monitor.registration_failed_ = std::move(failed);  // the first one is the registration's
        } else {
            LOG_WARN("Could not take the sleep inhibitor: {}", *failed);
        }
        return 0;
    }

    std::optional<std::string> take_inhibitor(sd_bus_message* reply) {
        if (const sd_bus_error* error = sd_bus_message_get_error(reply)) return "Inhibit: " + describe(0, error);
        int fd = -1;
        if (const int r = sd_bus_message_read(reply, "h", &fd); r < 0) return "Inhibit reply: " + describe(r);
        // The duplicate outlives the message. It is numbered 3 or higher to stay clear of the
        // standard streams, and close-on-exec keeps a started program from holding the inhibitor
        // on.
        if ((inhibitor_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 3)) < 0)  // the reply owns its descriptor
            return "Inhibit descriptor: " + describe(-errno);
        return std::nullopt;
    }

    // Closing the descriptor is how logind learns that the delay is over. Resetting it to -1 makes
    // a repeated call harmless, as when the destructor follows a sleep.
    void release_inhibitor() {
        if (inhibitor_ < 0) return;
        ::close(std::exchange(inhibitor_, -1));
        LOG_DEBUG("Sleep inhibitor released");
    }

    SleepEventSender sender_;
    // Borrowed: MonitorThread owns it and must keep it open until run() has returned.
    int stop_;
    sd_bus* bus_ = nullptr;
    sd_bus_slot* slot_ = nullptr;
    sd_bus_slot* inhibit_call_ = nullptr;  // the inhibitor's request while its answer is due
    int inhibitor_ = -1;
    bool inhibitor_taken_once_ = false;
    std::optional<std::string> registration_failed_;
};

}  // namespace

// Runs on the calling thread until the monitor ends. Only a failed connection or registration
// warns; a stop or a connection lost later returns without a reason.
void run_monitor(SleepEventSender sender, const MonitorOptions& options, int stop) {
    LOG_DEBUG("Starting power management monitor");
    Monitor monitor(std::move(sender), stop);
    auto failed = monitor.connect(options);
    if (!failed) failed = monitor.run();
    if (failed) {
        LOG_DEBUG("Power management monitor: {}", *failed);
        LOG_WARN("Error while registering IOKit power event callback");
    }
    // The monitor goes, and with it the sender: the channel closes.
}

MonitorThread::MonitorThread(SleepEventSender sender, MonitorOptions options)
    : stop_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    // Without a stop descriptor the thread could not be ended: then no monitor, as when logind cannot be had.
    if (stop_.get() < 0) {
        LOG_WARN("Error while registering IOKit power event callback");
        return;
    }
    // The lambda is mutable so that the sender can be moved on into run_monitor. It holds the bare
    // descriptor number, valid because the destructor joins before stop_ is closed.
    thread_ = std::thread([sender = std::move(sender), options = std::move(options), stop = stop_.get()]() mutable {
        run_monitor(std::move(sender), options, stop);
    });
}

MonitorThread::~MonitorThread() {
    // Not joinable when the constructor gave up without a stop descriptor.
    if (!thread_.joinable()) return;
    // Raises the eventfd's counter from zero, which makes it readable. Nobody reads it back, so a
    // stop written before the thread reaches its poll is still seen there.
    const std::uint64_t one = 1;
    (void)!::write(stop_.get(), &one, sizeof one);
    thread_.join();
}

}  // namespace platform::linux::power
