/*
 * Posts events into the app's own channel from detached tasks and judges from the app state
 * whether a synchronisation may start. enqueue_event logs and spawns post_later, which does any
 * waiting, so its caller goes on at once.
 */
#include "zepclient/app/events.h"

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "commons/log.h"

namespace zepclient::app {
namespace {

namespace asio = boost::asio;

// Everything comes by value because the detached task outlives the call that spawned it;
// references would dangle during the delay.
asio::awaitable<void> post_later(AppEventSender sender, AppEvent event, std::optional<std::chrono::milliseconds> delay,
                                 std::shared_ptr<runtime::Clock> clock) {
    if (delay) {
        runtime::Timer timer(co_await asio::this_coro::executor, std::move(clock));
        timer.expires_after(*delay);
        // A wait that reports false ends the task with the event unsent.
        if (!co_await timer.wait()) co_return;
    }
    auto sending = sender.send(std::move(event));
    (void)co_await std::move(sending);
}

}  // namespace

void enqueue_event(const asio::any_io_executor& executor, const AppEventSender& sender, AppEvent event,
                   std::optional<std::chrono::milliseconds> delay, std::shared_ptr<runtime::Clock> clock) {
    // Logged before the spawn below moves the event away.
    LOG_DEBUG("Enqueuing event: {}, delay_ms: {}", event::debug_text(event),
              delay ? fmt::format("Some({})", delay->count()) : std::string("None"));
    asio::co_spawn(executor, post_later(sender, std::move(event), delay, std::move(clock)), asio::detached);
}

bool can_sync(const AppContext& app, session::WallTime now) {
    if (app.state != AppState::Idle || !app.session) return false;
    // An expiration equal to `now` already counts as expired.
    if (app.session->expiration_time && *app.session->expiration_time <= now) return false;
    return !app.web_token && app.service_config.has_value();
}

SyncSnapshot sync_snapshot(const model::ClientConfig& config, const std::optional<session::UserSession>& session) {
    return SyncSnapshot{session, config};
}

}  // namespace zepclient::app
