// The connection step and the session synchronisation step of the app task.
//
// The connection step asks the service for its configuration (at most every 5 s on the timer, and once at
// `init`) and derives the state from the answer: ServiceError without an answer, Idle when the service is
// online with the print server, Offline when not. It keeps the local configuration in line with the
// service (a new installation resets it and logs out; the organisation's managed settings apply every
// time) and reacts to a change of state: the first Idle loads the stored session (and, without one, may
// delete the print queues and prompt for a sign-in), Idle after Offline synchronises, leaving ServiceError
// synchronises the session. A session the service refuses goes to on_session_refused.
//
// A service stopped and started again between two connection steps shows no outage, yet the new process
// holds no session, and every job would be refused for want of one. So the step also notes which process
// answered (AppContext::service_process) and, when that is not the process that last answered a session
// step (AppContext::session_holder, kept by note_session_step), synchronises the session as after an outage;
// so it does when the last session step got no answer, which is thus tried again with the step's back-off.
#pragma once

#include <cstdint>

#include <boost/asio/awaitable.hpp>

#include "zepclient/app/state.h"
#include "zepclient/app/sync.h"

namespace zepclient::app {

boost::asio::awaitable<void> connect_service(AppContext& app);

// SyncSession of the app's session when can_sync holds; "Session sync failed: …" on failure, and a refusal
// to on_session_refused.
boost::asio::awaitable<void> run_session_sync(AppContext& app);

// The one reaction to the service's refusal of the session (a synchronisation whose error is
// session_refused(): SyncSession answered {"Failure": 403}). The session is not this account's any more (the
// service lost its sign-in register, say, or the account signed in as someone else since): the login kinds
// that sign a user in forget it as a logout does (the token state, the stored session) and prompt as a start
// without a session does, once, since without a session nothing is sent again. The kinds that sign in nobody
// (session user, with domain, principal name) only warn: their session is the account's own, derived again,
// and would only be refused again. Every caller of sync::sync_session ends here on a refusal.
boost::asio::awaitable<void> on_session_refused(AppContext& app);

// After a synchronisation's session step: the service process the last connection step reached holds the
// session when the step was answered (taken, or refused: asking again changes nothing); one that got no
// answer is sent again by the next connection step.
void note_session_step(AppContext& app, const sync::SyncResult& result);

// Stores the storage type (0 gateway, 1 local) in the local configuration, saves it, rebuilds the tray
// menu and synchronises the session.
boost::asio::awaitable<void> set_storage_type(AppContext& app, std::uint8_t storage_type);

// Where the synchronisations go, from the app's endpoints.
sync::SyncPeer sync_peer(const AppContext& app);

// Saves the local configuration where it lives; false, with "Unable to save configuration: <error>" logged,
// when it cannot be saved (no project directory included).
bool save_local_config(AppContext& app);

}  // namespace zepclient::app
