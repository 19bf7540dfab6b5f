// What the app task takes from its event channel, and the intake of the desktop UI's events.
//
// All of the app's logic runs in one task, which receives AppEvents one at a time from a bounded channel
// of 16 (a sender waits while it is full). Events come from the desktop UI (UiExec, through the sink
// below), from the app's IPC listener (IpcEvent), from the platform (Platform: network changes,
// termination), and from the app task itself (Timer, Sync, ResumeTokenRefresh; app/events.h).
//
//     auto [sender, receiver] = runtime::channel<AppEvent>(kAppEventCapacity);
//     auto sink = std::make_shared<UiEventSink>(executor, sender);
//     sink->forward_ui_event(ui, UiEvent::parse(message));     // from the UI thread; never waits
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "runtime/channel.h"
#include "runtime/clock.h"
#include "zepclient/platform/platform_event.h"
#include "zepclient/ui/ui.h"
#include "zepipc/ipc/listener.h"

namespace zepclient::event {

inline constexpr std::string_view kLogTarget = "zepclient::event";
inline constexpr std::size_t kAppEventCapacity = 16;

// An event of the desktop UI and the UI object that delivered it (the app answers through it).
struct UiBridgeEvent {
    std::shared_ptr<ui::Ui> ui;
    ui::UiEvent event;
};

struct UiExec {
    UiBridgeEvent event;
};
struct Timer {};
struct Sync {};
struct ResumeTokenRefresh {};

using AppEvent = std::variant<UiExec, zepipc::ipc::IpcEvent, platform::PlatformEvent, Timer, Sync, ResumeTokenRefresh>;
using AppEventSender = runtime::ChannelSender<AppEvent>;
using AppEventReceiver = runtime::ChannelReceiver<AppEvent>;

// The variant name, with its content in parentheses: "UiExec(UiBridgeEvent(menu))",
// "IpcEvent(IpcEvent { event_type: Login, reply_sender: ReplySender })", "Platform(NetworkChanged)", "Sync".
std::string debug_text(const AppEvent& event);

// The one-second tick: Timer into the app's channel, the first at once, then one per second of `clock`
// counted from the first (ticks the channel had no room for follow back to back). Ends when the channel
// is closed.
inline constexpr std::chrono::seconds kTickPeriod{1};
boost::asio::awaitable<void> tick_task(AppEventSender events, std::shared_ptr<runtime::Clock> clock);

// Each platform event into the app's channel as it comes, waiting for room; ends when either channel ends.
boost::asio::awaitable<void> platform_forwarder(platform::PlatformEventReceiver platform_events, AppEventSender events);

// The UI event sink: one sending end of the app's event channel, and the run time its sends run on.
class UiEventSink {
public:
    UiEventSink(boost::asio::any_io_executor executor, AppEventSender sender)
        : executor_(std::move(executor)), sender_(std::move(sender)) {}

    // Logs "UI event: <debug text>" at trace level and starts a task that sends the event as UiExec,
    // waiting while the channel is full; a closed channel drops it. Returns at once; never fails.
    void forward_ui_event(std::shared_ptr<ui::Ui> ui, ui::UiEvent event) const;

private:
    boost::asio::any_io_executor executor_;
    AppEventSender sender_;
};

}  // namespace zepclient::event
