#include "zepclient/event/event.h"

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "commons/log.h"

namespace zepclient::event {
namespace {

namespace asio = boost::asio;

asio::awaitable<void> send(AppEventSender sender, AppEvent event) {
    // Named, not a temporary of the co_await: GCC 12 mishandles those.
    auto sending = sender.send(std::move(event));
    (void)co_await std::move(sending);
}

}  // namespace

asio::awaitable<void> tick_task(AppEventSender events, std::shared_ptr<runtime::Clock> clock) {
    runtime::Timer timer(co_await asio::this_coro::executor, clock);
    auto due = clock->now();
    for (;;) {
        timer.expires_at(due);
        if (!co_await timer.wait()) co_return;
        auto sending = events.send(AppEvent(Timer{}));
        if (!co_await std::move(sending)) co_return;
        due += kTickPeriod;
    }
}

asio::awaitable<void> platform_forwarder(platform::PlatformEventReceiver platform_events, AppEventSender events) {
    while (auto event = co_await platform_events.receive()) {
        auto sending = events.send(AppEvent(*event));
        if (!co_await std::move(sending)) co_return;
    }
}

std::string debug_text(const AppEvent& event) {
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
    asio::co_spawn(executor_, send(sender_, UiExec{UiBridgeEvent{std::move(ui), std::move(event)}}), asio::detached);
}

}  // namespace zepclient::event
