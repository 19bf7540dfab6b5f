// The service's word to the users' desktop apps: one IPC event (PrintFinished, ServerError, TokenAcquired
// with the tokens …) to the app of a session, or ServerOnline and ServerOffline to the apps of every session.
//
//     const ipcsupport::AppNotifier notifier;                 // the apps' sockets in /var/tmp
//     notifier.notify(IpcMessage::Kind::PrintFinished, session.session_id);   // returns at once
//     notifier.send_event(IpcMessage::token_acquired(token), session_id);    // an event with its payload
//
// The app of session N listens on "<directory>/zepclient-N.local" and runs as user N (the session number is
// the desktop user's id), so a notification is written only to a socket whose listener runs as that user:
// nothing reaches a process that took the path in the shared folder. A notification runs as a task of its
// own on the caller's run time; an app that is not running, a stranger at the socket or an app that does not
// take the notification within kDeliveryTimeout drop it without a log, and the caller is never told.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "zepipc/model/message.h"

namespace morvik::ipcsupport {

inline constexpr std::string_view kAppSocketDirectory = "/var/tmp";
inline constexpr std::chrono::seconds kDeliveryTimeout{10};

// "<directory>/zepclient-<session id>.local".
std::string socket_path(std::uint32_t session_id, std::string_view directory = kAppSocketDirectory);
// The app socket of a session: "/var/tmp/zepclient-<session id>.local".
inline std::string app_socket_path(std::uint32_t session_id) {
    return socket_path(session_id);
}

// Whoever tells the apps how a job ended: AppNotifier, or a test's recorder.
class Notifier {
public:
    virtual ~Notifier() = default;
    // Returns at once; the notification is on its way or dropped.
    virtual void notify(zepipc::model::IpcMessage::Kind message, std::uint32_t session_id) const = 0;
};

class AppNotifier final : public Notifier {
public:
    explicit AppNotifier(std::string directory = std::string(kAppSocketDirectory)) : directory_(std::move(directory)) {}

    // ServerOnline and ServerOffline go to every session the session cache holds (the session id is not
    // used); every other message to the app of that session alone. The message carries no payload.
    // Call it on an arbiter or the process-wide run time.
    void notify(zepipc::model::IpcMessage::Kind message, std::uint32_t session_id) const override;

    // The event, payload and all, to the app of the session; without a session, and for ServerOnline and
    // ServerOffline whatever session is given, to every session the session cache holds. Returns at once.
    void send_event(zepipc::model::IpcMessage message, std::optional<std::uint32_t> session_id) const;

private:
    std::string directory_;
};

// AppNotifier().send_event: the apps' sockets in /var/tmp.
void send_event(zepipc::model::IpcMessage message, std::optional<std::uint32_t> session_id);

// The push of one event to its end, as send_event runs it in a task of its own: the recipients one after the
// other, each send's outcome dropped. For callers that must know when it is over (probes, tests).
boost::asio::awaitable<void> send_event_task(zepipc::model::IpcMessage message, std::optional<std::uint32_t> session_id,
                                             std::string directory);

}  // namespace morvik::ipcsupport
