#include "platform/linux/power.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "commons/log.h"

namespace platform::linux::power {
namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";

std::string describe(int r, const sd_bus_error* error = nullptr) {
    if (error && sd_bus_error_is_set(error))
        return std::string(error->name) + ": " + (error->message ? error->message : "");
    return std::strerror(-r);
}

class Monitor {
public:
    explicit Monitor(SleepEventSender sender) : sender_(std::move(sender)) {}
    ~Monitor() {
        release_inhibitor();
        sd_bus_slot_unref(slot_);
        sd_bus_flush_close_unref(bus_);
    }
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    // Connects, subscribes and takes the first inhibitor; the reason when any of it fails.
    std::optional<std::string> register_with(const MonitorOptions& options) {
        int r;
        if (options.bus_address.empty()) {
            r = sd_bus_open_system(&bus_);
        } else {
            r = sd_bus_new(&bus_);
            if (r >= 0) r = sd_bus_set_address(bus_, options.bus_address.c_str());
            if (r >= 0) r = sd_bus_set_bus_client(bus_, 1);
            if (r >= 0) r = sd_bus_start(bus_);
        }
        if (r < 0) return "cannot connect to the bus: " + describe(r);
        r = sd_bus_match_signal(bus_, &slot_, kLogind, kManagerPath, kManager, "PrepareForSleep", &Monitor::on_signal,
                                this);
        if (r < 0) return "cannot subscribe to PrepareForSleep: " + describe(r);
        return take_inhibitor();
    }

    // Handles messages until the connection fails.
    void run() {
        while (true) {
            int r = sd_bus_process(bus_, nullptr);
            if (r < 0) {
                LOG_DEBUG("Power management monitor stopped: {}", describe(r));
                return;
            }
            if (r > 0) continue;
            r = sd_bus_wait(bus_, UINT64_MAX);
            if (r < 0 && r != -EINTR) {
                LOG_DEBUG("Power management monitor stopped: {}", describe(r));
                return;
            }
        }
    }

private:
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
            release_inhibitor();
        } else if (inhibitor_ < 0) {
            if (auto failed = take_inhibitor()) LOG_WARN("Could not take the sleep inhibitor: {}", *failed);
        }
    }

    std::optional<std::string> take_inhibitor() {
        sd_bus_error error{};  // SD_BUS_ERROR_NULL, which is a C compound literal
        sd_bus_message* reply = nullptr;
        int r = sd_bus_call_method(bus_, kLogind, kManagerPath, kManager, "Inhibit", &error, &reply, "ssss", "sleep",
                                   "vortad", "Closing the print server channel before sleep", "delay");
        std::optional<std::string> failed;
        int fd = -1;
        if (r < 0) {
            failed = "Inhibit: " + describe(r, &error);
        } else if ((r = sd_bus_message_read(reply, "h", &fd)) < 0) {
            failed = "Inhibit reply: " + describe(r);
        } else if ((inhibitor_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 3)) < 0) {  // the reply owns its descriptor
            failed = "Inhibit descriptor: " + describe(-errno);
        }
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        if (!failed) LOG_DEBUG("Sleep inhibitor taken");
        return failed;
    }

    void release_inhibitor() {
        if (inhibitor_ < 0) return;
        ::close(std::exchange(inhibitor_, -1));
        LOG_DEBUG("Sleep inhibitor released");
    }

    SleepEventSender sender_;
    sd_bus* bus_ = nullptr;
    sd_bus_slot* slot_ = nullptr;
    int inhibitor_ = -1;
};

}  // namespace

void run_monitor(SleepEventSender sender, const MonitorOptions& options) {
    LOG_DEBUG("Starting power management monitor");
    Monitor monitor(std::move(sender));
    if (auto failed = monitor.register_with(options)) {
        LOG_DEBUG("Power management monitor: {}", *failed);
        LOG_WARN("Error while registering IOKit power event callback");
        return;  // the monitor goes, and with it the sender: the channel closes after the warning
    }
    monitor.run();
}

}  // namespace platform::linux::power
