/*
 * Runs the app's main loop: it takes one event at a time from the queue, handles it to its end and
 * then takes the next, until the app quits. Timer ticks drive connecting, token refresh, sign-in
 * and syncing, while UI, service and platform events reach the same functions through
 * handle_event(). Everything works on one AppContext, which the loop owns. Stops come through a
 * channel of their own and race against both the waiting and the handling, so a slow request can't
 * hold up the end.
 */
#include "zepclient/app/run.h"

#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>

#include "commons/log.h"
#include "zepclient/app/connect.h"
#include "zepclient/app/events.h"
#include "zepclient/app/login.h"
#include "zepclient/app/service.h"
#include "zepclient/app/signin.h"
#include "zepclient/app/sync.h"
#include "zepclient/app/tray.h"
#include "zepclient/app/ui_events.h"
#include "zepclient/locale/locale.h"
#include "zepclient/model/managed.h"

namespace zepclient::app {
namespace {

namespace asio = boost::asio;
using Kind = zepipc::model::IpcMessage::Kind;
using platform::PlatformEvent;

// The notification of an error event the service pushes.
std::optional<std::string_view> error_event_message(Kind kind) {
    // The values are ids of locale texts, not the texts themselves. Kinds without an entry give
    // nullopt, and handle_ipc_event() then shows nothing.
    switch (kind) {
        case Kind::ServerError: return "event-server-error";
        case Kind::PrinterError: return "event-printer-error";
        case Kind::DocumentError: return "event-document-error";
        case Kind::ConfigurationError: return "event-config-error";
        case Kind::AccountError: return "event-error-account-not-found";
        case Kind::InternalError: return "event-internal-error";
        case Kind::UserError: return "event-user-not-found";
        default: return std::nullopt;
    }
}

asio::awaitable<void> handle_ipc_event(AppContext& app, const zepipc::ipc::IpcEvent& event) {
    const auto& message = event.event_type;
    // At trace level and by name only: a payload such as TokenAcquired's carries secrets. For the events the
    // app drops (PrintFinished) this line is the one sign that the service's word arrived.
    LOG_TRACE("IPC event received: {}", message.name());
    switch (message.kind()) {
        case Kind::Login: {
            auto signing_in = login(app);
            co_await std::move(signing_in);
            break;
        }
        case Kind::Logout: {
            auto logging_out = logout(app);
            co_await std::move(logging_out);
            break;
        }
        case Kind::Kill: quit(app); break;
        case Kind::TokenAcquired: {
            // Stored before token_login(), which works on the app and gets no token as an
            // argument. A message without a token payload leaves an earlier web_token in place.
            if (const auto* token = message.get_if<zepipc::model::Token>()) app.web_token = *token;
            auto signing_in = token_login(app, true);
            co_await std::move(signing_in);
            break;
        }
        case Kind::DeletePrinters: {
            auto deleting = forward_delete_printers(app);
            co_await std::move(deleting);
            break;
        }
        default:
            if (const auto id = error_event_message(message.kind()))
                app.ui->notify(locale::text(*id), ui::kNotifyError);
            break;
    }
}

void handle_platform_event(AppContext& app, PlatformEvent event) {
    LOG_DEBUG("Platform event received: {}", platform::debug_text(event));
    // Stands before the Terminate check, so an organisation that turns platform events off turns
    // off the reaction to Terminate as well.
    if (app.service_config && model::platform_events_disabled(app.service_config->client_config)) return;
    if (event == PlatformEvent::Terminate) {
        quit(app);
        return;
    }
    const auto now = app.clock.now();
    // Turns a burst of network changes into one reaction. The time is noted below for each change,
    // also for those that queue nothing, so the quiet period counts from the latest change. With
    // changes at 0, 0.5 and 1 quiet periods, the first can queue events, but the other two come
    // just half a period after their predecessor and queue none.
    if (now - app.last_network_change >= kNetworkQuiet) {
        // Queued instead of run here, so that the loop handles both later as events of their own.
        // The resume is queued ahead of the sync.
        enqueue_event(app.executor, app.events, event::ResumeTokenRefresh{}, kSelfEventDelay, app.clock.steady);
        enqueue_event(app.executor, app.events, event::Sync{}, kSelfEventDelay, app.clock.steady);
    }
    app.last_network_change = now;
}

bool auto_sync_due(const AppContext& app, runtime::TimePoint now) {
    // The first automatic sync is due at once, even when the interval is zero or negative; such an
    // interval turns off just the repeats.
    if (!app.last_auto_sync) return true;
    if (app.config.sync_interval <= 0) return false;
    const auto since = std::chrono::duration_cast<std::chrono::seconds>(now - *app.last_auto_sync);
    // The interval is in minutes: 15 gives 900 s, so 899.9 s, cut to 899, is not yet due. Widening
    // before the multiplication keeps a large interval from overflowing a 32-bit int.
    return since.count() >= static_cast<std::int64_t>(app.config.sync_interval) * 60;
}

asio::awaitable<void> offline_printing(AppContext& app) {
    // Goes on once per activation, after the app has been offline for kOfflinePrintingAfter and
    // while a session is held. The check of offline_since must come before it is dereferenced.
    if (app.state != AppState::Offline || !app.config.direct_offline_print || app.offline_printing_activated ||
        !app.offline_since || app.clock.now() - *app.offline_since < kOfflinePrintingAfter || !app.session)
        co_return;
    auto syncing = sync::sync_driver_and_printers(sync_snapshot(app.config, app.session), true, sync_peer(app));
    const auto result = co_await std::move(syncing);
    note_session_step(app, result);
    LOG_DEBUG("Offline sync result: {}", result ? std::string("Ok(())") : "Err(" + result.error().debug_text() + ")");
    if (!result) {
        if (result.error().session_refused()) {
            auto reacting = on_session_refused(app);
            co_await std::move(reacting);
        }
        // The activated flag stays unset after a failure, so a later timer tick tries again.
        co_return;
    }
    app.offline_printing_activated = true;
    app.ui->notify(locale::text("info-offline-print-activated"), ui::kNotifyInformation);
}

}  // namespace

asio::awaitable<void> on_timer(AppContext& app) {
    // A sync or sign-in in progress owns the state; a tick that went on would start a second one
    // or overwrite it.
    if (app.state == AppState::ManualSync || app.state == AppState::AutoSync || app.state == AppState::Authenticate)
        co_return;
    const auto now = app.clock.now();
    if (now - app.last_connect >= app.timings.connect_interval) {
        // Noted before the attempt, so the interval runs from start to start and a failed
        // connection also waits for its next turn.
        app.last_connect = app.clock.now();
        auto connecting = connect_service(app);
        co_await std::move(connecting);
    }
    // Refresh and sign-in come before the sync, so that the sync takes its snapshot of the session
    // they leave behind.
    auto refreshing = refresh_token(app);
    co_await std::move(refreshing);
    auto signing_in = token_login(app, false);
    co_await std::move(signing_in);
    // Uses the time read at the start of the tick, so the awaited steps above don't count.
    // can_sync() is asked here although sync_now() asks again: otherwise last_auto_sync would be
    // set for a sync that never ran, and the next one would wait a whole interval.
    if (auto_sync_due(app, now) && can_sync(app, app.clock.wall_now())) {
        app.last_auto_sync = app.clock.now();
        auto syncing = sync_now(app, AppState::AutoSync);
        co_await std::move(syncing);
    }
    auto activating = offline_printing(app);
    co_await std::move(activating);
}

// Runs one sync between two state changes: the given state before it, Idle after it. The state
// also decides who hears of the result: a manual sync notifies the user of success or failure, an
// automatic one just logs.
asio::awaitable<void> sync_now(AppContext& app, AppState state) {
    if (!can_sync(app, app.clock.wall_now())) co_return;
    set_state(app, state);
    LOG_DEBUG("Starting sync");
    // Syncs from a snapshot of configuration and session instead of the live app state; the false
    // marks the normal sync, where offline_printing() passes true.
    auto syncing = sync::sync_driver_and_printers(sync_snapshot(app.config, app.session), false, sync_peer(app));
    const auto result = co_await std::move(syncing);
    note_session_step(app, result);
    if (result) {
        LOG_DEBUG("Sync succeeded");
        if (state == AppState::ManualSync)
            app.ui->notify(locale::text("info-printer-sync-finished"), ui::kNotifyInformation);
    } else {
        LOG_WARN("Sync failed: {}", result.error().debug_text());
        if (state == AppState::ManualSync)
            app.ui->notify(locale::text("error-printer-sync-failed"), ui::kNotifyWarning);
    }
    // Back to Idle before a refused session is dealt with, so that a state set by
    // on_session_refused() is not overwritten here.
    set_state(app, AppState::Idle);
    if (!result && result.error().session_refused()) {
        auto reacting = on_session_refused(app);
        co_await std::move(reacting);
    }
}

// Drops the sign-in state and the stored session, then loads again to get the session a fresh
// start would have. Login kinds that sign in nobody carry on with it and queue a sync; for the
// others the printers are deleted and the service is told to end its session.
asio::awaitable<void> logout(AppContext& app) {
    reset_login_state(app);
    (void)session::remove();
    // Must follow the removal, or the old session would be read back. A failed load leaves the app
    // without a session.
    auto session = session::load(app.config.auth_type, session_client_id(app));
    app.session = session ? std::optional(std::move(session).value()) : std::nullopt;
    if (signs_in_nobody(app.config.auth_type)) {
        enqueue_event(app.executor, app.events, event::Sync{}, std::nullopt, app.clock.steady);
    } else {
        LOG_DEBUG("Deleting printers due to manual logout");
        auto deleting = forward_delete_printers(app);
        co_await std::move(deleting);
        // The service's session is named by the console user's id; 0 is sent when there is none.
        // The reply is ignored, so a service that fails to answer doesn't keep the logout from
        // finishing.
        const auto uid = app.endpoints.console_uid();
        auto ending =
            service::delete_session(app.endpoints.service_socket, zepipc::model::SessionIdRequest{uid ? *uid : 0U});
        (void)co_await std::move(ending);
    }
    build_taskbar_menu(app);
}

// The service's answer is dropped, so callers can't tell whether the printers are gone.
asio::awaitable<void> forward_delete_printers(AppContext& app) {
    auto deleting = service::delete_printers(app.endpoints.service_socket);
    (void)co_await std::move(deleting);
}

// Sends each kind of event to its handler and waits for it, which keeps two events from being
// handled at the same time. A Sync event counts as automatic, so its result is not shown to the
// user.
asio::awaitable<void> handle_event(AppContext& app, AppEvent event) {
    if (auto* ui_event = std::get_if<event::UiExec>(&event)) {
        auto handling = handle_ui_event(app, std::move(ui_event->event));
        co_await std::move(handling);
    } else if (auto* ipc = std::get_if<zepipc::ipc::IpcEvent>(&event)) {
        auto handling = handle_ipc_event(app, *ipc);
        co_await std::move(handling);
    } else if (auto* platform_event = std::get_if<PlatformEvent>(&event)) {
        handle_platform_event(app, *platform_event);
    } else if (std::holds_alternative<event::Timer>(event)) {
        auto ticking = on_timer(app);
        co_await std::move(ticking);
    } else if (std::holds_alternative<event::Sync>(event)) {
        auto syncing = sync_now(app, AppState::AutoSync);
        co_await std::move(syncing);
    } else if (std::holds_alternative<event::ResumeTokenRefresh>(event)) {
        // Without a pause the attempt counter is left alone, so a network change doesn't wipe the
        // count of a running series of attempts.
        if (app.refresh_paused) {
            LOG_DEBUG("Resuming token refresh attempts");
            app.refresh_paused = false;
            app.token_refresh_attempts = 0;
        }
    }
}

void quit(AppContext& app) {
    app.ui->quit();
    // The flag ends run() and until_stopped(). With the NoopUi it stays unset, so the app keeps
    // running there.
    if (!dynamic_cast<ui::NoopUi*>(app.ui.get())) app.quitting = true;
}

namespace {

// Waits for a stop and reacts to it as to its event: Terminate as the platform event (nothing but the
// debug line when the organisation turned platform events off), the quit item and Kill by quit(). Returns
// once the app ends by it; a stop that leaves it running (the headless UI only notes a quit) is waited past.
asio::awaitable<void> until_stopped(AppContext& app) {
    for (;;) {
        auto receiving = app.stops.second.receive();
        const auto stop = co_await std::move(receiving);
        if (!stop) co_return;  // cancelled: the other side of the race ended first
        switch (*stop) {
            // Goes through the ordinary handler, so the organisation's setting applies to a stop
            // as well.
            case event::Stop::Terminate: handle_platform_event(app, PlatformEvent::Terminate); break;
            case event::Stop::QuitItem:
                LOG_DEBUG("UI event received: menu");
                quit(app);
                break;
            case event::Stop::Kill:
                // Written in the form handle_ipc_event() uses, because a Kill that arrives as a
                // stop doesn't pass through it.
                LOG_TRACE("IPC event received: Kill");
                quit(app);
                break;
        }
        if (app.quitting) co_return;
    }
}

// Hands the event out by reference because unless_stopped() takes a task without a result. When
// the wait is cancelled the event stays empty; both references must outlive the task, which holds
// since run() waits for it.
asio::awaitable<void> receive_into(AppEventReceiver& events, std::optional<AppEvent>& event) {
    auto receiving = events.receive();
    event = co_await std::move(receiving);
}

// Runs `task` until it ends, or until a stop ends the app first: then the task is cancelled (its waits end at
// once, and it stops at its next step) and waited for. A task that fails by an exception is logged, and the app
// goes on.
asio::awaitable<void> unless_stopped(AppContext& app, asio::awaitable<void> task) {
    const auto executor = co_await asio::this_coro::executor;
    // Both coroutines start when the group is awaited. As soon as one ends the other is cancelled,
    // and the group completes after both have finished, so neither still uses the app afterwards.
    auto racing = asio::experimental::make_parallel_group(asio::co_spawn(executor, std::move(task), asio::deferred),
                                                          asio::co_spawn(executor, until_stopped(app), asio::deferred))
                      .async_wait(asio::experimental::wait_for_one(), asio::deferred);
    auto [order, failure, stop_failure] = co_await std::move(racing);
    (void)stop_failure;
    // order[0] is the index of the coroutine that ended first: 0 for the task, 1 for the stop. An
    // exception from a task that came second is dropped, since it may just be the effect of the
    // cancellation.
    if (!failure || order[0] != 0) co_return;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        LOG_ERROR("Event handling failed: {}", error.what());
    } catch (...) {
        LOG_ERROR("Event handling failed");
    }
}

}  // namespace

// Takes over the receiver and the app, so both live as long as the loop. Each pass receives one
// event and handles it; a stop in either step sets quitting, and the loop ends.
asio::awaitable<void> run(AppEventReceiver events, std::unique_ptr<AppContext> app) {
    while (!app->quitting) {
        // Both the wait for the next event and its handling give way to a stop.
        std::optional<AppEvent> event;
        auto receiving = unless_stopped(*app, receive_into(events, event));
        co_await std::move(receiving);
        // An empty event without a stop means that the queue has nothing more to give. An event
        // that arrived together with a stop is dropped unhandled.
        if (app->quitting || !event) break;
        auto handling = unless_stopped(*app, handle_event(*app, std::move(*event)));
        co_await std::move(handling);
    }
    events.close();
    app.reset();
}

}  // namespace zepclient::app
