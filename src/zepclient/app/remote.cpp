/*
 * Delivers one message to the running app's socket and waits for the outcome, driving the
 * asynchronous send on an event loop of its own.
 */
#include "zepclient/app/remote.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "commons/log.h"
#include "zepclient/app/service.h"
#include "zepipc/ipc/client.h"

namespace zepclient::app {

void run_remote_control(zepipc::model::IpcMessage message,
                        const std::function<platform::ConsoleUidResult()>& console_uid,
                        const std::string& socket_directory) {
    constexpr std::string_view kLogTarget = kRemoteLogTarget;
    const auto uid = console_uid();
    // Without a console user there is no socket path to build, so nothing is sent or logged.
    if (!uid) return;
    const std::string path = platform::app_socket_path(*uid, socket_directory);
    boost::asio::io_context io;
    auto sending = boost::asio::co_spawn(
        io,
        service::within(zepipc::ipc::notify(path, std::move(message), zepipc::ipc::TrustedPeers::users({*uid})),
                        service::kRequestLimit),
        boost::asio::use_future);
    // Blocks until the send has finished or hit its time limit, so the get() below finds its
    // result ready. Without this call the coroutine would never run and get() would wait forever.
    io.run();
    if (const auto sent = sending.get(); !sent) LOG_ERROR("{}", sent.error());
}

}  // namespace zepclient::app
