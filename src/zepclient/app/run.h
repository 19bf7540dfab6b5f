// The app task: the one receiver of the app's event channel, owner of the app state.
//
// It takes one event at a time. What it does with each, so far:
//   UiExec     init: the service-setup copy checks that it runs as root and opens the service dialog; the
//              app takes the single-instance lock, starts the platform events (SIGINT, SIGTERM, the network
//              watcher) and its IPC listener, and connects to the service (its configuration, the stored
//              session). service: starts the service setup on a thread of its own. register: runs the
//              registration. dialog "login": signs in with the typed credentials. exit: nothing.
//   IpcEvent   Login opens the sign-in, Logout logs out, Kill quits the UI, DeletePrinters asks the service
//              to remove the print queues.
//   Platform   logged; Terminate quits the UI.
// The UI event exit (the desktop UI's loop has ended) ends the app task.
// The main loop's timers and synchronisations come with it; Timer, Sync and ResumeTokenRefresh are logged.
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "zepclient/app/state.h"

namespace zepclient::app {

// Runs until the app quits (or every sender of the channel is gone), then releases the app state: the
// instance lock, the IPC listener and its socket file.
boost::asio::awaitable<void> run(AppEventReceiver events, std::unique_ptr<AppContext> app);

// Tells the UI to quit and ends the app task after the event at hand.
void quit(AppContext& app);

// One event.
boost::asio::awaitable<void> handle_event(AppContext& app, AppEvent event);

// The service's configuration and, with it, the stored session (none on any error): the state becomes Idle
// when the service answered.
boost::asio::awaitable<void> connect_service(AppContext& app);

// Forgets the session, deletes the stored one, and loads the session of the login kind anew (the system
// user's for the session-user kinds, which then synchronise at once).
void logout(AppContext& app);

}  // namespace zepclient::app
