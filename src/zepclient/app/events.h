// What the app task posts to itself, and the check and snapshot of a synchronisation.
#pragma once

#include <chrono>
#include <optional>

#include "runtime/clock.h"
#include "zepclient/app/state.h"

namespace zepclient::app {

// Logs "Enqueuing event: <debug text>, delay_ms: Some(<ms>)" (or "None") at debug level and starts a task
// that waits for the delay, when there is one, then sends the event, waiting while the channel is full. A
// closed channel drops the event. Returns at once. The delay runs on `clock`.
void enqueue_event(const boost::asio::any_io_executor& executor, const AppEventSender& sender, AppEvent event,
                   std::optional<std::chrono::milliseconds> delay = std::nullopt,
                   std::shared_ptr<runtime::Clock> clock = runtime::current_clock());

// A synchronisation may start: the state is Idle, a session is held and has not expired (no expiration
// time, or one later than `now`), no web token waits, and the service's configuration is known.
bool can_sync(const AppContext& app, session::WallTime now = std::chrono::system_clock::now());

// Full copies of the session (absent without one) and of the local configuration, taken when a
// synchronisation starts, so later changes of the state do not reach it.
struct SyncSnapshot {
    std::optional<session::UserSession> session;
    model::ClientConfig config;
};
SyncSnapshot sync_snapshot(const model::ClientConfig& config, const std::optional<session::UserSession>& session);

}  // namespace zepclient::app
