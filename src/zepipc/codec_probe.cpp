// A program of the tests only: reads frames from the connected Unix socket given as standard input,
// decodes each payload as the type named on the command line and answers each with one frame: 00
// followed by the value encoded again, or 01 followed by the decoding error's text. It ends when the
// peer closes. An independent MessagePack implementation on the other end checks both directions.
//
//     zepipc_codec_probe message|unit|service_config|account_info|user_info|printers|token|logs|services
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "zepipc/framing.h"
#include "zepipc/model/message.h"
#include "zepipc/model/replies.h"

namespace {

namespace asio = boost::asio;
using namespace zepipc;
using namespace zepipc::model;

using Echo = std::function<commons::Result<Bytes, IpcError>(std::span<const std::uint8_t>)>;

template <class T>
commons::Result<Bytes, IpcError> echo_reply(std::span<const std::uint8_t> payload) {
    VORTA_TRY_ASSIGN(auto reply, decode_reply<T>(payload));
    return encode_reply(reply);
}

commons::Result<Bytes, IpcError> echo_message(std::span<const std::uint8_t> payload) {
    VORTA_TRY_ASSIGN(auto message, decode_message(payload));
    return encode_message(message);
}

const std::map<std::string, Echo>& echoes() {
    static const std::map<std::string, Echo> table{
        {"message", echo_message},
        {"unit", echo_reply<Unit>},
        {"service_config", echo_reply<ServiceConfig>},
        {"account_info", echo_reply<AccountInfo>},
        {"user_info", echo_reply<UserInfo>},
        {"printers", echo_reply<std::vector<PrinterInfo>>},
        {"token", echo_reply<Token>},
        {"logs", echo_reply<Bytes>},
        {"services", echo_reply<std::vector<ServiceRecord>>},
    };
    return table;
}

asio::awaitable<void> serve(FramedStream& stream, const Echo& echo, int& status) {
    for (;;) {
        auto frame = co_await stream.read_frame();
        if (!frame) {
            std::fprintf(stderr, "read failed: %s\n", frame.error().message().c_str());
            status = 1;
            co_return;
        }
        if (!frame->has_value()) co_return;
        auto result = echo(**frame);
        Bytes answer{result ? std::uint8_t{0} : std::uint8_t{1}};
        if (result) {
            answer.insert(answer.end(), result->begin(), result->end());
        } else {
            const std::string text = result.error().message();
            answer.insert(answer.end(), text.begin(), text.end());
        }
        if (auto written = co_await stream.write_frame(answer); !written) {
            std::fprintf(stderr, "write failed: %s\n", written.error().message().c_str());
            status = 1;
            co_return;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const auto echo = argc == 2 ? echoes().find(argv[1]) : echoes().end();
    if (echo == echoes().end()) {
        std::fprintf(stderr, "usage: zepipc_codec_probe message|unit|service_config|...\n");
        return 2;
    }
    asio::io_context io;
    boost::system::error_code ec;
    LocalSocket socket(io);
    socket.assign(asio::local::stream_protocol(), ::dup(STDIN_FILENO), ec);
    if (ec) {
        std::fprintf(stderr, "standard input is no socket: %s\n", ec.message().c_str());
        return 2;
    }
    auto stream = framed_new(std::move(socket));
    int status = 0;
    asio::co_spawn(io, serve(stream, echo->second, status), asio::detached);
    io.run();
    return status;
}
