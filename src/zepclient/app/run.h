// The app task: the one receiver of the app's event channel, owner of the app state.
//
// It takes one event at a time and finishes it, every request to the service included, before the next:
//   Ui                   the desktop UI's events (ui_events.h)
//   IpcEvent             Login signs in, Logout logs out, Kill quits the UI, TokenAcquired signs in with the
//                        token, DeletePrinters asks the service to remove the print queues; the service's
//                        error events become error notifications; the reply channel is dropped unanswered
//   Platform             Terminate quits the UI; a network change, after 5 quiet seconds, resumes token
//                        refresh and synchronises 5 seconds later; both ignored when the organisation turned
//                        platform events off
//   Timer                (once a second, unless a synchronisation or sign-in runs) the connection step at
//                        most every 5 s, the token refresh, the token login, the automatic synchronisation
//                        every sync_interval minutes, offline printing after 600 s without the print server
//   Sync                 synchronises now (AutoSync)
//   ResumeTokenRefresh   resumes a paused token refresh
// Once the UI has ended (its `exit`, or a quit the app asked of the desktop UI), the task ends after the
// event at hand and releases the lock and the app socket.
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "zepclient/app/state.h"

namespace zepclient::app {

inline constexpr std::chrono::seconds kNetworkQuiet{5};
inline constexpr std::chrono::seconds kSelfEventDelay{5};
inline constexpr std::chrono::seconds kOfflinePrintingAfter{600};

// Runs until the app quits (or every sender of the channel is gone), then releases the app state: the
// instance lock, the IPC listener and its socket file.
boost::asio::awaitable<void> run(AppEventReceiver events, std::unique_ptr<AppContext> app);

// Tells the UI to quit. With the desktop UI (any UI but the headless one) the app task ends after the event
// at hand; the headless UI only notes it.
void quit(AppContext& app);

// One event.
boost::asio::awaitable<void> handle_event(AppContext& app, AppEvent event);

// The timer's reaction.
boost::asio::awaitable<void> on_timer(AppContext& app);

// Synchronises the driver and the printers in `state` (ManualSync or AutoSync) when can_sync holds, then
// goes back to Idle; a manual synchronisation tells the user how it went.
boost::asio::awaitable<void> sync_now(AppContext& app, AppState state);

// Forgets the token state and the session, deletes the stored one, and loads the session of the login kind
// anew: the session-user kinds synchronise again (Sync); the other kinds delete the print queues and the
// service's session. Rebuilds the tray menu; the state stays.
boost::asio::awaitable<void> logout(AppContext& app);

// DeletePrinters to the service; the outcome is dropped.
boost::asio::awaitable<void> forward_delete_printers(AppContext& app);

}  // namespace zepclient::app
