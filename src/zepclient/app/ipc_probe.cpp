// A program of the tests only: the app's IPC endpoint driven from the command line, so that peers
// written with python3-msgpack (and peers running under other users) meet the real code.
//
//   zepclient_ipc_probe request <socket> <operation> [<service uid>]
//       Runs one connector operation with fixed arguments and prints one line: "ok <hex>" with the
//       Success reply as our writer writes it, or "error <debug form>\t<display text>".
//   zepclient_ipc_probe notify <socket> <message name> [<peer uid>]
//       Sends one message without data; prints "ok" or the error as above.
//   zepclient_ipc_probe listen <socket directory> <bus address>
//       Starts the app's listener for the console user of that bus, prints "listening <path>", then
//       "event <message>" for each event, until standard input closes.
//   zepclient_ipc_probe console-uid <bus address>
//       Prints the console user's id.
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "commons/hex.h"
#include "zepclient/app/ipc.h"
#include "zepclient/event/event.h"
#include "zepclient/platform/console.h"
#include "zepipc/connector.h"
#include "zepipc/ipc/client.h"

namespace {

namespace asio = boost::asio;
namespace connector = zepipc::connector;
using namespace zepipc::model;
using zepipc::Bytes;
using zepipc::IpcError;
using zepipc::ipc::TrustedPeers;

std::string error_line(const IpcError& error) {
    return fmt::format("error {}\t{}", error.debug(), error.message());
}

template <class T>
std::string reply_line(const commons::Result<T, IpcError>& result) {
    if (!result) return error_line(result.error());
    return "ok " + commons::hex::encode(encode_reply(IpcReply<T>::success(*result)).value());
}

std::string reply_line(const commons::Result<void, IpcError>& result) {
    if (!result) return error_line(result.error());
    return "ok " + commons::hex::encode(encode_reply(IpcReply<Unit>::success(Unit{})).value());
}

using Operation = std::function<asio::awaitable<std::string>(std::string, TrustedPeers)>;

// The line for the reply of `call(path, peers)`, a connector operation.
template <class Call>
Operation operation(Call call) {
    return [call](std::string path, TrustedPeers peers) -> asio::awaitable<std::string> {
        // Its own statement: GCC 12 mishandles temporaries that live across a co_await.
        auto requesting = call(std::move(path), std::move(peers));
        const auto result = co_await std::move(requesting);
        co_return reply_line(result);
    };
}

// The arguments the system tests expect on the wire.
const std::map<std::string, Operation>& operations() {
    static const std::map<std::string, Operation> table{
        {"get_service_config", operation([](std::string path, TrustedPeers peers) {
             return connector::get_service_config(std::move(path), std::move(peers));
         })},
        {"get_account", operation([](std::string path, TrustedPeers peers) {
             return connector::get_account(std::move(path), {"print.example", "acme"}, std::move(peers));
         })},
        {"authenticate", operation([](std::string path, TrustedPeers peers) {
             return connector::authenticate(std::move(path),
                                            {"print.example", "acme", CredentialsType::Password, "john", "s3cret"},
                                            std::move(peers));
         })},
        {"refresh_token", operation([](std::string path, TrustedPeers peers) {
             return connector::refresh_token(std::move(path), {"print.example", "acme", "refresh-1", "john"},
                                             std::move(peers));
         })},
        {"sync_session", operation([](std::string path, TrustedPeers peers) {
             return connector::sync_session(std::move(path),
                                            {"jdoe", "john", 7, 501, 2, "print.example", "acme", Bytes(64, 0xab)},
                                            std::move(peers));
         })},
        {"delete_session", operation([](std::string path, TrustedPeers peers) {
             return connector::delete_session(std::move(path), {501}, std::move(peers));
         })},
        {"sync_driver", operation([](std::string path, TrustedPeers peers) {
             return connector::sync_driver(std::move(path), {DriverType::Postscript}, std::move(peers));
         })},
        {"sync_printers", operation([](std::string path, TrustedPeers peers) {
             return connector::sync_printers(std::move(path), {501, true, std::nullopt, "A4", false}, std::move(peers));
         })},
        {"delete_printers", operation([](std::string path, TrustedPeers peers) {
             return connector::delete_printers(std::move(path), std::move(peers));
         })},
        {"get_logs", operation([](std::string path, TrustedPeers peers) {
             return connector::get_logs(std::move(path), std::move(peers));
         })},
    };
    return table;
}

std::optional<IpcMessage::Kind> unit_message(const std::string& name) {
    for (int index = 0; index <= 35; ++index) {
        const auto kind = static_cast<IpcMessage::Kind>(index);
        if (index != 20 && !IpcMessage::carries_payload(kind) && IpcMessage::name(kind) == name) return kind;
    }
    return std::nullopt;
}

TrustedPeers peer(int argc, char** argv, int at) {
    if (argc > at) return TrustedPeers::users({static_cast<std::uint32_t>(std::stoul(argv[at]))});
    return TrustedPeers::root();
}

int run_line(asio::awaitable<std::string> task) {
    asio::io_context io;
    auto line = asio::co_spawn(io, std::move(task), asio::use_future);
    io.run();
    std::cout << line.get() << std::endl;
    return 0;
}

// Resolves when standard input reaches its end.
asio::awaitable<void> until_stdin_closes() {
    asio::posix::stream_descriptor input(co_await asio::this_coro::executor, ::dup(STDIN_FILENO));
    char buffer[256];
    for (;;) {
        const auto [ec, n] = co_await input.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        (void)n;
    }
}

asio::awaitable<void> print_events(zepclient::app::AppEventReceiver events) {
    while (auto event = co_await events.receive()) {
        // The app core acts on the message and drops the event unanswered.
        const auto& ipc = std::get<zepipc::ipc::IpcEvent>(*event);
        std::cout << "event " << log_text(ipc.event_type) << std::endl;
    }
}

// A Kill from the socket comes as a stop, on a channel of its own, so that it is never stuck behind the events.
asio::awaitable<void> print_stops(zepclient::event::StopReceiver stops) {
    while (auto stop = co_await stops.receive()) {
        if (*stop == zepclient::event::Stop::Kill) std::cout << "event Kill" << std::endl;
    }
}

int listen(const std::string& directory, const std::string& bus_address) {
    asio::io_context io;
    auto [sender, receiver] = runtime::channel<zepclient::app::AppEvent>(16);
    std::optional<zepclient::app::AppContext> state(std::in_place, io.get_executor(), std::move(sender));
    state->endpoints.socket_directory = directory;
    state->endpoints.console_uid = [bus_address] { return zepclient::platform::console_uid(bus_address); };
    zepclient::app::start_ipc_listener(*state);
    if (!state->ipc_server) return 1;
    std::cout << "listening " << state->ipc_server->path() << std::endl;

    asio::co_spawn(io, print_events(std::move(receiver)), asio::detached);
    asio::co_spawn(io, print_stops(std::move(state->stops.second)), asio::detached);
    asio::co_spawn(io, until_stdin_closes(), [&state](std::exception_ptr) { state.reset(); });
    // Several threads, as the app's run time has.
    std::thread second([&io] { io.run(); });
    io.run();
    second.join();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "request" && argc >= 4) {
        const auto op = operations().find(argv[3]);
        if (op == operations().end()) return 2;
        return run_line(op->second(argv[2], peer(argc, argv, 4)));
    }
    if (command == "notify" && argc >= 4) {
        const auto kind = unit_message(argv[3]);
        if (!kind) return 2;
        return run_line([](asio::awaitable<commons::Result<void, IpcError>> notifying) -> asio::awaitable<std::string> {
            const auto sent = co_await std::move(notifying);
            co_return sent ? std::string("ok") : error_line(sent.error());
        }(zepipc::ipc::notify(argv[2], IpcMessage(*kind), peer(argc, argv, 4))));
    }
    if (command == "listen" && argc == 4) return listen(argv[2], argv[3]);
    if (command == "console-uid" && argc == 3) {
        const auto uid = zepclient::platform::console_uid(argv[2]);
        if (!uid) return 1;
        std::cout << *uid << std::endl;
        return 0;
    }
    std::cerr << "usage: zepclient_ipc_probe request|notify|listen|console-uid ...\n";
    return 2;
}
