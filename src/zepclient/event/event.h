// What the app task takes from its event channel, and the intake of the desktop UI's events.
//
// All of the app's logic runs in one task, which receives AppEvents one at a time from a bounded channel
// of 16 (a sender waits while it is full). Events come from the desktop UI (UiExec, through the sink
// below), from the app's IPC listener (IpcEvent), from the platform (Platform: network changes), and from
// the app task itself (Timer, Sync, ResumeTokenRefresh; app/events.h).
//
// What ends the app does not queue behind them: a termination signal, the tray menu's quit item and the
// Kill command are Stops, on a channel of their own that the app task watches while it waits for an event
// and while it handles one (app/run.h), so that a handler still waiting for the service never holds them up.
//
//     auto [sender, receiver] = runtime::channel<AppEvent>(kAppEventCapacity);
//     auto sink = std::make_shared<UiEventSink>(executor, sender, stop_sender);
//     sink->forward_ui_event(ui, UiEvent::parse(message));     // from the UI thread; never waits
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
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

// A stop, taken ahead of the event channel: SIGINT or SIGTERM (Terminate, from the platform forwarder), the
// tray menu's quit item (QuitItem, from the UI sink), Kill pushed to the app socket (Kill, from the IPC
// forwarder). A stop that finds the channel full is dropped: those waiting say as much.
enum class Stop : std::uint8_t { Terminate, QuitItem, Kill };
inline constexpr std::size_t kStopCapacity = 4;
using StopSender = runtime::ChannelSender<Stop>;
using StopReceiver = runtime::ChannelReceiver<Stop>;

// The tray menu's quit item: a "menu" event whose item_id is the Exit item's.
bool is_quit_item(const ui::UiEvent& event);

// The variant name, with its content in parentheses: "UiExec(UiBridgeEvent(menu))",
// "IpcEvent(IpcEvent { event_type: Login, reply_sender: ReplySender })", "Platform(NetworkChanged)", "Sync".
std::string debug_text(const AppEvent& event);

// The one-second tick: Timer into the app's channel, the first at once, then one per `period` of `clock`
// counted from the first (ticks the channel had no room for follow back to back). Ends when the channel
// is closed.
inline constexpr std::chrono::seconds kTickPeriod{1};
boost::asio::awaitable<void> tick_task(AppEventSender events, std::shared_ptr<runtime::Clock> clock,
                                       runtime::Duration period = kTickPeriod);

// Each platform event as it comes: Terminate as a Stop, the others into the app's channel, waiting for room;
// ends when the platform queue or the app's channel ends.
boost::asio::awaitable<void> platform_forwarder(platform::PlatformEventReceiver platform_events, AppEventSender events,
                                                StopSender stops);

// The UI event sink: one sending end of the app's event channel, and the run time its sends run on.
class UiEventSink {
public:
    UiEventSink(boost::asio::any_io_executor executor, AppEventSender sender,
                std::optional<StopSender> stops = std::nullopt)
        : executor_(std::move(executor)), sender_(std::move(sender)), stops_(std::move(stops)) {}

    // Logs "UI event: <debug text>" at trace level and starts a task that sends the event as UiExec,
    // waiting while the channel is full; a closed channel drops it. The quit item goes as a Stop instead,
    // when the sink has a stop channel. Returns at once; never fails.
    void forward_ui_event(std::shared_ptr<ui::Ui> ui, ui::UiEvent event) const;

private:
    boost::asio::any_io_executor executor_;
    AppEventSender sender_;
    std::optional<StopSender> stops_;
};

}  // namespace zepclient::event
