/*
 * Feeds the app's event channel from its timer, the platform and the UI, and sorts out the stops
 * on the way. The two long-running coroutines wait when the channel is full and end when it
 * closes. The UI sink cannot wait on its caller's thread, so it spawns a short coroutine for each
 * event to do the waiting.
 */
#include "zepclient/event/event.h"

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "commons/log.h"
#include "zepclient/menu/menu.h"

namespace zepclient::event {
namespace {

namespace asio = boost::asio;

// Takes sender and event by value, because the coroutine outlives the call that spawned it. The
// result is dropped, so a closed channel loses the event quietly.
asio::awaitable<void> send(AppEventSender sender, AppEvent event) {
    // Named, not a temporary of the co_await: GCC 12 mishandles those.
    auto sending = sender.send(std::move(event));
    (void)co_await std::move(sending);
}

}  // namespace

asio::awaitable<void> tick_task(AppEventSender events, std::shared_ptr<runtime::Clock> clock,
                                runtime::Duration period) {
    runtime::Timer timer(co_await asio::this_coro::executor, clock);
    auto due = clock->now();
    for (;;) {
        timer.expires_at(due);
        if (!co_await timer.wait()) co_return;
        auto sending = events.send(AppEvent(Timer{}));
        if (!co_await std::move(sending)) co_return;
        // Counts from the last due time, not from now. If the tick due at 0 s is held up until 3.5
        // s, those due at 1, 2 and 3 s fire at once and the next comes at 4 s, so the period never
        // drifts.
        due += period;
    }
}

asio::awaitable<void> platform_forwarder(platform::PlatformEventReceiver platform_events, AppEventSender events,
                                         StopSender stops) {
    while (auto event = co_await platform_events.receive()) {
        // Sent without awaiting, so a full app channel does not delay it.
        if (*event == platform::PlatformEvent::Terminate) {
            (void)stops.try_send(Stop::Terminate);
            continue;
        }
        auto sending = events.send(AppEvent(*event));
        if (!co_await std::move(sending)) co_return;
    }
}

bool is_quit_item(const ui::UiEvent& event) {
    if (event.name != "menu" || !event.params.is_object()) return false;
    const auto item = event.params.find("item_id");
    // The type check comes before get, which would throw on a string such as "107"; a float such
    // as 107.0 is no match either.
    return item != event.params.end() && item->is_number_integer() &&
           item->get<std::int64_t>() == static_cast<std::int64_t>(menu::MenuId::Exit);
}

std::string debug_text(const AppEvent& event) {
    // One overload for each alternative of AppEvent; a new alternative needs its own here for
    // std::visit to compile.
    struct {
        std::string operator()(const UiExec& e) const {
            return fmt::format("UiExec(UiBridgeEvent({}))", e.event.event.name);
        }
        std::string operator()(const zepipc::ipc::IpcEvent& e) const {
            return fmt::format("IpcEvent(IpcEvent {{ event_type: {}, reply_sender: ReplySender }})",
                               log_text(e.event_type));
        }
        std::string operator()(platform::PlatformEvent e) const {
            return fmt::format("Platform({})", platform::debug_text(e));
        }
        std::string operator()(const Timer&) const { return "Timer"; }
        std::string operator()(const Sync&) const { return "Sync"; }
        std::string operator()(const ResumeTokenRefresh&) const { return "ResumeTokenRefresh"; }
    } visit;
    return std::visit(visit, event);
}

void UiEventSink::forward_ui_event(std::shared_ptr<ui::Ui> ui, ui::UiEvent event) const {
    LOG_TRACE("UI event: {}", event.debug_text());
    // Without a stop channel the quit item queues like any other menu event. It has already been
    // logged either way.
    if (stops_ && is_quit_item(event)) {
        (void)stops_->try_send(Stop::QuitItem);
        return;
    }
    asio::co_spawn(executor_, send(sender_, UiExec{UiBridgeEvent{std::move(ui), std::move(event)}}), asio::detached);
}

}  // namespace zepclient::event
