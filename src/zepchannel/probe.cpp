// A program of the tests only: one connect step from the command line, so the system tests in
// tests/zepchannel/ meet the real TLS client with the print-server double.
//
//   zepchannel_probe --host HOST --port PORT [--keystore FILE] [--password TEXT] [--anchor DER_FILE]...
//                    [--hello UUID]
//
// Connects; with --hello it then runs the I/O task, sends a client hello from UUID and waits for the first
// envelope the server sends. Prints one JSON line: {"ok": {"received": <content kind or null>}} or
// {"error": {"kind": ..., "display": ...}}. Every log record goes to standard error as "level|target|message".
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/this_coro.hpp>
#include <nlohmann/json.hpp>

#include "commons/log.h"
#include "zepchannel/connect.h"
#include "zepchannel/io_task.h"
#include "zepchannel/queues.h"

namespace {

namespace asio = boost::asio;

class StderrBackend final : public commons::log::Backend {
public:
    bool enabled(commons::log::Level, std::string_view) const noexcept override { return true; }
    void write(commons::log::Level level, std::string_view target, std::string_view message) noexcept override {
        std::fprintf(stderr, "%s|%.*s|%.*s\n", std::string(commons::log::level_name(level)).c_str(),
                     static_cast<int>(target.size()), target.data(), static_cast<int>(message.size()),
                     message.data());
    }
};

const char* kinds[] = {"unknown", "remote_delivery", "client_subscription", "heart_beat",
                       "client_hello", "server_hello", "message_parse_error"};

asio::awaitable<nlohmann::json> run(zepchannel::ConnectSettings settings, std::optional<commons::Uuid> hello) {
    auto connecting = zepchannel::connect(std::move(settings));
    auto connected = co_await std::move(connecting);
    if (!connected) {
        co_return nlohmann::json{{"error",
                                  {{"kind", static_cast<int>(connected.error().kind())},
                                   {"display", connected.error().display()}}}};
    }
    if (!hello) co_return nlohmann::json{{"ok", {{"received", nullptr}}}};
    auto queues = zepchannel::make_queues();
    auto executor = co_await asio::this_coro::executor;
    asio::co_spawn(executor,
                   zepchannel::io_task(*std::move(connected), std::move(queues.outgoing),
                                       std::move(queues.incoming_sender), zepchannel::IoSettings{}),
                   asio::detached);
    domain::Envelope envelope;
    envelope.content_type = domain::ClientHello{*hello, domain::ServerInfo::this_client()};
    (void)queues.writer.try_send(envelope);
    auto first = co_await queues.incoming.receive();
    queues.writer.release();
    nlohmann::json received = first ? nlohmann::json(kinds[(*first)->content_type.index()]) : nlohmann::json();
    while (co_await queues.incoming.receive()) {
    }
    co_return nlohmann::json{{"ok", {{"received", received}}}};
}

std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
    commons::log::set_backend(std::make_shared<StderrBackend>());
    zepchannel::ConnectSettings settings;
    std::optional<commons::Uuid> hello;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i], value = argv[i + 1];
        if (option == "--host") {
            settings.host = value;
        } else if (option == "--port") {
            settings.port = static_cast<std::uint16_t>(std::stoi(value));
        } else if (option == "--keystore") {
            settings.keystore = value;
        } else if (option == "--password") {
            settings.keystore_password = value;
        } else if (option == "--anchor") {
            auto anchor = zepchannel::read_der_certificate(read_file(value));
            if (!anchor) {
                std::fprintf(stderr, "not a DER certificate: %s\n", value.c_str());
                return 2;
            }
            settings.anchors.push_back(*anchor);
        } else if (option == "--hello") {
            hello = commons::Uuid::parse(value);
        } else {
            std::fprintf(stderr, "unknown option %s\n", option.c_str());
            return 2;
        }
    }
    asio::io_context io;
    auto future = asio::co_spawn(io, run(std::move(settings), hello), asio::use_future);
    io.run();
    const auto answer = future.get();
    std::printf("%s\n", answer.dump().c_str());
    return 0;
}
